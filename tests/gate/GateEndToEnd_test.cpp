// The gate as mail clients use it: a real listener on the test's event loop,
// one gate item, the test web-mail site, and real POP3 clients (Python's
// poplib, fetchmail) run as child processes while the loop spins.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "engine/SyncroList.h"
#include "gate/GateSessions.h"
#include "gate/Pop3Listener.h"
#include "tests/gate/GateTestSupport.h"

namespace {

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "s3cr3t-pw";
constexpr int kSettleMs = 20000;

class GateEndToEnd : public ::testing::Test {
  protected:
    GateHarness harness{"[General_Settings]\r\nComboBoxDebugLevel=1\r\n"};
    WebmailSite site;
    TSyncro_List list;
    std::unique_ptr<Pop3Listener> listener;  // after the list: goes first
    TWEBPOP3Gate* gate = nullptr;

    void StartGate(WebmailSiteOptions options) {
        options.accounts = {{kUser, kPassword}};
        ASSERT_TRUE(site.Start(options));
        auto item = GateItemFor(site, "testsite");
        gate = item.get();
        list.Append(std::move(item));
        listener = std::make_unique<Pop3Listener>(list);
        ASSERT_EQ(listener->Start("127.0.0.1", 0), "");
        ASSERT_NE(listener->Port(), 0);
    }
    ProcessRun Client(const std::string& mode, std::vector<std::string> args = {},
                      const std::function<void()>& watch = {}) {
        args.insert(args.begin(), {std::string("testsite.") + kUser, kPassword});
        return RunPop3Client(mode, listener->Port(), args, 180000, watch);
    }
    // No connection, session or count left behind.
    bool Settled() const {
        return listener->Connections() == 0 && listener->RetiringSessions() == 0 &&
               GateSessions().empty() && gate->FConnections == 0 && gate->Status().empty();
    }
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
    const char* name;
    WebmailSiteOptions::Layout layout;
    int attachmentCount;  // -1: the standard attachments
    size_t attachmentSize;
};
void PrintTo(const SiteCase& c, std::ostream* os) { *os << c.name; }

class GatePoplib : public GateEndToEnd, public ::testing::WithParamInterface<SiteCase> {};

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

    const auto stat = run.Lines("stat");
    ASSERT_EQ(stat.size(), 1u);
    EXPECT_EQ(stat[0][1], std::to_string(box.size()));
    EXPECT_EQ(run.Lines("list").size(), box.size());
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
        std::copy_if(attachments.begin(), attachments.end(), std::back_inserter(got),
                     [&](const auto& a) { return a[1] == m[1]; });
        ASSERT_EQ(got.size(), box[i].attachments.size());
        for (size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(got[k][2], box[i].attachments[k].name);
            EXPECT_EQ(got[k][3], std::to_string(box[i].attachments[k].length));
            EXPECT_EQ(got[k][4], box[i].attachments[k].sha256);
        }
    }
    for (const auto& d : run.Lines("dele")) EXPECT_EQ(d[2], "+OK message was deleted");
    ASSERT_EQ(run.Lines("quit").size(), 1u);
    EXPECT_EQ(run.Lines("quit")[0][1], "+OK  /pop server signed off/");

    EXPECT_TRUE(site.RemainingIds(kUser).empty());
    EXPECT_EQ(site.RequestCountExact("GET", "/logout"), 1);
    EXPECT_TRUE(SpinUntil([&] { return Settled(); }, kSettleMs)) << State();
    // The item's log keeps the USER line; the trace has the dialogue, never the password.
    EXPECT_NE(gate->Log().find("USER testsite.alice"), std::string::npos) << gate->Log();
    const std::string trace = Trace();
    EXPECT_NE(trace.find("testsite=>>PASS *******\r\n"), std::string::npos);
    EXPECT_NE(trace.find("testsite=>>Message recieved\r\n"), std::string::npos);
    EXPECT_EQ(trace.find(kPassword), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Sites, GatePoplib,
    ::testing::Values(SiteCase{"TableList", WebmailSiteOptions::Layout::Table, -1, 0},
                      SiteCase{"ScriptList", WebmailSiteOptions::Layout::Script, -1, 0},
                      SiteCase{"TableListBinaryAttachments", WebmailSiteOptions::Layout::Table, 3,
                               300001}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- fetchmail ------------------------------------------------------------------

TEST_F(GateEndToEnd, FetchmailRetrievesEveryMessageAndEmptiesTheBox) {
    StartGate({});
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
    std::ofstream(rcFile) << rc;
    ASSERT_EQ(chmod(rcFile.c_str(), 0600), 0);

    const ProcessRun run =
        RunSpinning("fetchmail", {"-f", rcFile, "--nosyslog", "-v", "--pidfile", dir + "/pid"},
                    180000, {"FETCHMAILHOME=" + dir, "HOME=" + dir});
    ASSERT_TRUE(run.finished) << run.out << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;

    const std::string text = FileText(mbox);
    const std::vector<WebmailSiteMessage> box = site.MessagesOf(kUser);
    size_t separators = 0;
    for (size_t p = 0; (p = text.find("From quillbox-test\n", p)) != std::string::npos; ++p)
        ++separators;
    EXPECT_EQ(separators, box.size()) << run.err;
    for (const WebmailSiteMessage& m : box)
        EXPECT_NE(text.find(m.subject), std::string::npos) << m.subject;
    EXPECT_TRUE(site.RemainingIds(kUser).empty());
    EXPECT_TRUE(SpinUntil([&] { return Settled(); }, kSettleMs)) << State();
}

// ---- two clients, one slow page ----------------------------------------------------

TEST_F(GateEndToEnd, SecondClientIsServedWhileTheFirstWaitsOnASlowPage) {
    WebmailSiteOptions options;
    options.slowPaths = {{"/mail/read", 4.0}};
    StartGate(options);
    int most = 0;
    const ProcessRun run = Client("concurrent", {site.StateDir() + "/requests.log"},
                                  [&] { most = std::max(most, gate->FConnections); });
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    std::vector<std::string> events;
    for (const auto& e : run.Lines("event")) events.push_back(e[1]);
    EXPECT_EQ(events, (std::vector<std::string>{"a-logged-in", "a-waits-on-page", "b-logged-in",
                                                "b-stat-3", "b-quit", "a-retr-answered"}));
    EXPECT_EQ(most, 2);
    EXPECT_TRUE(SpinUntil([&] { return Settled(); }, kSettleMs)) << State();
}

// ---- a client that goes away in the middle of a RETR --------------------------------

TEST_F(GateEndToEnd, ClientGoneDuringRetrEndsItsSessionCleanly) {
    WebmailSiteOptions options;
    options.slowPaths = {{"/mail/read", 6.0}};
    StartGate(options);
    const ProcessRun run = Client("cut", {site.StateDir() + "/requests.log"});
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    EXPECT_EQ(site.RequestCountExact("GET", "/mail/read"), 1);
    EXPECT_TRUE(SpinUntil([&] { return Settled(); }, kSettleMs)) << State();
    // Nothing was sent in its name after it left: no logout, no deletion.
    EXPECT_EQ(site.RequestCountExact("GET", "/logout"), 0);
    EXPECT_EQ(site.RemainingIds(kUser).size(), 3u);

    // The gate still serves the next client.
    const ProcessRun next = RunPop3Client("load", listener->Port(),
                                          {std::string("testsite.") + kUser, kPassword, "1", "0"});
    EXPECT_EQ(next.exitCode, 0) << next.err << next.out;
    EXPECT_TRUE(SpinUntil([&] { return Settled(); }, kSettleMs)) << State();
}

// ---- load --------------------------------------------------------------------------

TEST_F(GateEndToEnd, FiftyClientsAtOnceEachReadTenMessagesAndLeaveNothingBehind) {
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
    ASSERT_EQ(clients.size(), static_cast<size_t>(kClients)) << run.out;
    for (const auto& c : clients) {
        EXPECT_EQ(c[2], "ok") << "client " << c[1] << ": " << c[4];
        EXPECT_EQ(c[3], std::to_string(kMessages)) << "client " << c[1];
    }
    EXPECT_EQ(most, kClients);  // the clients were connected at the same time
    EXPECT_EQ(site.RequestCountExact("GET", "/mail/read"), kClients * kMessages);
    EXPECT_TRUE(SpinUntil([&] { return Settled(); }, kSettleMs)) << State();
}

}  // namespace
