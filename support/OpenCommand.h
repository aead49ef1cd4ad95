// The registered open command: how both programs start the user's default
// mail client ("mailto") and web browser ("htmlfile").
//
// The registered value of a class is the Exec line of the desktop entry that
// is the default handler of its MIME type (x-scheme-handler/mailto,
// text/html), found the way xdg-mime finds it: the mimeapps.list files of
// the XDG config and data folders in their order of precedence, then the
// mimeinfo.cache files. Field codes such as %u are the document placeholder.
// Desktop files and mimeapps lists are the user's files: read as untrusted
// text, and a missing or broken one just means "no handler".
//
// Thread-safe: reads files and the environment only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The MIME type a class stands for; empty for a class we do not know.
std::string OpenCommandMimeType(std::string_view className);

// The Exec line of the default handler of the class; empty when there is none.
std::string RegisteredOpenCommand(std::string_view className);

// The default handler of a class: its Exec line, and whether its entry says
// Terminal=true (a program such as neomutt that needs a terminal around it).
struct OpenHandler {
    std::string exec;  // empty: no handler
    bool terminal = false;
};
OpenHandler RegisteredOpenHandler(std::string_view className);

// The words that start `argv` inside the user's terminal: $TERMINAL (a
// command line of its own) when it names a program that exists, else
// x-terminal-emulator (Debian's choice of terminal), each given "-e" and the
// program's words. Empty when no terminal is found.
std::vector<std::string> TerminalArgv(const std::vector<std::string>& argv);

// What starting a class's handler came to, for a caller that tells the user.
struct [[nodiscard]] OpenStart {
    bool started = false;
    std::string reason;  // when not started: a clear sentence for the user
};
// As RunShellOpenCommand, a terminal handler in a terminal, with the reason
// when nothing could be started.
OpenStart StartOpenCommand(std::string_view className, std::string_view argument = {});

// The command line made of a registered value and an optional argument:
// a value that begins with a double quote gives the quoted path alone (what
// follows the closing quote is dropped), any other value is used up to its
// first double quote. With an argument the line is the path in double quotes,
// a blank and the argument (not quoted). Empty when there is no program.
std::string OpenCommandLine(std::string_view value, std::string_view argument);

// Looks the class up and starts its command line detached, without a shell.
// Everything that goes wrong ends silently: nothing started, nothing shown.
void RunShellOpenCommand(std::string_view className, std::string_view argument = {});

// The program and arguments that OpenCommandLine's line starts. The words
// are split at blanks (double quotes group) with the desktop-entry field
// codes removed ("%%" gives "%"), since no document goes in through the
// placeholder; an argument stays one word, as it is. Empty: nothing to start.
std::vector<std::string> OpenCommandArgv(std::string_view value, std::string_view argument);
