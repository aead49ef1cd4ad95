// Small file helpers over POSIX: whole-file reads and atomic whole-file writes.
// Thread-safe (no shared state). The writers' errors read
// "Unable to write to <path>: <reason>".
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The file's bytes, or nullopt when it does not exist or cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Writes `bytes` to a temporary file in the same folder, flushes it and
// renames it over `path`: readers see the old file or the new one, never a
// part. Throws std::runtime_error naming the path when it cannot.
void WriteFileAtomic(const std::string& path, std::string_view bytes);

// Creates or replaces `path` in place (not atomically) with `bytes`: for
// diagnostic dumps, where a reader seeing a part does no harm. Throws
// std::runtime_error naming the path when it cannot.
void WriteWholeFile(const std::string& path, std::string_view bytes);

// Appends `bytes` to `path` (created when missing) and closes it again.
// Throws std::runtime_error naming the path when it cannot.
void AppendToFile(const std::string& path, std::string_view bytes);

// True when `path` names an existing regular file (a folder is not one).
bool FileExists(const std::string& path);

// The folder of the running executable, ending in "/".
std::string ExecutableFolder();
