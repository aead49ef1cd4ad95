/*
 * Works out the per-user folders for programs, menu entries and autostart from the environment,
 * and writes desktop entries as shortcuts. CreateShortcut takes the name from the link's file
 * name, DesktopEntryText builds the entry, and the result is written atomically. Values pass
 * through small escaping helpers, whose order matters for the Exec line. A folder that cannot be
 * worked out is an empty string, not an error.
 */
#include "platform/ShellFolders.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "platform/DisplayText.h"
#include "platform/Files.h"

namespace {

// An unset variable and an empty one look the same to the callers.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// An XDG base folder: the variable when it holds an absolute path (the
// standard ignores relative ones), else the default below $HOME.
std::string XdgFolder(const char* variable, const char* belowHome) {
    std::string folder = Env(variable);
    if (!folder.empty() && folder[0] == '/') return folder;
    std::string home = Env("HOME");
    return home.empty() ? "" : home + belowHome;
}

// Stops at one character so that the root "/" survives.
std::string WithoutFinalSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// A value of the "string" type: escapes for backslash and control characters.
std::string EntryString(const std::string& value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    // Readers of desktop entries drop spaces after the "=", so a leading one is written as \s.
    // Only the first needs it, since those behind it no longer lead.
    if (!out.empty() && out[0] == ' ') out.replace(0, 1, "\\s");
    return out;
}

// One argument of an Exec line: quoted when it holds a reserved character,
// with '"', '`', '$' and '\' escaped inside the quotes; '%' doubled, since
// a lone one starts a field code.
std::string ExecArgument(const std::string& argument) {
    // An empty argument is quoted too, or it would vanish from the line. The path /opt/My App/50%
    // becomes "/opt/My App/50%%", quotes included.
    const bool quote =
        argument.empty() || argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string::npos;
    std::string out = quote ? "\"" : "";
    for (char c : argument) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
        if (c == '%') out += '%';
    }
    if (quote) out += '"';
    return out;
}

std::string FileUrl(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    // The bytes must be unsigned: a negative char would be invalid for isalnum and would index
    // outside `hex`. A space (0x20) becomes %20 and the byte 0xD0 becomes %D0.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

bool IsExecutableFile(const std::string& path) {
    return FileExists(path) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string ProgramFilesFolder() {
    std::string folder = Env("QUILLBOX_PROGRAM_FILES");
    if (folder.empty()) {
        std::string home = Env("HOME");
        if (!home.empty()) folder = home + "/.local/opt";
    }
    // Callers can append a name directly, while an empty result stays empty instead of turning
    // into the root folder.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

std::string GetShellFolder(const std::string& name) {
    if (name != "Start Menu") return "";
    std::string data = XdgFolder("XDG_DATA_HOME", "/.local/share");
    return data.empty() ? "" : WithoutFinalSlash(data) + "/applications";
}

std::string StartupFolder() {
    std::string config = XdgFolder("XDG_CONFIG_HOME", "/.config");
    return config.empty() ? "" : WithoutFinalSlash(config) + "/autostart";
}

std::string DesktopEntryText(const std::string& name, const std::string& target) {
    std::string text = "[Desktop Entry]\nVersion=1.0\n";
    // Names in the script may be Windows-1251; entries are UTF-8 only.
    const std::string shown = EntryString(DisplayUtf8(name));
    // Decided when the entry is written: a target that does not exist yet, or lacks execute
    // permission, gets a link entry.
    if (IsExecutableFile(target)) {
        // Quoting for Exec comes first and entry escaping second, because a reader undoes them in
        // reverse. A "$" in the path becomes \$ and then \\$ in the file.
        text += "Type=Application\nName=" + shown + "\nExec=" + EntryString(ExecArgument(target)) +
                "\n";
        const std::string folder = WithoutFinalSlash(FolderPart(target));
        if (!folder.empty()) text += "Path=" + EntryString(folder) + "\n";
        // An icon shipped beside the program under its name.
        for (const char* extension : {".svg", ".png"}) {
            // The extension is added to the whole target path: /opt/app/tool looks for tool.svg,
            // then tool.png, and the first one found wins.
            if (FileExists(target + extension)) {
                text += "Icon=" + EntryString(target + extension) + "\n";
                break;
            }
        }
        text += "Terminal=false\n";
    } else {
        // The URL needs no EntryString, since FileUrl has already turned backslashes, spaces and
        // control characters into percent codes.
        text += "Type=Link\nName=" + shown + "\nURL=" + FileUrl(target) + "\n";
    }
    return text;
}

bool CreateShortcut(const std::string& linkPath, const std::string& target) {
    std::string name = FileNamePart(linkPath);
    // "Tool.desktop" gives the name "Tool". A file called just ".desktop" keeps its name, as
    // cutting the extension would leave none.
    const std::string extension = kShortcutExtension;
    if (name.size() > extension.size() &&
        name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
        name.resize(name.size() - extension.size());
    try {
        WriteFileAtomic(linkPath, DesktopEntryText(name, target));
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}
