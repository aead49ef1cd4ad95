// The IMAP checker against a real Dovecot (dovecot-imapd): counts, headers,
// folders, IDLE and recovery from a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/IMAPChecker_Object.h"
#include "support/Str_Utilites.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/ItemHarness.h"

namespace {

using namespace std::chrono_literals;

// The tests watch a live worker thread, so they wait for a state with the pump running and read
// results afterwards. The short retry delay and the long period let them tell apart what made a
// check happen.
class ImapCheckerDovecot : public ::testing::Test {
protected:
    ScratchFolder folder;
    EngineHarness harness;
    DovecotServer dovecot;
    TIMAPChecker checker;

    void SetUp() override {
        ASSERT_TRUE(dovecot.Start({{"alice", "wonder"}}));
        checker.FHost = "127.0.0.1";
        checker.FPort = dovecot.ImapPort();
        checker.FUserName = "alice";
        checker.FPassword = "wonder";
        checker.FPeriod = 30;  // far away: anything sooner is IDLE or a retry
        checker.firstRetryDelay_ = 200ms;
    }
    // Some tests end the item themselves, so EndItem is called a second time here and has to bear
    // that.
    void TearDown() override { checker.EndItem(); }

    // One check; true once it is over (idle in IDLE, or suspended).
    bool CheckOnce() {
        checker.Resume();
        // A worker in IDLE is still running and never counts as suspended, so both endings are
        // tested.
        return harness.RunUntil([&] { return checker.Idling() || checker.WaitIdle(0); });
    }
    bool WaitForStatus(const std::string& status, int timeoutMs = 10000) {
        return harness.RunUntil([&] { return checker.Status() == status; }, timeoutMs);
    }
    // Builds the log line expected for one message. Sender and subject pass through the checker's
    // own FitToWidth, at 120 and 200, so the expected text is fitted in the same way as the real
    // one.
    std::string Line(const std::string& from, const std::string& subject, const std::string& date) {
        return " " + TPOP3Checker::FitToWidth(from, 120) + "\t" +
               TPOP3Checker::FitToWidth(subject, 200) + "\t" + date + "\r\n";
    }
};

TEST_F(ImapCheckerDovecot, CountsUnseenAcrossFoldersAndReadsTheirHeadersWithoutMarkingThem) {
    ASSERT_TRUE(dovecot.AddMessageTo("alice", "INBOX", MakeTestMessage("old@x", "read"), true));
    ASSERT_TRUE(dovecot.AddMessageTo(
        "alice", "INBOX",
        MakeTestMessage("Joe <joe@example.org>", "Lunch?", "Tue, 22 Dec 2026 12:00:00 +0100")));
    // "Entwürfe": a folder whose name travels in modified UTF-7.
    ASSERT_TRUE(dovecot.AddMessageTo("alice", "Entw\xC3\xBCrfe",
                                     MakeTestMessage("=?utf-8?Q?J=C3=BCrgen?= <j@x>", "Draft")));
    // Unread but in a folder that is not listed in folders_. If it were counted, the status would
    // say 3 and not 2.
    ASSERT_TRUE(dovecot.AddMessageTo("alice", "Archive", MakeTestMessage("z@x", "not watched")));
    checker.folders_ = "INBOX, Entw\xC3\xBCrfe";
    checker.FNotifySound = true;

    ASSERT_TRUE(CheckOnce());
    EXPECT_EQ(checker.Status(), "You have 2 unread messages");
    // The lines follow the order of folders_, INBOX first. Of "Tue, 22 Dec 2026 12:00:00 +0100"
    // the log keeps the blank after the colon and the date, without time and zone.
    const std::string expected = Line("Joe <joe@example.org>", "Lunch?", " Tue, 22 Dec 2026") +
                                 // The encoded word's end becomes a blank, as for POP3.
                                 Line("J\xC3\xBCrgen  <j@x>", "Draft", " Mon, 15 Jan 2024");
    EXPECT_EQ(checker.Log(), expected);
    // One sound for the check as a whole, although it found two new messages.
    EXPECT_EQ(harness.host.sounds, 1);

    // PEEK: the same messages are still unseen at the next check.
    ASSERT_TRUE(CheckOnce());
    EXPECT_TRUE(WaitForStatus("You have 2 unread messages"));
    EXPECT_EQ(checker.Log(), expected);
}

TEST_F(ImapCheckerDovecot, CountsWithoutHeadersAndSaysWhenNothingIsUnread) {
    checker.FExtendedChecking = false;
    ASSERT_TRUE(CheckOnce());
    EXPECT_EQ(checker.Status(), "No unread messages");
    ASSERT_TRUE(dovecot.AddMessage("alice", MakeTestMessage("a@x", "one")));
    checker.EndItem();  // a fresh item, so no IDLE news arrives in between

    // A second item starts with no memory of the first and has to get its count from the server.
    TIMAPChecker second;
    second.FHost = "127.0.0.1";
    second.FPort = dovecot.ImapPort();
    second.FUserName = "alice";
    second.FPassword = "wonder";
    second.FExtendedChecking = false;
    second.Resume();
    ASSERT_TRUE(harness.RunUntil([&] { return second.Idling() || second.WaitIdle(0); }));
    EXPECT_EQ(second.Status(), "You have 1 unread message");
    // Without extended checking no headers are read, so the log stays empty even with an unread
    // message.
    EXPECT_EQ(second.Log(), "");
    second.EndItem();
}

TEST_F(ImapCheckerDovecot, WrongPasswordAndMissingFolderAreErrorsNotRetried) {
    checker.FPassword = "nope";
    ASSERT_TRUE(CheckOnce());
    // The comparison is exact, so a "(next try at" note would fail it. Together with Suspended
    // this shows that no retry is planned.
    EXPECT_EQ(checker.Status(), "ERROR: Invalid username or password");
    EXPECT_TRUE(checker.Suspended());

    // The worker is suspended at this point, so the test can change its settings; the next Resume
    // works with the new ones.
    checker.FPassword = "wonder";
    checker.folders_ = "NoSuchFolder";
    ASSERT_TRUE(CheckOnce());
    EXPECT_EQ(checker.Status(), "ERROR: Can't receive count of messages");
    EXPECT_NE(checker.Log().find("NoSuchFolder"), std::string::npos) << checker.Log();
}

TEST_F(ImapCheckerDovecot, ADeliveryDuringIdleChangesTheStatusWithoutWaitingForThePeriod) {
    ASSERT_TRUE(CheckOnce());
    ASSERT_TRUE(checker.Idling()) << checker.Status() << "\n" << dovecot.Log();
    EXPECT_EQ(checker.Status(), "No unread messages");
    // Each delivery waits for its own status before the next is sent, so IDLE has to report three
    // times on one connection and not once for all three.
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(dovecot.AddMessage("alice", MakeTestMessage("a@x", "n" + std::to_string(i))));
        const std::string want = i == 1 ? "You have 1 unread message"
                                        : "You have " + std::to_string(i) + " unread messages";
        ASSERT_TRUE(WaitForStatus(want)) << checker.Status();
    }
    // The countdown still stands at the full period of 30, so none of the three changes came from
    // a regular check.
    EXPECT_EQ(checker.Countdown(), 30);
}

TEST_F(ImapCheckerDovecot, AwaitedMessageRaisesItsPopupOnce) {
    SettingsRecord settings;
    // The settings are global to the process, so the test puts default ones back at its end for
    // those that follow.
    settings.LookingFor = "boss";
    SetGlobalSettings(settings);
    checker.FPopupWaited = true;
    ASSERT_TRUE(dovecot.AddMessage("alice", MakeTestMessage("boss@x", "Report")));
    ASSERT_TRUE(CheckOnce());
    EXPECT_EQ(harness.host.popups.size(), 1u);
    // A second message arrives: only it is new; the boss's is not shown again.
    ASSERT_TRUE(dovecot.AddMessage("alice", MakeTestMessage("boss@x", "Again")));
    ASSERT_TRUE(WaitForStatus("You have 2 unread messages"));
    // One popup from the first check and one for the new message make 2; showing the first message
    // again would make 3. The assertion guards the index used next.
    ASSERT_EQ(harness.host.popups.size(), 2u);
    EXPECT_NE(harness.host.popups[1].find("Again"), std::string::npos);
    SetGlobalSettings(SettingsRecord());
}

TEST_F(ImapCheckerDovecot, ComesBackByItselfAfterAServerRestart) {
    ASSERT_TRUE(CheckOnce());
    ASSERT_TRUE(checker.Idling());
    // The checker is in IDLE and waits for news, so it has to notice the loss without sending a
    // command of its own.
    dovecot.Stop();
    // The lost IDLE connection is noticed, the reconnect fails, a retry is set.
    ASSERT_TRUE(harness.RunUntil([&] {
        return checker.Status().rfind("ERROR: Can't connect to host (next try at ", 0) == 0;
    })) << checker.Status();
    // Delivered while nobody is connected: the message can only be found by a new count after the
    // reconnect, not through IDLE news.
    ASSERT_TRUE(dovecot.AddMessage("alice", MakeTestMessage("a@x", "while down")));
    ASSERT_TRUE(dovecot.Restart());
    // The wait is longer than usual because retries double from 200 ms with each failure, so the
    // next one may be some time away when the server is back.
    EXPECT_TRUE(WaitForStatus("You have 1 unread message", 20000)) << checker.Status();
    EXPECT_TRUE(harness.RunUntil([&] { return checker.Idling(); }));
}

TEST_F(ImapCheckerDovecot, EndingTheItemLeavesIdleAndLogsOut) {
    ASSERT_TRUE(CheckOnce());
    ASSERT_TRUE(checker.Idling());
    checker.EndItem();
    // Dovecot writes its log line a moment after the client is gone (bounded).
    std::string log;
    // At most 1000 rounds of 10 ms, so about 10 s, and the loop stops as soon as the line appears.
    for (int i = 0; i < 1000 && log.find("Logged out") == std::string::npos; ++i) {
        std::this_thread::sleep_for(10ms);
        log = dovecot.Log();
    }
    EXPECT_NE(log.find("imap(alice)"), std::string::npos) << log;
    EXPECT_NE(log.find("Disconnected: Logged out"), std::string::npos) << log;
    // A socket that is merely closed would also end the session. The two log texts tell a proper
    // LOGOUT from a dropped connection.
    EXPECT_EQ(log.find("Connection closed"), std::string::npos) << log;
}

}  // namespace
