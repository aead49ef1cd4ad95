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
// A text that changes whenever the file at `path` is written or replaced
// (its inode, size and modification time); "" when there is none.
std::string FileVersion(const std::string& path);
// True when `path` names an existing folder.
bool IsFolder(const std::string& path);
// Creates one folder level (mode 0755 under the umask); true when it was made.
bool MakeFolder(const std::string& path);
// Creates every missing level of `path`; true when the folder exists afterwards.
bool MakeFolders(const std::string& path);

// Copies the regular file `source` over `target` through a temporary file
// beside the target, keeping the source's permission bits (an installed
// program stays executable). False, with the old target untouched, when the
// source is no regular file or any step fails.
bool CopyFileOverwrite(const std::string& source, const std::string& target);

// The part of `path` up to and including its last "/"; empty without one.
std::string FolderPart(const std::string& path);
// The part after the last "/".
std::string FileNamePart(const std::string& path);

// The folder of the running executable, ending in "/".
std::string ExecutableFolder();
