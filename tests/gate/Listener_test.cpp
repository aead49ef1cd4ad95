// The listener's own rules, seen from raw client sockets: the greeting, line
// assembly across and within reads, the line cap, the connection cap, and
// the binding counts as connections come and go. No web work is needed:
// NOOP and unknown commands never reach the site.
#include <gtest/gtest.h>

#include <QTcpSocket>
#include <memory>

#include "engine/SyncroList.h"
#include "gate/GateSessions.h"
#include "gate/Pop3Listener.h"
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
    c.Send("user mybox.ann\r\nPASS secret\r\n");  // lower-case user is no USER
    EXPECT_EQ(c.Read(2 * kUnsupported.size()), kUnsupported + kUnsupported);
    c.Send("USER MyBox.ann\r\nNOOP\r\n");  // service IDs keep their case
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

TEST_F(ListenerRules, SixtyFifthConnectionIsTurnedAwayUntilOneCloses) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < Pop3Listener::kMaxConnections; ++i) {
        clients.push_back(std::make_unique<Client>(listener->Port()));
        ASSERT_EQ(clients.back()->Read(kGreeting.size()), kGreeting) << "client " << i;
    }
    EXPECT_EQ(listener->Connections(), Pop3Listener::kMaxConnections);
    Client extra(listener->Port());
    EXPECT_EQ(extra.ReadLine(), "-ERR /too many connections/\r\n");
    EXPECT_TRUE(extra.Closed());

    clients.pop_back();
    ASSERT_TRUE(SpinUntil(
        [&] { return listener->Connections() == Pop3Listener::kMaxConnections - 1; }, kWaitMs));
    Client next(listener->Port());
    EXPECT_EQ(next.Read(kGreeting.size()), kGreeting);
}

}  // namespace
