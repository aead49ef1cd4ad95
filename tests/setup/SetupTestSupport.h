// Shared pieces of the setup tests: a private home with its XDG folders, so
// that the program-files folder, the Start menu and the Startup folder are
// the test's own, a recorder for started programs, and a child-process run.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "platform/Files.h"
#include "tests/fixtures/TempDir.h"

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

struct ProgramRun {
    int exitCode = -1;
    std::string out;  // standard output and error
};

// Runs a shell command line built by the test from its own paths.
inline ProgramRun RunProgram(const std::string& command) {
    ProgramRun run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

inline std::string DesktopFileValidate(const std::string& path) {
    ProgramRun run = RunProgram("desktop-file-validate '" + path + "'");
    return run.exitCode == 0 && run.out.empty() ? "valid" : "exit " + std::to_string(run.exitCode) + ": " + run.out;
}

// HOME and the XDG variables point into a temporary folder for the test's
// lifetime (the XDG homes left unset, so their defaults below HOME serve);
// the setup folder is a folder of its own in there.
class SetupHome : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* var : kVars) {
            if (const char* old = std::getenv(var)) saved_[var] = old;
            unsetenv(var);
        }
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
    void TearDown() override {
        for (const char* var : kVars) {
            auto it = saved_.find(var);
            if (it != saved_.end())
                setenv(var, it->second.c_str(), 1);
            else
                unsetenv(var);
        }
    }

    // A program that appends its name tag and arguments to `record` (created
    // atomically, so a reader never sees half a line).
    void PutRecorder(const std::string& path, const std::string& tag, const std::string& record) {
        PutFile(path,
                "#!/bin/sh\n{ printf '%s' '" + tag + "'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; "
                "echo; } > '" + record + ".part' && mv '" + record + ".part' '" + record + "'\n",
                0755);
    }
    // The default "htmlfile" handler of this home records its call in `record`.
    void RegisterHtmlHandler(const std::string& record) {
        PutRecorder(root_ + "/browser.sh", "browser", record);
        PutFile(home_ + "/.local/share/applications/test-browser.desktop",
                "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + root_ + "/browser.sh %u\n");
        PutFile(home_ + "/.config/mimeapps.list",
                "[Default Applications]\ntext/html=test-browser.desktop\n");
    }

    static constexpr const char* kVars[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                                            "XDG_CONFIG_DIRS", "XDG_DATA_DIRS",
                                            "QUILLBOX_PROGRAM_FILES", "XDG_CURRENT_DESKTOP"};
    TempDir tmp_{"/tmp/qb-setup."};
    std::string root_, home_, setupFolder_, programFiles_, menu_, autostart_;
    std::map<std::string, std::string> saved_;
};
