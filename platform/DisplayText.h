// Byte texts as Unicode: valid UTF-8 stays UTF-8, anything else is read as
// Windows-1251 (the code page the mail of our users is written in).
// Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

bool IsValidUtf8(std::string_view bytes);
// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, char32_t codePoint);
// The text as UTF-8: unchanged when valid UTF-8, else converted from Windows-1251.
std::string DisplayUtf8(std::string_view bytes);
std::u32string DisplayCodePoints(std::string_view bytes);

// Number of characters: code points for valid UTF-8, bytes otherwise.
size_t CharCount(std::string_view bytes);
// The first `count` characters (by the rule of CharCount), never splitting
// a UTF-8 sequence.
std::string_view CharPrefix(std::string_view bytes, size_t count);
