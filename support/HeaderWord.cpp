// Header-word decoding: RFC 2047 encoded words, section 2 (syntax), 4.1 (B),
// 4.2 (Q, with our own quirks below) and 6.2 (whitespace between words).
//
// Rules, in the order they apply:
//  - A text without encoded words comes back unchanged. Words are decoded
//    wherever they stand, so "Re: =?utf-8?B?...?=" reads right too.
//  - Every encoded word "=?charset?X?data?=" in it is decoded, X
//    being Q or B in either case. A word lacking its final "?=" runs to the
//    end of the text. Anything that is not a well-formed word start (no
//    second "?", blanks in the charset, an encoding other than Q or B) is
//    plain text and stays as it stands, as does all text between words.
//  - Q data is read the way our list has always shown single words: the
//    closing "?=" counts as one blank at the end of the data, then "=XY"
//    becomes the byte HexToInt("XY") (a value of 0 keeps the two characters
//    XY), a "=" with fewer than two characters after it ends the word there,
//    and "_" stays "_". So "=?cs?Q?abc?=" gives "abc " and "=?cs?Q?ab=?="
//    gives "ab": the lone "=" swallows the blank.
//  - B data is Base64; characters outside the alphabet are skipped, the
//    first "=" ends it and left-over bits are dropped. No blank is added.
//  - Whitespace between two adjacent encoded words is dropped, and so is the
//    blank a Q word's "?=" gave when another word follows: adjacent words join
//    with nothing between them (a character may be split across them). The
//    last word of a run keeps its blank, which keeps the one-word results.
//  - A word whose charset contains "koi" (any case) has the KOI8-R codes of
//    the 66 Cyrillic letters turned into their Windows-1251 codes; other
//    charsets keep their decoded bytes (UTF-8 stays UTF-8).
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/Str_Utilites.h"

namespace {

// Windows-1251 code of each KOI8-R letter 0xC0..0xFF (lower case first in
// KOI8-R, upper case first in Windows-1251).
constexpr unsigned char kKoiLetterTo1251[64] = {
    0xFE, 0xE0, 0xE1, 0xF6, 0xE4, 0xE5, 0xF4, 0xE3, 0xF5, 0xE8, 0xE9,
    0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xFF, 0xF0, 0xF1, 0xF2, 0xF3,
    0xE6, 0xE2, 0xFC, 0xFB, 0xE7, 0xF8, 0xFD, 0xF9, 0xF7, 0xFA,  // ю а б ц д е ф г х и й ... ч ъ
    0xDE, 0xC0, 0xC1, 0xD6, 0xC4, 0xC5, 0xD4, 0xC3, 0xD5, 0xC8, 0xC9,
    0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xDF, 0xD0, 0xD1, 0xD2, 0xD3,
    0xC6, 0xC2, 0xDC, 0xDB, 0xC7, 0xD8, 0xDD, 0xD9, 0xD7, 0xDA,  // Ю А Б Ц Д Е Ф Г Х И Й ... Ч Ъ
};
constexpr unsigned char kKoiSmallYo = 0xA3, kKoiCapitalYo = 0xB3;
constexpr unsigned char kCp1251SmallYo = 0xB8, kCp1251CapitalYo = 0xA8;

// From `from` on.
void KoiLettersTo1251(std::string& bytes, size_t from) {
    for (size_t i = from; i < bytes.size(); ++i) {
        char& c = bytes[i];
        auto b = static_cast<unsigned char>(c);
        if (b >= 0xC0) {
            c = static_cast<char>(kKoiLetterTo1251[b - 0xC0]);
        } else if (b == kKoiSmallYo) {
            c = static_cast<char>(kCp1251SmallYo);
        } else if (b == kKoiCapitalYo) {
            c = static_cast<char>(kCp1251CapitalYo);
        }
    }
}

bool ContainsKoi(std::string_view charset) {
    for (size_t i = 0; i + 3 <= charset.size(); ++i) {
        if ((charset[i] | 0x20) == 'k' && (charset[i + 1] | 0x20) == 'o' &&
            (charset[i + 2] | 0x20) == 'i') {
            return true;
        }
    }
    return false;
}

bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool AllWhitespace(std::string_view s) {
    for (char c : s) {
        if (!IsWhitespace(c)) return false;
    }
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Q data as described at the top, appended to `out`; `closed` adds the blank
// of the "?=". True when the last byte appended is that blank.
bool AppendQ(std::string_view data, bool closed, std::string& out) {
    const size_t size = data.size() + (closed ? 1 : 0);  // with the blank
    size_t i = 0;
    while (i < data.size()) {
        size_t equals = data.find('=', i);
        if (equals == std::string_view::npos) equals = data.size();
        out.append(data.data() + i, equals - i);
        i = equals;
        if (i == data.size()) break;
        if (i + 2 >= size) return false;  // fewer than two characters after the "="
        const char high = data[i + 1];
        const char low = i + 2 < data.size() ? data[i + 2] : ' ';
        // As HexToInt reads the pair: non-digits are skipped.
        int value = 0;
        if (int d = HexDigit(high); d >= 0) value = d;
        if (int d = HexDigit(low); d >= 0) value = value * 16 + d;
        if (value != 0) {
            out += static_cast<char>(value);
        } else {
            out += high;
            out += low;
        }
        i += 3;
    }
    // The blank is read as a character of its own only when no pair took it.
    if (closed && i == data.size()) {
        out += ' ';
        return true;
    }
    return false;
}

// Base64 value of each byte, -1 outside the alphabet.
constexpr auto kBase64Values = [] {
    std::array<int8_t, 256> values{};
    for (auto& v : values) v = -1;
    for (int c = 'A'; c <= 'Z'; ++c) values[c] = static_cast<int8_t>(c - 'A');
    for (int c = 'a'; c <= 'z'; ++c) values[c] = static_cast<int8_t>(c - 'a' + 26);
    for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<int8_t>(c - '0' + 52);
    values['+'] = 62;
    values['/'] = 63;
    return values;
}();

void AppendB(std::string_view data, std::string& out) {
    uint32_t bits = 0;
    int count = 0;
    for (char c : data) {
        if (c == '=') break;
        const int v = kBase64Values[static_cast<unsigned char>(c)];
        if (v < 0) continue;
        bits = ((bits << 6) | static_cast<uint32_t>(v)) & 0xFFFFFF;
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
}

struct Word {
    std::string_view charset, data;
    bool q = false, closed = false;
    size_t next = 0;  // the position after the word
};

// The encoded word starting at `pos` ("=?" there). False when no well-formed
// word starts there.
bool WordAt(std::string_view text, size_t pos, Word& word) {
    size_t charsetStart = pos + 2;
    size_t question = text.find('?', charsetStart);
    if (question == std::string_view::npos || question + 2 >= text.size()) return false;
    word.charset = text.substr(charsetStart, question - charsetStart);
    for (char c : word.charset) {
        if (IsWhitespace(c)) return false;
    }
    char encoding = static_cast<char>(text[question + 1] | 0x20);
    if ((encoding != 'q' && encoding != 'b') || text[question + 2] != '?') return false;
    word.q = encoding == 'q';

    size_t dataStart = question + 3;
    size_t end = text.find("?=", dataStart);
    word.closed = end != std::string_view::npos;
    word.data = word.closed ? text.substr(dataStart, end - dataStart) : text.substr(dataStart);
    word.next = word.closed ? end + 2 : text.size();
    return true;
}

}  // namespace

void DecodeHeaderWord(std::string_view text, std::string& out) {
    out.clear();
    size_t pos = text.find("=?");
    if (pos == std::string_view::npos) {
        out.assign(text);
        return;
    }
    // Words are decoded straight into `out`. Whitespace alone between two
    // words goes (RFC 2047 section 6.2), and with it the blank a Q word's
    // "?=" gave when another word follows.
    size_t plainStart = 0;
    bool afterWord = false;  // the text before `plainStart` ends in a word
    bool ownBlank = false;   // ... whose last byte in `out` is its own blank
    Word word;
    for (; pos != std::string_view::npos; pos = text.find("=?", pos)) {
        if (!WordAt(text, pos, word)) {
            ++pos;
            continue;
        }
        const std::string_view between = text.substr(plainStart, pos - plainStart);
        if (afterWord && AllWhitespace(between)) {
            if (ownBlank) out.pop_back();
        } else {
            out.append(between);
        }
        const size_t wordStart = out.size();
        ownBlank = false;
        if (word.q) {
            ownBlank = AppendQ(word.data, word.closed, out);
        } else {
            AppendB(word.data, out);
        }
        if (ContainsKoi(word.charset)) KoiLettersTo1251(out, wordStart);
        afterWord = true;
        pos = plainStart = word.next;
    }
    out.append(text.substr(plainStart));
}

std::string DecodeHeaderWord(std::string_view text) {
    std::string out;
    DecodeHeaderWord(text, out);
    return out;
}

int64_t HexToInt(std::string_view text) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    int64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            continue;
        }
        // Saturate rather than overflow: no real header holds such a number.
        value = value > (kMax - digit) / 16 ? kMax : value * 16 + digit;
    }
    return value;
}
