/*
 * Reads a page into memory up to a size limit, builds its tree and writes the tree's Dump to
 * standard output.
 */
#include "app/DumpHtml.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "webmail/HTMLBody.h"

namespace {

// Reads all of `f`; false (errno set) on a read error or a page too long to scan.
bool ReadAll(std::FILE* f, std::string& out) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        // Tested before appending, so `out` never exceeds the limit; a page of exactly
        // kMaxPageLength bytes still passes.
        if (out.size() + n > kMaxPageLength) {
            errno = EFBIG;
            return false;
        }
        out.append(buf, n);
    }
    return !std::ferror(f);
}

}  // namespace

int RunDumpHtml(const std::string& fileOrDash) {
    const bool useStdin = fileOrDash == "-";
    std::FILE* f = useStdin ? stdin : std::fopen(fileOrDash.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "quillbox: cannot open %s: %s\n", fileOrDash.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::string page;
    bool ok = ReadAll(f, page);
    // Taken before fclose, which may change errno and so spoil the reason printed below.
    int readError = errno;
    if (!useStdin) std::fclose(f);
    if (!ok) {
        std::fprintf(stderr, "quillbox: cannot read %s: %s\n",
                     useStdin ? "standard input" : fileOrDash.c_str(), std::strerror(readError));
        return 1;
    }
    THTMLStructure root;
    root.Build(page, true, 0);
    std::string dump = root.Dump();
    // The flush belongs to the test: a short dump may still sit in the buffer, and a full disk
    // would show only here.
    if (std::fwrite(dump.data(), 1, dump.size(), stdout) != dump.size() ||
        std::fflush(stdout) != 0) {
        std::fprintf(stderr, "quillbox: cannot write the dump: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
