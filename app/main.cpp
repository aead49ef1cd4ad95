// quillbox: the command users start. The command-line modes run here; the
// desktop and --headless are handed over to the programs beside it.
#include <cstdio>
#include <string>

#include "app/Check.h"
#include "app/DumpHtml.h"
#include "app/Fetch.h"
#include "app/HandOver.h"
#include "app/Options.h"
#include "app/Trust.h"

namespace {
// The caller picks the stream: standard output when help was asked for, standard error after a
// mistake.
void Usage(FILE* to) {
    std::fputs(
        "usage: quillbox [--folder DIR] [--headless | COMMAND]\n"
        "  --headless                  run without windows (statuses on standard output)\n"
        "commands:\n"
        "  check [--timeout SECONDS]   check every item once and print its status and log\n"
        "  dump-html FILE|-            print the page tree of an HTML file (or standard input)\n"
        "  fetch [--kind 0|1] [-v] URL [POSTDATA]   fetch one page and print it\n"
        "  trust HOST:PORT [--yes]     show a server's certificate and trust its key for that "
        "server\n"
        "the data folder is DIR, else $QUILLBOX_FOLDER, else the program's own folder\n",
        to);
}
}  // namespace

// The order of the tests below decides which mode wins: help, then the hand-overs asked for by an
// option, then the commands, and the desktop when no command is left.
int main(int argc, char** argv) {
    std::string error;
    auto options = ParseOptions(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "quillbox: %s\n", error.c_str());
        return 1;
    }
    // Looked for in all the words, so "quillbox check --help" prints the help and checks nothing.
    for (const std::string& a : options->args)
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        }
    // With a command present the word is left to that command: "check --headless" is refused there
    // as an unknown option. The untouched argv goes along, so the other program parses --folder
    // again for itself.
    for (const std::string& a : options->args)
        if (a == "--headless" && options->command.empty()) return HandOver(kHeadlessProgram, argv);
    for (const std::string& a : options->args)  // hidden: asked by ./dev run
        if (a == "--has-desktop") return HandOver(kDesktopProgram, argv);
    if (options->command == "check") return RunCheck(*options);
    // Gets the raw words, as it does its own parsing.
    if (options->command == "fetch") return RunFetch(argc, argv);
    if (options->command == "trust") return RunTrust(*options);
    if (options->command == "dump-html") {
        // "-" starts with a dash, so ParseOptions puts it in `args` like a file name.
        if (options->args.size() != 1) {
            std::fputs("usage: quillbox dump-html FILE|-\n", stderr);
            return 2;
        }
        return RunDumpHtml(options->args[0]);
    }
    if (options->command.empty()) return HandOver(kDesktopProgram, argv);
    std::fprintf(stderr, "quillbox: unknown command %s\n", options->command.c_str());
    Usage(stderr);
    return 1;
}
