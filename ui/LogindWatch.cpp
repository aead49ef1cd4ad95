#include "ui/LogindWatch.h"

#include <QDBusConnection>

LogindWatch::LogindWatch(std::function<void()> resumed, QObject* parent)
    : QObject(parent), resumed_(std::move(resumed)) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return;
    // Only logind may own this name on a system bus, so nobody else can wake us.
    watching_ = bus.connect(QStringLiteral("org.freedesktop.login1"),
                            QStringLiteral("/org/freedesktop/login1"),
                            QStringLiteral("org.freedesktop.login1.Manager"),
                            QStringLiteral("PrepareForSleep"), this, SLOT(PrepareForSleep(bool)));
}

void LogindWatch::PrepareForSleep(bool start) {
    // true: going to sleep; false: awake again, with connections that may be dead.
    if (!start && resumed_) resumed_();
}
