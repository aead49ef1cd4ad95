// Shared pieces of the engine tests: a scratch program folder, a host that
// records what the items asked of the user interface, and fixed-width text.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/Main_Object.h"
#include "platform/DisplayText.h"
#include "platform/MainThread.h"
#include "platform/TextMeasure.h"
#include "tests/fixtures/TempDir.h"

// A fresh program folder with ini/ and log/, removed again at the end; also
// points the secret key and the settings at it.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    const std::string& Path() const { return path_; }  // ends in "/"
    void WriteFile(const std::string& relative, const std::string& bytes) const;
    std::string ReadFile(const std::string& relative) const;

private:
    TempDir dir_{"/tmp/qbeng."};
    std::string path_;
};

class RecordingHost : public ItemHost {
public:
    void ShowPopup(const std::string& text) override;
    void PlayNotifySound() override;
    bool ShowEditor(TMainObject& item, const std::string& caption) override;
    bool Confirm(const std::string& question) override;

    std::vector<std::string> popups;
    int sounds = 0;
    std::vector<std::string> editorCaptions;
    std::vector<std::string> questions;
    bool acceptEditor = true;
    bool answerYes = true;
};

// Every character 6 px wide.
class FixedMeasurer : public TextMeasurer {
public:
    int Width(std::string_view bytes) override { return 6 * static_cast<int>(CharCount(bytes)); }
};

// Installs a pump and a recording host for the test's lifetime.
class EngineHarness {
public:
    EngineHarness();
    ~EngineHarness();
    MainThreadPump pump;
    RecordingHost host;
    // Pumps the main thread until the item is idle again (bounded).
    bool RunUntilIdle(TMainObject& item, int timeoutMs = 20000);
};
