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

// DisplayUtf8 with every control character but TAB shown as an escape
// ("\x1b", "\x9b"): text from outside never reaches a terminal, a log line
// or a window as a command (clear screen, set title, write the clipboard).
// For one line; a line end inside is shown as "\x0d" and "\x0a".
std::string VisibleUtf8(std::string_view bytes);
// Appends VisibleUtf8(bytes) to `out`, without a copy for the usual line of
// valid UTF-8 with no control character in it.
void AppendVisibleUtf8(std::string& out, std::string_view bytes);
// For bytes that stay bytes (the trace file): the same escapes for C0
// controls but TAB, CR LF and LF, for DEL and for C1 controls written in
// UTF-8; every other byte unchanged.
std::string VisibleBytes(std::string_view bytes);

// Number of characters: code points for valid UTF-8, bytes otherwise.
size_t CharCount(std::string_view bytes);
// The first `count` characters (by the rule of CharCount), never splitting
// a UTF-8 sequence.
std::string_view CharPrefix(std::string_view bytes, size_t count);
