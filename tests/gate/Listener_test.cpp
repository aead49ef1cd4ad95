// The listener's own rules, seen from raw client sockets: the greeting, line
// assembly across and within reads, the line cap, the connection cap, and
// the binding counts as connections come and go. No web work is needed:
// NOOP and unknown commands never reach the site.
#include <gtest/gtest.h>

#include <QTcpSocket>
#include <chrono>
#include <memory>

#include "engine/SyncroList.h"
#include "gate/GateSessions.h"
#include "gate/Pop3Listener.h"
#include "support/Str_Utilites.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/fixtures/WebmailSite.h"
#include "tests/gate/GateTestSupport.h"

namespace {

constexpr int kWaitMs = 10000;

class Client {
public:
    explicit Client(uint16_t port) { socket_.connectToHost("127.0.0.1", port); }
    void Send(const std::string& bytes) {
        socket_.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    // What has arrived once `n` bytes have (or the wait ran out).
    std::string Read(size_t n) {
        (void)SpinUntil([&] { return Take(), got_.size() >= n; }, kWaitMs);
        std::string out = got_.substr(0, n);
        got_.erase(0, out.size());
        return out;
    }
    // One line with its CR LF (or what came before the wait ran out).
    std::string ReadLine() {
        (void)SpinUntil([&] { return Take(), got_.find("\r\n") != std::string::npos; }, kWaitMs);
        const size_t end = got_.find("\r\n");
        return Read(end == std::string::npos ? got_.size() : end + 2);
    }
    bool Closed() {
        return SpinUntil([&] { return socket_.state() == QAbstractSocket::UnconnectedState; },
                         kWaitMs);
    }
    // Waits briefly for anything further; returns what came.
    std::string Rest(int ms = 200) {
        SpinFor(ms);
        Take();
        return std::exchange(got_, {});
    }

private:
    void Take() { got_ += socket_.readAll().toStdString(); }
    QTcpSocket socket_;
    std::string got_;
};

const std::string kGreeting = "+OK\r\n";
const std::string kBound = "+OK name is a valid mailbox\r\n";
const std::string kUnsupported = "-ERR usupported command\r\n";

class ListenerRules : public ::testing::Test {
protected:
    GateHarness harness;
    TSyncro_List list;
    std::unique_ptr<Pop3Listener> listener;
    TWEBPOP3Gate* gate = nullptr;

    void SetUp() override {
        auto item = std::make_unique<TWEBPOP3Gate>();
        item->FDescription = "gate";
        item->SetServiceID("mybox");
        item->FHost = "http://127.0.0.1:9/login";  // never fetched here
        gate = item.get();
        list.Append(std::move(item));
        listener = std::make_unique<Pop3Listener>(list);
        ASSERT_EQ(listener->Start("127.0.0.1", 0), "");
    }
    std::unique_ptr<Client> Bound() {
        auto c = std::make_unique<Client>(listener->Port());
        EXPECT_EQ(c->Read(kGreeting.size()), kGreeting);
        c->Send("USER mybox.ann\r\n");
        EXPECT_EQ(c->Read(kBound.size()), kBound);
        return c;
    }
    bool Settled() {
        return SpinUntil(
            [&] {
                return listener->Connections() == 0 && listener->RetiringSessions() == 0 &&
                       GateSessions().empty() && gate->FConnections == 0 && gate->Status().empty();
            },
            kWaitMs);
    }
};

TEST_F(ListenerRules, GreetsWithExactlyFiveBytes) {
    Client c(listener->Port());
    EXPECT_EQ(c.Read(kGreeting.size()), kGreeting);
    EXPECT_EQ(c.Rest(), "");
}

TEST_F(ListenerRules, SplitAndJoinedCommandsAreEachAnsweredOnceInOrder) {
    auto c = Bound();
    EXPECT_EQ(gate->Status(), "has 1 active connection(s)");
    // One command over three reads, then two commands and a half in one read.
    c->Send("NO");
    SpinFor(50);
    c->Send("OP\r");
    SpinFor(50);
    c->Send("\nNOOP\r\nXYZZY\r\nNO");
    EXPECT_EQ(c->Read(2 * 5 + kUnsupported.size()), "+OK\r\n+OK\r\n" + kUnsupported);
    EXPECT_EQ(c->Rest(), "") << "half a line is not a command";
    c->Send("OP\n");  // a lone LF ends a line too
    EXPECT_EQ(c->Read(5), "+OK\r\n");
}

TEST_F(ListenerRules, OverlongLineIsRefusedAndTheConnectionGoesOn) {
    auto c = Bound();
    c->Send(std::string(9000, 'A') + "\r\nNOOP\r\n");
    EXPECT_EQ(c->Read(kUnsupported.size() + 5), kUnsupported + "+OK\r\n");
    EXPECT_EQ(c->Rest(), "");
}

TEST_F(ListenerRules, UnboundLinesAndUnknownServices) {
    Client c(listener->Port());
    EXPECT_EQ(c.Read(kGreeting.size()), kGreeting);
    c.Send("PASS secret\r\nSTAT\r\n");  // nothing bound yet
    EXPECT_EQ(c.Read(2 * kUnsupported.size()), kUnsupported + kUnsupported);
    c.Send("capa\r\n");  // clients ask before they log in
    EXPECT_EQ(c.ReadLine(), "+OK Capability list follows\r\n");
    int lines = 0;
    while (lines < 20 && c.ReadLine() != ".\r\n") ++lines;
    EXPECT_LT(lines, 20);
    c.Send("user MyBox.ann\r\nNOOP\r\n");  // any case of USER; service IDs keep theirs
    EXPECT_EQ(c.ReadLine(), "-ERR /unknow service/\r\n");
    EXPECT_TRUE(c.Closed());
    EXPECT_TRUE(Settled());
}

TEST_F(ListenerRules, CountsFollowBindingsRebindingsAndDisconnects) {
    auto first = Bound();
    auto second = Bound();
    EXPECT_EQ(gate->Status(), "has 2 active connection(s)");
    EXPECT_EQ(GateSessions().size(), 2u);
    second->Send("USER mybox.lee\r\n");  // binds anew: the old session ends
    EXPECT_EQ(second->Read(kBound.size()), kBound);
    EXPECT_EQ(gate->FConnections, 2);
    EXPECT_EQ(GateSessions().size(), 2u);
    EXPECT_EQ(GateSessions().back()->FUserName, "lee");
    first.reset();
    EXPECT_TRUE(SpinUntil([&] { return gate->FConnections == 1; }, kWaitMs));
    EXPECT_EQ(gate->Status(), "has 1 active connection(s)");
    second.reset();
    EXPECT_TRUE(Settled());
}

TEST_F(ListenerRules, SixtyFifthConnectionMakesRoomByClosingTheOldestWithoutLogin) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < Pop3Listener::kMaxConnections; ++i) {
        clients.push_back(i == 1 ? Bound() : std::make_unique<Client>(listener->Port()));
        if (i != 1) {
            ASSERT_EQ(clients.back()->Read(kGreeting.size()), kGreeting) << "client " << i;
        }
    }
    EXPECT_EQ(listener->Connections(), Pop3Listener::kMaxConnections);
    // Silent clients must not lock the user's mail client out.
    std::vector<std::unique_ptr<Client>> extras;
    for (int round = 0; round < 2; ++round) {
        extras.push_back(std::make_unique<Client>(listener->Port()));
        EXPECT_EQ(extras.back()->Read(kGreeting.size()), kGreeting) << "round " << round;
        EXPECT_EQ(clients[round]->ReadLine(), "-ERR /too many connections/\r\n")
            << "round " << round;
        EXPECT_TRUE(clients[round]->Closed());
        EXPECT_EQ(listener->Connections(), Pop3Listener::kMaxConnections);
    }
    // The bound client was the second oldest: its count went with it.
    EXPECT_TRUE(SpinUntil([&] { return gate->FConnections == 0; }, kWaitMs));
    EXPECT_EQ(clients[2]->Rest(), "");
}

TEST_F(ListenerRules, ThousandsOfConnectionsKeepTheItemLogAndMemoryBounded) {
    const std::string login(2000, 'a');  // long USER lines reach the log's bound soon
    auto once = [&] {
        Client c(listener->Port());
        EXPECT_EQ(c.Read(kGreeting.size()), kGreeting);
        c.Send("USER mybox." + login + "\r\nNOOP\r\n");
        EXPECT_EQ(c.Read(kBound.size() + 5), kBound + "+OK\r\n");
    };
    for (int i = 0; i < 150; ++i) once();  // the log is at its bound from here on
    ASSERT_TRUE(Settled());
    const long long before = ResidentBytes();
    for (int i = 0; i < 800; ++i) once();
    ASSERT_TRUE(Settled());
    const long long grown = ResidentBytes() - before;
    const std::string log = gate->Log();
    EXPECT_LE(log.size(), TMainObject::kMaxLogBytes);
    EXPECT_GE(log.size(), TMainObject::kMaxLogBytes / 2);
    // Whole lines (each USER line is followed by an empty one), the newest last.
    const size_t first = log.compare(0, 2, "\r\n") == 0 ? 2 : 0;
    EXPECT_EQ(log.compare(first, 11, "USER mybox."), 0) << log.substr(0, 40);
    EXPECT_EQ(log.substr(log.size() - 10), login.substr(0, 6) + "\r\n\r\n");
    // 800 connections: a copy of anything per connection would show here.
    if (kResidentBytesMeaningful) {
        EXPECT_LT(grown, 8LL << 20) << "grew by " << grown << " bytes";
    }
}

// With short login and idle bounds (settings), against the test site.
class ListenerBounds : public ::testing::Test {
protected:
    GateHarness harness{
        "[General_Settings]\r\nComboBoxDebugLevel=1\r\nListenerLoginTimeout=1\r\n"
        "ListenerIdleTimeout=2\r\n"};
    WebmailSite site;
    TSyncro_List list;
    std::unique_ptr<Pop3Listener> listener;
    TWEBPOP3Gate* gate = nullptr;

    void SetUp() override {
        WebmailSiteOptions options;
        options.accounts = {{"alice", "pw"}};
        ASSERT_TRUE(site.Start(options));
        auto item = GateItemFor(site, "site");
        gate = item.get();
        list.Append(std::move(item));
        listener = std::make_unique<Pop3Listener>(list);
        ASSERT_EQ(listener->Start("127.0.0.1", 0), "");
    }
    std::unique_ptr<Client> LoggedIn() {
        auto c = std::make_unique<Client>(listener->Port());
        EXPECT_EQ(c->Read(kGreeting.size()), kGreeting);
        c->Send("USER site.alice\r\nPASS pw\r\n");
        EXPECT_EQ(c->ReadLine(), kBound);
        EXPECT_EQ(c->ReadLine(), "+OK maildrop locked and ready\r\n");
        return c;
    }
    std::string Trace() const { return FileText(harness.folder.Path() + "log/tracert.log"); }
};

TEST_F(ListenerBounds, WithoutALoginAClientIsClosedAfterTheLoginTimeWhateverItSends) {
    Client silent(listener->Port());
    Client bound(listener->Port());
    Client refused(listener->Port());
    for (Client* c : {&silent, &bound, &refused}) EXPECT_EQ(c->Read(kGreeting.size()), kGreeting);
    bound.Send("USER site.alice\r\n");
    EXPECT_EQ(bound.ReadLine(), kBound);
    refused.Send("USER site.alice\r\nPASS wrong\r\n");
    EXPECT_EQ(refused.ReadLine(), kBound);
    // A refused login leaves the client in the authorization state.
    EXPECT_EQ(refused.ReadLine().rfind("-ERR [AUTH] ", 0), 0u);
    // Talking is not logging in: the time counts from the connection's start.
    // The talk is bounded by its own clock, well inside the login time, so a
    // slow build (sanitizers) cannot run it into the time-out.
    const auto connected = std::chrono::steady_clock::now();
    Client chatty(listener->Port());
    EXPECT_EQ(chatty.Read(kGreeting.size()), kGreeting);
    int talked = 0;
    while (std::chrono::steady_clock::now() - connected < std::chrono::milliseconds(600)) {
        chatty.Send("NOOP\r\n");
        EXPECT_EQ(chatty.ReadLine(), kUnsupported);
        ++talked;
        SpinFor(150);
    }
    EXPECT_GE(talked, 2);
    for (Client* c : {&silent, &bound, &chatty, &refused}) {
        EXPECT_EQ(c->ReadLine(), "-ERR /login time-out/\r\n");
        EXPECT_TRUE(c->Closed());
    }
    EXPECT_TRUE(SpinUntil([&] { return listener->Connections() == 0 && gate->FConnections == 0; },
                          kWaitMs));
    EXPECT_NE(Trace().find("Bound reached: a client without a login after 1 s was closed"),
              std::string::npos);
}

TEST_F(ListenerBounds, ALoggedInClientStaysWhileItTalksAndIsLoggedOutWhenSilent) {
    auto c = LoggedIn();
    // Past the login time and, in total, past the idle time: each command
    // starts the idle time anew.
    for (int i = 0; i < 6; ++i) {
        SpinFor(500);
        c->Send("NOOP\r\n");
        EXPECT_EQ(c->ReadLine(), "+OK\r\n") << "NOOP " << i;
    }
    EXPECT_EQ(c->ReadLine(), "-ERR /autologout/\r\n");
    EXPECT_TRUE(c->Closed());
    EXPECT_TRUE(SpinUntil([&] { return listener->Connections() == 0 && gate->FConnections == 0; },
                          kWaitMs));
    EXPECT_NE(Trace().find("Bound reached: a client idle for 2 s after its login was logged out"),
              std::string::npos);
}

TEST_F(ListenerBounds, WhenEveryConnectionIsLoggedInANewOneIsTurnedAway) {
    // The idle time is long here: only the connection count is at work.
    SettingsRecord settings = *GlobalSettings();
    settings.ListenerIdleTimeout = 600;
    SetGlobalSettings(settings);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < Pop3Listener::kMaxConnections; ++i) clients.push_back(LoggedIn());
    ASSERT_EQ(listener->Connections(), Pop3Listener::kMaxConnections);
    Client extra(listener->Port());
    EXPECT_EQ(extra.ReadLine(), "-ERR /too many connections/\r\n");
    EXPECT_TRUE(extra.Closed());
    clients[0]->Send("NOOP\r\n");
    EXPECT_EQ(clients[0]->ReadLine(), "+OK\r\n");

    clients.pop_back();
    ASSERT_TRUE(SpinUntil(
        [&] { return listener->Connections() == Pop3Listener::kMaxConnections - 1; }, kWaitMs));
    Client next(listener->Port());
    EXPECT_EQ(next.Read(kGreeting.size()), kGreeting);
}

}  // namespace
