/*
 * Runs functions on the thread that owns context_ by handing them to its Qt event loop, queued or
 * delayed.
 */
#include "gate/QtMainThread.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>

QtMainThread::QtMainThread() = default;

void QtMainThread::Post(std::function<void()> fn) {
    // Queued even for a caller already on that thread, so fn does not run inside Post().
    QMetaObject::invokeMethod(&context_, std::move(fn), Qt::QueuedConnection);
}

void QtMainThread::PostAfter(std::chrono::milliseconds delay, std::function<void()> fn) {
    // The timer is made on the main thread, whose loop runs it.
    if (!IsMainThread()) {
        Post([this, delay, fn = std::move(fn)]() mutable { PostAfter(delay, std::move(fn)); });
        return;
    }
    QTimer::singleShot(delay, &context_, std::move(fn));
}

bool QtMainThread::IsMainThread() const { return QThread::currentThread() == context_.thread(); }
