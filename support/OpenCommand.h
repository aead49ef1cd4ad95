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
