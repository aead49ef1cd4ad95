// quillbox-desktop: the desktop program (windows, tray, sound), started by
// the `quillbox` command when no command word is given.
#include <cstdio>
#include <string>

#include "app/Options.h"
#include "ui/Desktop.h"

int main(int argc, char** argv) {
    std::string error;
    auto options = ParseOptions(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "quillbox: %s\n", error.c_str());
        return 1;
    }
    for (const std::string& a : options->args)  // hidden: asked by ./dev run
        if (a == "--has-desktop") return RunHasDesktop(argc, argv);
    if (!options->command.empty()) {
        std::fprintf(stderr, "quillbox: the command %s is run by quillbox itself\n",
                     options->command.c_str());
        return 1;
    }
    if (!DisplayNamed()) {
        std::fputs(
            "quillbox: no display (DISPLAY and WAYLAND_DISPLAY are unset); "
            "run `quillbox --headless` for the program without windows\n",
            stderr);
        return 1;
    }
    return RunDesktop(argc, argv, options->folder, options->args);
}
