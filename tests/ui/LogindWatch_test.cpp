// The recovery watch against a private D-Bus daemon standing in for the
// system bus, where a small logind stand-in sends PrepareForSleep as logind
// does around a suspend.
#include "ui/LogindWatch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QProcess>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "tests/ui/UiTestSupport.h"

namespace {

bool Spin(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Owns org.freedesktop.login1 on the bus of DBUS_SYSTEM_BUS_ADDRESS and sends
// PrepareForSleep(true), then (false), as around a suspend.
const char* kLogind = R"(
import dbus, dbus.service, sys, time
from dbus.mainloop.glib import DBusGMainLoop
bus = dbus.bus.BusConnection(sys.argv[1], mainloop=DBusGMainLoop())
name = dbus.service.BusName("org.freedesktop.login1", bus)
class Manager(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.login1.Manager", signature="b")
    def PrepareForSleep(self, start): pass
m = Manager(bus, "/org/freedesktop/login1")
m.PrepareForSleep(True)
time.sleep(0.2)
m.PrepareForSleep(False)
bus.flush()
time.sleep(0.2)
)";

TEST(LogindWatch, WakingFromSuspendCallsOnceGoingToSleepNever) {
    TestApp();
    QProcess daemon;
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"),
                  QStringLiteral("--print-address=1")});
    ASSERT_TRUE(daemon.waitForStarted(10000));
    std::string address;
    ASSERT_TRUE(Spin(
        [&] {
            daemon.waitForReadyRead(10);
            address += daemon.readAllStandardOutput().toStdString();
            return address.find('\n') != std::string::npos;
        },
        10000));
    address.erase(address.find('\n'));
    // Read once, at the first use of the system bus in this process.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);

    int calls = 0;
    LogindWatch watch([&] { ++calls; });
    ASSERT_TRUE(watch.Watching());

    QProcess logind;
    logind.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"), QString::fromUtf8(kLogind), QString::fromStdString(address)});
    ASSERT_TRUE(logind.waitForStarted(10000));
    ASSERT_TRUE(Spin([&] { return logind.state() == QProcess::NotRunning; }, 20000));
    ASSERT_EQ(logind.exitCode(), 0) << logind.readAllStandardError().toStdString();
    // Going to sleep asks for nothing; waking up asks once.
    EXPECT_TRUE(Spin([&] { return calls == 1; }, 5000)) << calls;
    Spin([] { return false; }, 100);
    EXPECT_EQ(calls, 1);

    ::kill(static_cast<pid_t>(daemon.processId()), SIGTERM);
    daemon.waitForFinished(5000);
}

}  // namespace
