/*
 * Replaces the process by execv, with argv[0] set to the new program's full path; the code after
 * that call runs only on failure.
 */
#include "app/HandOver.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Files.h"

int HandOver(const char* program, char** argv) {
    const std::string path = ExecutableFolder() + program;
    char* const original = argv[0];
    argv[0] = const_cast<char*>(path.c_str());
    ::execv(path.c_str(), argv);
    // Saved before later calls can change it.
    const int error = errno;
    argv[0] = original;
    std::fprintf(stderr, "quillbox: cannot start %s: %s\n", path.c_str(), std::strerror(error));
    return 1;
}
