/*
 * Calls recover_ when one of two sources shows a likely break: reachability returning after a
 * loss, or the boot clock jumping ahead of the monotonic one. The constructor records the present
 * state of both, so only later changes count. Each source keeps just its last value to compare
 * with.
 */
#include "gate/RecoveryWatch.h"

#include <time.h>

#include <QNetworkInformation>

namespace {

int64_t ClockMs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

RecoveryWatch::RecoveryWatch(std::function<void()> recover, QObject* parent)
    : QObject(parent), recover_(std::move(recover)) {
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) {
        if (QNetworkInformation* info = QNetworkInformation::instance()) {
            watchingNetwork_ = true;
            const auto reachable = [](QNetworkInformation::Reachability r) {
                return r != QNetworkInformation::Reachability::Disconnected;
            };
            wasReachable_ = reachable(info->reachability());
            connect(info, &QNetworkInformation::reachabilityChanged, this,
                    [this, reachable](QNetworkInformation::Reachability r) {
                        NetworkReachable(reachable(r));
                    });
        }
    }
    SampleClocks();
    connect(&clockTimer_, &QTimer::timeout, this, [this] { SampleClocks(); });
    clockTimer_.start(static_cast<int>(kClockInterval.count()));
}

void RecoveryWatch::NetworkReachable(bool reachable) {
    // Only the step from unreachable to reachable counts; a move between two connected states
    // changes nothing.
    const bool cameBack = reachable && !wasReachable_;
    wasReachable_ = reachable;
    if (cameBack && recover_) recover_();
}

void RecoveryWatch::SampleClocks() {
    ClockSample(ClockMs(CLOCK_MONOTONIC), ClockMs(CLOCK_BOOTTIME));
}

void RecoveryWatch::ClockSample(int64_t monotonicMs, int64_t boottimeMs) {
    const int64_t gap = boottimeMs - monotonicMs;
    // A lastGapMs_ of -1 marks the first sample, which is only stored. After that the growth
    // counts, not the gap itself: from 1000 to 7000 is 6000, at least 5000, so it is a suspend.
    const bool slept = lastGapMs_ >= 0 && gap - lastGapMs_ >= kSleepGap.count();
    lastGapMs_ = gap;
    if (slept && recover_) recover_();
}
