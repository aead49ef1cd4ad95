// Small text helpers over bytes, shared by every layer: trimming and ASCII
// case. Only A-Z and a-z change case; every other byte (UTF-8 sequences
// included) stays as it is, whatever the process locale, so protocol words,
// header names and INI keys compare the same everywhere. Pure functions,
// callable from any thread; a returned view points into the argument.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Spaces and tabs removed from both ends (the blanks a user or a file puts
// around a value on one line).
constexpr std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Bytes 0x00..0x20 (space and every control byte, CR and LF included)
// removed from both ends.
constexpr std::string_view TrimSpaceAndControls(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

constexpr char ToLowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char ToUpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The text with A-Z lowered (or a-z raised); positions stay the same.
inline std::string ToLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ToLowerAscii(c);
    return out;
}

inline std::string ToUpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ToUpperAscii(c);
    return out;
}

// Equal when ASCII case is ignored.
constexpr bool EqualsNoCaseAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
    return true;
}

// `text` begins with `prefix` when ASCII case is ignored.
constexpr bool StartsWithNoCaseAscii(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCaseAscii(text.substr(0, prefix.size()), prefix);
}
