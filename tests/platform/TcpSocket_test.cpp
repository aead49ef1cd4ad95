// TcpSocket against loopback peers: refused and silent ports, byte transfer
// over IPv4 and IPv6, peer close, and Abort() from another thread.
#include "platform/TcpSocket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "tests/fixtures/Loopback.h"

using namespace std::chrono_literals;

namespace {

// Generous bounds: they only keep a broken build from hanging.
constexpr auto kLong = 10s;

SocketError::Kind KindOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const SocketError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no SocketError thrown";
    return SocketError::Kind::Io;
}

// An accepted server side closed at the end of the scope.
struct Accepted {
    int fd;
    ~Accepted() {
        if (fd >= 0) ::close(fd);
    }
};

TEST(TcpSocket, ConnectToAClosedPortIsRefused) {
    uint16_t port = FreeLoopbackPort();  // nobody listens there now
    TcpSocket socket;
    EXPECT_EQ(KindOf([&] { socket.Connect("127.0.0.1", port, kLong); }),
              SocketError::Kind::Connect);
    EXPECT_FALSE(socket.IsOpen());
}

TEST(TcpSocket, SilentPeerTimesOutTheReceive) {
    LoopbackListener listener;  // completes the handshake, never sends
    TcpSocket socket;
    socket.Connect("127.0.0.1", listener.Port(), kLong);
    ASSERT_TRUE(socket.IsOpen());
    char buffer[16];
    EXPECT_EQ(KindOf([&] { socket.ReceiveSome(buffer, sizeof buffer, 100ms); }),
              SocketError::Kind::Timeout);
    EXPECT_TRUE(socket.IsOpen());  // a time-out does not close
}

// Each receive waits what its caller gives, whatever an earlier one waited:
// a short one after long ones still times out, and what is already there
// comes even with no time left.
TEST(TcpSocket, EveryReceiveKeepsItsOwnBound) {
    LoopbackListener listener;
    TcpSocket socket;
    socket.Connect("127.0.0.1", listener.Port(), kLong);
    Accepted server{listener.Accept(kLong)};
    ASSERT_GE(server.fd, 0);
    char buffer[16];
    for (const char* line : {"+OK 1\r\n", "+OK 2\r\n"}) {
        ASSERT_EQ(::send(server.fd, line, 7, 0), 7);
        const size_t n = socket.ReceiveSome(buffer, sizeof buffer, 60s);
        EXPECT_EQ(std::string(buffer, n), line);
    }
    // Far below the 60 s of the receives before; the bound only catches a hang.
    auto shortOne = std::async(std::launch::async, [&] {
        return KindOf([&] { socket.ReceiveSome(buffer, sizeof buffer, 50ms); });
    });
    ASSERT_EQ(shortOne.wait_for(kLong), std::future_status::ready);
    EXPECT_EQ(shortOne.get(), SocketError::Kind::Timeout);

    ASSERT_EQ(::send(server.fd, "+OK 3\r\n", 7, 0), 7);
    // No time left: a receive takes what is there, else times out at once.
    // The bytes travel asynchronously, so it is asked again (bounded).
    const auto deadline = std::chrono::steady_clock::now() + kLong;
    size_t n = 0;
    for (;;) {
        try {
            n = socket.ReceiveSome(buffer, sizeof buffer, 0ms);
            break;
        } catch (const SocketError& error) {
            ASSERT_EQ(error.kind(), SocketError::Kind::Timeout);
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for(1ms);
        }
    }
    EXPECT_EQ(std::string(buffer, n), "+OK 3\r\n");
}

class TcpSocketFamily : public testing::TestWithParam<LoopbackListener::Family> {};

TEST_P(TcpSocketFamily, MovesBytesBothWaysAndSeesTheClose) {
    LoopbackListener listener(GetParam());
    TcpSocket socket;
    socket.Connect(listener.Host(), listener.Port(), kLong);
    Accepted server{listener.Accept(kLong)};
    ASSERT_GE(server.fd, 0);

    socket.SendAll("USER alice\r\n", kLong);
    char got[64] = {};
    ASSERT_EQ(::recv(server.fd, got, sizeof got, 0), 12);
    EXPECT_EQ(std::string(got, 12), "USER alice\r\n");

    ASSERT_EQ(::send(server.fd, "+OK\r\n", 5, 0), 5);
    char buffer[64];
    size_t n = socket.ReceiveSome(buffer, sizeof buffer, kLong);
    EXPECT_EQ(std::string(buffer, n), "+OK\r\n");
    EXPECT_FALSE(socket.PeerClosed());

    ::close(server.fd);
    server.fd = -1;
    EXPECT_EQ(socket.ReceiveSome(buffer, sizeof buffer, kLong), 0u);
    EXPECT_TRUE(socket.PeerClosed());
}

INSTANTIATE_TEST_SUITE_P(Loopback, TcpSocketFamily,
                         testing::Values(LoopbackListener::Family::IPv4,
                                         LoopbackListener::Family::IPv6),
                         [](const auto& row) {
                             return row.param == LoopbackListener::Family::IPv4 ? "IPv4" : "IPv6";
                         });

TEST(TcpSocket, LocalhostByName) {
    LoopbackListener listener;
    TcpSocket socket;
    // "localhost" may list ::1 first, where nobody listens: the next address
    // must be tried.
    socket.Connect("localhost", listener.Port(), kLong);
    EXPECT_TRUE(socket.IsOpen());
}

TEST(TcpSocket, PeerClosedSeesAHangupBeforeAnyRead) {
    LoopbackListener listener;
    TcpSocket socket;
    socket.Connect("127.0.0.1", listener.Port(), kLong);
    {
        Accepted server{listener.Accept(kLong)};
        ASSERT_GE(server.fd, 0);
    }
    // The FIN travels asynchronously; wait for it, bounded.
    auto deadline = std::chrono::steady_clock::now() + kLong;
    while (!socket.PeerClosed() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(socket.PeerClosed());
}

TEST(TcpSocket, SendToAVanishedPeerFailsWithoutSignal) {
    LoopbackListener listener;
    TcpSocket socket;
    socket.Connect("127.0.0.1", listener.Port(), kLong);
    {
        Accepted server{listener.Accept(kLong)};
        ASSERT_GE(server.fd, 0);
    }
    listener.Close();
    // The first send draws a reset, a later one EPIPE; without MSG_NOSIGNAL
    // the process would die of SIGPIPE here.
    std::string block(64 * 1024, 'x');
    EXPECT_EQ(KindOf([&] {
                  for (int i = 0; i < 100; ++i) {
                      socket.SendAll(block, kLong);
                      std::this_thread::sleep_for(1ms);
                  }
              }),
              SocketError::Kind::Io);
}

TEST(TcpSocket, AbortFromAnotherThreadEndsABlockedReceive) {
    LoopbackListener listener;
    TcpSocket socket;
    socket.Connect("127.0.0.1", listener.Port(), kLong);

    std::promise<void> waiting;
    auto receive = std::async(std::launch::async, [&] {
        char buffer[16];
        waiting.set_value();
        return KindOf([&] { socket.ReceiveSome(buffer, sizeof buffer, 60s); });
    });
    waiting.get_future().wait();
    std::this_thread::sleep_for(50ms);  // let it settle into poll()
    socket.Abort();

    // Far below the 60 s receive time-out; the bound only catches a hang.
    ASSERT_EQ(receive.wait_for(kLong), std::future_status::ready);
    EXPECT_EQ(receive.get(), SocketError::Kind::Aborted);
    EXPECT_TRUE(socket.Aborted());

    // Abort is final: every later wait fails at once, and Close stays safe.
    EXPECT_EQ(KindOf([&] { socket.SendAll("x", kLong); }), SocketError::Kind::Aborted);
    EXPECT_EQ(KindOf([&] { socket.Connect("127.0.0.1", listener.Port(), kLong); }),
              SocketError::Kind::Aborted);
    socket.Close();
    socket.Close();
    EXPECT_FALSE(socket.IsOpen());
}

// A connection made ahead (StartConnect / FinishConnect) is used like one
// from Connect: its receive sleeps in the kernel until the answer comes. A
// socket left non-blocking would turn the wait into a loop of empty
// receives that holds a core for as long as the server takes.
TEST(TcpSocket, AConnectionMadeAheadWaitsForItsAnswerWithoutSpinning) {
    LoopbackListener listener;
    sockaddr_storage address{};
    socklen_t length = 0;
    {
        TcpSocket earlier;
        earlier.Connect("127.0.0.1", listener.Port(), kLong);
        ASSERT_TRUE(earlier.PeerAddress(address, length));
        Accepted gone{listener.Accept(kLong)};
    }
    TcpSocket socket;
    ASSERT_TRUE(socket.StartConnect(address, length));
    ASSERT_TRUE(socket.FinishConnect(kLong));
    Accepted server{listener.Accept(kLong)};
    ASSERT_GE(server.fd, 0);
    std::thread answer([&] {
        std::this_thread::sleep_for(250ms);
        (void)::send(server.fd, "+OK\r\n", 5, MSG_NOSIGNAL);
    });
    const auto threadCpu = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    const auto cpuBefore = threadCpu();
    char buffer[16];
    size_t n = 0;
    try {
        n = socket.ReceiveSome(buffer, sizeof buffer, kLong);
    } catch (const SocketError& error) {
        ADD_FAILURE() << error.what();
    }
    const auto cpu = threadCpu() - cpuBefore;
    answer.join();
    EXPECT_EQ(std::string(buffer, n), "+OK\r\n");
    // A waiting receive costs next to nothing; a spinning one about the 250 ms.
    EXPECT_LT(cpu, 60ms) << "the receive used the CPU while it waited";
}

TEST(TcpSocket, OperationsOnAClosedSocketFail) {
    TcpSocket socket;
    char buffer[4];
    EXPECT_EQ(KindOf([&] { socket.SendAll("x", kLong); }), SocketError::Kind::Io);
    EXPECT_EQ(KindOf([&] { socket.ReceiveSome(buffer, sizeof buffer, kLong); }),
              SocketError::Kind::Io);
    EXPECT_TRUE(socket.PeerClosed());
}

}  // namespace
