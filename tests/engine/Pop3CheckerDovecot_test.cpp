// The POP3 checker against a real Dovecot server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/Main_Object.h"
#include "engine/Pop3Client.h"
#include "support/Str_Utilites.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/FakePop3Server.h"
#include "tests/fixtures/ItemHarness.h"

namespace {

// Binary mode keeps the line ends as stored. A file that can't be opened gives an empty string,
// not an error.
std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Pop3CheckerDovecot : public ::testing::Test {
protected:
    ScratchFolder folder;
    EngineHarness harness;
    DovecotServer dovecot;
    // Declared last, so it is destroyed first, while the server, the harness and the folder it
    // works with still exist.
    TPOP3Checker checker;

    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
        // server that didn't start.
        ASSERT_TRUE(dovecot.Start({{"alice", "wonder"}}));
        checker.FHost = "127.0.0.1";
        checker.FPort = dovecot.Port();
        checker.FUserName = "alice";
        checker.FPassword = "wonder";
        checker.FPeriod = 7;
        checker.FNotifySound = true;
    }
    // Runs after a failed ASSERT as well, so the item is ended before the members are destroyed.
    void TearDown() override { checker.EndItem(); }

    // Starts a check and drives the harness until the checker is idle again. A failed ASSERT in
    // here returns from this helper alone; the calling test goes on and fails at its own checks.
    void CheckOnce() {
        checker.Resume();
        ASSERT_TRUE(harness.RunUntilIdle(checker));
    }
    // Cuts the log at each CRLF. A last line without one is kept, a final CRLF adds no empty line,
    // and an empty log gives no lines: "a\r\nb" gives a and b, and so does "a\r\nb\r\n".
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        const std::string log = checker.Log();
        for (size_t start = 0; start < log.size();) {
            size_t end = log.find("\r\n", start);
            if (end == std::string::npos) end = log.size();
            lines.push_back(log.substr(start, end - start));
            start = end + 2;
        }
        return lines;
    }
};

TEST_F(Pop3CheckerDovecot, EmptyBoxNoSound) {
    CheckOnce();
    EXPECT_EQ(checker.Status(), "Your box is empty");
    EXPECT_EQ(checker.Log(), "");
    // The sound is switched on in SetUp, so the silence comes from the empty box.
    EXPECT_EQ(harness.host.sounds, 0);
    EXPECT_EQ(checker.Countdown(), 7);
}

// Dovecot offers PIPELINING, so its TOPs go out in batches (more messages
// than the window: several refills); the log must be the one a server
// without it gets, one TOP at a time.
TEST_F(Pop3CheckerDovecot, PipelinedTopsGiveTheLogOfTheOneByOneWay) {
    constexpr int kMessages = 2 * Pop3Client::kPipelineWindow + 11;
    std::vector<std::string> messages;
    for (int i = 1; i <= kMessages; ++i)
        messages.push_back(
            MakeTestMessage("Sender " + std::to_string(i) + " <s@example.org>",
                            "=?utf-8?B?0J/RgNC40LLQtdGC?= number " + std::to_string(i)));
    ASSERT_TRUE(dovecot.AddMessages("alice", messages));
    {
        // Guards the premise of the test: if this Dovecot did not offer PIPELINING, both logs
        // would be made one TOP at a time and their being equal would prove nothing.
        Pop3Client probe;
        probe.Host = "127.0.0.1";
        probe.Port = dovecot.PortText();
        probe.Tls = Pop3Tls::Starttls;  // as the checker connects: CAPA first
        ASSERT_TRUE(probe.Connect());
        ASSERT_TRUE(probe.HasCapability("PIPELINING"));
        probe.Quit();
    }
    CheckOnce();
    ASSERT_EQ(checker.Status(), "You have " + std::to_string(kMessages) + " messages in box");
    // Copied now, because the next check of the same checker replaces its log.
    const std::string pipelined = checker.Log();

    FakeMailbox box;  // no CAPA: one TOP at a time
    box.messages = messages;
    // Built from a mailbox, this server answers by itself and needs neither a script nor a call of
    // Start. It serves the same messages, so any difference in the logs comes from the way they
    // were fetched.
    FakePop3Server oneByOne(box);
    checker.FPort = oneByOne.Port();
    CheckOnce();
    ASSERT_EQ(checker.Status(), "You have " + std::to_string(kMessages) + " messages in box");
    EXPECT_EQ(pipelined, checker.Log());
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kMessages));
    // Checks the order too: line i must be message i, even when answers arrive in batches. The "
    // <" after the number keeps "Sender 1" from matching "Sender 10".
    for (int i = 1; i <= kMessages; ++i)
        EXPECT_NE(lines[i - 1].find("Sender " + std::to_string(i) + " <"), std::string::npos)
            << lines[i - 1];
}

TEST_F(Pop3CheckerDovecot, OneMessageGivesOneLogLineAndTheSound) {
    ASSERT_TRUE(dovecot.AddMessage("alice", MakeTestMessage("Joe <joe@example.org>", "Lunch?",
                                                            "Tue, 22 Dec 2026 12:00:00 +0100")));
    CheckOnce();
    EXPECT_EQ(checker.Status(), "You have 1 message in box");
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    // A line is a blank, the sender fitted to 120, a tab, the subject fitted to 200, a tab, and
    // the date after another blank. The time and the zone of the Date header are left out.
    EXPECT_EQ(lines[0], " " + TPOP3Checker::FitToWidth("Joe <joe@example.org>", 120) + "\t" +
                            TPOP3Checker::FitToWidth("Lunch?", 200) + "\t" + " Tue, 22 Dec 2026");
    EXPECT_EQ(harness.host.sounds, 1);
}

TEST_F(Pop3CheckerDovecot, EncodedHeadersOfThreeMessages) {
    ASSERT_TRUE(dovecot.AddMessages(
        "alice", {
                     // KOI8-R "Привет", Q-encoded: shown in Windows-1251.
                     MakeTestMessage("=?koi8-r?Q?=F0=D2=C9=D7=C5=D4?=", "plain"),
                     // KOI8-R "Мир" B-encoded in the subject.
                     MakeTestMessage("a@x", "=?KOI8-R?B?7cnS?="),
                     // UTF-8 "Grüße" B-encoded, and a UTF-8 Q word in the From.
                     MakeTestMessage("=?utf-8?Q?J=C3=BCrgen?= <j@x>", "=?UTF-8?B?R3LDvMOfZQ==?="),
                 }));
    CheckOnce();
    EXPECT_EQ(checker.Status(), "You have 3 messages in box");
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 3u);
    // rfind with position 0 that yields 0 means "starts with": the sender has to stand right after
    // the line's leading blank.
    EXPECT_EQ(lines[0].rfind(" \xCF\xF0\xE8\xE2\xE5\xF2 ", 0), 0u) << lines[0];
    EXPECT_NE(lines[1].find("\t\xCC\xE8\xF0"), std::string::npos) << lines[1];
    // Unlike the KOI8-R words above, which come out in Windows-1251, UTF-8 words keep their UTF-8
    // bytes, so one log can hold both encodings.
    EXPECT_NE(lines[2].find("Jürgen"), std::string::npos) << lines[2];
    EXPECT_NE(lines[2].find("\tGrüße"), std::string::npos) << lines[2];
}

TEST_F(Pop3CheckerDovecot, ExtendedCheckingOffCountsOnly) {
    ASSERT_TRUE(
        dovecot.AddMessages("alice", {MakeTestMessage("a@x", "1"), MakeTestMessage("b@x", "2")}));
    // Without the headers there is nothing to list, so the log stays empty and the status alone
    // gives the count.
    checker.FExtendedChecking = false;
    CheckOnce();
    EXPECT_EQ(checker.Status(), "You have 2 messages in box");
    EXPECT_EQ(checker.Log(), "");
}

TEST_F(Pop3CheckerDovecot, LoginFailures) {
    checker.FPassword = "wrong";
    CheckOnce();
    EXPECT_EQ(checker.Status(), "ERROR: Invalid username or password");
    // An unknown user must give the same text as a wrong password. The check is started on the
    // checker that has just failed, so a refusal must not keep it from running again.
    checker.FUserName = "nobody-here";
    CheckOnce();
    EXPECT_EQ(checker.Status(), "ERROR: Invalid username or password");
    EXPECT_EQ(checker.Countdown(), 7);  // full period after a failure too
    EXPECT_EQ(harness.host.sounds, 0);
}

TEST_F(Pop3CheckerDovecot, AwaitedWordsRaisePopups) {
    ASSERT_TRUE(dovecot.AddMessages(
        "alice", {MakeTestMessage("The Boss <b@x>", "Meeting"),
                  MakeTestMessage("x@y", "big deal today"), MakeTestMessage("big@y", "no deal")}));
    SettingsRecord s;
    // Quotes make one entry of two words, and case is ignored. The first message matches "boss"
    // and the second "big deal"; the third has both words, but in different headers and never side
    // by side, so it gives no popup.
    s.LookingFor = "boss \"big deal\"";
    SetGlobalSettings(s);
    checker.FPopupWaited = true;
    CheckOnce();
    ASSERT_EQ(harness.host.popups.size(), 2u);
    EXPECT_NE(harness.host.popups[0].find("From: The Boss <b@x>"), std::string::npos);
    EXPECT_NE(harness.host.popups[1].find("Subject: big deal today"), std::string::npos);

    // Without quotes the two words are entries of their own: all three match.
    harness.host.popups.clear();
    s.LookingFor = "boss big deal";
    SetGlobalSettings(s);
    CheckOnce();
    // Popups are counted per message, not per matching word: the second message holds both "big"
    // and "deal" and still raises one.
    EXPECT_EQ(harness.host.popups.size(), 3u);
}

// By default an awaited message is announced at every check; with "announce
// each awaited message once" only at the first while it stays in the box,
// and again after it left and came back.
TEST_F(Pop3CheckerDovecot, AwaitedMessagesAnnounceOnceWhenAsked) {
    ASSERT_TRUE(dovecot.AddMessages(
        "alice", {MakeTestMessage("The Boss <b@x>", "Meeting"), MakeTestMessage("x@y", "other")}));
    SettingsRecord s;
    s.LookingFor = "boss";
    SetGlobalSettings(s);
    checker.FPopupWaited = true;
    CheckOnce();
    CheckOnce();
    EXPECT_EQ(harness.host.popups.size(), 2u) << "the default: at every check";

    harness.host.popups.clear();
    s.AnnounceOnce = true;
    SetGlobalSettings(s);
    // Forgets what was announced so far, so the first of the next two checks meets the message as
    // unannounced and the expected count is exactly 1.
    checker.Announced().Clear();
    CheckOnce();
    CheckOnce();
    EXPECT_EQ(harness.host.popups.size(), 1u) << "once while it stays";

    // The awaited message leaves the box, then a copy arrives again.
    for (const char* sub : {"/Maildir/new", "/Maildir/cur"})
        for (const auto& file : std::filesystem::directory_iterator(dovecot.HomeOf("alice") + sub))
            if (ReadFileText(file.path().string()).find("The Boss") != std::string::npos)
                std::filesystem::remove(file.path());
    // This check has to run between the removal and the return: it is the one in which the checker
    // sees the box without the message.
    CheckOnce();
    EXPECT_EQ(checker.Status(), "You have 1 message in box");
    ASSERT_TRUE(dovecot.AddMessage("alice", MakeTestMessage("The Boss <b@x>", "Meeting")));
    CheckOnce();
    // One popup from the first announcement and one from the return, both since the list was
    // cleared.
    EXPECT_EQ(harness.host.popups.size(), 2u) << "back in the box: announced again";
}

// Each check tells the host of the mail that is new since the last: all of
// it at the first check, then only what arrived, with its headers.
TEST_F(Pop3CheckerDovecot, NewMailIsToldOncePerArrival) {
    ASSERT_TRUE(dovecot.AddMessages(
        "alice", {MakeTestMessage("a@x", "one"), MakeTestMessage("b@x", "two")}));
    CheckOnce();
    // The host gets one entry per check that found something new, not one per message; count is
    // what is new and total is what the box holds.
    ASSERT_EQ(harness.host.newMail.size(), 1u);
    EXPECT_EQ(harness.host.newMail[0].count, 2);
    EXPECT_EQ(harness.host.newMail[0].total, 2);
    CheckOnce();
    EXPECT_EQ(harness.host.newMail.size(), 1u) << "nothing new, nothing told";
    ASSERT_TRUE(dovecot.AddMessage("alice", MakeTestMessage("Carol <c@x>", "three")));
    CheckOnce();
    ASSERT_EQ(harness.host.newMail.size(), 2u);
    EXPECT_EQ(harness.host.newMail[1].count, 1);
    EXPECT_EQ(harness.host.newMail[1].total, 3);
    ASSERT_EQ(harness.host.newMail[1].headers.size(), 1u);
    // The first of the pair is the sender and the second the subject. Just the beginnings are
    // compared, 11 and 5 characters, so that padding after the text doesn't matter.
    EXPECT_EQ(harness.host.newMail[1].headers[0].first.substr(0, 11), "Carol <c@x>");
    EXPECT_EQ(harness.host.newMail[1].headers[0].second.substr(0, 5), "three");

    // Without the headers the count alone tells.
    checker.FExtendedChecking = false;
    ASSERT_TRUE(dovecot.AddMessage("alice", MakeTestMessage("d@x", "four")));
    CheckOnce();
    ASSERT_EQ(harness.host.newMail.size(), 3u);
    // The box now holds four messages, yet one is told: telling new mail from old must work
    // without reading headers.
    EXPECT_EQ(harness.host.newMail[2].count, 1);
    EXPECT_TRUE(harness.host.newMail[2].headers.empty());
}

TEST_F(Pop3CheckerDovecot, StatusLinesAreTraced) {
    SettingsRecord s;
    // The trace is read back below from the scratch folder; this level is set first so that the
    // status lines get there.
    s.DebugLevel = 1;
    SetGlobalSettings(s);
    CheckOnce();
    const std::string trace = folder.ReadFile("log/tracert.log");
    // Each status line is followed by an empty one, hence the two line ends in the text searched
    // for.
    EXPECT_NE(trace.find("Sending password\r\n\r\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("Your box is empty\r\n\r\n"), std::string::npos) << trace;
    // "wonder" is the password set in SetUp. The status about sending it is traced, the password
    // must not be.
    EXPECT_EQ(trace.find("wonder"), std::string::npos) << "the password reached the trace";
}

}  // namespace
