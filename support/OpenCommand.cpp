/*
 * Starts the desktop's default program for a class: the class gives a MIME type, the mimeapps
 * lists and then the mimeinfo caches give desktop IDs, and the first installed one gives the Exec
 * line. That line and the optional argument become a list of words, wrapped in a terminal if the
 * entry asks for one, and are then run. Nothing is cached, so each lookup reads the environment
 * and the files again. A missing piece travels up as an empty value or nullopt until
 * StartOpenCommand words it for the user.
 */
#include "support/OpenCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "platform/Files.h"
#include "platform/RunCommandLine.h"
#include "platform/Strings.h"

namespace {

// A mimeapps list or desktop entry larger than this is not one.
constexpr size_t kMaxConfigFileBytes = 1 << 20;
// Bounds the search of a desktop ID with dashes for sub-folders.
constexpr int kMaxIdDepth = 8;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Empty pieces are dropped, so "a::b" gives "a" and "b", and an empty text gives an empty list.
// After the last piece start is one past the size, which ends the loop.
std::vector<std::string> SplitList(std::string_view text, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(sep, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// $HOME-based default when the variable is unset or empty.
std::string HomeDir(const char* var, const char* underHome) {
    std::string dir = Env(var);
    if (dir.empty()) {
        std::string home = Env("HOME");
        if (home.empty()) return {};
        dir = home + underHome;
    }
    return dir;
}

// The user's own folder comes first, since lookups stop at the first match and the order is
// therefore the precedence. It is left out when neither the variable nor HOME is set.
std::vector<std::string> ConfigDirs() {
    std::vector<std::string> dirs;
    if (std::string home = HomeDir("XDG_CONFIG_HOME", "/.config"); !home.empty())
        dirs.push_back(home);
    std::string more = Env("XDG_CONFIG_DIRS");
    for (auto& d : SplitList(more.empty() ? "/etc/xdg" : more, ':')) dirs.push_back(d);
    return dirs;
}

std::vector<std::string> DataDirs() {
    std::vector<std::string> dirs;
    if (std::string home = HomeDir("XDG_DATA_HOME", "/.local/share"); !home.empty())
        dirs.push_back(home);
    std::string more = Env("XDG_DATA_DIRS");
    for (auto& d : SplitList(more.empty() ? "/usr/local/share:/usr/share" : more, ':'))
        dirs.push_back(d);
    return dirs;
}

// The value of `key` in `group` of a key file; nullopt when absent. Lines
// "Key = Value" with blanks around "=" are accepted; localised keys differ.
std::optional<std::string> KeyFileValue(const std::string& text, std::string_view group,
                                        std::string_view key) {
    bool inGroup = false;
    for (const std::string& raw : SplitList(text, '\n')) {
        std::string line = raw;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string_view t = TrimBlanks(line);
        if (t.empty() || t[0] == '#') continue;
        if (t[0] == '[') {
            // Evaluated anew at every header, so leaving the group ends matching and a second
            // section of the same name is read too.
            inGroup = t.size() >= 2 && t.back() == ']' && t.substr(1, t.size() - 2) == group;
            continue;
        }
        if (!inGroup) continue;
        // Only the first "=" splits the line, so "Exec=env A=b prog" gives "env A=b prog".
        size_t eq = t.find('=');
        if (eq == std::string_view::npos) continue;
        if (TrimBlanks(t.substr(0, eq)) == key) return std::string(TrimBlanks(t.substr(eq + 1)));
    }
    return std::nullopt;
}

std::optional<std::string> ReadSmallFile(const std::string& path) {
    auto text = ReadWholeFile(path);
    if (!text || text->size() > kMaxConfigFileBytes) return std::nullopt;
    return text;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A desktop ID names applications/<id>, or a file in sub-folders whose names
// joined by "-" make the ID (kde-foo.desktop may be kde/foo.desktop).
std::string FindEntryIn(const std::string& folder, std::string_view id, int depth) {
    if (FileExists(folder + "/" + std::string(id))) return folder + "/" + std::string(id);
    if (depth >= kMaxIdDepth) return {};
    // Tries each dash as the folder boundary, shortest prefix first, and goes on when a branch
    // finds nothing. For "kde-foo-bar.desktop" that is kde/ with "foo-bar.desktop", then kde-foo/
    // with "bar.desktop"; the recursion may split the rest again.
    for (size_t dash = id.find('-'); dash != std::string_view::npos;
         dash = id.find('-', dash + 1)) {
        std::string sub = folder + "/" + std::string(id.substr(0, dash));
        if (!IsFolder(sub)) continue;
        std::string found = FindEntryIn(sub, id.substr(dash + 1), depth + 1);
        if (!found.empty()) return found;
    }
    return {};
}

// The handler of an installed, not hidden desktop entry; nullopt otherwise.
std::optional<OpenHandler> HandlerOfDesktopId(std::string_view id) {
    if (id.empty() || id.find('/') != std::string_view::npos) return std::nullopt;
    for (const std::string& dir : DataDirs()) {
        std::string path = FindEntryIn(dir + "/applications", id, 0);
        if (path.empty()) continue;
        auto text = ReadSmallFile(path);
        if (!text) return std::nullopt;  // the first one found hides the others
        // Returning here instead of going on to the next folder lets a Hidden=true entry in the
        // user's folder switch off a system-wide one with the same ID.
        if (KeyFileValue(*text, "Desktop Entry", "Hidden").value_or("") == "true")
            return std::nullopt;
        auto exec = KeyFileValue(*text, "Desktop Entry", "Exec");
        if (!exec) return std::nullopt;
        // The string escapes of key files.
        std::string out;
        // "\s" becomes a blank and "\\" one backslash; an unknown escape gives the character
        // itself, and a lone backslash at the end stays. This has to come before the line is split
        // into words, because it can produce blanks and quotes.
        for (size_t i = 0; i < exec->size(); ++i) {
            char c = (*exec)[i];
            if (c == '\\' && i + 1 < exec->size()) {
                char n = (*exec)[++i];
                out += n == 's' ? ' ' : n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
            } else {
                out += c;
            }
        }
        const bool terminal =
            KeyFileValue(*text, "Desktop Entry", "Terminal").value_or("") == "true";
        return OpenHandler{out, terminal};
    }
    return std::nullopt;
}

// Within a folder the desktop-specific lists precede the plain one: with XDG_CURRENT_DESKTOP
// "Foo:Bar" each folder gives foo-mimeapps.list, bar-mimeapps.list, then mimeapps.list. All config
// folders come before the data folders.
std::vector<std::string> MimeAppsLists() {
    std::vector<std::string> desktops;
    for (const std::string& d : SplitList(Env("XDG_CURRENT_DESKTOP"), ':'))
        desktops.push_back(ToLowerAscii(d));
    std::vector<std::string> files;
    auto add = [&](const std::string& dir) {
        for (const std::string& d : desktops) files.push_back(dir + "/" + d + "-mimeapps.list");
        files.push_back(dir + "/mimeapps.list");
    };
    for (const std::string& dir : ConfigDirs()) add(dir);
    for (const std::string& dir : DataDirs()) add(dir + "/applications");
    return files;
}

// The first entry of a ";" list that names an installed handler.
std::optional<OpenHandler> FirstInstalled(const std::string& list) {
    for (const std::string& id : SplitList(list, ';'))
        if (auto handler = HandlerOfDesktopId(TrimBlanks(id))) return handler;
    return std::nullopt;
}

// Whether `program` names an executable file, directly or on PATH.
bool ProgramExists(const std::string& program) {
    if (program.empty()) return false;
    if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
    for (const std::string& dir : SplitList(Env("PATH"), ':'))
        if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

std::string ClassWords(std::string_view className) {
    if (className == "mailto") return "e-mail client";
    if (className == "htmlfile") return "browser";
    return "program for " + std::string(className);
}

}  // namespace

std::string OpenCommandMimeType(std::string_view className) {
    if (className == "mailto") return "x-scheme-handler/mailto";
    if (className == "htmlfile") return "text/html";
    return {};
}

std::string RegisteredOpenCommand(std::string_view className) {
    return RegisteredOpenHandler(className).exec;
}

OpenHandler RegisteredOpenHandler(std::string_view className) {
    std::string mime = OpenCommandMimeType(className);
    if (mime.empty()) return {};
    std::vector<std::string> lists = MimeAppsLists();
    // Read once up front because the loops below go through them once per group. Unreadable lists
    // are left out without disturbing the order of the rest.
    std::vector<std::string> texts;
    for (const std::string& path : lists)
        if (auto text = ReadSmallFile(path)) texts.push_back(std::move(*text));
    // The group is the outer loop, so a default in the last file outranks an added association in
    // the first. A list without an installed handler does not end the search; the next file is
    // tried.
    for (const char* group : {"Default Applications", "Added Associations"})
        for (const std::string& text : texts)
            if (auto list = KeyFileValue(text, group, mime))
                if (auto handler = FirstInstalled(*list)) return *handler;
    for (const std::string& dir : DataDirs())
        if (auto text = ReadSmallFile(dir + "/applications/mimeinfo.cache"))
            if (auto list = KeyFileValue(*text, "MIME Cache", mime))
                if (auto handler = FirstInstalled(*list)) return *handler;
    return {};
}

std::string OpenCommandLine(std::string_view value, std::string_view argument) {
    std::string_view path;
    bool quoted = !value.empty() && value.front() == '"';
    if (quoted) {
        // With no closing quote, everything after the opening one is the path. An empty pair of
        // quotes gives an empty path, and so an empty result.
        size_t close = value.find('"', 1);
        path =
            value.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    } else {
        // Without a quote find gives npos and the whole value is taken, field codes included:
        // "firefox %u" stays as it is here and is taken apart in OpenCommandArgv.
        path = value.substr(0, value.find('"'));
    }
    if (path.empty()) return {};
    if (!argument.empty()) return "\"" + std::string(path) + "\" " + std::string(argument);
    if (quoted) return "\"" + std::string(path) + "\"";
    return std::string(path);
}

std::vector<std::string> OpenCommandArgv(std::string_view value, std::string_view argument) {
    std::string line = OpenCommandLine(value, argument);
    if (line.empty()) return {};
    std::vector<std::string> words;
    if (!argument.empty()) {
        // The line is the quoted path, a blank and the argument: the path is
        // its first word, and the argument goes in whole. An unquoted Exec
        // line is the program and its options ("firefox %u"), not one path
        // with blanks as a registry value would be: its program is its first word.
        std::string path = SplitCommandLine(line).at(0);
        if (value.front() != '"') {
            std::vector<std::string> programWords = SplitCommandLine(path);
            if (programWords.empty()) return {};
            path = programWords.front();
        }
        words.push_back(std::move(path));
        // Kept out of the splitting and the field-code removal, so blanks or a "%20" in the
        // argument reach the program unchanged.
        words.emplace_back(argument);
        return words;
    }
    for (const std::string& word : SplitCommandLine(line)) {
        std::string out;
        bool hadCode = false;
        for (size_t i = 0; i < word.size(); ++i) {
            // A code is "%" and whatever character follows; a lone "%" at the end of a word is
            // kept. "--url=%u" becomes "--url=", "100%%" becomes "100%", and "%u" alone leaves
            // nothing, so that word is dropped below.
            if (word[i] == '%' && i + 1 < word.size()) {
                if (word[i + 1] == '%')
                    out += '%';
                else
                    hadCode = true;
                ++i;
            } else {
                out += word[i];
            }
        }
        if (hadCode && out.empty()) continue;  // a placeholder word with nothing to put in
        words.push_back(std::move(out));
    }
    return words;
}

std::vector<std::string> TerminalArgv(const std::vector<std::string>& argv) {
    std::vector<std::string> terminal = SplitCommandLine(Env("TERMINAL"));
    if (terminal.empty() || !ProgramExists(terminal.front())) terminal = {"x-terminal-emulator"};
    // Checked again because the fallback may not be installed either; the empty result makes
    // StartOpenCommand report the missing terminal.
    if (!ProgramExists(terminal.front())) return {};
    terminal.emplace_back("-e");
    terminal.insert(terminal.end(), argv.begin(), argv.end());
    return terminal;
}

OpenStart StartOpenCommand(std::string_view className, std::string_view argument) {
    const OpenHandler handler = RegisteredOpenHandler(className);
    std::vector<std::string> argv = OpenCommandArgv(handler.exec, argument);
    if (argv.empty())
        return {false, "No default " + ClassWords(className) + " is set up on this desktop."};
    // Saved before TerminalArgv puts the terminal in front, so that the message below names the
    // handler itself.
    const std::string program = argv.front();
    if (handler.terminal) {
        argv = TerminalArgv(argv);
        if (argv.empty())
            return {false, program +
                               " runs in a terminal, and no terminal was found: set "
                               "TERMINAL or install a terminal emulator."};
    }
    // For a terminal handler argv.front() is now the terminal, so that is the name given when the
    // start fails.
    if (!RunCommandWords(argv)) return {false, "Unable to start " + argv.front() + "."};
    return {true, {}};
}

// Drops the reason StartOpenCommand gives; the cast to void keeps the nodiscard OpenStart from
// raising a warning.
void RunShellOpenCommand(std::string_view className, std::string_view argument) {
    (void)StartOpenCommand(className, argument);
}
