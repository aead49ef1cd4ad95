// Shared pieces of the setup tests: a private home with its XDG folders, so
// that the program-files folder, the Start menu and the Startup folder are
// the test's own, and a recorder for started programs.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/Files.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestEnv.h"

inline void PutFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteWholeFile(path, text);
    chmod(path.c_str(), mode);
}

// The file's text once it exists, waiting at most `limit` for it.
inline std::optional<std::string> WaitForFile(const std::string& path,
                                              std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto text = ReadWholeFile(path)) return text;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

inline std::string DesktopFileValidate(const std::string& path) {
    CommandRun run = RunShellCommand("desktop-file-validate '" + path + "'");
    return run.exitCode == 0 && run.out.empty()
               ? "valid"
               : "exit " + std::to_string(run.exitCode) + ": " + run.out;
}

// HOME and the XDG variables point into a temporary folder for the test's
// lifetime (the XDG homes left unset, so their defaults below HOME serve);
// the setup folder is a folder of its own in there.
class SetupHome : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = tmp_.Path();
        home_ = root_ + "/home";
        setupFolder_ = root_ + "/media/";
        std::filesystem::create_directories(home_);
        std::filesystem::create_directories(setupFolder_);
        setenv("HOME", home_.c_str(), 1);
        // Only the test's handlers are found for "htmlfile".
        setenv("XDG_CONFIG_DIRS", (root_ + "/etc").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root_ + "/share").c_str(), 1);
        programFiles_ = home_ + "/.local/opt/";
        menu_ = home_ + "/.local/share/applications";
        autostart_ = home_ + "/.config/autostart";
    }
    // A program that writes its name tag and arguments into `record` (by a
    // rename, so a reader never sees half a line).
    void PutRecorder(const std::string& path, const std::string& tag, const std::string& record) {
        PutFile(path,
                "#!/bin/sh\n{ printf '%s' '" + tag +
                    "'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; "
                    "echo; } > '" +
                    record + ".part' && mv '" + record + ".part' '" + record + "'\n",
                0755);
    }
    // The default "htmlfile" handler of this home records its call in `record`.
    void RegisterHtmlHandler(const std::string& record) {
        PutRecorder(root_ + "/browser.sh", "browser", record);
        PutFile(
            home_ + "/.local/share/applications/test-browser.desktop",
            "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + root_ + "/browser.sh %u\n");
        PutFile(home_ + "/.config/mimeapps.list",
                "[Default Applications]\ntext/html=test-browser.desktop\n");
    }

    ScopedEnv env_{
        "HOME",          "XDG_DATA_HOME",          "XDG_CONFIG_HOME",    "XDG_CONFIG_DIRS",
        "XDG_DATA_DIRS", "QUILLBOX_PROGRAM_FILES", "XDG_CURRENT_DESKTOP"};
    TempDir tmp_{"/tmp/qb-setup."};
    std::string root_, home_, setupFolder_, programFiles_, menu_, autostart_;
};
