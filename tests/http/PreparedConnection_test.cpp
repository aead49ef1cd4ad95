// The connection a downloader opens ahead of the next GET: the server is
// told nothing on it, the next GET to the same place goes out on it, and a
// prepared connection that the server has closed, or one a POST would
// need, never costs a page. Scripted with a bare listener, so each test can
// tell which connection a request came on.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>
#include <tuple>

#include "http/HTTP_Downloader.h"
#include "tests/fixtures/Loopback.h"
#include "tests/http/DownloaderTestSupport.h"

namespace {

using namespace std::chrono_literals;

// Bytes that arrive on `fd` until the blank line ends a request head (and
// `bodyBytes` after it), the peer closes, or `timeout` passes.
std::string ReadRequest(int fd, std::chrono::milliseconds timeout, size_t bodyBytes = 0) {
    std::string in;
    char chunk[4096];
    for (;;) {
        const size_t head = in.find("\r\n\r\n");
        if (head != std::string::npos && in.size() >= head + 4 + bodyBytes) return in;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return in;
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return in;
        in.append(chunk, static_cast<size_t>(n));
    }
}

void Answer(int fd, const std::string& body) {
    const std::string bytes =
        "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    close(fd);
}

// A GET of "/one" that has answered: the downloader knows where it connected.
// Both ways: the own client (1) and the system library (0).
class PreparedBase : public DownloaderTest {
protected:
    virtual int32_t Kind() const = 0;
    void SetUp() override {
        DownloaderTest::SetUp();
        d_.ConnectionKind = Kind();
        d_.ReadTimeout = 5s;  // a request sent where no one answers fails soon
        auto first = std::async(std::launch::async, [this] {
            const int fd = listener_.Accept(5s);
            if (fd < 0) return std::string();
            const std::string request = ReadRequest(fd, 5s);
            Answer(fd, "one");
            return request;
        });
        ASSERT_EQ(d_.Fetch(Url("/one"), ""), "one");
        ASSERT_EQ(first.get().rfind("GET /one ", 0), 0u);
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(listener_.Port()) + path;
    }
    LoopbackListener listener_;
    THTTPDownloader d_;
};

std::string WayName(int32_t kind) { return kind == 0 ? "Library" : "Socket"; }

class PreparedConnection : public PreparedBase, public ::testing::WithParamInterface<int32_t> {
protected:
    int32_t Kind() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Ways, PreparedConnection, ::testing::Values(1, 0),
                         [](const auto& row) { return WayName(row.param); });

TEST_P(PreparedConnection, CarriesTheNextGetAndNothingBefore) {
    d_.PrepareNextConnection();
    const int prepared = listener_.Accept(5s);
    ASSERT_GE(prepared, 0) << "no connection was opened ahead";
    // Nothing is asked of the site until the caller asks: a page opened is
    // a message marked read.
    EXPECT_EQ(ReadRequest(prepared, 300ms), "");

    auto server = std::async(std::launch::async, [&] {
        const std::string request = ReadRequest(prepared, 5s);
        Answer(prepared, "two");
        return request;
    });
    EXPECT_EQ(d_.Fetch(Url("/two"), ""), "two");
    EXPECT_EQ(server.get().rfind("GET /two HTTP/1.", 0), 0u);
    EXPECT_EQ(listener_.Accept(0ms), -1) << "the GET opened a connection of its own";
}

// The server ends the prepared connection before the request, or as the
// request arrives, without a byte: the GET goes out on a new one.
struct ServerClose {
    const char* name;
    bool afterRequest;
};

class PreparedConnectionClosed
    : public PreparedBase,
      public ::testing::WithParamInterface<std::tuple<int32_t, ServerClose>> {
protected:
    int32_t Kind() const override { return std::get<0>(GetParam()); }
    bool AfterRequest() const { return std::get<1>(GetParam()).afterRequest; }
};

TEST_P(PreparedConnectionClosed, GivesThePageOnANewConnection) {
    d_.PrepareNextConnection();
    const int prepared = listener_.Accept(5s);
    ASSERT_GE(prepared, 0);
    if (!AfterRequest()) {
        // The server's end of the stream, as when it drops an idle
        // connection; its read side stays open here, so that a GET sent on
        // it anyway would show.
        shutdown(prepared, SHUT_WR);
        std::this_thread::sleep_for(50ms);  // let the close arrive
    }
    auto server = std::async(std::launch::async, [&] {
        if (AfterRequest()) {
            ReadRequest(prepared, 5s);
            shutdown(prepared, SHUT_RDWR);
            close(prepared);
        }
        const int fresh = listener_.Accept(5s);
        if (fresh < 0) return std::string();
        const std::string request = ReadRequest(fresh, 5s);
        Answer(fresh, "two");
        return request;
    });
    EXPECT_EQ(d_.Fetch(Url("/two"), ""), "two");
    EXPECT_EQ(server.get().rfind("GET /two ", 0), 0u);
    EXPECT_EQ(d_.StatusCode, 200);
    if (!AfterRequest()) {
        EXPECT_EQ(ReadRequest(prepared, 100ms), "")
            << "the GET went out on a connection the server had closed";
        close(prepared);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ways, PreparedConnectionClosed,
    ::testing::Combine(::testing::Values(1, 0),
                       ::testing::Values(ServerClose{"BeforeTheRequest", false},
                                         ServerClose{"OnTheRequestWithoutAnAnswer", true})),
    [](const auto& row) { return WayName(std::get<0>(row.param)) + std::get<1>(row.param).name; });

// Once connections are prepared, a finished one may stay open until the
// caller has answered, but no longer than the next PrepareNextConnection.
TEST_P(PreparedConnection, AFinishedConnectionIsClosedWhenTheNextIsPrepared) {
    d_.PrepareNextConnection();
    const int used = listener_.Accept(5s);
    ASSERT_GE(used, 0);
    auto server = std::async(std::launch::async, [&] {
        const std::string request = ReadRequest(used, 5s);
        const std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\ntwo";
        (void)!send(used, answer.data(), answer.size(), MSG_NOSIGNAL);
        return request;  // the server's side stays open
    });
    EXPECT_EQ(d_.Fetch(Url("/two"), ""), "two");
    EXPECT_EQ(server.get().rfind("GET /two ", 0), 0u);
    d_.PrepareNextConnection();
    pollfd p{used, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1) << "the finished connection was left open";
    char byte;
    EXPECT_EQ(recv(used, &byte, 1, 0), 0);
    close(used);
    const int next = listener_.Accept(5s);
    EXPECT_GE(next, 0) << "no connection was prepared for the next GET";
    if (next >= 0) close(next);
}

// A form is sent once only, on a connection made for it: a prepared one
// could be stale, and a form is not sent twice.
TEST_P(PreparedConnection, PostTakesANewConnectionAndClosesThePreparedOne) {
    d_.PrepareNextConnection();
    const int prepared = listener_.Accept(5s);
    ASSERT_GE(prepared, 0);
    auto server = std::async(std::launch::async, [&] {
        const int fresh = listener_.Accept(5s);
        if (fresh < 0) return std::string();
        const std::string request = ReadRequest(fresh, 5s, 3);
        Answer(fresh, "sent");
        return request;
    });
    EXPECT_EQ(d_.Fetch(Url("/form"), "a=1"), "sent");
    EXPECT_EQ(server.get().rfind("POST /form ", 0), 0u);
    char byte;
    EXPECT_EQ(recv(prepared, &byte, 1, 0), 0) << "the prepared connection was left open or used";
    close(prepared);
}

// A server that keeps its connections alive: the library sends the next
// request on the connection it kept, so none is opened beside it.
TEST_F(DownloaderTest, LibraryWayPreparesNothingBesideAConnectionKeptAlive) {
    LoopbackListener listener;
    const auto url = [&listener](const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(listener.Port()) + path;
    };
    auto server = std::async(std::launch::async, [&listener] {
        const int fd = listener.Accept(5s);
        if (fd < 0) return std::string();
        std::string requests;
        for (const char* body : {"one", "two"}) {
            const std::string request = ReadRequest(fd, 5s);
            if (request.empty()) break;
            requests += request.substr(0, request.find("\r\n")) + "\n";
            const std::string answer =
                std::string("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n") + body;
            (void)!send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
        close(fd);
        return requests;
    });
    THTTPDownloader d;
    d.ConnectionKind = 0;
    d.ReadTimeout = 5s;
    ASSERT_EQ(d.Fetch(url("/one"), ""), "one");
    d.PrepareNextConnection();
    EXPECT_EQ(listener.Accept(300ms), -1) << "a connection was opened beside the kept one";
    EXPECT_EQ(d.Fetch(url("/two"), ""), "two");
    EXPECT_EQ(server.get(), "GET /one HTTP/1.1\nGET /two HTTP/1.1\n");
}

TEST_P(PreparedConnection, NotMadeAfterAnAbortOrBeforeAnyConnection) {
    THTTPDownloader fresh;
    fresh.ConnectionKind = GetParam();
    fresh.PrepareNextConnection();  // it has connected nowhere yet
    d_.Abort();
    d_.PrepareNextConnection();
    EXPECT_EQ(listener_.Accept(300ms), -1);
}

}  // namespace
