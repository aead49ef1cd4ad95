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

void KoiLettersTo1251(std::string& bytes) {
    for (char& c : bytes) {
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

struct Segment {
    bool isWord = false;
    std::string text;             // plain text, or the decoded bytes of a word
    bool endsInOwnBlank = false;  // a Q word whose last byte is the blank its "?=" gave
};

// Q data as described at the top; `closed` adds the blank of the "?=".
Segment DecodeQ(std::string_view data, bool closed) {
    std::string s(data);
    if (closed) s += ' ';
    Segment word{true, {}, false};
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '=') {
            word.text += s[i];
            word.endsInOwnBlank = closed && i + 1 == s.size();
            ++i;
            continue;
        }
        if (i + 2 >= s.size()) break;  // fewer than two characters after the "="
        std::string_view pair = std::string_view(s).substr(i + 1, 2);
        int64_t value = HexToInt(pair);
        if (value != 0) {
            word.text += static_cast<char>(value);
        } else {
            word.text += pair;
        }
        i += 3;
    }
    return word;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

Segment DecodeB(std::string_view data) {
    Segment word{true, {}, false};
    uint32_t bits = 0;
    int count = 0;
    for (char c : data) {
        if (c == '=') break;
        int v = Base64Value(c);
        if (v < 0) continue;
        bits = ((bits << 6) | static_cast<uint32_t>(v)) & 0xFFFFFF;
        count += 6;
        if (count >= 8) {
            count -= 8;
            word.text += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return word;
}

// The encoded word starting at `pos` ("=?" there), decoded; `next` is the
// position after it. False when no well-formed word starts there.
bool DecodeWordAt(std::string_view text, size_t pos, Segment& word, size_t& next) {
    size_t charsetStart = pos + 2;
    size_t question = text.find('?', charsetStart);
    if (question == std::string_view::npos || question + 2 >= text.size()) return false;
    std::string_view charset = text.substr(charsetStart, question - charsetStart);
    for (char c : charset) {
        if (IsWhitespace(c)) return false;
    }
    char encoding = static_cast<char>(text[question + 1] | 0x20);
    if ((encoding != 'q' && encoding != 'b') || text[question + 2] != '?') return false;

    size_t dataStart = question + 3;
    size_t end = text.find("?=", dataStart);
    bool closed = end != std::string_view::npos;
    std::string_view data =
        closed ? text.substr(dataStart, end - dataStart) : text.substr(dataStart);
    next = closed ? end + 2 : text.size();

    word = encoding == 'q' ? DecodeQ(data, closed) : DecodeB(data);
    if (ContainsKoi(charset)) KoiLettersTo1251(word.text);
    return true;
}

std::vector<Segment> Split(std::string_view text) {
    std::vector<Segment> segments;
    size_t plainStart = 0;
    size_t pos = 0;
    while ((pos = text.find("=?", pos)) != std::string_view::npos) {
        Segment word;
        size_t next = 0;
        if (!DecodeWordAt(text, pos, word, next)) {
            ++pos;
            continue;
        }
        if (pos > plainStart) {
            segments.push_back({false, std::string(text.substr(plainStart, pos - plainStart))});
        }
        segments.push_back(std::move(word));
        pos = plainStart = next;
    }
    if (plainStart < text.size()) segments.push_back({false, std::string(text.substr(plainStart))});
    return segments;
}

}  // namespace

std::string DecodeHeaderWord(std::string_view text) {
    if (text.find("=?") == std::string_view::npos) return std::string(text);
    std::vector<Segment> segments = Split(text);
    auto isWord = [&](size_t i) { return i < segments.size() && segments[i].isWord; };
    // Whitespace alone between two words goes (RFC 2047 section 6.2).
    auto isGap = [&](size_t i) {
        return !segments[i].isWord && i > 0 && isWord(i - 1) && isWord(i + 1) &&
               AllWhitespace(segments[i].text);
    };

    std::string out;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (isGap(i)) continue;
        const Segment& s = segments[i];
        bool joinsNext = s.isWord && (isWord(i + 1) || (i + 1 < segments.size() && isGap(i + 1)));
        if (joinsNext && s.endsInOwnBlank) {
            out.append(s.text, 0, s.text.size() - 1);
        } else {
            out += s.text;
        }
    }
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
