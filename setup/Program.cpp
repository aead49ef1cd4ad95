// setup: the installation wizard, or `setup --unattended` without a window.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Files.h"
#include "setup/Unattended.h"
#include "setup/setmain.h"

namespace {

// The stream is a parameter because `--help` prints to standard output, while an unknown option
// prints to standard error.
void Usage(FILE* to) {
    std::fputs(
        "usage: setup [--unattended [--startup] [--launch] [--help-page]]\n"
        "installs what script.ini beside this program lists\n"
        "  --unattended   no window: the licence counts as agreed, every file and shortcut is "
        "printed\n"
        "  --startup      also add the program's shortcut to the session's autostart entries\n"
        "  --launch       start the installed program at the end\n"
        "  --help-page    open the installed help document at the end\n",
        to);
}

// A variable that is set but empty counts as unset, so `DISPLAY=` alone does not pass for a
// display.
bool EnvSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

// Options are read left to right and nothing starts until all are parsed. `--help` returns 0 at
// once, an unknown option returns 2, and whichever of the two comes first decides.
int main(int argc, char** argv) {
    bool unattended = false;
    FinishChoice choice;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--unattended") {
            unattended = true;
        } else if (a == "--startup") {
            choice.CreateStart = true;
        } else if (a == "--launch") {
            choice.LaunchProg = true;
        } else if (a == "--help-page") {
            choice.ShowHelp = true;
        } else if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "setup: unknown option %s\n", a.c_str());
            Usage(stderr);
            return 2;
        }
    }
    // Leaves before QApplication is constructed, so this path needs no display.
    if (unattended) return RunUnattended(ExecutableFolder(), choice);
    if (choice.CreateStart || choice.LaunchProg || choice.ShowHelp) {
        std::fputs(
            "setup: --startup, --launch and --help-page go with --unattended; in the "
            "window they are the finish page's check boxes\n",
            stderr);
        return 2;
    }
    // QApplication ends the process itself when no platform plugin can start, so the test has to
    // come before it. QT_QPA_PLATFORM also passes, since it can select a plugin that needs no
    // display server, such as `offscreen`.
    if (!EnvSet("DISPLAY") && !EnvSet("WAYLAND_DISPLAY") && !EnvSet("QT_QPA_PLATFORM")) {
        std::fputs(
            "setup: no display (DISPLAY and WAYLAND_DISPLAY are unset); "
            "run `setup --unattended` to install without the window\n",
            stderr);
        return 1;
    }
    QApplication app(argc, argv);
    // Declared after `app`, so the window is destroyed first; widgets must not outlive the
    // QApplication.
    TForm1 form(ExecutableFolder());
    form.show();
    return app.exec();
}
