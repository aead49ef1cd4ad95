#include "gate/QtMainThread.h"

#include <QMetaObject>
#include <QThread>

QtMainThread::QtMainThread() = default;

void QtMainThread::Post(std::function<void()> fn) {
    QMetaObject::invokeMethod(&context_, std::move(fn), Qt::QueuedConnection);
}

bool QtMainThread::IsMainThread() const { return QThread::currentThread() == context_.thread(); }
