/*
 * Gives an engine test its own program folder and takes the place of the main thread and the user
 * interface. ScratchFolder creates the directories and sets the process-wide key path, program
 * folder and settings; EngineHarness installs its pump, host and text measurer as globals too. Two
 * of either kind alive at once would therefore disturb each other. Calls handed to the main thread
 * run only while the test runs the pump, and RecordingHost then notes what they ask for.
 */
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Secrets.h"
#include "support/Str_Utilites.h"

ScratchFolder::ScratchFolder() : path_(dir_.Path() + "/") {
    std::filesystem::create_directories(path_ + "ini");
    std::filesystem::create_directories(path_ + "log");
    SetSecretKeyPathForTests(path_ + "secret.key");
    SetProgramFolder(path_);
    SetGlobalSettings(TGlobalSettings{});
}

ScratchFolder::~ScratchFolder() {
    SetSecretKeyPathForTests("");
}

void ScratchFolder::WriteFile(const std::string& relative, const std::string& bytes) const {
    // Binary mode keeps CR LF and NUL bytes as given.
    std::ofstream(path_ + relative, std::ios::binary) << bytes;
}

std::string ScratchFolder::ReadFile(const std::string& relative) const {
    std::ifstream in(path_ + relative, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void RecordingHost::ShowPopup(const std::string& text) { popups.push_back(text); }
void RecordingHost::PlayNotifySound() { ++sounds; }
bool RecordingHost::ShowEditor(TMainObject& item, const std::string& caption) {
    editorCaptions.push_back(caption);
    return acceptEditor;
}
bool RecordingHost::Confirm(const std::string& question) {
    questions.push_back(question);
    return answerYes;
}

EngineHarness::EngineHarness() {
    SetMainThread(&pump);
    SetItemHost(&host);
    SetTextMeasurer(std::make_shared<FixedMeasurer>());
}

EngineHarness::~EngineHarness() {
    // Calls still waiting run while the host is installed. The globals are cleared afterwards,
    // before the pump and host they point to are destroyed.
    pump.RunPending();
    SetTextMeasurer(nullptr);
    SetItemHost(nullptr);
    SetMainThread(nullptr);
}

bool EngineHarness::RunUntilIdle(TMainObject& item, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // A resumed worker is not idle until it has suspended itself again.
    while (!item.WaitIdle(0)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pump.RunFor(std::chrono::milliseconds(10));
    }
    // The worker may have posted calls just before it suspended; they are run before the test
    // looks at the results.
    pump.RunPending();
    return true;
}
