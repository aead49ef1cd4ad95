/*
 * Turns the entries of an installation script into copied files, menu shortcuts and finish
 * actions. InstallFiles() walks the file entries and then the icon entries, composes full paths
 * for each and reports every step to the InstallView it was given. The marks on icon entries fill
 * an InstallTargets, which RunFinishActions() reads later, so the installation has to run first
 * for those actions to have paths. A failed copy is reported and counted, and the loop goes on to
 * the next entry.
 */
#include "setup/SetupScript.h"

#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/RunCommandLine.h"
#include "platform/ShellFolders.h"
#include "platform/Strings.h"
#include "support/OpenCommand.h"

namespace {

// {AN} and {AVN} are filled in by WelcomeText(); the line breaks are CR LF, which the window
// converts before showing them.
constexpr const char* kWelcome =
    "Welcome to the {AN} setup program. This will install {AVN} on your computer. \r\n\r\n"
    "It is strongly recomended that you close all other application you have running before "
    "continuing. This will help prevent any conflicts during the instalation process. \r\n\r\n"
    "Click Next to continue,  or Cancel to exit Setup.";

std::string Slashes(std::string_view scriptPath) {
    std::string path(scriptPath);
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// The entry's parts before and after its first comma; without a comma the
// first part is empty and the second the whole entry.
std::pair<std::string_view, std::string_view> SplitEntry(std::string_view entry) {
    const size_t comma = entry.find(',');
    if (comma == std::string_view::npos) return {{}, entry};
    return {entry.substr(0, comma), entry.substr(comma + 1)};
}

// With programFiles "/opt/", relative "{app}\bin" and group "Acme" the result is "/opt/Acme/bin".
// Backslashes are turned before the group goes in, so the group must already use "/". No slash is
// put between programFiles and the rest; one of the two has to bring it.
std::string Below(const std::string& programFiles, std::string_view relative,
                  std::string_view group) {
    return programFiles + ReplaceNoCase(Slashes(relative), "{app}", group);
}

}  // namespace

// The search runs on lower-case copies while the output is cut from the original, so both must
// keep the same positions; ASCII lowering does not change the length. Inserted text is not
// searched again, so a `by` that contains `what` cannot make the loop endless.
std::string ReplaceNoCase(std::string_view text, std::string_view what, std::string_view by) {
    // An empty needle is found at every position without moving `from` forward, so the loop below
    // would never end.
    if (what.empty()) return std::string(text);
    const std::string haystack = ToLowerAscii(text), needle = ToLowerAscii(what);
    std::string out;
    size_t from = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, from)) {
        out.append(text.substr(from, at - from));
        out.append(by);
        from = at + needle.size();
    }
    out.append(text.substr(from));
    return out;
}

std::string WelcomeText(const IniFile& script) {
    // "{AN}" does not match inside "{AVN}", so this pass leaves the second placeholder for the
    // next one.
    std::string text = ReplaceNoCase(kWelcome, "{AN}", script.ReadString("Setup", "AppName", ""));
    return ReplaceNoCase(text, "{AVN}", script.ReadString("Setup", "AppVerName", ""));
}

std::string LicensePath(const IniFile& script, const std::string& setupFolder) {
    return setupFolder + Slashes(script.ReadString("Files", "LicenseFile", ""));
}

// For "bin\tool,{app}" with setup folder "/media/", programFiles "/opt/" and group "Acme", Source
// is "/media/bin/tool" and Target "/opt/Acme/bin/tool". The source's own subfolder is thus kept
// below the target folder.
FileCopy ComposeFileEntry(std::string_view entry, const std::string& setupFolder,
                          const std::string& programFiles, std::string_view group) {
    auto [source, folder] = SplitEntry(entry);
    const std::string relative = Slashes(source);
    std::string target = Below(programFiles, folder, group);
    if (target.empty() || target.back() != '/') target += '/';
    return {setupFolder + relative, target + relative};
}

// "?@Tool,{app}\tool" sets both marks and leaves the name "Tool". The marks are tested once each
// and in this order, so "@?Tool" sets only Launch and keeps "?Tool" as the name.
IconEntry ComposeIconEntry(std::string_view entry, const std::string& programFiles,
                           std::string_view group) {
    auto [name, target] = SplitEntry(entry);
    IconEntry icon;
    icon.Target = Below(programFiles, target, group);
    if (!name.empty() && name.front() == '?') {
        icon.Help = true;
        name.remove_prefix(1);
    }
    if (!name.empty() && name.front() == '@') {
        icon.Launch = true;
        name.remove_prefix(1);
    }
    icon.Name = std::string(name);
    return icon;
}

// `reached` grows by one level per round and always ends in "/" when the next level is added,
// unless the path is relative and nothing has been added yet. Doubled slashes make an empty level,
// which is skipped. A last part without a closing "/" is made as a folder too, so callers pass
// only the folder part of a file path.
bool ForceFolders(const std::string& path, InstallView& view) {
    std::string reached = path.starts_with('/') ? "/" : "";
    for (size_t start = reached.size(); start < path.size();) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) {
            reached += path.substr(start, slash - start);
            // The second IsFolder() accepts a folder that something else made between the first
            // test and MakeFolder().
            if (!IsFolder(reached) && !MakeFolder(reached) && !IsFolder(reached)) {
                view.ShowMessage("Cannot create directory");
                return false;
            }
            reached += '/';
        }
        start = slash + 1;
    }
    return true;
}

// Slashes are trimmed on both sides of the join so that exactly one remains: "/home/u/menu/" and
// "/Programs/Acme" give "/home/u/menu/Programs/Acme". `linkName` brings its own leading "/".
bool CreateMenuShortcut(const std::string& shellFolder, const std::string& subFolder,
                        const std::string& target, const std::string& linkName,
                        std::string* linkPath) {
    std::string folder = GetShellFolder(shellFolder);
    if (folder.empty()) return false;
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    std::string_view sub = subFolder;
    while (!sub.empty() && sub.front() == '/') sub.remove_prefix(1);
    folder += "/" + std::string(sub);
    // Unlike a Start menu's Programs folder, these levels may all be missing.
    MakeFolders(folder);
    const std::string path = folder + linkName;
    // Set before the file is written, so it is filled even when false is returned afterwards; for
    // an unknown shell folder it stays untouched.
    if (linkPath) *linkPath = path;
    return CreateShortcut(path, target);
}

InstallResult InstallFiles(const IniFile& script, const std::string& setupFolder, InstallView& view,
                           InstallTargets& targets) {
    InstallResult result;
    const std::string programFiles = ProgramFilesFolder();
    const int files = script.ReadInteger("Files", "FilesToInstall", 0);
    const std::string group = Slashes(script.ReadString("Setup", "DefaultGroupName", ""));
    // Returns with Installed still false, before any file, folder or target is touched.
    if (group.empty()) return result;
    // Means that the installation was carried out, not that every copy worked; FailedCopies tells
    // that.
    result.Installed = true;

    // Three files give the range 0 to 2, matching the values of `i`. With no files the view
    // receives -1 and has to cope with it.
    view.SetProgressRange(files - 1);
    for (int i = 0; i < files; ++i) {
        view.SetProgress(i);
        const std::string entry = script.ReadString("Files", "File_" + std::to_string(i), "");
        // A gap in the numbering is skipped and does not end the loop; FilesToInstall sets how far
        // the numbers are tried.
        if (entry.empty()) continue;
        const FileCopy copy = ComposeFileEntry(entry, setupFolder, programFiles, group);
        view.ShowCopy(copy.Source, copy.Target);
        // The result is not used: after the view's message the copy is still tried, and its own
        // outcome decides whether it is counted as failed.
        ForceFolders(FolderPart(copy.Target), view);
        // Replaced through a temporary file, so a failed copy keeps the old one.
        if (CopyFileOverwrite(copy.Source, copy.Target)) {
            view.FileCopied(copy.Source, copy.Target);
        } else {
            view.ShowMessage("Can't copy file " + copy.Source);
            ++result.FailedCopies;
        }
    }

    view.ShowIconsStep();
    const int icons = script.ReadInteger("Icons", "FilesToInstall", 0);
    for (int i = 0; i < icons; ++i) {
        const std::string entry = script.ReadString("Icons", "File_" + std::to_string(i), "");
        if (entry.empty()) continue;
        const IconEntry icon = ComposeIconEntry(entry, programFiles, group);
        const std::string linkName = "/" + icon.Name + kShortcutExtension;
        // The targets are taken before the test for an empty name, so an entry such as
        // "?,{app}\help.htm" sets the help document without making a menu shortcut. When several
        // entries carry the same mark, the last one wins.
        if (icon.Help) targets.HelpTarget = icon.Target;
        if (icon.Launch) {
            targets.LaunchTarget = icon.Target;
            // Must be the same path below the Start menu that CreateMenuShortcut() writes to,
            // because RunFinishActions() copies the shortcut from there.
            targets.StartupLinkPath = "/Programs/" + group + linkName;
        }
        if (icon.Name.empty()) continue;  // no name to show in a menu
        std::string linkPath;
        if (CreateMenuShortcut("Start Menu", "/Programs/" + group, icon.Target, linkName,
                               &linkPath))
            view.ShortcutCreated(linkPath, icon.Target);
    }
    return result;
}

void RunFinishActions(const InstallTargets& targets, FinishChoice choice) {
    if (choice.CreateStart && !targets.StartupLinkPath.empty()) {
        // The autostart entry is a copy of the menu shortcut, so it depends on that shortcut
        // having been made. Both shell folders are looked up anew here.
        const std::string menu = GetShellFolder("Start Menu");
        const std::string startup = StartupFolder();
        if (!menu.empty() && !startup.empty() && MakeFolders(startup))
            CopyFileOverwrite(menu + targets.StartupLinkPath,
                              startup + "/" + FileNamePart(targets.StartupLinkPath));
    }
    if (choice.ShowHelp) RunShellOpenCommand("htmlfile", targets.HelpTarget);
    // The path is the program, blanks and all, as the Windows loader takes
    // an unquoted path; no word of it is split off as an argument.
    if (choice.LaunchProg && !targets.LaunchTarget.empty()) RunCommandWords({targets.LaunchTarget});
}
