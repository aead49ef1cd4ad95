// `quillbox check` as people run it: a prepared folder, a real Dovecot.
#include <gtest/gtest.h>
#include <filesystem>

#include "engine/IMAPChecker_Object.h"
#include "engine/SyncroList.h"
#include "platform/Secrets.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/FakePop3Server.h"
#include "tests/fixtures/ItemHarness.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/fixtures/TlsTestServer.h"

namespace {

// folder has to end in "/", since "cfg" is glued straight onto it. Both it and args go into the
// shell line unquoted, so blanks in them separate words. QB_BINARY_DIR must be a string literal,
// as it is joined to its neighbours at compile time.
CommandRun Quillbox(const std::string& folder, const std::string& args) {
    return RunShellCommand("XDG_CONFIG_HOME=" + folder +
                           "cfg " QB_BINARY_DIR "/bin/quillbox check --folder " + folder + " " +
                           args);
}

// Items are built in this process with the engine's own classes and saved to the scratch folder; a
// separate quillbox process then reads them back. The tests judge that process by its exit code
// and its printed text alone.
class CheckCommand : public ::testing::Test {
protected:
    ScratchFolder folder;
    EngineHarness harness;
    DovecotServer dovecot;

    void SetUp() override {
        // The same key the program finds under its XDG_CONFIG_HOME.
        SetSecretKeyPathForTests(folder.Path() + "cfg/quillbox/secret.key");
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // server that did not start.
        ASSERT_TRUE(dovecot.Start({{"alice", "wonder"}}));
    }
    // Popup and sound are switched on for each item made here, so that a run has "popup:" and
    // "sound:" lines to print.
    std::unique_ptr<TPOP3Checker> Checker(const std::string& desc, const std::string& password) {
        auto c = LoopbackChecker(desc, dovecot.Port(), "alice", password);
        c->FPopupWaited = true;
        c->FNotifySound = true;
        return c;
    }
};

TEST_F(CheckCommand, PrintsEveryItemWithItsStatusLogPopupsAndSound) {
    // The subject travels as six KOI8-R bytes in a quoted-printable encoded word: F0 D2 C9 D7 C5
    // D4 are the six letters of "Привет", which the output must show as UTF-8.
    ASSERT_TRUE(dovecot.AddMessages(
        "alice", {MakeTestMessage("Boss <b@x>", "=?koi8-r?Q?=F0=D2=C9=D7=C5=D4?="),
                  MakeTestMessage("c@x", "other")}));
    // The looked-for word is lower case and the sender writes "Boss", so the popup expected below
    // also needs a match that ignores case.
    folder.WriteFile("ini/gvars.ini", "[General_Settings]\r\nEditLookingFor=boss\r\n");
    {
        // The inner block destroys the list and its checkers before the program starts; what the
        // program knows of the items comes from the saved file.
        TSyncro_List list;
        list.Append(Checker("Good box", "wonder"));
        list.Append(Checker("Bad password", "nope"));
        auto off = Checker("Off", "wonder");
        off->FDeactivated = true;
        list.Append(std::move(off));
        list.SaveItems();
    }
    const CommandRun run = Quillbox(folder.Path(), "--timeout 60");
    // One of the three items fails its login, yet the exit code is 0: an item's error belongs to
    // its own line and does not fail the command.
    EXPECT_EQ(run.exitCode, 0) << run.out;
    // An item's line is its description, a TAB and the status. Searching up to the line feed
    // proves that nothing, such as a timeout note, follows the status.
    EXPECT_NE(run.out.find("Good box\tYou have 2 messages in box\n"), std::string::npos) << run.out;
    // The KOI8-R subject, shown as UTF-8 on the terminal.
    EXPECT_NE(run.out.find("    Boss <b@x>"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Привет"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("popup: You have message which you waited | From: Boss <b@x>"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("sound: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Bad password\tERROR: Invalid username or password\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Off\t-- DEACTIVATED --\n"), std::string::npos) << run.out;
}

TEST_F(CheckCommand, ChecksAnImapItemOnceAndEnds) {
    // The trailing true stores this message as already seen. Of the two messages only Joe's is
    // unread, hence "1 unread message" below.
    ASSERT_TRUE(dovecot.AddMessageTo("alice", "INBOX", MakeTestMessage("old@x", "seen"), true));
    ASSERT_TRUE(dovecot.AddMessageTo("alice", "INBOX", MakeTestMessage("Joe <j@x>", "Fresh")));
    {
        TSyncro_List list;
        auto imap = std::make_unique<TIMAPChecker>();
        imap->FDescription = "Imap box";
        imap->FHost = "127.0.0.1";
        imap->FPort = dovecot.ImapPort();
        imap->FUserName = "alice";
        imap->FPassword = "wonder";
        list.Append(std::move(imap));
        list.SaveItems();
    }
    // Dovecot offers IDLE; the command still ends after the one check.
    const CommandRun run = Quillbox(folder.Path(), "--timeout 60");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("Imap box\tYou have 1 unread message\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("    Joe <j@x>"), std::string::npos) << run.out;
    // "still running" is what an item gets when the time runs out. Its absence shows that the
    // check finished within the 60 seconds instead of staying in IDLE until the limit.
    EXPECT_EQ(run.out.find("still running"), std::string::npos) << run.out;
}

TEST_F(CheckCommand, DamagedListChecksWhatWasReadAndExitsTwo) {
    {
        TSyncro_List list;
        list.Append(Checker("First", "wonder"));
        list.SaveItems();
    }
    std::string bytes = folder.ReadFile("ini/poplist.ini");
    // Only the count changes; the bytes of the first item stay whole. Reading therefore succeeds
    // for item 1 and fails at item 2, which is the number the message must name.
    bytes[0] = 2;  // claims a second item that is not there
    folder.WriteFile("ini/poplist.ini", bytes);
    const CommandRun run = Quillbox(folder.Path(), "");
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_NE(run.out.find("damaged at item 2"), std::string::npos) << run.out;
    // The item read before the damage is still checked, so exit code 2 does not mean that nothing
    // was done.
    EXPECT_NE(run.out.find("First\tYour box is empty"), std::string::npos) << run.out;
}

// Bytes a terminal would act on: everything below a blank but TAB and LF,
// DEL, and the C1 controls in their UTF-8 form.
std::string FirstControlAt(const std::string& out) {
    for (size_t i = 0; i < out.size(); ++i) {
        // Plain char may be signed. Byte 0xD0, common in Cyrillic UTF-8, would then be -48 and
        // count as "below a blank", so the comparison needs the unsigned value.
        const auto b = static_cast<unsigned char>(out[i]);
        const bool c1 =
            b == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) <= 0x9F;
        // CR is not among the exceptions, so text with CR LF line ends must have its CRs taken out
        // before it comes here.
        if ((b < 0x20 && b != '\t' && b != '\n') || b == 0x7F || c1)
            return "control byte " + std::to_string(b) + " at " + std::to_string(i) + " in:\n" +
                   out;
    }
    // The result is text and not a bool, so a failed comparison with "" prints the byte, its place
    // and the whole output.
    return "";
}

TEST(CheckCommandHostile, ControlCodesFromTheServerReachNeitherTerminalNorTrace) {
    ScratchFolder folder;
    EngineHarness harness;
    SetSecretKeyPathForTests(folder.Path() + "cfg/quillbox/secret.key");
    auto message = [](const std::string& from, const std::string& subject) {
        return "From: " + from + "\r\nSubject: " + subject +
               "\r\nDate: Tue, 22 Dec 2026 08:00:00 +0000\r\n\r\nbody\r\n";
    };
    FakeMailbox box;
    // Controls arrive raw, inside encoded words, or both ways in one message, so escaping only the
    // bytes on the wire would miss those that appear after decoding. The explicit length 8 keeps
    // the NUL and the " si" behind it; without it the string would end at "nul ".
    box.messages = {
        message("owner <o@x>", "=?utf-8?Q?=1B]0;owned=07?="),  // set the title
        message("clip\x1b]52;c;cHduZWQ=\x07 <c@x>",
                std::string("nul \0 si", 8) + "=?utf-8?Q?=0F?="),
        message("jp <j@x>", "jp \x1b$B$3$s\x1b(B"),   // ISO-2022-JP
        message("c1 <k@x>", "=?utf-8?Q?=C2=9B2J?="),  // CSI as one code point
    };
    FakePop3Server server(box);
    // The looked-for word sits in the first subject, so that subject passes through the popup line
    // as well as the message list.
    folder.WriteFile("ini/gvars.ini",
                     "[General_Settings]\r\nEditLookingFor=owned\r\nComboBoxDebugLevel=1\r\n");
    {
        TSyncro_List list;
        // The description carries an escape sequence too: text from the item list needs the same
        // treatment as text from the server.
        auto checker = LoopbackChecker("Hostile\x1b[2J box", server.Port(), "alice", "pw");
        checker->FPopupWaited = true;
        list.Append(std::move(checker));
        list.SaveItems();
    }
    const CommandRun run = RunShellCommand(
        "XDG_CONFIG_HOME=" + folder.Path() +
        "cfg " QB_BINARY_DIR "/bin/quillbox check --timeout 60 --folder " + folder.Path());
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(FirstControlAt(run.out), "");
    // Shown, not dropped: the user sees what the sender tried.
    for (const char* shown : {"Hostile\\x1b[2J box\tYou have 4 messages in box",
                              "\\x1b]0;owned\\x07", "popup: You have message which you waited",
                              "nul \\x00 si\\x0f", "jp \\x1b$B$3$s\\x1b(B", "\\x9b2J"})
        EXPECT_NE(run.out.find(shown), std::string::npos) << shown << " in:\n" << run.out;
    const std::string trace = folder.ReadFile("log/tracert.log");
    EXPECT_NE(trace.find("You have 4 messages in box"), std::string::npos) << trace;
    std::string traceLines = trace;  // the trace's own line ends are CR LF
    // Each turn removes one CR and leaves its LF, so the loop ends when no pair is left. A CR
    // without an LF behind it stays and is reported.
    for (size_t p; (p = traceLines.find("\r\n")) != std::string::npos;) traceLines.erase(p, 1);
    EXPECT_EQ(FirstControlAt(traceLines), "");
}

// The program loads the TLS library only when a connection needs it: the
// same box read over TLS from the first byte and after STLS.
TEST(CheckCommandTls, ReadsABoxOverImplicitTlsAndStls) {
    // The CheckCommand fixture does not fit here: its SetUp starts Dovecot at once, while this
    // test chooses the certificate before Start.
    ScratchFolder folder;
    EngineHarness harness;
    // Has to exist before the program is launched, because a child process takes its copy of the
    // environment at that moment.
    TestTrustStore store;  // the test authority, for the program too (environment)
    DovecotServer dovecot;
    SetSecretKeyPathForTests(folder.Path() + "cfg/quillbox/secret.key");
    dovecot.UseTestCertificate("good", true);
    ASSERT_TRUE(dovecot.Start({{"alice", "wonder"}}));
    ASSERT_TRUE(dovecot.AddMessages(
        "alice", {MakeTestMessage("Joe <j@x>", "Lunch?"), MakeTestMessage("c@x", "other")}));
    {
        TSyncro_List list;
        list.Append(LoopbackChecker("Implicit", 110, "alice", "wonder"));
        // The address brings its own scheme and port. The port 110 given above is not where this
        // Dovecot listens, so the check succeeds only if the port in the address wins.
        list.Items(0).FHost = "pop3s://127.0.0.1:" + std::to_string(dovecot.TlsPort());
        list.Append(LoopbackChecker("Upgraded", dovecot.Port(), "alice", "wonder"));
        list.Items(1).FHost = "localhost";
        list.SaveItems();
    }
    const CommandRun run = Quillbox(folder.Path(), "--timeout 60");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("Implicit\tYou have 2 messages in box\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Upgraded\tYou have 2 messages in box\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Lunch?"), std::string::npos) << run.out;
}

TEST(CheckCommandHostile, AnItemStillAtWorkWhenTheTimeRunsOutSaysSo) {
    ScratchFolder folder;
    EngineHarness harness;
    SetSecretKeyPathForTests(folder.Path() + "cfg/quillbox/secret.key");
    FakeMailbox box;
    box.messages = {"From: a@x\r\nSubject: s\r\n\r\nbody\r\n"};
    // The box claims far more messages than it holds: 100000 pauses of 2 ms would make 200 s,
    // against a limit of 1 s.
    box.claimedCount = 100000;
    box.dripEvery = std::chrono::milliseconds(2);  // the worker keeps setting its status
    FakePop3Server server(box);
    {
        TSyncro_List list;
        list.Append(LoopbackChecker("Dripping box", server.Port(), "alice", "pw"));
        list.SaveItems();
    }
    const CommandRun run = RunShellCommand(
        "XDG_CONFIG_HOME=" + folder.Path() +
        "cfg " QB_BINARY_DIR "/bin/quillbox check --timeout 1 --folder " + folder.Path());
    EXPECT_EQ(run.exitCode, 0) << run.out;
    // The item's own line is cut out first, so the note cannot be found on some other line. The
    // assertion matters because substr throws when its start is npos.
    const size_t line = run.out.find("Dripping box\t");
    ASSERT_NE(line, std::string::npos) << run.out;
    const std::string status = run.out.substr(line, run.out.find('\n', line) - line);
    // The status before the note depends on how far the worker got, so only the note is compared.
    EXPECT_NE(status.find(" (still running after 1 s)"), std::string::npos) << status;
}

}  // namespace
