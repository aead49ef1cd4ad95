// When the recovery watch asks every item to check: the network coming back,
// and a suspend seen as the boot clock getting ahead of the monotonic one.
#include "gate/RecoveryWatch.h"

#include <gtest/gtest.h>

#include "tests/gate/GateTestSupport.h"

namespace {

TEST(RecoveryWatch, OnlyAComebackOrAWakeUpAsksForChecks) {
    EnsureQtApp();
    int calls = 0;
    RecoveryWatch watch([&] { ++calls; });

    // The network: only a change from unreachable to reachable counts.
    watch.NetworkReachable(true);
    EXPECT_EQ(calls, 0);
    watch.NetworkReachable(false);
    EXPECT_EQ(calls, 0);
    watch.NetworkReachable(true);
    EXPECT_EQ(calls, 1);

    // The clocks (ms): both run on together while awake; a suspend moves only
    // the boot clock. (The first sample has a smaller gap than the real clocks
    // the watch read at its start, which is no suspend either.)
    watch.ClockSample(1'000'000, 1'000'000);
    watch.ClockSample(1'010'000, 1'010'000);
    watch.ClockSample(1'020'000, 1'020'100);  // scheduling noise
    watch.ClockSample(1'030'000, 1'034'000);  // drift, under the gap
    EXPECT_EQ(calls, 1);
    watch.ClockSample(1'040'000, 1'644'000);  // ten minutes asleep
    EXPECT_EQ(calls, 2);
    watch.ClockSample(1'050'000, 1'654'000);
    EXPECT_EQ(calls, 2);
}

}  // namespace
