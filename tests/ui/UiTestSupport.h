// Shared pieces of the window tests: the one QApplication of the test binary
// (offscreen unless the environment names a platform), the step that presses
// the buttons of a modal window, and the dialog fixture: a scratch program
// folder with its own secret key, and message boxes answered in advance and
// recorded.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/Str_Utilites.h"
#include "tests/fixtures/ItemHarness.h"
#include "ui/MessageBox.h"

// A picture of `window` as drawn, into test-output/desktop/windows/NAME.png
// of the build folder (for people to look at; nothing reads it back).
inline void SaveWindowPicture(QWidget& window, const std::string& name) {
    const std::string dir = QB_BINARY_DIR "/test-output/desktop/windows";
    std::filesystem::create_directories(dir);
    std::string file = name;
    for (char& c : file)
        if (c == ' ') c = '-';
    (void)window.grab().save(QString::fromStdString(dir + "/" + file + ".png"));
}

// Created on first use, never at static-init time (ctest lists the tests by
// running the binary); it lives to the end of the process.
inline QApplication& TestApp() {
    if (!QCoreApplication::instance()) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "test_ui";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    return *qobject_cast<QApplication*>(QCoreApplication::instance());
}

// Runs `step` once a modal window is up: the way a test presses the buttons
// of a dialog shown with exec(). Polls rather than trusting one queued call,
// since under load other events may run the call before exec() has begun.
inline void WhenModal(std::function<void()> step, int triesLeft = 1000) {
    QTimer::singleShot(10, [step = std::move(step), triesLeft]() mutable {
        if (QApplication::activeModalWidget() != nullptr) {
            step();
        } else if (triesLeft > 0) {
            WhenModal(std::move(step), triesLeft - 1);
        } else {
            ADD_FAILURE() << "no modal window came up within 10 s";
        }
    });
}

class DialogTest : public ::testing::Test {
protected:
    // The application exists before any widget member of a derived fixture.
    DialogTest() { TestApp(); }
    void SetUp() override { SetMessageBoxAnswerForTests(answer_, &boxes_); }
    void TearDown() override {
        SetMessageBoxAnswerForTests(std::nullopt, nullptr);
        SetGlobalSettings({});
    }
    // Later boxes answer `yes` to AskYesNo.
    void Answer(bool yes) {
        answer_ = yes;
        SetMessageBoxAnswerForTests(answer_, &boxes_);
    }
    static std::string Bytes(const QString& text) { return text.toUtf8().toStdString(); }

    ScratchFolder folder_;
    std::vector<QString> boxes_;  // texts of the boxes shown, in order

private:
    bool answer_ = true;
};
