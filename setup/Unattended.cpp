/*
 * Runs the installation from the command line and turns its outcome into an exit code.
 * PrintingView receives the progress of InstallFiles() as text, and the targets collected there go
 * on to RunFinishActions().
 */
#include "setup/Unattended.h"

#include <cstdio>

#include "platform/Files.h"
#include "platform/IniFile.h"

namespace {

class PrintingView : public InstallView {
public:
    void SetProgressRange(int) override {}
    void SetProgress(int) override {}
    void ShowCopy(const std::string&, const std::string&) override {}
    void FileCopied(const std::string& source, const std::string& target) override {
        std::printf("copied %s -> %s\n", source.c_str(), target.c_str());
    }
    void ShowMessage(const std::string& text) override {
        // Standard output may be buffered; flushing it first keeps messages in their place among
        // the copied files when both streams go to one file.
        std::fflush(stdout);
        std::fprintf(stderr, "setup: %s\n", text.c_str());
    }
    void ShowIconsStep() override {}
    void ShortcutCreated(const std::string& linkPath, const std::string& target) override {
        std::printf("shortcut %s -> %s\n", linkPath.c_str(), target.c_str());
    }
};

}  // namespace

int RunUnattended(const std::string& setupFolder, FinishChoice choice) {
    const std::string scriptPath = setupFolder + "script.ini";
    if (!FileExists(scriptPath)) {
        std::fprintf(stderr, "setup: no script: %s\n", scriptPath.c_str());
        return 1;
    }
    PrintingView view;
    InstallTargets targets;
    // The temporary IniFile lives until the call returns, which is as long as InstallFiles() uses
    // it.
    const InstallResult result = InstallFiles(IniFile(scriptPath), setupFolder, view, targets);
    if (!result.Installed) {
        std::fprintf(stderr, "setup: DefaultGroupName is empty in %s: nothing installed\n",
                     scriptPath.c_str());
        return 1;
    }
    // Gets the printed list out before a launched program can write to the same output.
    std::fflush(stdout);
    RunFinishActions(targets, choice);
    // Finish actions run even after failed copies; only those copies, not a missing shortcut, make
    // the code 1 here.
    return result.FailedCopies == 0 ? 0 : 1;
}
