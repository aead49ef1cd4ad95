// RecoveryWatch: tells the program when its connections may have died under
// it and every item should check at once, which the programs bind to
// TSyncro_List::CheckAllNow(true):
// - the network came back: Qt's QNetworkInformation reachability going from
//   disconnected to anything better (its backend is loaded at run time, so
//   a program without a network backend simply hears nothing);
// - the machine woke from suspend: the boot clock, which runs on during a
//   suspend, got ahead of the monotonic clock, which does not. This needs no
//   D-Bus, so the headless program has it too; the desktop program also
//   hears logind (ui/LogindWatch).
//
// Main thread only; `recover` runs on it.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>

class RecoveryWatch : public QObject {
public:
    // How often the clocks are compared, and by how much the boot clock must
    // have got ahead to count as a suspend.
    static constexpr std::chrono::milliseconds kClockInterval{std::chrono::seconds(10)};
    static constexpr std::chrono::milliseconds kSleepGap{std::chrono::seconds(5)};

    explicit RecoveryWatch(std::function<void()> recover, QObject* parent = nullptr);

    bool WatchingNetwork() const { return watchingNetwork_; }

    // What the sources report; public so that tests can feed them.
    void NetworkReachable(bool reachable);
    // Clock readings (milliseconds of CLOCK_MONOTONIC and CLOCK_BOOTTIME).
    void ClockSample(int64_t monotonicMs, int64_t boottimeMs);

private:
    void SampleClocks();

    std::function<void()> recover_;
    bool watchingNetwork_ = false;
    bool wasReachable_ = true;  // no call at start, only on a change
    int64_t lastGapMs_ = -1;    // boot clock minus monotonic clock at the last sample
    QTimer clockTimer_;
};
