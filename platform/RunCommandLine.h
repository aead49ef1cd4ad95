// RunCommandLine: starts another program from a command line, the way the
// desktop starts a registered handler: no shell, detached, returns at once.
//
// The line is split into words at blanks and tabs; double quotes group a word
// and are dropped ("C:\a b\x.exe" arg gives two words). The first word is the
// program, looked up in PATH when it holds no "/". The child runs in a new
// session so it outlives us; a thread of ours reaps it when it exits.
// Thread-safe (no shared state).
#pragma once

#include <string>
#include <string_view>
#include <vector>

std::vector<std::string> SplitCommandLine(std::string_view line);

// Starts the program; true when it was started. A line without words, a
// program that cannot be found or started give false and start nothing.
bool RunCommandLine(std::string_view line);
// The same for words already split.
bool RunCommandWords(const std::vector<std::string>& words);
