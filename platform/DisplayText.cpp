#include "platform/DisplayText.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Windows-1251 bytes 0x80..0xBF as Unicode; 0xC0..0xFF are U+0410..U+044F.
// 0x98 is unassigned in the code page and shows as the replacement character.
constexpr char32_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

char32_t Cp1251ToUnicode(unsigned char byte) {
    if (byte < 0x80) return byte;
    if (byte >= 0xC0) return 0x0410 + (byte - 0xC0);
    return kCp1251High[byte - 0x80];
}

// Length of the well-formed UTF-8 sequence at `pos` (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), 0 when there is none.
size_t Utf8SequenceAt(std::string_view s, size_t pos, char32_t* codePoint) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(s[pos + i]); };
    unsigned char b0 = byte(0);
    size_t length;
    char32_t cp;
    unsigned char min1 = 0x80, max1 = 0xBF;  // allowed range of the second byte
    if (b0 < 0x80) {
        if (codePoint) *codePoint = b0;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) min1 = 0xA0;
        if (b0 == 0xED) max1 = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) min1 = 0x90;
        if (b0 == 0xF4) max1 = 0x8F;
    } else {
        return 0;
    }
    if (pos + length > s.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        unsigned char b = byte(i);
        unsigned char lo = i == 1 ? min1 : 0x80, hi = i == 1 ? max1 : 0xBF;
        if (b < lo || b > hi) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (codePoint) *codePoint = cp;
    return length;
}

bool IsControl(char32_t c) { return (c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F); }

constexpr uint64_t kEveryByte(unsigned char b) { return 0x0101010101010101ull * b; }

// Eight bytes at `p`, in any alignment.
uint64_t EightAt(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

bool AllAscii(uint64_t word) { return (word & kEveryByte(0x80)) == 0; }

// Of eight ASCII bytes, whether none is a C0 control (TAB too, which the
// caller looks at byte by byte) or DEL: a byte below 0x20 or equal to 0x7F
// borrows into its top bit.
bool NoControlAmongAscii(uint64_t word) {
    const uint64_t low = word - kEveryByte(0x20);
    const uint64_t del = (word ^ kEveryByte(0x7F)) - kEveryByte(0x01);
    return ((low | del) & ~word & kEveryByte(0x80)) == 0;
}

void AppendEscape(std::string& out, char32_t c) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[(c >> 4) & 0xF];
    out += kHex[c & 0xF];
}

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsValidUtf8(std::string_view bytes) {
    for (size_t pos = 0; pos < bytes.size();) {
        // ASCII, most of any text, needs no look at a sequence: eight at a time.
        if (pos + 8 <= bytes.size() && AllAscii(EightAt(bytes.data() + pos))) {
            pos += 8;
            continue;
        }
        const auto lead = static_cast<unsigned char>(bytes[pos]);
        if (lead < 0x80) {
            ++pos;
            continue;
        }
        // Two bytes (Latin, Greek, Cyrillic ...): any lead C2..DF with one
        // continuation byte is a whole character.
        if (lead >= 0xC2 && lead <= 0xDF && pos + 1 < bytes.size() &&
            (static_cast<unsigned char>(bytes[pos + 1]) & 0xC0) == 0x80) {
            pos += 2;
            continue;
        }
        size_t length = Utf8SequenceAt(bytes, pos, nullptr);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

std::string DisplayUtf8(std::string_view bytes) {
    if (IsValidUtf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) AppendUtf8(out, Cp1251ToUnicode(static_cast<unsigned char>(c)));
    return out;
}

std::u32string DisplayCodePoints(std::string_view bytes) {
    std::u32string out;
    if (IsValidUtf8(bytes)) {
        for (size_t pos = 0; pos < bytes.size();) {
            char32_t cp = 0;
            pos += Utf8SequenceAt(bytes, pos, &cp);
            out += cp;
        }
    } else {
        for (char c : bytes) out += Cp1251ToUnicode(static_cast<unsigned char>(c));
    }
    return out;
}

size_t CharCount(std::string_view bytes) {
    if (!IsValidUtf8(bytes)) return bytes.size();
    size_t count = 0;
    for (char c : bytes) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

std::string_view CharPrefix(std::string_view bytes, size_t count) {
    if (!IsValidUtf8(bytes)) return bytes.substr(0, count);
    // Valid UTF-8: a character is its lead byte and the continuation bytes after it.
    size_t pos = 0, n = 0;
    while (n + 8 <= count && pos + 8 <= bytes.size() && AllAscii(EightAt(bytes.data() + pos))) {
        pos += 8;
        n += 8;
    }
    for (; n < count && pos < bytes.size(); ++n) {
        ++pos;
        while (pos < bytes.size() && (static_cast<unsigned char>(bytes[pos]) & 0xC0) == 0x80) ++pos;
    }
    return bytes.substr(0, pos);
}

std::string VisibleUtf8(std::string_view bytes) {
    std::string shown = DisplayUtf8(bytes);
    size_t pos = 0;
    // Most texts hold no control character: no copy for them.
    for (; pos < shown.size(); ++pos) {
        const auto b = static_cast<unsigned char>(shown[pos]);
        if ((b < 0x80 && IsControl(b)) || (b == 0xC2 && pos + 1 < shown.size() &&
                                           static_cast<unsigned char>(shown[pos + 1]) <= 0x9F))
            break;
    }
    if (pos == shown.size()) return shown;
    std::string out(shown, 0, pos);
    out.reserve(shown.size() + 16);
    while (pos < shown.size()) {
        char32_t cp = 0;
        // `shown` is valid UTF-8 and pos is at a sequence's start.
        const size_t length = std::max<size_t>(1, Utf8SequenceAt(shown, pos, &cp));
        if (IsControl(cp))
            AppendEscape(out, cp);
        else
            out.append(shown, pos, length);
        pos += length;
    }
    return out;
}

void AppendVisibleUtf8(std::string& out, std::string_view bytes) {
    // One pass decides: valid UTF-8 without a control character goes as it is.
    bool plain = true;
    for (size_t pos = 0; pos < bytes.size() && plain;) {
        if (pos + 8 <= bytes.size()) {
            const uint64_t word = EightAt(bytes.data() + pos);
            if (AllAscii(word) && NoControlAmongAscii(word)) {
                pos += 8;
                continue;
            }
        }
        const auto b = static_cast<unsigned char>(bytes[pos]);
        if (b < 0x80) {
            plain = !IsControl(b);
            ++pos;
            continue;
        }
        char32_t cp = 0;
        const size_t length = Utf8SequenceAt(bytes, pos, &cp);
        plain = length > 0 && !IsControl(cp);
        pos += length;
    }
    if (plain)
        out.append(bytes);
    else
        out += VisibleUtf8(bytes);
}

std::string VisibleBytes(std::string_view bytes) {
    auto needsEscape = [&](size_t i, size_t* length) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        *length = 1;
        if (b == '\n' || b == '\t') return false;
        if (b == '\r') return !(i + 1 < bytes.size() && bytes[i + 1] == '\n');
        if (b < 0x20 || b == 0x7F) return true;
        if (b == 0xC2 && i + 1 < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                *length = 2;
                return true;
            }
        }
        return false;
    };
    size_t pos = 0, length = 1;
    while (pos < bytes.size() && !needsEscape(pos, &length)) ++pos;
    if (pos == bytes.size()) return std::string(bytes);
    std::string out(bytes.substr(0, pos));
    out.reserve(bytes.size() + 16);
    while (pos < bytes.size()) {
        if (needsEscape(pos, &length)) {
            const auto b = static_cast<unsigned char>(bytes[pos]);
            AppendEscape(out, length == 2 ? static_cast<unsigned char>(bytes[pos + 1]) : b);
        } else {
            out += bytes[pos];
        }
        pos += length;
    }
    return out;
}
