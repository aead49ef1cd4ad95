// How the socket way receives: one downloader keeps its receive storage from
// page to page, and a page ends where its Content-Length says or, without a
// valid one, at the server's close. Whatever the sizes, the order of pages
// and the announced length, every page must come back whole and alone.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <random>
#include <thread>

#include "http/HTTP_Downloader.h"
#include "tests/fixtures/HttpTestServer.h"
#include "tests/fixtures/Loopback.h"
#include "tests/http/DownloaderTestSupport.h"

namespace {

using namespace std::chrono_literals;

std::string RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

struct PageRow {
    const char* path;
    std::string headers;  // header lines, each ending in CR LF
    std::string body;
    std::optional<std::string> kept = std::nullopt;  // what comes back, when not all of body
};

class SocketReceive : public DownloaderTest {
protected:
    void SetUp() override {
        DownloaderTest::SetUp();
        settings_.DebugLevel = 0;  // large pages: no files written
        ApplySettings();
    }
};

TEST_F(SocketReceive, OneDownloaderGetsEveryPageWholeWhateverItAnnounces) {
    const std::string big = RandomBytes(700 * 1024, 1);  // several reads
    const std::string again = RandomBytes(300 * 1024, 2);
    const std::vector<PageRow> rows = {
        {"/big", "Content-Length: " + std::to_string(big.size()) + "\r\n", big},
        {"/small_after_big", "Content-Length: 4\r\n", "tiny"},
        {"/announces_far_more", "Content-Length: 50000000\r\n", "short"},
        {"/big_again", "Content-Length: " + std::to_string(again.size()) + "\r\n", again},
        // The announced length ends the body: the rest belongs to no answer.
        {"/announces_less", "Content-Length: 2\r\n", "the whole body", "th"},
        {"/announces_nonsense", "Content-Length: many\r\n", "body"},
        {"/announces_nothing", "", big.substr(0, 123457)},
        {"/empty_body", "Content-Length: 0\r\n", ""},
    };
    HttpTestServer server([&rows](const HttpTestRequest& r) {
        for (const PageRow& row : rows)
            if (r.RequestLine == std::string("GET ") + row.path + " HTTP/1.0")
                return HttpTestServer::Answer(200, row.headers, row.body);
        return HttpTestServer::Answer(404, "", "missing");
    });

    THTTPDownloader d;
    d.ConnectionKind = 1;
    for (const PageRow& row : rows) {
        SCOPED_TRACE(row.path);
        const std::string page = d.Download(server.BaseUrl() + row.path, "", false, false);
        const std::string& want = row.kept ? *row.kept : row.body;
        EXPECT_EQ(page.size(), want.size());
        EXPECT_TRUE(page == want);  // not EXPECT_EQ: no dump of random bytes
        EXPECT_EQ(d.Content.size(), want.size());
        EXPECT_EQ(d.StatusCode, 200);
        const std::string head = "HTTP/1.0 200 Test\r\n" + row.headers;
        EXPECT_EQ(d.ResponseHeader, head.substr(0, head.size() - 2));
    }
}

// Sends the answer in pieces with pauses, so that the downloader sees the
// header block end (and its blank line) split across reads.
class PiecewiseServer {
public:
    explicit PiecewiseServer(std::vector<std::string> pieces)
        : pieces_(std::move(pieces)), thread_([this] { Serve(); }) {}
    ~PiecewiseServer() { thread_.join(); }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(listener_.Port()) + "/"; }

private:
    void Serve() {
        const int fd = listener_.Accept(5s);
        if (fd < 0) return;
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) break;
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
        }
        for (const std::string& piece : pieces_) {
            if (send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(piece.size()))
                break;
            std::this_thread::sleep_for(30ms);
        }
        close(fd);
    }

    const std::vector<std::string> pieces_;
    LoopbackListener listener_;
    std::thread thread_;
};

TEST_F(SocketReceive, HeaderBlockSplitAcrossReads) {
    const std::vector<std::vector<std::string>> answers = {
        {"HTTP/1.0 200 OK\r\nContent-Le", "ngth: 6\r\n\r", "\nhel", "lo!"},
        {"HTTP/1.0 200 OK\r\nContent-Length: 6\r", "\n", "\r", "\nhello!"},
        {"H", "TTP/1.0 200 OK\r\n\r\n", "hello!"},
    };
    for (const std::vector<std::string>& pieces : answers) {
        SCOPED_TRACE(pieces[0] + pieces[1]);
        PiecewiseServer server(pieces);
        THTTPDownloader d;
        d.ConnectionKind = 1;
        EXPECT_EQ(d.Download(server.Url(), "", false, false), "hello!");
        EXPECT_EQ(d.StatusCode, 200);
        EXPECT_EQ(d.ResponseHeader.rfind("HTTP/1.0 200 OK", 0), 0u);
    }
}

}  // namespace

// A server that keeps the connection open after a framed answer: the page is
// whole once its framing says so (a chunked body decoded), with no bound
// reached; an unframed answer still ends only at the read bound.
TEST_F(SocketReceive, AFramedAnswerEndsWithoutTheServersClose) {
    struct Row {
        const char* path;
        std::string headers;
        std::string sentBody;
        std::string page;
        bool bound;  // the read time-out ends it
    };
    const std::string big = RandomBytes(600 * 1024, 3);
    const std::vector<Row> rows = {
        {"/length", "Content-Length: 5\r\n", "hello", "hello", false},
        {"/big_length", "Content-Length: " + std::to_string(big.size()) + "\r\n", big, big, false},
        {"/chunked", "Transfer-Encoding: chunked\r\n", "4\r\nWiki\r\n5;x=y\r\npedia\r\n0\r\n\r\n",
         "Wikipedia", false},
        {"/no_content", "Content-Length: 3\r\n", "", "", false},
        {"/unframed", "", "to the close", "to the close", true},
    };
    HttpTestServer server([&rows](const HttpTestRequest& r) {
        for (const Row& row : rows) {
            if (r.RequestLine != std::string("GET ") + row.path + " HTTP/1.0") continue;
            HttpTestReply reply =
                HttpTestServer::Answer(row.sentBody.empty() ? 204 : 200, row.headers, row.sentBody);
            reply.Hang = true;
            return reply;
        }
        return HttpTestServer::Answer(404, "", "missing");
    });
    THTTPDownloader d;
    d.ConnectionKind = 1;
    d.ReadTimeout = 20s;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        if (row.bound) d.ReadTimeout = 300ms;
        const std::string page = d.Download(server.BaseUrl() + row.path, "", false, false);
        EXPECT_TRUE(page == row.page) << page.size() << " bytes";
        EXPECT_EQ(d.BoundReached, row.bound);
    }
    server.Stop();
}
