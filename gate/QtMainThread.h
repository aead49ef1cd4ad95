// The MainThread service on a Qt event loop: posted work runs as queued
// calls on the thread that created the object (the program's main thread).
// Post() may be called from any thread; the object lives as long as the loop.
#pragma once

#include <QObject>

#include "platform/MainThread.h"

class QtMainThread final : public MainThread {
public:
    QtMainThread();
    void Post(std::function<void()> fn) override;
    void PostAfter(std::chrono::milliseconds delay, std::function<void()> fn) override;
    bool IsMainThread() const override;

private:
    QObject context_;  // lives on the main thread; queued calls run in its thread
};
