// What the setup does, apart from its window: reading script.ini (in the
// setup program's own folder), composing source, target and shortcut paths,
// copying the files, making the shortcuts and running the finish actions.
// The wizard page and the unattended run both drive it through a view.
//
// Script paths are written with "\" and taken with "/" here. Main thread
// (or the unattended run's only thread); nothing is shared.
#pragma once

#include <string>
#include <string_view>

class IniFile;

// `text` with every `what` replaced by `by`, letter case ignored.
std::string ReplaceNoCase(std::string_view text, std::string_view what, std::string_view by);

// The welcome page's text, {AN} and {AVN} filled in from section Setup.
std::string WelcomeText(const IniFile& script);
// The licence file the script names, below the setup folder. An empty name
// gives the folder itself, which reads as no file.
std::string LicensePath(const IniFile& script, const std::string& setupFolder);

// One file entry: the file below the setup folder and its full target path.
struct FileCopy {
    std::string Source;
    std::string Target;
};
FileCopy ComposeFileEntry(std::string_view entry, const std::string& setupFolder,
                          const std::string& programFiles, std::string_view group);

// One icon entry: the shortcut's name without its marks, the file it points
// to, and which marks it carried ("?" help, then "@" launch).
struct IconEntry {
    std::string Name;
    std::string Target;
    bool Help = false;
    bool Launch = false;
};
IconEntry ComposeIconEntry(std::string_view entry, const std::string& programFiles,
                           std::string_view group);

// The paths the installation leaves for the finish actions; cleared each
// time the welcome page is shown.
struct InstallTargets {
    std::string StartupLinkPath;  // below the Start menu: "/Programs/<group>/<name>.desktop"
    std::string HelpTarget;
    std::string LaunchTarget;
};

// How a page shows the installation as it goes.
class InstallView {
public:
    virtual ~InstallView() = default;
    virtual void SetProgressRange(int last) = 0;  // positions 0 .. last
    virtual void SetProgress(int position) = 0;
    // About to copy; the page paints the two paths before the copy starts.
    virtual void ShowCopy(const std::string& source, const std::string& target) = 0;
    virtual void FileCopied(const std::string& source, const std::string& target) {}
    virtual void ShowMessage(const std::string& text) = 0;
    virtual void ShowIconsStep() = 0;
    virtual void ShortcutCreated(const std::string& linkPath, const std::string& target) {}
};

struct InstallResult {
    bool Installed = false;  // false: DefaultGroupName empty, nothing done
    int FailedCopies = 0;
};

// Copies the files of section Files into the program-files folder, then
// makes the shortcuts of section Icons, filling `targets` from their marks.
InstallResult InstallFiles(const IniFile& script, const std::string& setupFolder, InstallView& view,
                           InstallTargets& targets);

// Makes every folder of `path` (ending in "/") that is missing. The first
// level that can be neither found nor made shows "Cannot create directory"
// and ends the walk, since no level below it can exist; false then.
bool ForceFolders(const std::string& path, InstallView& view);

// Writes the shortcut `linkName` (as "/<name>.desktop") into the folder
// `subFolder` of the shell folder `shellFolder`. Silent when the shell
// folder is unknown or anything fails; true when the file was written.
bool CreateMenuShortcut(const std::string& shellFolder, const std::string& subFolder,
                        const std::string& target, const std::string& linkName,
                        std::string* linkPath = nullptr);

// The actions the finish page offers, as ticked.
struct FinishChoice {
    bool CreateStart = false;
    bool ShowHelp = false;
    bool LaunchProg = false;
};
// Copies the Startup shortcut, opens the help, launches the program, in this
// order and each only when ticked; failures are silent.
void RunFinishActions(const InstallTargets& targets, FinishChoice choice);
