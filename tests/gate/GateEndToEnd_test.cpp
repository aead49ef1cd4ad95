// The gate as mail clients use it: a real listener on the test's event loop,
// one gate item, the test web-mail site, and real POP3 clients (Python's
// poplib, fetchmail, mpop, getmail, s-nail, neomutt, curl) run as child
// processes while the loop spins.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>

#include "engine/SyncroList.h"
#include "gate/GateSessions.h"
#include "gate/Pop3Listener.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/gate/GateTestSupport.h"
#include "tests/gate/MailClients.h"

namespace {

// Mail clients log in as "testsite.alice": the gate item's name, a dot, then the user name on the
// site.
constexpr const char* kUser = "alice";
// The trace is searched for this text to prove that it was not logged, so it must not occur there
// for another reason.
constexpr const char* kPassword = "s3cr3t-pw";
// An upper limit for SpinUntil, in milliseconds, for the gate to finish its work after a client
// has ended.
constexpr int kSettleMs = 20000;

// StartGate brings up the site, the item and the listener in that order; Client then runs a POP3
// client while the event loop serves it. A test ends by spinning until Settled holds, because the
// client process can be gone before the gate has closed its side.
class GateEndToEnd : public ::testing::Test {
protected:
    GateHarness harness{"[General_Settings]\r\nComboBoxDebugLevel=1\r\n"};
    WebmailSite site;
    TSyncro_List list;
    std::unique_ptr<Pop3Listener> listener;  // after the list: goes first
    // Not owned: the list holds the item, so the pointer is good for as long as the list keeps it.
    // It is null until StartGate has run.
    TWEBPOP3Gate* gate = nullptr;

    // Must run before anything that uses gate or listener. It replaces whatever accounts the
    // caller put in the options, and it returns void because the ASSERT macros need that.
    void StartGate(WebmailSiteOptions options) {
        options.accounts = {{kUser, kPassword}};
        ASSERT_TRUE(site.Start(options));
        auto item = GateItemFor(site, "testsite");
        // Taken before the move below, which leaves item empty.
        gate = item.get();
        list.Append(std::move(item));
        listener = std::make_unique<Pop3Listener>(list);
        // Port 0 lets the system choose a free port, so parallel runs don't collide; the real
        // number can be read only after Start. Start returns an error text, empty on success.
        ASSERT_EQ(listener->Start("127.0.0.1", 0), "");
        ASSERT_NE(listener->Port(), 0);
    }
    ProcessRun Client(const std::string& mode, std::vector<std::string> args = {},
                      const std::function<void()>& watch = {}) {
        // Puts the login and password in front of the mode's own arguments, so Client("dele",
        // {"2"}) passes testsite.alice, the password and 2. Tests that need a wrong password call
        // RunPop3Client themselves.
        args.insert(args.begin(), {std::string("testsite.") + kUser, kPassword});
        return RunPop3Client(mode, listener->Port(), args, 180000, watch);
    }
    // No connection, session or count left behind.
    bool Settled() const {
        // The listener, the global session table and the item each keep their own record of a
        // connection. All must be back to nothing, since one left behind would not show in the
        // others.
        return listener->Connections() == 0 && listener->RetiringSessions() == 0 &&
               GateSessions().empty() && gate->FConnections == 0 && gate->Status().empty();
    }
    // The same values as Settled looks at, as text, so that a timeout tells which of them stayed.
    std::string State() const {
        return "connections " + std::to_string(listener->Connections()) + ", retiring " +
               std::to_string(listener->RetiringSessions()) + ", sessions " +
               std::to_string(GateSessions().size()) + ", item count " +
               std::to_string(gate->FConnections) + ", status \"" + gate->Status() + "\"";
    }
    std::string Trace() const { return FileText(harness.folder.Path() + "log/tracert.log"); }
};

// ---- poplib: every message listed, retrieved and deleted ------------------------

struct SiteCase {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    WebmailSiteOptions::Layout layout;
    int attachmentCount;  // -1: the standard attachments
    size_t attachmentSize;
};
// GoogleTest finds this by argument type and prints the name in reports in place of the raw bytes
// of the struct.
void PrintTo(const SiteCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface and not TestWithParam, because GateEndToEnd already brings in the Test base
// and a second one would make it ambiguous.
class GatePoplib : public GateEndToEnd, public ::testing::WithParamInterface<SiteCase> {};

// What the site says it holds is the yardstick: the client's report is compared with it for count,
// unique ids, subjects, and the name, length and hash of each attachment. Afterwards the box must
// be empty, the site logged out of once, and the logs free of the password.
TEST_P(GatePoplib, ListsRetrievesAndDeletesEveryMessageWithItsAttachmentsByteExact) {
    WebmailSiteOptions options;
    options.layout = GetParam().layout;
    options.attachmentCount = GetParam().attachmentCount;
    options.attachmentSize = GetParam().attachmentSize;
    StartGate(options);
    const std::vector<WebmailSiteMessage> box = site.MessagesOf(kUser);
    ASSERT_EQ(box.size(), 3u);

    const ProcessRun run = Client("fetch", {"--dele"});
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out << site.Log();

    // Lines picks the report rows with the given tag, and field 0 is the tag itself. A row "dele,
    // 2, +OK message was deleted" thus has the message number in field 1 and the reply in field 2.
    const auto stat = run.Lines("stat");
    ASSERT_EQ(stat.size(), 1u);
    EXPECT_EQ(stat[0][1], std::to_string(box.size()));
    EXPECT_EQ(run.Lines("list").size(), box.size());
    // A set drops duplicates, so two messages sharing a UID would leave 2 entries for a box of 3.
    std::set<std::string> uids;
    for (const auto& u : run.Lines("uidl")) uids.insert(u[2]);
    EXPECT_EQ(uids.size(), box.size());

    const auto messages = run.Lines("msg");
    const auto attachments = run.Lines("att");
    ASSERT_EQ(messages.size(), box.size()) << run.out;
    for (size_t i = 0; i < box.size(); ++i) {
        const auto& m = messages[i];
        SCOPED_TRACE("message " + m[1]);
        EXPECT_NE(m[2].find(box[i].subject), std::string::npos) << m[2];
        EXPECT_EQ(m[4], "0") << "defects";
        ASSERT_EQ(m[5], std::to_string(box[i].attachments.size()));
        std::vector<std::vector<std::string>> got;
        // The attachment rows of all messages come in one list. Those with this message's number
        // are picked in their order, so that row k can be held against the site's attachment k.
        std::copy_if(attachments.begin(), attachments.end(), std::back_inserter(got),
                     [&](const auto& a) { return a[1] == m[1]; });
        ASSERT_EQ(got.size(), box[i].attachments.size());
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k][2], box[i].attachments[k].name);
            EXPECT_EQ(got[k][3], std::to_string(box[i].attachments[k].length));
            // The hash proves the content equal without passing the bytes through the report.
            EXPECT_EQ(got[k][4], box[i].attachments[k].sha256);
        }
    }
    // Checks the wording of the replies only, and passes with no rows at all; that the deletions
    // took place is shown by RemainingIds below.
    for (const auto& d : run.Lines("dele")) EXPECT_EQ(d[2], "+OK message was deleted");
    ASSERT_EQ(run.Lines("quit").size(), 1u);
    EXPECT_EQ(run.Lines("quit")[0][1], "+OK  /pop server signed off/");

    EXPECT_TRUE(site.RemainingIds(kUser).empty());
    // Exactly one: QUIT must end the session on the site, and must not do so twice.
    EXPECT_EQ(site.RequestCountExact("GET", "/logout"), 1);
    EXPECT_TRUE(SpinUntil([&] { return Settled(); }, kSettleMs)) << State();
    // The item's log keeps the USER line; the trace has the dialogue, never the password.
    EXPECT_NE(gate->Log().find("USER testsite.alice"), std::string::npos) << gate->Log();
    const std::string trace = Trace();
    EXPECT_NE(trace.find("testsite=>>PASS *******\r\n"), std::string::npos);
    EXPECT_NE(trace.find("testsite=>>Message recieved\r\n"), std::string::npos);
    // The whole trace is searched, so a password in any other line, such as one of the web
    // requests, would fail here too.
    EXPECT_EQ(trace.find(kPassword), std::string::npos);
}

// A count of -1 keeps the site's standard attachments; the last case asks for 3 attachments of
// 300001 bytes each. The lambda turns a case into a test name such as
// Sites/GatePoplib.<test>/TableList.
INSTANTIATE_TEST_SUITE_P(
    Sites, GatePoplib,
    ::testing::Values(SiteCase{"TableList", WebmailSiteOptions::Layout::Table, -1, 0},
                      SiteCase{"ScriptList", WebmailSiteOptions::Layout::Script, -1, 0},
                      SiteCase{"TableListBinaryAttachments", WebmailSiteOptions::Layout::Table, 3,
                               300001}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- fetchmail ------------------------------------------------------------------

TEST_F(GateEndToEnd, FetchmailRetrievesEveryMessageAndEmptiesTheBox) {
    StartGate({});
    // Checked first, so that a changed default of the item shows up here and not as a box that is
    // mysteriously still full.
    ASSERT_TRUE(gate->DeleteOnServer());
    const std::string dir = harness.folder.Path() + "fetchmail";
    std::filesystem::create_directories(dir);
    const std::string mbox = dir + "/mbox";
    // Each message is appended behind a separator line of our own.
    const std::string rc =
        "set no bouncemail\n"
        "poll 127.0.0.1 with protocol pop3 service " +
        std::to_string(listener->Port()) +
        " timeout 60\n"
        "  user \"testsite." +
        kUser + "\" there with password \"" + kPassword +
        "\" is root here\n"
        "  sslproto \"\" no sslcertck no keep fetchall\n"
        "  mda \"/bin/sh -c '(echo From quillbox-test; cat) >> " +
        mbox + "'\"\n";
    const std::string rcFile = dir + "/fetchmailrc";
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // mode is set and fetchmail reads it.
    std::ofstream(rcFile) << rc;
    // fetchmail refuses a control file with a password in it that other users can read.
    ASSERT_EQ(chmod(rcFile.c_str(), 0600), 0);

    const ProcessRun run =
        RunSpinning("fetchmail", {"-f", rcFile, "--nosyslog", "-v", "--pidfile", dir + "/pid"},
                    180000, {"FETCHMAILHOME=" + dir, "HOME=" + dir});
    // An unfinished run was stopped by the time limit, and then its exit code says nothing, so
    // this comes before the code is looked at.
    ASSERT_TRUE(run.finished) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;

    const std::string text = FileText(mbox);
    const std::vector<WebmailSiteMessage> box = site.MessagesOf(kUser);
    size_t separators = 0;
    // Each search starts one character after the last hit, otherwise the same separator would be
    // found for ever. A hit at 0 makes the next search start at 1.
    for (size_t p = 0; (p = text.find("From quillbox-test\n", p)) != std::string::npos; ++p)
        ++separators;
    EXPECT_EQ(separators, box.size()) << run.err;
    for (const WebmailSiteMessage& m : box)
        EXPECT_NE(text.find(m.subject), std::string::npos) << m.subject;
    EXPECT_TRUE(site.RemainingIds(kUser).empty());
    EXPECT_TRUE(SpinUntil([&] { return Settled(); }, kSettleMs)) << State();
}

// ---- what clients see of hard pages ---------------------------------------------

TEST_F(GateEndToEnd, PoplibReadsWholeHeadersExactSizesAndTopAsRetrOnHardPages) {
    // The audit mode reports sizes before and after RETR, compares TOP with RETR, and prints
    // headers and lines. The odd messages have a missing subject, non-ASCII text, bare line ends
    // and very long lines.
    WebmailSiteOptions options;
    options.oddMessages = true;
    StartGate(options);
    const ProcessRun run = Client("audit");  // poplib's 2048-byte line limit stays on
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    const auto msgs = run.Lines("msg");
    ASSERT_EQ(msgs.size(), 3u) << run.out;
    const std::vector<WebmailSiteMessage> box = site.MessagesOf(kUser);
    for (size_t i = 0; i < msgs.size(); ++i) {
        const auto& m = msgs[i];
        SCOPED_TRACE("message " + m[1]);
        // The list's "Nk" in octets first, the exact size once converted.
        EXPECT_EQ(std::stoll(m[3]) % 1024, 0) << m[3];
        // Before RETR the gate knows only the rounded size in the site's list. stoll stops at the
        // letter, so "3k" gives 3 and the expected LIST size is 3072.
        EXPECT_EQ(m[3], std::to_string(1024 * std::stoll(box[i].sizeText)));
        EXPECT_EQ(m[4], m[2]) << "LIST after RETR gives the octets RETR brought";
        EXPECT_EQ(m[5], "1") << "TOP n 0 and TOP n 3 are the first lines of RETR";
        // Field 6 is the longest line; 998 characters without CRLF is the limit of the mail
        // format.
        EXPECT_LE(std::stoi(m[6]), 998);
        EXPECT_EQ(m[7], "0") << "defects";
    }
    const auto hdr = run.Lines("hdr");
    ASSERT_EQ(hdr.size(), 3u);
    // No Subject row: an empty Subject of its own, the From header intact.
    EXPECT_EQ(hdr[0][2].find("Ann Lee"), 0u) << hdr[0][2];
    // The header must be there but empty, and must not borrow the text of a neighbouring line.
    EXPECT_EQ(hdr[0][3], "");
    // Non-ASCII and "&" arrive as the site showed them.
    EXPECT_NE(hdr[1][2].find("Zo\xC3\xAB \xC3\x85str\xC3\xB6m"), std::string::npos) << hdr[1][2];
    EXPECT_EQ(hdr[1][3], box[1].subject);
    // An empty line of the message comes as a row with no third field, hence the size check before
    // l[2] is read.
    std::vector<std::string> third;
    for (const auto& l : run.Lines("line"))
        if (l[1] == "3") third.push_back(l.size() > 2 ? l[2] : "");
    // Bare LF and bare CR end lines; the lines after them are still stuffed
    // (poplib takes the dot off again), and a long line is broken, not lost.
    EXPECT_NE(std::find(third.begin(), third.end(), ".after a bare LF"), third.end());
    EXPECT_NE(std::find(third.begin(), third.end(), ".after a bare CR"), third.end());
    // Long lines arrive in pieces, so the pieces are joined before searching. The run of 3000 x
    // cannot fit in fewer than 4 lines of at most 998, and it is found only if no character was
    // lost or added at a break.
    std::string joined;
    for (const auto& l : third) joined += l;
    EXPECT_NE(joined.find("word0 "), std::string::npos);
    EXPECT_NE(joined.find(" word899</p>"), std::string::npos);
    EXPECT_NE(joined.find(std::string(3000, 'x')), std::string::npos);
}

TEST_F(GateEndToEnd, UidsStayAcrossLoginsAndDeletionsWhenAddressesCarryTheSession) {
    WebmailSiteOptions options;
    // Each login gets other addresses for the same messages, so a UID that took in the whole
    // address would change from one login to the next.
    options.sessionLinks = true;
    StartGate(options);
    // Each call is a complete session with its own login. It uses EXPECT because ASSERT cannot be
    // used in a lambda that returns a value.
    auto uids = [&] {
        const ProcessRun run = Client("audit");
        EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
        std::vector<std::string> out;
        for (const auto& u : run.Lines("uidl")) out.push_back(u[2]);
        return out;
    };
    const auto first = uids();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(uids(), first);
    // Downloads named by a time stamp: the parts keep the real file names.
    const ProcessRun fetch = Client("fetch");
    ASSERT_EQ(fetch.exitCode, 0) << fetch.err << fetch.out;
    // All attachment rows of the run are compared with those of the first message alone, so the
    // size check also says that the other messages bring none.
    const auto attachments = site.MessagesOf(kUser)[0].attachments;
    const auto got = fetch.Lines("att");
    ASSERT_EQ(got.size(), attachments.size()) << fetch.out;
    for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k][2], attachments[k].name);
        EXPECT_EQ(got[k][4], attachments[k].sha256);
    }
    const ProcessRun dele = Client("dele", {"2"});
    ASSERT_EQ(dele.exitCode, 0) << dele.err << dele.out;
    EXPECT_EQ(site.RemainingIds(kUser), (std::vector<std::string>{"m1001", "m1003"}));
    // After the deletion the third message is number 2 in the box, yet it must keep the UID it had
    // as number 3. A UID built from the position would fail here.
    EXPECT_EQ(uids(), (std::vector<std::string>{first[0], first[2]}));
    EXPECT_TRUE(SpinUntil([&] { return Settled(); }, kSettleMs)) << State();
}

// A site that only flags a deleted message until the folder is left: QUIT
// checks the list read anew, so without the leave link the client hears that
// the message stayed; with it, the message goes.
struct LeaveCase {
    const char* name;
    // Appended to the item's correction list as it stands, so it has to begin with the "|" that
    // separates entries.
    std::string extraCorrections;
    // Whether the message is expected to be gone from the site after QUIT.
    bool removed;
};
void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.name; }

class GateDeletionCheck : public GateEndToEnd, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(GateDeletionCheck, QuitSaysWhetherTheDeletedMessageLeftTheList) {
    WebmailSiteOptions options;
    options.expungeOnLeave = true;
    StartGate(options);
    // The item exists only after StartGate, and the setting has to be in place before the client
    // logs in.
    gate->SetCorrectionList(gate->FCorrectionList + GetParam().extraCorrections);
    const ProcessRun dele = Client("dele", {"2"});
    // DELE is answered with +OK in both cases; only QUIT, which looks at the list again, can tell
    // them apart.
    EXPECT_NE(dele.out.find("dele\t2\t+OK message was deleted"), std::string::npos) << dele.out;
    if (GetParam().removed) {
        EXPECT_EQ(dele.exitCode, 0) << dele.err << dele.out;
        EXPECT_NE(dele.out.find("quit\t+OK"), std::string::npos) << dele.out;
        EXPECT_EQ(site.RemainingIds(kUser), (std::vector<std::string>{"m1001", "m1003"}));
    } else {
        // A QUIT answered with -ERR makes the client program fail, and the server's text is then
        // on its error output.
        EXPECT_NE(dele.exitCode, 0) << dele.out;
        EXPECT_NE(dele.err.find("-ERR some deleted messages not removed"), std::string::npos)
            << dele.err;
        EXPECT_NE(gate->Log().find("QUIT: "), std::string::npos) << gate->Log();
        EXPECT_EQ(site.RemainingIds(kUser), (std::vector<std::string>{"m1001", "m1002", "m1003"}));
    }
    // The site is logged out of even when the check of the deletions failed.
    EXPECT_EQ(site.RequestCountExact("GET", "/logout"), 1);
    EXPECT_TRUE(SpinUntil([&] { return Settled(); }, kSettleMs)) << State();
}

INSTANTIATE_TEST_SUITE_P(
    Sites, GateDeletionCheck,
    ::testing::Values(LeaveCase{"WithoutTheLeaveLinkTheMessageStays", "", false},
                      LeaveCase{"TheLeaveLinkExpunges", "|var_after_delete_link=Folders", true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(GateEndToEnd, ARefusedPasswordAndASiteOutageAreErrorsAtPassNeverAnEmptyBox) {
    WebmailSiteOptions options;
    options.quietRefusal = true;  // the site's refusal is in no phrase list
    StartGate(options);
    // Client would put the right password in, so this run passes its own arguments.
    const ProcessRun wrong =
        RunPop3Client("login", listener->Port(), {std::string("testsite.") + kUser, "wrong"});
    // The login mode reports the reply to PASS and exits with 0 even when it is a refusal, so the
    // reply has to be checked separately.
    ASSERT_EQ(wrong.exitCode, 0) << wrong.err << wrong.out;
    ASSERT_EQ(wrong.Lines("pass").size(), 1u);
    // rfind with position 0 tests for a prefix. The [AUTH] code tells a mail program that the
    // credentials are wrong, whereas [SYS/TEMP] below tells it to try again later with the same
    // ones.
    EXPECT_EQ(wrong.Lines("pass")[0][2].rfind("-ERR [AUTH] ", 0), 0u) << wrong.out;

    for (int status : {500, 503}) {
        site.SetOutage(status);
        const ProcessRun down = Client("login");
        ASSERT_EQ(down.Lines("pass").size(), 1u) << down.err << down.out;
        EXPECT_EQ(down.Lines("pass")[0][2], "-ERR [SYS/TEMP] the site is out of service (HTTP " +
                                                std::to_string(status) + " for the login page)");
    }
    // Ends the outage. The same gate item must then log in again, so neither the refusal nor the
    // outage may stick to it.
    site.SetOutage(0);
    const ProcessRun back = Client("login");
    ASSERT_EQ(back.Lines("pass").size(), 1u) << back.err << back.out;
    EXPECT_EQ(back.Lines("pass")[0][1], "+OK");
    // The reasons reach the gate item's log, where the user looks.
    EXPECT_TRUE(SpinUntil([&] { return Settled(); }, kSettleMs)) << State();
    EXPECT_NE(gate->Log().find("PASS refused: the site refused the login"), std::string::npos)
        << gate->Log();
    EXPECT_NE(gate->Log().find("PASS refused: the site is out of service (HTTP 503"),
              std::string::npos);
}

// ---- mail clients that keep mail on the server ------------------------------------

std::string Login() { return std::string("testsite.") + kUser; }

// Runs one test over the table of clients that remember what they have fetched. Account reads the
// listener's port, so it can be called only after StartGate.
class GateKeepingClients : public GateEndToEnd,
                           public ::testing::WithParamInterface<KeepingClient> {
protected:
    PopAccount Account() const { return {listener->Port(), Login(), kPassword}; }
};

// Two rounds that keep the mail are followed by one that deletes. The clients know old mail by its
// UID, with their state kept in the same directory, so the test fails if UIDs change between
// sessions.
TEST_P(GateKeepingClients, FetchOnceKeepThenDeleteExactlyWhatTheyHad) {
    StartGate({});
    const KeepingClient& client = GetParam();
    const std::string dir = harness.folder.Path() + client.name;
    std::filesystem::create_directories(dir);
    const size_t boxSize = site.MessagesOf(kUser).size();
    // Clients write different lines between messages, so each table entry names its own separator.
    // The file is read anew on every call.
    auto delivered = [&] { return CountLinesStarting(FileText(dir + "/mbox"), client.separator); };

    for (int round = 1; round <= 2; ++round) {
        const ProcessRun run = client.run(dir, Account(), true);
        ASSERT_TRUE(run.finished) << run.out << run.err;
        // fetchmail says 1 for "no new mail".
        EXPECT_TRUE(run.exitCode == 0 || (round == 2 && run.exitCode == 1))
            << "round " << round << ": " << run.exitCode << run.out << run.err;
        // The box holds 3 messages, so the file must have 3 after the first round and still 3, not
        // 6, after the second.
        EXPECT_EQ(delivered(), boxSize) << "round " << round << ": " << run.out << run.err;
        EXPECT_EQ(site.RemainingIds(kUser).size(), boxSize) << "kept on the site";
    }
    const ProcessRun last = client.run(dir, Account(), false);
    ASSERT_TRUE(last.finished) << last.out << last.err;
    // This round may find nothing new to fetch either, so 1 is accepted as well as 0.
    EXPECT_LE(last.exitCode, 1) << last.out << last.err;
    EXPECT_TRUE(site.RemainingIds(kUser).empty()) << last.out << last.err << site.Log();
    EXPECT_TRUE(SpinUntil([&] { return Settled(); }, kSettleMs)) << State();
    // Every message arrived whole with its subject.
    const std::string text = FileText(dir + "/mbox");
    // Checked after the last round, so it also covers a message spoiled by a later append.
    for (const WebmailSiteMessage& m : site.MessagesOf(kUser))
        EXPECT_TRUE(HasSubjectLine(text, m.subject)) << m.subject << "\n" << text.substr(0, 700);
}

// The name of each table entry becomes part of the test name, so the same limits on characters
// hold for it.
INSTANTIATE_TEST_SUITE_P(Clients, GateKeepingClients, ::testing::ValuesIn(kKeepingClients),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- s-nail -------------------------------------------------------------------------

TEST_F(GateEndToEnd, SNailIndexesCopiesKeepsAndThenDeletes) {
    StartGate({});
    const std::string dir = harness.folder.Path() + "snail";
    std::filesystem::create_directories(dir);
    const PopAccount account{listener->Port(), Login(), kPassword};
    auto snail = [&](const std::string& commands) { return RunSNail(dir, account, commands); };
    // "exit" leaves the mailbox as it was, while the "quit" used further down carries out the
    // deletions.
    const ProcessRun keep = snail("headers\ncopy * " + dir + "/mbox\nexit\n");
    ASSERT_TRUE(keep.finished) << keep.out << keep.err;
    EXPECT_EQ(keep.exitCode, 0) << keep.out << keep.err;
    // The strings below include the padding of the index: a sender of 15 characters is followed by
    // 4 blanks and one of 16 by 3, so the date starts at column 19 of the match in each.
    const std::vector<WebmailSiteMessage> messages = site.MessagesOf(kUser);
    // Its index comes from TOP: senders, the pages' dates and subjects.
    for (const char* seen : {"ann@example.com    2024-01-05", "bob@example.org    2024-01-06",
                             "carl@example.net   2024-01-07"})
        EXPECT_NE(keep.out.find(seen), std::string::npos) << keep.out;
    for (const WebmailSiteMessage& m : messages)
        EXPECT_NE(keep.out.find(m.subject), std::string::npos) << keep.out;
    // A date that could not be read would be shown as the start of Unix time, in 1970.
    EXPECT_EQ(keep.out.find("1970"), std::string::npos) << keep.out;
    EXPECT_EQ(CountLinesStarting(FileText(dir + "/mbox"), "From "), messages.size());
    EXPECT_EQ(site.RemainingIds(kUser).size(), messages.size());

    const ProcessRun gone = snail("delete *\nquit\n");
    ASSERT_TRUE(gone.finished) << gone.out << gone.err;
    EXPECT_EQ(gone.exitCode, 0) << gone.out << gone.err;
    EXPECT_TRUE(site.RemainingIds(kUser).empty()) << gone.out << gone.err;
    EXPECT_TRUE(SpinUntil([&] { return Settled(); }, kSettleMs)) << State();
}

// ---- neomutt ------------------------------------------------------------------------

// neomutt on a terminal of its own (tests/gate/neomutt_session.sh): its index
// screen is kept in DIR/screen.txt, then `keys` are typed.
ProcessRun RunNeomutt(const std::string& dir, uint16_t port, bool deleteOnFetch,
                      const std::string& keys, const std::vector<std::string>& args = {}) {
    // The address carries the user name, so that neomutt does not ask for one.
    const std::string host = "pop://" + Login() + "@127.0.0.1:" + std::to_string(port) + "/";
    // The settings that answer questions in advance keep the keys in step with the screen, and the
    // empty cache settings make the index come from the gate each time. The "QB|" prefix marks
    // index lines, so the test can tell them from the rest of the screen.
    WriteFile(dir + "/muttrc",
              "set pop_user=\"" + Login() + "\"\nset pop_pass=\"" + kPassword +
                  "\"\nset pop_host=\"" + host +
                  "\"\nset ssl_starttls=no\nset ssl_force_tls=no\nset pop_last=no\n"
                  "set pop_delete=" +
                  (deleteOnFetch ? "yes" : "no") + "\nset mbox_type=mbox\nset folder=\"" + dir +
                  "\"\nset spoolfile=\"" + dir + "/mbox\"\nset mbox=\"" + dir +
                  "/mbox\"\nset record=\"\"\n"
                  "set header_cache=\"\"\nset message_cachedir=\"\"\nset move=no\n"
                  "set quit=yes\nset delete=yes\nset confirmappend=no\nset confirmcreate=no\n"
                  "set mail_check_stats=no\nset sort=date\n"
                  "set index_format=\"QB|%{%Y-%m-%d}|%a|%s\"\n");
    std::vector<std::string> words = {std::string(QB_SOURCE_DIR) + "/tests/gate/neomutt_session.sh",
                                      dir, keys};
    // Further arguments go after the keys, for example "-f" and a folder to open in place of the
    // spool.
    words.insert(words.end(), args.begin(), args.end());
    return RunSpinning("/bin/sh", words, 180000);
}

// The first session opens the box as a folder and deletes message 2; the two that follow fetch the
// other messages into the spool, first keeping and then deleting them. The later counts depend on
// that first deletion.
TEST_F(GateEndToEnd, NeomuttIndexesFromTopDeletesWhatItMarkedAndFetchesKeepingOrDeleting) {
    StartGate({});
    const std::string dir = harness.folder.Path() + "neomutt";
    std::filesystem::create_directories(dir);
    // Starts out empty, so the "From " lines counted later all come from this test's fetches.
    WriteFile(dir + "/mbox", "");
    const std::vector<WebmailSiteMessage> box = site.MessagesOf(kUser);
    ASSERT_EQ(box.size(), 3u);
    const std::string folder =
        "pop://" + Login() + "@127.0.0.1:" + std::to_string(listener->Port()) + "/";

    // The pop:// folder's index is built from TOP: the pages' senders, dates
    // and subjects. The second message is marked and goes at quit.
    const std::string word = box[1].subject.substr(0, box[1].subject.find(' '));
    // Makes sure that the pattern hits message 2 alone. Two misses add up to 2 * npos, which wraps
    // to npos - 1; a hit at a small position in either subject gives another sum.
    ASSERT_EQ(box[0].subject.find(word) + box[2].subject.find(word), 2 * std::string::npos);
    // D asks for a pattern, ~s matches it against the subject, and q leaves and carries out the
    // deletion.
    const ProcessRun index =
        RunNeomutt(dir, listener->Port(), false, "D ~s" + word + " Enter q", {"-f", folder});
    const std::string screen = FileText(dir + "/screen.txt");
    ASSERT_TRUE(index.finished) << index.err << screen;
    EXPECT_EQ(index.exitCode, 0) << index.err << screen;
    const char* seen[][2] = {{"ann@example.com", "2024-01-05"},
                             {"bob@example.org", "2024-01-06"},
                             {"carl@example.net", "2024-01-07"}};
    for (size_t i = 0; i < box.size(); ++i) {
        const std::string line =
            std::string("QB|") + seen[i][1] + "|" + seen[i][0] + "|" + box[i].subject + "\n";
        EXPECT_NE(screen.find(line), std::string::npos) << line << screen;
    }
    // Together with the loop above this rules out extra or doubled index lines.
    EXPECT_EQ(CountLinesStarting(screen, "QB|"), box.size()) << screen;
    EXPECT_EQ(screen.find("1970"), std::string::npos) << screen;
    EXPECT_EQ(site.RemainingIds(kUser), (std::vector<std::string>{"m1001", "m1003"}))
        << index.err << site.Log();
    EXPECT_TRUE(SpinUntil([&] { return Settled(); }, kSettleMs)) << State();

    // fetch-mail into the spool: with pop_delete=no everything stays on the
    // site; with pop_delete=yes the same messages arrive again and go.
    for (const bool deleting : {false, true}) {
        SCOPED_TRACE(deleting ? "pop_delete=yes" : "pop_delete=no");
        // G fetches the mail of the configured account into the spool, and q leaves.
        const ProcessRun fetch = RunNeomutt(dir, listener->Port(), deleting, "G q");
        ASSERT_TRUE(fetch.finished) << fetch.err;
        EXPECT_EQ(fetch.exitCode, 0) << fetch.err << FileText(dir + "/screen.txt");
        const std::string mbox = FileText(dir + "/mbox");
        // Two messages are left on the site. The first round brings 2, and the second appends the
        // same 2 again, since pop_last=no makes neomutt ignore what it has had before.
        EXPECT_EQ(CountLinesStarting(mbox, "From "), deleting ? 4u : 2u) << mbox.substr(0, 700);
        for (const size_t i : {0u, 2u}) EXPECT_TRUE(HasSubjectLine(mbox, box[i].subject));
        // Message 2 was deleted in the first session, so it must not turn up in the spool.
        EXPECT_FALSE(HasSubjectLine(mbox, box[1].subject));
        EXPECT_EQ(site.RemainingIds(kUser), deleting ? std::vector<std::string>{}
                                                     : (std::vector<std::string>{"m1001", "m1003"}))
            << site.Log();
        EXPECT_TRUE(SpinUntil([&] { return Settled(); }, kSettleMs)) << State();
    }
}

// ---- curl ------------------------------------------------------------------------------

TEST_F(GateEndToEnd, CurlRetrievesRightAfterPassListsUidsAndDeletes) {
    StartGate({});
    const std::string base = "pop3://127.0.0.1:" + std::to_string(listener->Port()) + "/";
    const std::string user = Login() + ":" + kPassword;
    // A number in the path makes curl send RETR straight after the login, without STAT or LIST, so
    // the gate must already have the message list. curl's own limit of 60 seconds is below the 90
    // of the process, so curl gets to report a timeout itself.
    const ProcessRun retr =
        RunSpinning("curl", {"-sS", "--max-time", "60", "-u", user, base + "1"}, 90000);
    ASSERT_EQ(retr.exitCode, 0) << retr.err;
    const std::vector<WebmailSiteMessage> box = site.MessagesOf(kUser);
    EXPECT_NE(retr.out.find(box[0].subject), std::string::npos) << retr.out.substr(0, 500);
    EXPECT_NE(retr.out.find("name=\"notes.txt\""), std::string::npos);
    // Without a message number curl sends the command given with -X and prints the whole listing.
    const ProcessRun uidl =
        RunSpinning("curl", {"-sS", "--max-time", "60", "-u", user, "-X", "UIDL", base}, 90000);
    ASSERT_EQ(uidl.exitCode, 0) << uidl.err;
    // One line is expected for each of the numbers 1, 2 and 3, which adds up to 3.
    EXPECT_EQ(CountLinesStarting(uidl.out, "1 ") + CountLinesStarting(uidl.out, "2 ") +
                  CountLinesStarting(uidl.out, "3 "),
              3u)
        << uidl.out;
    // DELE is answered with a single line. -I tells curl to expect no body, otherwise it would
    // wait for the dot that ends a longer reply. The deletion takes effect with the QUIT that curl
    // sends at the end.
    const ProcessRun dele = RunSpinning(
        "curl", {"-sS", "--max-time", "60", "-u", user, "-X", "DELE", "-I", base + "2"}, 90000);
    ASSERT_EQ(dele.exitCode, 0) << dele.err;
    EXPECT_EQ(site.RemainingIds(kUser), (std::vector<std::string>{"m1001", "m1003"}));
    EXPECT_TRUE(SpinUntil([&] { return Settled(); }, kSettleMs)) << State();
}

// ---- two clients, one slow page ----------------------------------------------------

TEST_F(GateEndToEnd, SecondClientIsServedWhileTheFirstWaitsOnASlowPage) {
    WebmailSiteOptions options;
    // The second client's whole session must fit in the first one's wait, on
    // a loaded machine and under the sanitizers too.
    options.slowPaths = {{"/mail/read", 8.0}};
    StartGate(options);
    // The highest number of connections seen by the watch function, which is called again and
    // again while the client runs.
    int most = 0;
    // The client gets the site's request log, where it can see that the first session's page
    // request has reached the site before it starts the second.
    const ProcessRun run = Client("concurrent", {site.StateDir() + "/requests.log"},
                                  [&] { most = std::max(most, gate->FConnections); });
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    std::vector<std::string> events;
    for (const auto& e : run.Lines("event")) events.push_back(e[1]);
    // The order is the proof: the whole session of b lies between a's request and its answer. A
    // gate that blocked on the slow page would put b's events last.
    EXPECT_EQ(events, (std::vector<std::string>{"a-logged-in", "a-waits-on-page", "b-logged-in",
                                                "b-stat-3", "b-quit", "a-retr-answered"}));
    // Both sessions were counted by the item at the same time, and no connection was counted
    // twice.
    EXPECT_EQ(most, 2);
    EXPECT_TRUE(SpinUntil([&] { return Settled(); }, kSettleMs)) << State();
}

// ---- a client that goes away in the middle of a RETR --------------------------------

TEST_F(GateEndToEnd, ClientGoneDuringRetrEndsItsSessionCleanly) {
    // The page takes 6 seconds, which gives the client time to drop its connection while the gate
    // is still waiting for the site.
    WebmailSiteOptions options;
    options.slowPaths = {{"/mail/read", 6.0}};
    StartGate(options);
    const ProcessRun run = Client("cut", {site.StateDir() + "/requests.log"});
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    // The RETR had really reached the site, and the page was not asked for again after the client
    // had left.
    EXPECT_EQ(site.RequestCountExact("GET", "/mail/read"), 1);
    EXPECT_TRUE(SpinUntil([&] { return Settled(); }, kSettleMs)) << State();
    // Nothing was sent in its name after it left: no logout, no deletion.
    EXPECT_EQ(site.RequestCountExact("GET", "/logout"), 0);
    // Leaving without QUIT must not delete anything, so all 3 messages are still there.
    EXPECT_EQ(site.RemainingIds(kUser).size(), 3u);

    // The gate still serves the next client.
    const ProcessRun next = RunPop3Client("load", listener->Port(),
                                          {std::string("testsite.") + kUser, kPassword, "1", "0"});
    // The arguments of that run ask for one client that reads 0 messages, so it does not have to
    // wait for the slow page.
    EXPECT_EQ(next.exitCode, 0) << next.err << next.out;
    EXPECT_TRUE(SpinUntil([&] { return Settled(); }, kSettleMs)) << State();
}

// ---- load --------------------------------------------------------------------------

TEST_F(GateEndToEnd, FiftyClientsAtOnceEachReadTenMessagesAndLeaveNothingBehind) {
    // Every client reads every message in a session of its own, while the watch function notes how
    // many connections are open together.
    constexpr int kClients = 50;
    constexpr int kMessages = 10;
    WebmailSiteOptions options;
    options.generatedMessages = kMessages;
    StartGate(options);
    int most = 0;
    const ProcessRun run = Client("load", {std::to_string(kClients), std::to_string(kMessages)},
                                  [&] { most = std::max(most, listener->Connections()); });
    ASSERT_TRUE(run.finished) << run.out;
    EXPECT_EQ(run.exitCode, 0) << run.err << run.out;
    const auto clients = run.Lines("client");
    // Checked first, so that a client missing from the report cannot pass unnoticed in the loop
    // below.
    ASSERT_EQ(clients.size(), static_cast<size_t>(kClients)) << run.out;
    for (const auto& c : clients) {
        // Fields of a row: the client's number, its outcome, the messages it read, and the details
        // of a failure.
        EXPECT_EQ(c[2], "ok") << "client " << c[1] << ": " << c[4];
        EXPECT_EQ(c[3], std::to_string(kMessages)) << "client " << c[1];
    }
    EXPECT_EQ(most, kClients);  // the clients were connected at the same time
    // 50 clients times 10 messages make 500 page reads: nothing was fetched twice, and no page was
    // shared between sessions.
    EXPECT_EQ(site.RequestCountExact("GET", "/mail/read"), kClients * kMessages);
    EXPECT_TRUE(SpinUntil([&] { return Settled(); }, kSettleMs)) << State();
}

// ---- memory: big pages at once ------------------------------------------------------

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); -1 when unread.
long long StatusBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Compares the name together with its colon, so a field whose name merely starts the same
        // way is not taken.
        if (line.compare(0, field.size() + 1, field + ":") != 0) continue;
        // atoll skips the blanks and stops at the unit: "VmRSS:   12345 kB" gives 12345 * 1024 =
        // 12641280.
        return std::atoll(line.c_str() + field.size() + 1) * 1024;  // kB
    }
    return -1;
}

// Measures this process, in which the gate runs; the clients are child processes and do not count.
// The order matters: warm up, settle, take the starting size, reset the peak, run, settle, then
// read the sizes.
TEST_F(GateEndToEnd, ClientsFetchingABigPageAtOnceHoldAFewCopiesAndGiveThemBack) {
    constexpr int kClients = 8;
    // 16 MiB of page text for a message.
    constexpr size_t kBodyBytes = 16u << 20;
    WebmailSiteOptions options;
    options.bodySize = kBodyBytes;
    StartGate(options);
    // Warm up once (the libraries' first allocations), then measure from
    // what is held now, the peak counted from here on.
    const ProcessRun warm = Client("load", {"1", "1"});
    ASSERT_EQ(warm.exitCode, 0) << warm.err << warm.out;
    ASSERT_TRUE(SpinUntil([&] { return Settled(); }, kSettleMs)) << State();
    // Taken only after the warm-up session has settled, otherwise its pages would count as memory
    // held from the start.
    const long long before = ResidentBytes();
    {
        // The block closes the stream, so the reset reaches the kernel before the clients start.
        // Without it the peak would include the warm-up and earlier tests.
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";  // the peak starts again from the current size
    }
    int most = 0;
    const ProcessRun run = Client("load", {std::to_string(kClients), "1"},
                                  [&] { most = std::max(most, listener->Connections()); });
    ASSERT_TRUE(run.finished) << run.out;
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    // The peak means something only if all 8 clients were connected at once.
    EXPECT_EQ(most, kClients);
    // 8 reads by the clients and 1 by the warm-up.
    EXPECT_EQ(site.RequestCountExact("GET", "/mail/read"), kClients + 1);
    ASSERT_TRUE(SpinUntil([&] { return Settled(); }, kSettleMs)) << State();
    // Read before anything here trims: what the gate itself gave back.
    const long long after = StatusBytes("VmRSS");
    const long long peak = StatusBytes("VmHWM");
    // A value that could not be read is -1, which would make the differences below small or
    // negative and let the limits pass.
    ASSERT_GT(before, 0);
    ASSERT_GT(after, 0);
    ASSERT_GT(peak, 0);
    // 8 pages of 16 MiB are 128 MiB, the unit for the limit on the peak.
    const long long inFlight = static_cast<long long>(kClients) * kBodyBytes;
    std::cout << "rss before " << (before >> 20) << " MiB, peak " << (peak >> 20) << " MiB, after "
              << (after >> 20) << " MiB; pages in flight " << (inFlight >> 20) << " MiB\n";
    // Where resident sizes say nothing useful, the figures are only printed. The peak may grow by
    // 4.5 times the 128 MiB in flight plus 48 MiB, which is 624 MiB. Afterwards less than 32 MiB
    // may remain, the size of two pages, so even a single copy kept per client would fail.
    if (kResidentBytesMeaningful) {
        // Page text, message and reply are a copy each; the page's tag tree
        // takes about two bytes per page byte while it lives. One more whole
        // copy per step (as download buffer to page text once did) breaks this.
        EXPECT_LT(peak - before, 9 * inFlight / 2 + (48LL << 20)) << "peak " << peak;
        // Once every connection has ended the pages' memory is back with the system.
        EXPECT_LT(after - before, 32LL << 20) << "after " << after;
    }
}

}  // namespace
