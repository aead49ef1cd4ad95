/*
 * Does file work straight on POSIX calls, with descriptors opened, used and closed inside one
 * function. The two whole-file replacers fill a temporary file beside the target and rename it
 * into place, while the plain writer and the appender share one open, write and close path.
 * Writers throw with the path and the system's reason; the reading, copying, folder and query
 * functions report failure through their return value instead.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The error number comes in as a value, so later calls that change errno cannot alter the reason
// shown.
std::runtime_error WriteError(const std::string& path, int err) {
    return std::runtime_error("Unable to write to " + path + ": " + std::strerror(err));
}

// Writes all of `bytes`, retrying short writes and EINTR. Returns errno or 0.
int WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A short write leaves the rest for the next round: if 4096 of 10000 bytes go out, 5904
        // remain.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

// A bare file name gives "./", because open() fails on an empty path.
std::string FolderOf(const std::string& path) {
    std::string folder = FolderPart(path);
    return folder.empty() ? "./" : folder;
}

// Writes `bytes` to a new or truncated file opened with `flags`; throws on failure.
void WriteWithFlags(const std::string& path, std::string_view bytes, int flags) {
    int fd = ::open(path.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw WriteError(path, errno);
    int err = WriteAll(fd, bytes);
    // Close can report a late write error, but it must not replace an earlier one.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) throw WriteError(path, err);
}

}  // namespace

// Reads until read() returns 0 instead of asking for the size first. An empty file gives an empty
// string, which differs from nullopt.
std::optional<std::string> ReadWholeFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;  // a folder, or a read error
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return bytes;
}

void WriteFileAtomic(const std::string& path, std::string_view bytes) {
    // The temporary file must be in the target's folder, since rename() cannot cross file systems.
    // mkstemp overwrites the six X's in place, hence the writable, null-terminated copy.
    std::string pattern = path + ".tmpXXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) throw WriteError(path, errno);
    std::string tempPath(name.data());

    // mkstemp makes the file 0600; give it the mode the old file had, else the
    // usual mode of a new file under the current umask.
    struct stat old {};
    mode_t mode;
    if (::stat(path.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    int err = ::fchmod(fd, mode) == 0 ? 0 : errno;
    if (err == 0) err = WriteAll(fd, bytes);
    // Each step runs only while err is 0, but close runs regardless. Syncing before the rename
    // keeps a crash from leaving the new name on data that never reached the disk.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(tempPath.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(tempPath.c_str());
        throw WriteError(path, err);
    }
    // Make the rename itself durable; a failure here loses nothing already written.
    int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void WriteWholeFile(const std::string& path, std::string_view bytes) {
    WriteWithFlags(path, bytes, O_TRUNC);
}

void AppendToFile(const std::string& path, std::string_view bytes) {
    WriteWithFlags(path, bytes, O_APPEND);
}

// stat() follows symbolic links, so a link to a regular file counts too.
bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeFolder(const std::string& path) { return ::mkdir(path.c_str(), 0755) == 0; }

bool MakeFolders(const std::string& path) {
    // The search starts at 1 to skip a leading "/": "/a/b/c" tries "/a", then "/a/b", and the
    // return line handles the full path. Failures on the way are ignored because that last check
    // decides.
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string level = path.substr(0, slash);
        if (!IsFolder(level)) MakeFolder(level);
    }
    return IsFolder(path) || MakeFolder(path);
}

bool CopyFileOverwrite(const std::string& source, const std::string& target) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    // Checks the opened descriptor, not the name, so the file tested is the one copied.
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    std::string pattern = target + ".tmpXXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int out = ::mkstemp(name.data());
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = ::fchmod(out, st.st_mode & 0777) == 0;
    char buffer[65536];
    while (ok) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Zero is the end of the file and a success; a negative count is a read error.
            ok = n == 0;
            break;
        }
        ok = WriteAll(out, std::string_view(buffer, static_cast<size_t>(n))) == 0;
    }
    ::close(in);
    // close() stands first so that it runs even after a failed copy.
    ok = ::close(out) == 0 && ok;
    ok = ok && ::rename(name.data(), target.c_str()) == 0;
    if (!ok) ::unlink(name.data());
    return ok;
}

std::string FolderPart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string FileNamePart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExecutableFolder() {
    std::vector<char> buffer(4096);
    for (;;) {
        // readlink() adds no terminator and cuts long paths silently. A completely filled buffer
        // may therefore hold a cut path, and is doubled and tried again.
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return "./";
        if (static_cast<size_t>(n) < buffer.size()) {
            return FolderOf(std::string(buffer.data(), static_cast<size_t>(n)));
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string FileVersion(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    // Compare these texts only for equality: the nanoseconds are not zero-padded, so they are no
    // decimal fraction. A file replaced by rename has another inode even when size and time match.
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}
