// The folders and shortcuts of an installation, on freedesktop terms:
// the program-files folder is $QUILLBOX_PROGRAM_FILES or ~/.local/opt, the
// Start menu is $XDG_DATA_HOME/applications, the Startup folder is
// $XDG_CONFIG_HOME/autostart, and a shortcut is a desktop entry.
//
// Thread-safe: reads the environment and writes only the files named.
#pragma once

#include <string>

// Shortcut files end in this instead of ".lnk", so that menus find them.
inline constexpr const char* kShortcutExtension = ".desktop";

// The program-files folder with a final "/"; empty when neither
// $QUILLBOX_PROGRAM_FILES nor $HOME is set.
std::string ProgramFilesFolder();

// The user's shell folder of that name: "Start Menu" is the folder of the
// user's desktop entries. Empty for any other name, or when the XDG data
// folder cannot be found. No final "/".
std::string GetShellFolder(const std::string& name);

// The folder whose desktop entries start with the session; empty when the
// XDG config folder cannot be found. No final "/".
std::string StartupFolder();

// The desktop entry for a shortcut named `name` to `target`: an application
// started with no arguments in the target's folder when the target is an
// executable file, else a link that opens the target as a document.
std::string DesktopEntryText(const std::string& name, const std::string& target);

// Writes the shortcut file `linkPath` (its name is the shortcut's name) for
// `target`, atomically. False when it cannot be written.
bool CreateShortcut(const std::string& linkPath, const std::string& target);
