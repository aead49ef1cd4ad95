// The POP3 checker against the fake server: what real servers won't do.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "engine/Main_Object.h"
#include "engine/SyncroList.h"
#include "platform/Secrets.h"
#include "support/Str_Utilites.h"
#include "tests/fixtures/FakePop3Server.h"
#include "tests/fixtures/ItemHarness.h"
#include "tests/fixtures/TempDir.h"

namespace {

using namespace std::chrono_literals;

// Builds the smallest message the tests need. The date is fixed, so that logs compare equal from
// run to run.
std::string Message(const std::string& from, const std::string& subject) {
    return "From: " + from + "\r\nSubject: " + subject +
           "\r\nDate: Tue, 22 Dec 2026 08:00:00 +0000\r\n\r\nbody\r\n";
}

class Pop3CheckerFake : public ::testing::Test {
protected:
    ScratchFolder folder;
    EngineHarness harness;
    TPOP3Checker checker;

    // Each test makes its own server and calls this before the first check. It leaves the step
    // time-out alone, so a test that wants a short one sets it itself.
    void Point(const FakePop3Server& server) {
        checker.FHost = "127.0.0.1";
        checker.FPort = server.Port();
        checker.FUserName = "alice";
        checker.FPassword = "pw";
    }
    void CheckOnce() {
        checker.Resume();
        ASSERT_TRUE(harness.RunUntilIdle(checker));
    }
    // The test's own server is a local variable and is already gone when this runs, so ending the
    // item must not depend on the server being there.
    void TearDown() override { checker.EndItem(); }
};

TEST_F(Pop3CheckerFake, RefusedTopStillGivesALinePerMessage) {
    FakeMailbox box;
    box.messages = {Message("a@x", "one"), Message("b@x", "two")};
    box.refuseTop = true;
    FakePop3Server server(box);
    Point(server);
    CheckOnce();
    EXPECT_EQ(checker.Status(), "You have 2 messages in box");
    // With no headers to show, both columns are still padded to full width and the date is
    // missing. The list keeps its shape, with one such line for each of the two messages.
    const std::string empty =
        TPOP3Checker::FitToWidth("", 120) + "\t" + TPOP3Checker::FitToWidth("", 200) + "\t";
    EXPECT_EQ(checker.Log(), " " + empty + "\r\n " + empty + "\r\n");
}

TEST_F(Pop3CheckerFake, ConnectionLostDuringTheHeaderLoop) {
    FakeMailbox box;
    box.messages = {Message("a@x", "one"), Message("b@x", "two"), Message("c@x", "three")};
    // The first TOP is answered and the connection drops at the second, so the third message is
    // never read. The status keeps the count of 3, which the server gave before any TOP.
    box.hangUpAtTop = 2;
    FakePop3Server server(box);
    Point(server);
    CheckOnce();
    EXPECT_EQ(checker.Status(), "You have 3 messages in box");
    const std::string log = checker.Log();
    EXPECT_NE(log.find("one"), std::string::npos) << log;
    EXPECT_EQ(log.find("three"), std::string::npos) << log;
    const std::string tail = "ERROR: Couldn't load all information due connection error";
    // Without this guard a shorter log would make the unsigned subtraction below wrap around, and
    // substr would throw instead of the test failing with a message.
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
}

// The server drops the connection on the second TOP without a byte of its
// answer: that message is neither listed with empty texts nor counted as mail.
TEST_F(Pop3CheckerFake, AMessageWhoseAnswerNeverCameIsNotListedNorCounted) {
    FakeMailbox box;
    box.messages = {Message("a@x", "one"), Message("b@x", "two"), Message("c@x", "three")};
    box.hangUpAtTop = 2;
    FakePop3Server server(box);
    Point(server);
    CheckOnce();
    const std::string log = checker.Log();
    const size_t firstLineEnd = log.find("\r\n");
    ASSERT_NE(firstLineEnd, std::string::npos) << log;
    EXPECT_NE(log.substr(0, firstLineEnd).find("one"), std::string::npos) << log;
    // Compared as a whole, so neither an empty line for message 2 nor a line end after the error
    // can slip in.
    EXPECT_EQ(log.substr(firstLineEnd + 2),
              "ERROR: Couldn't load all information due connection error");
    ASSERT_EQ(harness.host.newMail.size(), 1u);
    // One message counts as new because one answer came; the total stays at the 3 the server
    // claimed.
    EXPECT_EQ(harness.host.newMail[0].count, 1);
    EXPECT_EQ(harness.host.newMail[0].total, 3);
}

TEST_F(Pop3CheckerFake, GreetingThatIsNotPlusCannotConnect) {
    // Made without a mailbox, the server follows a script, which is given first and then set going
    // by Start.
    FakePop3Server server;
    server.Say("-ERR go away").ExpectAny().Hangup();
    server.Start();
    Point(server);
    CheckOnce();
    // The text of the failure, then when it is tried again.
    EXPECT_EQ(checker.Status().rfind("ERROR: Can't connect to host (next try at ", 0), 0u)
        << checker.Status();
    // The status stays as users know it; the log says why.
    EXPECT_EQ(checker.Log(), "Can't connect to 127.0.0.1:" + server.PortText() +
                                 ": protocol error (Greeting: -ERR go away)\r\n");
}

TEST_F(Pop3CheckerFake, AServerThatNeverAnswersTimesOut) {
    FakeMailbox box;
    box.silent = true;
    FakePop3Server server(box);
    Point(server);
    // Replaces the usual 600 s, or the test would wait ten minutes. A server that says nothing
    // ends in the same status as one that refuses in its greeting.
    checker.stepTimeout_ = 300ms;
    CheckOnce();
    EXPECT_EQ(checker.Status().rfind("ERROR: Can't connect to host (next try at ", 0), 0u)
        << checker.Status();
}

TEST_F(Pop3CheckerFake, EndingTheItemCutsAHangingCheckShort) {
    FakeMailbox box;
    box.silent = true;
    FakePop3Server server(box);
    Point(server);  // the step time-out stays at its full 600 s
    checker.Resume();
    // Waits up to 500 times 5 ms, 2.5 s, for the connection. Ending the item earlier would test a
    // check that hasn't begun to hang.
    for (int i = 0; i < 500 && server.Connections() == 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server.Connections(), 1);
    const auto start = std::chrono::steady_clock::now();
    checker.EndItem();
    EXPECT_TRUE(checker.Finished());
    // Generous: only a check that waited for its time-out would take minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(Pop3CheckerFake, TheDialogueOnTheWire) {
    // The order of the lines is the test. The capabilities listed have no STLS, so the login goes
    // on without TLS, and no PIPELINING either. "TOP 1 1" asks for message 1 with one line of its
    // body. That line starts with two dots because POP3 doubles a leading dot, which keeps it
    // apart from the lone dot that ends the answer.
    FakePop3Server server;
    // CAPA at connection, as RFC 2449 allows: it tells whether STLS is there.
    server.Say("+OK hi")
        .Expect("CAPA")
        .Say("+OK Capability list follows")
        .Say("TOP")
        .Say("USER")
        .Say(".")
        .Expect("USER alice")
        .Say("+OK")
        .Expect("PASS pw")
        .Say("+OK")
        .Expect("STAT")
        .Say("+OK 1 120")
        .Expect("TOP 1 1")
        .Say("+OK")
        .Say("Subject: hi")
        .Say("..dotted body line")
        .Say(".")
        .Expect("QUIT")
        .Say("+OK bye")
        .Hangup();
    server.Start();
    Point(server);
    checker.FUserName = "  alice ";  // sent trimmed
    CheckOnce();
    EXPECT_EQ(server.Finish(), "");
    EXPECT_EQ(checker.Status(), "You have 1 message in box");
}

struct LostKeyCase {
    const char* name;
    bool anotherKey;  // a new key file took the lost one's place
    const char* status;
};

// Has no checker of its own: the one under test is made by the list when it loads the saved file.
class Pop3CheckerLostKey : public ::testing::TestWithParam<LostKeyCase> {
protected:
    ScratchFolder folder;
    EngineHarness harness;
};

TEST_P(Pop3CheckerLostKey, SendsNothingSaysWhyAndKeepsTheStoredText) {
    FakeMailbox box;
    box.messages = {Message("a@x", "one")};
    FakePop3Server server(box);
    {
        TSyncro_List list;
        list.Append(LoopbackChecker("box", server.Port(), "alice", "pw"));
        list.SaveItems();  // protects the password with a new key
    }
    const std::string saved = folder.ReadFile("ini/poplist.ini");
    const std::string keyPath = folder.Path() + "secret.key";
    ASSERT_TRUE(std::filesystem::remove(keyPath));
    SetSecretKeyPathForTests(keyPath);  // forget the cached key
    // Protecting any text while the key file is gone makes a new key. The stored password was
    // protected with the old one, so it now meets a key that doesn't open it.
    if (GetParam().anotherKey) ProtectSecret("x");

    TSyncro_List list;
    ASSERT_TRUE(list.LoadItems().ok);
    ASSERT_EQ(list.Count(), 1);
    // The cast is to a reference, so an item of another type would throw std::bad_cast here
    // instead of giving a null pointer.
    auto& checker = dynamic_cast<TPOP3Checker&>(list.Items(0));
    EXPECT_TRUE(checker.PasswordUnreadable());
    EXPECT_EQ(checker.FPassword, "");
    checker.Resume();
    ASSERT_TRUE(harness.RunUntilIdle(checker));
    EXPECT_EQ(checker.Status(), GetParam().status);
    // The unreadable password stops the check before it connects, so the server doesn't even learn
    // the user name.
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_TRUE(server.Received().empty());

    // Saving again (another item was edited) keeps the record byte for byte.
    list.SaveItems();
    // FPassword is empty at this point. If SaveItems wrote that instead of the text it loaded, the
    // stored password would be lost for good.
    EXPECT_EQ(folder.ReadFile("ini/poplist.ini"), saved);

    // A password typed again is used and stored anew.
    {
        // The lock covers the assignment alone and is released at the end of the block, before the
        // checker is asked or resumed.
        std::lock_guard lock(checker.SettingsLock());
        checker.FPassword = "pw";
    }
    EXPECT_FALSE(checker.PasswordUnreadable());
    checker.Resume();
    ASSERT_TRUE(harness.RunUntilIdle(checker));
    EXPECT_EQ(checker.Status(), "You have 1 message in box");
    list.SaveItems();
    ASSERT_TRUE(list.LoadItems().ok);
    // The item is taken from the list again, because the list has been loaded anew and the
    // reference from before may no longer be valid.
    EXPECT_EQ(dynamic_cast<TPOP3Checker&>(list.Items(0)).FPassword, "pw");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Pop3CheckerLostKey,
    ::testing::Values(
        LostKeyCase{"KeyFileMissing", false,
                    "ERROR: the stored password cannot be read (the key file is missing)"},
        LostKeyCase{"AnotherKey", true,
                    "ERROR: the stored password cannot be read (it does not open with this "
                    "user's key)"}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Hostile boxes: the work and the time of one check are bounded ----------

TEST_F(Pop3CheckerFake, ABoxClaimingTwoBillionMessagesGetsTheHeadersOfTheNewestFew) {
    // Starts from the settings in force and changes two of them, so the others keep their values.
    SettingsRecord settings = *GlobalSettings();
    settings.CheckHeadersLimit = 50;
    settings.DebugLevel = 1;
    SetGlobalSettings(settings);
    FakeMailbox box;
    box.messages = {Message("a@x", "one"), Message("b@x", "two")};
    // The largest 32-bit signed number, so counting one past the last message would overflow an
    // int. The box really holds two messages; the claim alone must not set the amount of work.
    box.claimedCount = 2147483647;
    FakePop3Server server(box);
    Point(server);
    CheckOnce();
    EXPECT_EQ(checker.Status(), "You have 2147483647 messages in box");
    const std::string log = checker.Log();
    EXPECT_EQ(log.rfind("Headers of the newest 50 of 2147483647 messages read\r\n", 0), 0u) << log;
    std::vector<std::string> tops;
    for (const std::string& line : server.Received())
        if (line.rfind("TOP ", 0) == 0) tops.push_back(line);
    ASSERT_EQ(tops.size(), 50u);
    // The newest 50 begin at 2147483647 - 50 + 1 = 2147483598, and both ends are included.
    EXPECT_EQ(tops.front(), "TOP 2147483598 1");
    EXPECT_EQ(tops.back(), "TOP 2147483647 1");
    size_t lines = 0;
    for (size_t p = 0; (p = log.find("\r\n", p)) != std::string::npos; p += 2) ++lines;
    // 50 message lines and the note about the limit before them. Numbers the box doesn't have
    // still get a line each.
    EXPECT_EQ(lines, 51u);
    EXPECT_NE(FileText(folder.Path() + "log/tracert.log")
                  .find("Bound reached: Headers of the newest 50 of 2147483647 messages read"),
              std::string::npos);
}

TEST_F(Pop3CheckerFake, ADrippingServerIsCutAtTheCheckTimeOut) {
    SettingsRecord settings = *GlobalSettings();
    // In seconds. The login takes about 0.3 s and each header about 0.5 s, so the time is up long
    // before the sixth message, which would need over 3 s.
    settings.CheckTimeout = 1;
    SetGlobalSettings(settings);
    FakeMailbox box;
    // Each TOP answer takes about half a second, a byte every 5 ms.
    box.messages = {Message("a@x", "one"),  Message("b@x", "two"),  Message("c@x", "three"),
                    Message("d@x", "four"), Message("e@x", "five"), Message("f@x", "six")};
    box.dripEvery = std::chrono::milliseconds(5);  // the login's short answers take 0.3 s
    FakePop3Server server(box);
    Point(server);
    // So long that it can't be what ends the check. Each byte that arrives also shows the server
    // is alive, so the limit on the whole check has to do the cutting.
    checker.stepTimeout_ = std::chrono::minutes(10);
    CheckOnce();
    EXPECT_EQ(checker.Status(), "You have 6 messages in box");
    const std::string log = checker.Log();
    // How many headers were read depends on the speed of the machine, so the text before and after
    // that number is looked for separately.
    EXPECT_NE(log.find("ERROR: check time-out (1 s): headers of "), std::string::npos) << log;
    EXPECT_NE(log.find(" of 6 messages read\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("six"), std::string::npos) << "read to the end: " << log;
}

}  // namespace
