/*
 * Sorts the command line into folder, command and remaining words, and reports start-up warnings;
 * unknown options pass through for each mode to judge.
 */
#include "app/Options.h"

#include <cstdio>
#include <cstdlib>

#include "gate/ProgramStart.h"

std::optional<Options> ParseOptions(int argc, char** argv, std::string& error) {
    Options options;
    // An empty variable counts as unset. --folder, read later, overrides it.
    if (const char* env = std::getenv("QUILLBOX_FOLDER"); env && *env) options.folder = env;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word == "--folder") {
            if (i + 1 >= argc) {
                error = "--folder needs a folder";
                return std::nullopt;
            }
            options.folder = argv[++i];
        } else if (word.rfind("--folder=", 0) == 0) {
            options.folder = word.substr(9);
        } else if (options.command.empty() && !word.empty() && word[0] != '-') {
            // Options with values must follow the command: "--timeout 5 check" would make "5" the
            // command.
            options.command = word;
        } else {
            options.args.push_back(word);
        }
    }
    return options;
}

void StartProgram(const Options& options) {
    StartUpResult result = StartProgram(options.folder);
    for (const std::string& warning : result.warnings)
        std::fprintf(stderr, "quillbox: %s\n", warning.c_str());
}
