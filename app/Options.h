// The command line shared by every mode of the quillbox executable.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct Options {
    std::string command;            // "check", "dump-html", ... or empty (desktop)
    std::string folder;             // --folder DIR, else $QUILLBOX_FOLDER, else empty
    std::vector<std::string> args;  // everything else, in order
};

// Takes out --folder DIR (or --folder=DIR); the first other word not starting
// with "-" is the command. Returns nullopt with `error` set on a bad line.
std::optional<Options> ParseOptions(int argc, char** argv, std::string& error);

// Sets the program folder from the options (the executable's folder by
// default) and runs the start-up order. Prints start-up warnings to stderr.
void StartProgram(const Options& options);
