// Checkers that recover by themselves, and the IMAP checker against scripted
// servers for what Dovecot won't do (no IDLE, malformed replies, silence).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "engine/IMAPChecker_Object.h"
#include "engine/Pop3Client.h"
#include "engine/SyncroList.h"
#include "tests/fixtures/FakePop3Server.h"
#include "tests/fixtures/ItemHarness.h"

namespace {

using namespace std::chrono_literals;

// ---- The retry schedule ---------------------------------------------------------

class ScheduleProbe : public TPOP3Checker {
public:
    using TPOP3Checker::NextRetryDelay;
};

// delays lists the answers of successive calls on one checker, in order; nullopt means that no
// retry is due. period is in minutes.
struct ScheduleCase {
    const char* name;
    int32_t period;
    std::vector<std::optional<std::chrono::milliseconds>> delays;
};

class RetrySchedule : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(RetrySchedule, GrowsUpToThePeriod) {
    ScheduleProbe checker;
    checker.FPeriod = GetParam().period;
    // Each call moves the schedule on, so the order of the calls is part of the test. With a
    // period of 2 the delay doubles from 15 s to 30, 60 and 120 s, then stays at the 120 s of the
    // period.
    for (const auto& want : GetParam().delays) EXPECT_EQ(checker.NextRetryDelay(), want);
    checker.EndItem();
}

// The ceiling need not be a doubled value: with a period of 10, 480 s would double to 960 s and is
// cut to 600 s.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetrySchedule,
    ::testing::Values(ScheduleCase{"TwoMinutes", 2, {15s, 30s, 60s, 120s, 120s}},
                      ScheduleCase{"TenMinutes", 10, {15s, 30s, 60s, 120s, 240s, 480s, 600s, 600s}},
                      // A period of 0 checks every minute; retries are no further apart.
                      ScheduleCase{"EveryMinute", 0, {15s, 30s, 60s, 60s}},
                      // A negative period never checks by itself, so it never retries either.
                      ScheduleCase{"OnlyWhenAsked", -1, {std::nullopt}}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Retries on the wire ------------------------------------------------------------

class Recovery : public ::testing::Test {
protected:
    ScratchFolder folder;
    EngineHarness harness;
};

// Follows one item through two refused connections to a good check, with a single Resume from
// outside.
TEST_F(Recovery, APop3CheckThatCannotConnectTriesAgainByItselfAndSaysWhen) {
    FakeMailbox box;
    box.messages = {"Subject: hi\r\n\r\nbody\r\n"};
    box.refuseFirst = 2;
    FakePop3Server server(box);
    auto checker = LoopbackChecker("pop", server.Port(), "alice", "pw");
    // Half an hour between regular checks: a success within the test can only come from a retry.
    checker->FPeriod = 30;
    checker->FExtendedChecking = false;
    checker->firstRetryDelay_ = 50ms;
    checker->Resume();
    // rfind with position 0 tests for a prefix. The time of day that follows differs from run to
    // run and is left out.
    ASSERT_TRUE(harness.RunUntil([&] {
        return checker->Status().rfind("ERROR: Can't connect to host (next try at ", 0) == 0;
    }));
    ASSERT_TRUE(harness.RunUntil([&] { return checker->Status() == "You have 1 message in box"; }))
        << checker->Status();
    // Refused connections are counted too: two refused and one served make 3. A higher number
    // would mean a retry after the success.
    EXPECT_EQ(server.Connections(), 3);
    EXPECT_TRUE(harness.RunUntilIdle(*checker));
    checker->EndItem();
}

TEST_F(Recovery, AWrongPasswordIsNotRetried) {
    FakeMailbox box;
    box.user = "alice";
    box.password = "right";
    FakePop3Server server(box);
    auto checker = LoopbackChecker("pop", server.Port(), "alice", "wrong");
    // Short enough for a wrong retry to show: with doubling, retries would fall due about 10, 30,
    // 70 and 150 ms after the failure, all within the 200 ms watched below.
    checker->firstRetryDelay_ = 10ms;
    checker->Resume();
    ASSERT_TRUE(harness.RunUntilIdle(*checker));
    // The whole status is compared, so a "(next try at" note behind the error would fail here.
    EXPECT_EQ(checker->Status(), "ERROR: Invalid username or password");
    // Several retry delays later, still one connection.
    for (auto until = std::chrono::steady_clock::now() + 200ms;
         std::chrono::steady_clock::now() < until;)
        harness.pump.RunFor(10ms);
    EXPECT_EQ(server.Connections(), 1);
    checker->EndItem();
}

TEST_F(Recovery, CheckAllNowResumesAnItemWaitingForItsRetry) {
    FakeMailbox box;
    box.refuseFirst = 1;
    FakePop3Server server(box);
    TSyncro_List list;
    list.Append(LoopbackChecker("pop", server.Port(), "alice", "pw"));
    // The list owns the checker, so the test keeps only a reference, good for as long as the item
    // stays in the list. The cast throws if the item is of another type.
    auto& checker = dynamic_cast<TPOP3Checker&>(list.Items(0));
    // An hour is far beyond the test's run, so the second attempt can only be the work of
    // CheckAllNow.
    checker.firstRetryDelay_ = std::chrono::hours(1);
    // The period caps the retry delay. At 120 minutes it leaves the one-hour delay above uncut.
    checker.FPeriod = 120;
    checker.Resume();
    ASSERT_TRUE(harness.RunUntil(
        [&] { return checker.Status().rfind("ERROR: Can't connect to host (next try", 0) == 0; }));
    list.CheckAllNow(true);  // the network is back
    EXPECT_TRUE(harness.RunUntil([&] { return checker.Status() == "Your box is empty"; }))
        << checker.Status();
}

// The keyword must be a whole word, in upper or lower case, with a number that is not negative
// behind it. Words after the number are ignored, as in "60 USER". Everything else gives nullopt,
// which keeps "no delay stated" apart from a delay of 0.
TEST(LoginDelay, IsReadFromCapa) {
    EXPECT_EQ(LoginDelaySeconds({"TOP", "LOGIN-DELAY 900", "UIDL"}), 900);
    EXPECT_EQ(LoginDelaySeconds({"login-delay 60 USER"}), 60);
    EXPECT_EQ(LoginDelaySeconds({"TOP", "USER"}), std::nullopt);
    EXPECT_EQ(LoginDelaySeconds({"LOGIN-DELAY soon"}), std::nullopt);
    EXPECT_EQ(LoginDelaySeconds({"LOGIN-DELAY -5"}), std::nullopt);
    EXPECT_EQ(LoginDelaySeconds({"LOGIN-DELAYED 5"}), std::nullopt);
}

TEST_F(Recovery, APop3CheckerLogsInNoMoreOftenThanTheServersLoginDelay) {
    FakeMailbox box;
    box.capabilities = {"USER", "LOGIN-DELAY 1"};
    FakePop3Server server(box);
    auto checker = LoopbackChecker("pop", server.Port(), "alice", "pw");
    checker->FExtendedChecking = false;
    checker->Resume();
    // The first session has to finish, because the checker learns the delay from the capabilities
    // the server lists there.
    ASSERT_TRUE(harness.RunUntilIdle(*checker));
    ASSERT_EQ(checker->Status(), "Your box is empty");
    // "Check current" at once: too soon, so no connection yet, and it says when.
    checker->Resume();
    // The waiting status must be seen before the test looks for "Your box is empty" again. That
    // text is still there from the first check and would end the later wait at once.
    ASSERT_TRUE(harness.RunUntil([&] {
        return checker->Status().rfind("Waiting for the server's login delay (next try at ", 0) ==
               0;
    })) << checker->Status();
    // The item waits before connecting, not between connecting and logging in, so the server has
    // still seen one connection.
    EXPECT_EQ(server.Connections(), 1);
    // Once the second has passed it logs in by itself.
    EXPECT_TRUE(harness.RunUntil([&] { return checker->Status() == "Your box is empty"; }));
    EXPECT_EQ(server.Connections(), 2);
    checker->EndItem();
}

TEST_F(Recovery, ALoginRefusedAsTooSoonIsTriedAgainAfterTheDelay) {
    FakeMailbox box;
    box.capabilities = {"USER", "LOGIN-DELAY 1"};
    // The code in brackets makes the difference: a refused password ends the attempts, as in
    // AWrongPasswordIsNotRetried, while this refusal sets a retry.
    box.passAnswer = "-ERR [LOGIN-DELAY] Too soon";
    FakePop3Server server(box);
    auto checker = LoopbackChecker("pop", server.Port(), "alice", "pw");
    checker->Resume();
    ASSERT_TRUE(harness.RunUntil([&] {
        return checker->Status().rfind("ERROR: The server allows no login yet (next try at ", 0) ==
               0;
    })) << checker->Status();
    EXPECT_NE(checker->Log().find("[LOGIN-DELAY] Too soon"), std::string::npos) << checker->Log();
    // The server gives the same answer at each login, so the item may go on trying. The test asks
    // for at least two connections, not for an exact number.
    EXPECT_TRUE(harness.RunUntil([&] { return server.Connections() >= 2; }));
    checker->EndItem();
}

// ---- The IMAP checker against scripted servers ----------------------------------------

class ImapCheckerFake : public ::testing::Test {
protected:
    // Members are destroyed in reverse order: the checker goes first, while the server, the pump
    // and the folder still exist.
    ScratchFolder folder;
    EngineHarness harness;
    FakePop3Server server;
    TIMAPChecker checker;

    void SetUp() override {
        checker.FHost = "127.0.0.1";
        // The port is known before Start, so the checker can be set up here while each test still
        // writes its script.
        checker.FPort = server.Port();
        checker.FUserName = "alice";
        checker.FPassword = "pw";
        checker.FExtendedChecking = false;
        // Bounds the wait for a silent server to one second. The one-hour retry delay below keeps
        // a second connection out of the script.
        checker.stepTimeout_ = 1s;
        checker.firstRetryDelay_ = std::chrono::hours(1);
    }
    void TearDown() override { checker.EndItem(); }
    void CheckOnce() {
        checker.Resume();
        // A check can end in two ways: the worker stays connected in IDLE, or it suspends itself.
        // Waiting for one alone would time out on the other. A failed assertion leaves only this
        // helper, and the test goes on to its own checks.
        ASSERT_TRUE(harness.RunUntil([&] { return checker.Idling() || checker.WaitIdle(0); }));
    }
};

TEST_F(ImapCheckerFake, WithoutIdleItLogsOutAndPolls) {
    // Neither the greeting nor the later capability list names IDLE, so the checker has to log out
    // after the count. The tags number the commands from Q0001, which pins their order as well as
    // their text.
    server.Say("* OK [CAPABILITY IMAP4rev1] fake")
        .Expect("Q0001 LOGIN \"alice\" \"pw\"")
        // No list with the OK: the capabilities after the login are asked for.
        .Say("Q0001 OK in")
        .Expect("Q0002 CAPABILITY")
        .Say("* CAPABILITY IMAP4rev1 UIDPLUS")
        .Say("Q0002 OK")
        .Expect("Q0003 STATUS \"INBOX\" (UNSEEN)")
        .Say("* STATUS INBOX (UNSEEN 2)")
        .Say("Q0003 OK")
        .Expect("Q0004 LOGOUT")
        .Say("* BYE")
        .Say("Q0004 OK")
        .Hangup();
    // The script is complete before the server starts, as the server plays it from the first
    // connection.
    server.Start();
    CheckOnce();
    EXPECT_EQ(checker.Status(), "You have 2 unread messages");
    EXPECT_FALSE(checker.Idling());
    EXPECT_TRUE(checker.Suspended());
    // The status alone would not show a wrong or missing command; an empty result from Finish
    // covers the dialogue itself.
    EXPECT_EQ(server.Finish(), "");
}

TEST_F(ImapCheckerFake, AnUnreadableReplyIsAnErrorStatus) {
    // The STATUS reply lacks its closing bracket, though its tagged OK is in order, so the error
    // must come from reading the reply. ExpectAny is enough because the commands are not the
    // subject here.
    server.Say("* OK [CAPABILITY IMAP4rev1] fake")
        .ExpectAny()
        .Say("Q0001 OK in")
        .ExpectAny()
        .Say("Q0002 OK")
        .ExpectAny()
        .Say("* STATUS INBOX (UNSEEN 2")
        .Say("Q0003 OK")
        .Silence();
    server.Start();
    CheckOnce();
    EXPECT_EQ(checker.Status(), "ERROR: Can't receive count of messages");
    EXPECT_NE(checker.Log().find("Unreadable reply"), std::string::npos) << checker.Log();
    EXPECT_TRUE(checker.Suspended());  // a server that talks nonsense is not asked again soon
    // The script ends in silence and not in a hangup, so Finish gets a short limit and its result
    // is not compared.
    server.Finish(100ms);
}

TEST_F(ImapCheckerFake, ASilentServerTimesOutAndIsRetried) {
    // The connection itself is accepted but no greeting comes. That counts as a failure to
    // connect, and so as one worth a retry.
    server.Silence();
    server.Start();
    checker.Resume();
    ASSERT_TRUE(harness.RunUntil([&] {
        return checker.Status().rfind("ERROR: Can't connect to host (next try at ", 0) == 0;
    })) << checker.Status();
    // The log says why, as for POP3.
    EXPECT_EQ(
        checker.Log().rfind("Can't connect to 127.0.0.1:" + server.PortText() + ": timed out", 0),
        0u)
        << checker.Log();
    server.Finish(100ms);
}

}  // namespace
