// quillbox-headless: the program without windows, started by `quillbox --headless`.
#include <cstdio>
#include <string>

#include "app/Headless.h"
#include "app/Options.h"

int main(int argc, char** argv) {
    std::string error;
    auto options = ParseOptions(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "quillbox: %s\n", error.c_str());
        return 1;
    }
    // `quillbox` hands --headless over only when there is no command word, so a command here means
    // this program was started directly.
    if (!options->command.empty()) {
        std::fprintf(stderr, "quillbox: the command %s is run by quillbox itself\n",
                     options->command.c_str());
        return 1;
    }
    // The --headless word itself just stays in `args`.
    return RunHeadless(argc, argv, *options);
}
