// Shared pieces of the main-window tests: a scratch program folder, the Qt
// main thread installed, message boxes pre-answered, and a bounded event pump
// (the QApplication and the modal-window step come from UiTestSupport.h).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QString>
#include <QTreeWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/SyncroList.h"
#include "gate/QtMainThread.h"
#include "support/Str_Utilites.h"
#include "tests/fixtures/ItemHarness.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/MessageBox.h"
#include "ui/main.h"

// Runs the event loop until `done` holds, at most `timeoutMs`.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs the event loop for `ms` milliseconds.
inline void Spin(int ms) {
    PumpUntil([] { return false; }, ms);
}

// An item of a given kind that counts its runs and reports a numbered
// status and log at each; it never touches the network.
class CountingItem : public TMainObject {
public:
    explicit CountingItem(int32_t kind, std::string description = "item") {
        FKind = kind;
        FDescription = std::move(description);
    }
    ~CountingItem() override { EndItem(); }
    std::atomic<int> runs{0};

protected:
    void Execute() override {
        while (!Terminated()) {
            if (!FDeactivated) {
                const int n = ++runs;
                SetLog("run " + std::to_string(n) + "\r\nsecond line\r\n");
                SetStatus("checked " + std::to_string(n));
            }
            SuspendSelf();
        }
    }
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        mainThread_.emplace();
        SetMainThread(&*mainThread_);
        SetMessageBoxAnswerForTests(true, &boxes_);
        // As the installation lays it down, so the anti-spam window loads quietly.
        folder_.WriteFile("ini/spamlist.ini", "");
    }
    void TearDown() override {
        form_.reset();
        list_.Clear();
        SetItemHost(nullptr);
        QCoreApplication::processEvents();
        SetMessageBoxAnswerForTests(std::nullopt, nullptr);
        SetMainThread(nullptr);
        mainThread_.reset();
    }

    // The window over the list as it stands, created as the program does.
    TMainForm& MakeForm() {
        form_ = std::make_unique<TMainForm>(list_);
        return *form_;
    }
    CountingItem& AddCounting(int32_t kind, const std::string& description) {
        auto item = std::make_unique<CountingItem>(kind, description);
        CountingItem& ref = *item;
        list_.Append(std::move(item));
        return ref;
    }
    static std::string Bytes(const QString& text) { return text.toUtf8().toStdString(); }

    // A left click at `pos` of the list's viewport, as the mouse gives it.
    void ClickList(QPoint pos) {
        QWidget* viewport = form_->ListView1->viewport();
        const QPointF global = viewport->mapToGlobal(QPointF(pos));
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(pos), global, Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pos), global, Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &release);
    }
    void ClickRow(int index) {
        QTreeWidgetItem* row = form_->ListView1->topLevelItem(index);
        ASSERT_NE(row, nullptr);
        ClickList(form_->ListView1->visualItemRect(row).center());
    }
    // Below the last row: empty space.
    void ClickEmpty() { ClickList(QPoint(10, form_->ListView1->viewport()->height() - 3)); }

    ScratchFolder folder_;
    std::optional<QtMainThread> mainThread_;  // made once the application exists
    TSyncro_List list_;
    std::unique_ptr<TMainForm> form_;
    std::vector<QString> boxes_;
};
