// The downloader against a scripted local HTTP server: the exact bytes it
// sends, cookies, credentials, redirects, META refreshes, bounds, local
// files, trace lines and stored pages, and the system-library way (kind 0).
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "http/HTTP_Downloader.h"
#include "platform/TcpSocket.h"
#include "tests/fixtures/HttpTestServer.h"
#include "tests/fixtures/Loopback.h"
#include "tests/http/DownloaderTestSupport.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kAgent = "Mozilla/4.0 (compatible; IE; Windows)";
constexpr const char* kAccept =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n";

HttpTestReply Ok(const std::string& body, const std::string& headers = "") {
    return HttpTestServer::Answer(200, headers, body);
}

// A server that answers every request with the page of its path, or 404.
HttpTestServer::Handler Pages(std::map<std::string, HttpTestReply> pages) {
    return [pages](const HttpTestRequest& r) {
        const std::string target = r.RequestLine.substr(r.RequestLine.find(' ') + 1);
        const std::string path = target.substr(0, target.rfind(' '));
        auto it = pages.find(path);
        return it != pages.end() ? it->second : HttpTestServer::Answer(404, "", "missing");
    };
}

class SocketWay : public DownloaderTest {
protected:
    std::unique_ptr<THTTPDownloader> Make() {
        auto d = std::make_unique<THTTPDownloader>();
        d->ConnectionKind = 1;
        return d;
    }
};

// ---- Request bytes ---------------------------------------------------------

TEST_F(SocketWay, GetSendsTheLinesInOrder) {
    HttpTestServer server(Pages({{"/box/list.htm?f=1", Ok("the list")}}));
    auto d = Make();
    d->Cookies = "sid=42";
    const std::string url = server.BaseUrl() + "/box/list.htm?f=1";
    EXPECT_EQ(d->Fetch(url, ""), "the list");

    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].Raw,
              std::string("GET /box/list.htm?f=1 HTTP/1.0\r\n") + "User-Agent: " + kAgent + "\r\n" +
                  "Connection: close\r\n" + kAccept + "Pragma: no-cache\r\n" +
                  "Proxy-Connection: keep-alive\r\n" + "Host: 127.0.0.1:" +
                  std::to_string(server.Port()) + "\r\n" + "Cookie: sid=42\r\n" + "\r\n");
    EXPECT_EQ(d->StatusCode, 200);
    EXPECT_EQ(d->CurrentUrl, url);
    EXPECT_EQ(d->ResponseHeader, "HTTP/1.0 200 Test");
    EXPECT_EQ(TraceLines(), std::vector<std::string>{"1 ::: " + url});
    EXPECT_EQ(StoredPage(1), "the list");
    EXPECT_EQ(StoredPageCount(), 1);
}

TEST_F(SocketWay, PostCarriesTypeLengthAndBody) {
    HttpTestServer server(Pages({{"/login", Ok("welcome")}}));
    auto d = Make();
    EXPECT_EQ(d->Fetch(server.BaseUrl() + "/login", "user=joe&pass=a%26b"), "welcome");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const HttpTestRequest& r = requests[0];
    EXPECT_EQ(r.Raw, std::string("POST /login HTTP/1.0\r\n") + "User-Agent: " + kAgent + "\r\n" +
                         "Connection: close\r\n" + kAccept + "Pragma: no-cache\r\n" +
                         "Proxy-Connection: keep-alive\r\n" +
                         "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n" +
                         "Content-Type: application/x-www-form-urlencoded\r\n" +
                         "Content-Length: 19\r\n\r\nuser=joe&pass=a%26b");
}

TEST_F(SocketWay, EmptyPostIsAGetAndPathDefaultsToSlash) {
    HttpTestServer server(Pages({{"/", Ok("root")}}));
    auto d = Make();
    EXPECT_EQ(d->Fetch(server.BaseUrl(), ""), "root");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].RequestLine, "GET / HTTP/1.0");
    EXPECT_EQ(server.Requests()[0].Header("Content-Type"), "");
    EXPECT_EQ(server.Requests()[0].Header("Content-Length"), "");
}

// Our scripted server stands in for the proxy here, so the exact bytes a
// proxy receives can be compared; tinyproxy itself is in Proxy_test.
TEST_F(SocketWay, ProxySendsTheFullUrlAndProxyCredentials) {
    HttpTestServer proxy(Pages({{"http://mail.example:80/box?a=1", Ok("via proxy")},
                                {"http://mail.example:8080/x", Ok("other port")},
                                {"http://mail.example/y", Ok("no port")}}));
    settings_.ThroughProxy = true;
    settings_.ProxyHost = "127.0.0.1";
    settings_.ProxyPort = proxy.Port();
    settings_.ProxyUser = "pu";
    settings_.ProxyPass = "pp";
    ApplySettings();
    auto d = Make();
    EXPECT_EQ(d->ProxyPort, std::to_string(proxy.Port()));

    EXPECT_EQ(d->Fetch("http://mail.example:80/box?a=1", ""), "via proxy");
    EXPECT_EQ(d->Fetch("http://mail.example:8080/x", ""), "other port");
    EXPECT_EQ(d->Fetch("http://joe:pw@mail.example/y", ""), "no port");
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].Raw, std::string("GET http://mail.example:80/box?a=1 HTTP/1.0\r\n") +
                                   "User-Agent: " + kAgent + "\r\n" + "Connection: close\r\n" +
                                   kAccept + "Pragma: no-cache\r\n" +
                                   "Proxy-Connection: keep-alive\r\n" + "Host: mail.example\r\n" +
                                   "Proxy-Authorization: Basic cHU6cHA=\r\n\r\n");
    EXPECT_EQ(requests[1].Header("Host"), "mail.example:8080");
    // User information never reaches the request line, only the credentials.
    EXPECT_EQ(requests[2].RequestLine, "GET http://mail.example/y HTTP/1.0");
    EXPECT_EQ(requests[2].Header("Authorization"), "Basic am9lOnB3");
    EXPECT_EQ(requests[2].Header("Proxy-Authorization"), "Basic cHU6cHA=");
    EXPECT_EQ(Trace().find("pw@"), std::string::npos);
}

TEST_F(SocketWay, ProxyHostWrittenAsUrlNamesItsPort) {
    HttpTestServer proxy(Pages({{"http://h/p", Ok("yes")}}));
    settings_.ThroughProxy = true;
    settings_.ProxyHost = "http://127.0.0.1:" + std::to_string(proxy.Port());
    settings_.ProxyPort = 1;  // the port in ProxyHost wins
    ApplySettings();
    auto d = Make();
    EXPECT_EQ(d->Fetch("http://h/p", ""), "yes");
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0].Header("Proxy-Authorization"), "");  // no proxy user
}

TEST_F(SocketWay, ProxySwitchWithoutHostGoesDirect) {
    HttpTestServer server(Pages({{"/d", Ok("direct")}}));
    settings_.ThroughProxy = true;
    settings_.ProxyUser = "pu";
    ApplySettings();
    auto d = Make();
    EXPECT_EQ(d->Fetch(server.BaseUrl() + "/d", ""), "direct");
    EXPECT_EQ(server.Requests()[0].Header("Proxy-Authorization"), "");
}

// ---- Cookies and credentials -----------------------------------------------

TEST_F(SocketWay, CookiesAreCollectedAndSentToEveryHost) {
    HttpTestServer a(
        Pages({{"/set", Ok("set",
                           "Set-Cookie: a=1; path=/\r\nSet-Cookie: a=1; path=/\r\n"
                           "set-cookie: b=2\r\n")},
               {"/renew", Ok("renew", "Set-Cookie: a=2\r\nSet-Cookie: b=; Max-Age=0\r\n")}}));
    HttpTestServer b(Pages({{"/other", Ok("other", "Set-Cookie: c=3\r\n")}}));
    auto d = Make();
    d->Fetch(a.BaseUrl() + "/set", "");
    EXPECT_EQ(d->Cookies, "a=1; b=2");
    d->Download(b.BaseUrl() + "/other", "", false, true);  // collecting off: c=3 ignored
    EXPECT_EQ(b.Requests()[0].Header("Cookie"), "a=1; b=2");
    EXPECT_EQ(d->Cookies, "a=1; b=2");
    // A site that renews its session cookie at login gets only the new one back.
    d->Download(a.BaseUrl() + "/renew", "", true, true);
    EXPECT_EQ(d->Cookies, "a=2");
    d->Fetch(b.BaseUrl() + "/other", "");
    EXPECT_EQ(b.Requests()[1].Header("Cookie"), "a=2");
    d->ClearCookies();
    d->Fetch(b.BaseUrl() + "/other", "");
    EXPECT_EQ(b.Requests()[2].Header("Cookie"), "");
}

TEST_F(SocketWay, UserInformationGivesBasicCredentialsForEveryLaterRequest) {
    HttpTestServer server(Pages({{"/a", Ok("a")}, {"/b", Ok("b")}}));
    auto d = Make();
    const std::string withUser =
        "http://joe:s3cret@127.0.0.1:" + std::to_string(server.Port()) + "/a";
    EXPECT_EQ(d->Fetch(withUser, ""), "a");
    EXPECT_EQ(d->Fetch(server.BaseUrl() + "/b", ""), "b");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("Authorization"), "Basic am9lOnMzY3JldA==");
    EXPECT_EQ(requests[1].Header("Authorization"), "Basic am9lOnMzY3JldA==");
    EXPECT_EQ(requests[0].Header("Host"), "127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_EQ(Trace().find("s3cret"), std::string::npos);
    EXPECT_EQ(TraceLines()[0], "1 ::: " + server.BaseUrl() + "/a");
}

// ---- Redirects and refreshes -----------------------------------------------

TEST_F(SocketWay, RedirectIsFollowedWithGetAndTraced) {
    HttpTestServer server(
        Pages({{"/a/b.htm", HttpTestServer::Answer(302, "Location: /next.htm\r\n", "moved")},
               {"/next.htm", Ok("arrived")}}));
    auto d = Make();
    EXPECT_EQ(d->Fetch(server.BaseUrl() + "/a/b.htm", "x=1"), "arrived");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].RequestLine, "POST /a/b.htm HTTP/1.0");
    EXPECT_EQ(requests[1].RequestLine, "GET /next.htm HTTP/1.0");
    EXPECT_EQ(requests[1].Body, "");
    EXPECT_EQ(d->CurrentUrl, server.BaseUrl() + "/next.htm");
    EXPECT_EQ(TraceLines(), (std::vector<std::string>{"1 ::: " + server.BaseUrl() + "/a/b.htm",
                                                      "R_:" + server.BaseUrl() + "/next.htm"}));
    EXPECT_EQ(StoredPage(1), "META REDIRECTED\r\n\r\nmoved");
    EXPECT_EQ(StoredPage(2), "arrived");
}

TEST_F(SocketWay, MetaRefreshInCapitalsIsFollowedWithGet) {
    HttpTestServer server(Pages(
        {{"/dir/start.htm",
          Ok("<HTML><META HTTP-EQUIV=\"Refresh\" CONTENT=\"0; URL=next.htm?a=1&amp;b=2\"></HTML>")},
         {"/dir/next.htm?a=1&b=2", Ok("refreshed")}}));
    auto d = Make();
    EXPECT_EQ(d->Fetch(server.BaseUrl() + "/dir/start.htm", "post=1"), "refreshed");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].RequestLine, "GET /dir/next.htm?a=1&b=2 HTTP/1.0");
    EXPECT_EQ(requests[1].Body, "");
    EXPECT_EQ(TraceLines().size(), 2u);
    EXPECT_EQ(TraceLines()[1], "2 ::: " + server.BaseUrl() + "/dir/next.htm?a=1&b=2");
    EXPECT_EQ(StoredPage(1)->rfind("META REDIRECTED\r\n\r\n<HTML>", 0), 0u);
    EXPECT_EQ(StoredPage(2), "refreshed");
}

TEST_F(SocketWay, RefreshWithoutUrlOrWithFollowingOffIsTheResult) {
    const std::string noUrl = "<meta http-equiv=\"refresh\" content=\"5\">page";
    const std::string withUrl = "<meta http-equiv=refresh content=\"0;url=/elsewhere\">page";
    HttpTestServer server(Pages({{"/n", Ok(noUrl)}, {"/w", Ok(withUrl)}}));
    auto d = Make();
    EXPECT_EQ(d->Fetch(server.BaseUrl() + "/n", ""), noUrl);
    EXPECT_EQ(d->Download(server.BaseUrl() + "/w", "", true, false), withUrl);
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(SocketWay, RefreshToALocalFileIsNotFollowed) {
    const std::string page = "<meta http-equiv=refresh content=\"0;url=file:///etc/passwd\">";
    HttpTestServer server(Pages({{"/p", Ok(page)}}));
    auto d = Make();
    EXPECT_EQ(d->Fetch(server.BaseUrl() + "/p", "", UrlOrigin::Configured), page);
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(SocketWay, RedirectLoopEndsAtTheBound) {
    int served = 0;
    HttpTestServer server([&served](const HttpTestRequest&) {
        return HttpTestServer::Answer(302, "Location: /loop\r\n",
                                      "loop " + std::to_string(++served));
    });
    auto d = Make();
    const std::string page = d->Fetch(server.BaseUrl() + "/loop", "");
    EXPECT_EQ(server.Requests().size(), 1u + kMaxRedirectsAndRefreshes);
    EXPECT_EQ(page, "loop 21");
    EXPECT_EQ(d->StatusCode, 302);
    EXPECT_EQ(TraceLines().back(), "Bound reached: 20 redirects and refreshes in one fetch");
}

TEST_F(SocketWay, RedirectWithoutLocationAsksTheSameUrlAgain) {
    HttpTestServer server(
        [](const HttpTestRequest&) { return HttpTestServer::Answer(301, "", "x"); });
    auto d = Make();
    d->Fetch(server.BaseUrl() + "/same", "");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 21u);
    for (const auto& r : requests) EXPECT_EQ(r.RequestLine, "GET /same HTTP/1.0");
}

TEST_F(SocketWay, RedirectsAndRefreshesShareOneBound) {
    // Each page redirects once, then refreshes to the next page: 2 hops a round.
    HttpTestServer server([](const HttpTestRequest& r) {
        if (r.RequestLine.find("/r") != std::string::npos)
            return HttpTestServer::Answer(302, "Location: /page\r\n", "");
        return Ok("<meta http-equiv=refresh content=\"0;url=/r\">");
    });
    auto d = Make();
    d->Fetch(server.BaseUrl() + "/page", "");
    EXPECT_EQ(server.Requests().size(), 21u);
    EXPECT_NE(Trace().find("Bound reached: 20 redirects and refreshes in one fetch"),
              std::string::npos);
}

// ---- Time-outs, truncation, failures ---------------------------------------

TEST_F(SocketWay, SilentServerEndsAtTheReadTimeout) {
    HttpTestServer server([](const HttpTestRequest&) {
        HttpTestReply r;
        r.Hang = true;
        return r;
    });
    auto d = Make();
    d->ReadTimeout = 300ms;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(d->Fetch(server.BaseUrl() + "/", ""), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(d->StatusCode, 0);
    EXPECT_EQ(TraceLines().back(), "Bound reached: read time-out (300 ms without data)");
}

TEST_F(SocketWay, ServerThatStallsMidwayKeepsWhatArrived) {
    HttpTestServer server([](const HttpTestRequest&) {
        HttpTestReply r = HttpTestServer::Answer(200, "Content-Length: 1000\r\n", "first half");
        r.Hang = true;
        return r;
    });
    auto d = Make();
    d->ReadTimeout = 300ms;
    EXPECT_EQ(d->Fetch(server.BaseUrl() + "/", ""), "first half");
    EXPECT_EQ(d->StatusCode, 200);
}

TEST_F(SocketWay, TruncatedResponsesGiveWhatArrived) {
    HttpTestServer server(Pages({{"/short", Ok("short", "Content-Length: 100\r\n")},
                                 {"/headonly", HttpTestReply{"HTTP/1.0 200 OK\r\nX-A: 1", false}},
                                 {"/cut", HttpTestReply{"HTTP/1.0 2", false}},
                                 {"/nothing", HttpTestReply{}}}));
    auto d = Make();
    EXPECT_EQ(d->Fetch(server.BaseUrl() + "/short", ""), "short");
    EXPECT_EQ(d->StatusCode, 200);
    EXPECT_EQ(d->Fetch(server.BaseUrl() + "/headonly", ""), "");
    EXPECT_EQ(d->ResponseHeader, "HTTP/1.0 200 OK\r\nX-A: 1");
    EXPECT_EQ(d->StatusCode, 200);
    EXPECT_EQ(d->Fetch(server.BaseUrl() + "/cut", ""), "");
    EXPECT_EQ(d->StatusCode, 2);
    EXPECT_EQ(d->Fetch(server.BaseUrl() + "/nothing", ""), "");
    EXPECT_EQ(d->StatusCode, 0);
}

TEST_F(SocketWay, ResponseCapKeepsTheFirstBytes) {
    HttpTestServer server(Pages({{"/big", Ok(std::string(5000, 'x'))}}));
    auto d = Make();
    d->MaxResponseBytes = 1000;
    const std::string page = d->Fetch(server.BaseUrl() + "/big", "");
    EXPECT_EQ(page, std::string(1000 - std::string("HTTP/1.0 200 Test\r\n\r\n").size(), 'x'));
    EXPECT_NE(Trace().find("Bound reached: response cap of 1000 bytes"), std::string::npos);
}

TEST_F(SocketWay, RefusedConnectionGivesAnEmptyPage) {
    uint16_t port;
    {
        LoopbackListener closed;
        port = closed.Port();
    }
    auto d = Make();
    EXPECT_EQ(d->Fetch("http://127.0.0.1:" + std::to_string(port) + "/", ""), "");
    EXPECT_EQ(d->StatusCode, 0);
}

TEST_F(SocketWay, AddressesThatCannotConnectReachTheCaller) {
    auto d = Make();
    EXPECT_THROW(d->Fetch("https:///no-host", ""), SocketError);
    EXPECT_THROW(d->Fetch("https://127.0.0.1:99999/", ""), SocketError);
    EXPECT_THROW(d->Fetch("http://127.0.0.1:99999/", ""), SocketError);
    EXPECT_THROW(d->Fetch("http://127.0.0.1:8x/", ""), SocketError);
}

TEST_F(SocketWay, SchemeOtherThanLowerCaseHttpSendsNothing) {
    HttpTestServer server(Pages({{"/", Ok("never")}}));
    auto d = Make();
    EXPECT_EQ(d->Fetch("HTTP://127.0.0.1:" + std::to_string(server.Port()) + "/", ""), "");
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(SocketWay, AbortFromAnotherThreadEndsTheWaitAndLaterFetches) {
    HttpTestServer server([](const HttpTestRequest&) {
        HttpTestReply r;
        r.Hang = true;
        return r;
    });
    auto d = Make();
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        d->Abort();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(d->Fetch(server.BaseUrl() + "/", ""), SocketError);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_THROW(d->Fetch(server.BaseUrl() + "/", ""), SocketError);
}

// A peer that connects and stays silent holds the TLS handshake, or the
// proxy's answer to CONNECT; Abort() from another thread ends either wait, and
// the stream it reached is gone only after it was unregistered (ASan).
struct SilentPeerCase {
    const char* name;
    bool viaProxy;
};

class AbortWhileOpening : public DownloaderTest,
                          public testing::WithParamInterface<SilentPeerCase> {};

TEST_P(AbortWhileOpening, EndsTheWait) {
    LoopbackListener silent;  // never accepted from
    const std::string port = std::to_string(silent.Port());
    std::string url = "https://127.0.0.1:" + port + "/";
    if (GetParam().viaProxy) {
        settings_.ThroughProxy = true;
        settings_.ProxyHost = "127.0.0.1";
        settings_.ProxyPort = silent.Port();
        ApplySettings();
        url = "https://127.0.0.1:9/";
    }
    THTTPDownloader d;
    d.ConnectionKind = 1;
    d.ConnectTimeout = 60s;
    d.ReadTimeout = 60s;
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        d.Abort();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(d.Fetch(url, ""), SocketError);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_TRUE(d.Aborted());
}

INSTANTIATE_TEST_SUITE_P(SocketWay, AbortWhileOpening,
                         testing::Values(SilentPeerCase{"TlsHandshake", false},
                                         SilentPeerCase{"ProxyTunnel", true}),
                         [](const testing::TestParamInfo<SilentPeerCase>& row) {
                             return std::string(row.param.name);
                         });

// ---- Local files ---------------------------------------------------------

TEST_F(SocketWay, LocalFilesOnlyForConfiguredAddresses) {
    const std::string path = dir_.File("page.htm");
    std::ofstream(path) << "<meta http-equiv=refresh content=\"0;url=http://127.0.0.1:1/\">local";
    auto d = Make();
    d->CurrentUrl = "http://before/";
    // Read without the refresh scan; CurrentUrl is left alone.
    EXPECT_EQ(d->Fetch("file://" + path, "", UrlOrigin::Configured),
              "<meta http-equiv=refresh content=\"0;url=http://127.0.0.1:1/\">local");
    EXPECT_EQ(d->CurrentUrl, "http://before/");
    EXPECT_EQ(d->Fetch("file://" + path, ""), "");  // from a page
    EXPECT_EQ(d->Fetch("file://" + dir_.File("missing.htm"), "", UrlOrigin::Configured), "");
    EXPECT_EQ(d->Fetch("FILE://" + path, "", UrlOrigin::Configured), "");  // compared with case
    const auto lines = TraceLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "1 ::: file://" + path);
    EXPECT_EQ(lines[2], "Local file address taken from a page not opened");
}

TEST_F(SocketWay, LocalFileCapKeepsTheFirstBytes) {
    const std::string path = dir_.File("big.htm");
    std::ofstream(path) << std::string(50, 'a') << std::string(50, 'b');
    auto d = Make();
    d->MaxResponseBytes = 50;
    EXPECT_EQ(d->Fetch("file://" + path, "", UrlOrigin::Configured), std::string(50, 'a'));
    EXPECT_TRUE(d->BoundReached);
    EXPECT_EQ(TraceLines().back(),
              "Bound reached: 50 bytes read from a local file; the rest left out");
}

TEST_F(SocketWay, DownloadRelativeCombinesFirst) {
    HttpTestServer server(Pages({{"/d/a/b.htm", Ok("rel")}}));
    auto d = Make();
    EXPECT_EQ(d->DownloadRelative(server.BaseUrl() + "/d/e.htm", "a/b.htm", "", true, true), "rel");
}

TEST_F(SocketWay, NothingTracedOrStoredAtLevelZero) {
    settings_.DebugLevel = 0;
    ApplySettings();
    HttpTestServer server(Pages({{"/", Ok("x")}}));
    auto d = Make();
    EXPECT_EQ(d->Fetch(server.BaseUrl() + "/", ""), "x");
    EXPECT_EQ(Trace(), "");
    EXPECT_EQ(StoredPageCount(), 0);
}

// ---- Registry ------------------------------------------------------------

TEST_F(SocketWay, RegistryListsLiveDownloadersAndAbortsThemAll) {
    const size_t before = DownloaderRegistry().Count();
    auto a = Make();
    {
        auto b = Make();
        EXPECT_TRUE(DownloaderRegistry().Contains(b.get()));
        EXPECT_EQ(DownloaderRegistry().Count(), before + 2);
    }
    EXPECT_EQ(DownloaderRegistry().Count(), before + 1);
    DownloaderRegistry().AbortAll();
    EXPECT_TRUE(a->Aborted());
}

// ---- Kind 0: the system HTTP library -----------------------------------------

class LibraryWay : public DownloaderTest {
protected:
    void SetUp() override {
        DownloaderTest::SetUp();
        settings_.AgentName = "QuillboxTest/1";
        ApplySettings();
    }
    ProxyEnvironment noProxy_ = ProxyEnvironment::Only({});
};

TEST_F(LibraryWay, GetSendsAgentAcceptLanguageAndReferer) {
    HttpTestServer server(
        Pages({{"/login.php?x=1", Ok("page", "Set-Cookie: s=1\r\n")}, {"/next", Ok("n")}}));
    THTTPDownloader d;
    EXPECT_EQ(d.ConnectionKind, 0);
    EXPECT_EQ(d.Fetch(server.BaseUrl() + "/login.php?x=1", ""), "page");
    EXPECT_EQ(d.StatusCode, 200);
    EXPECT_EQ(d.Fetch(server.BaseUrl() + "/next", "a=1&b=2"), "n");

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].RequestLine.substr(0, 19), "GET /login.php?x=1 ");
    EXPECT_EQ(requests[0].Header("User-Agent"), "QuillboxTest/1");
    EXPECT_EQ(requests[0].Header("Accept"), "*/*");
    EXPECT_EQ(requests[0].Header("Accept-Language"), "en");
    EXPECT_EQ(requests[0].Header("Referer"), "127.0.0.1");
    EXPECT_EQ(requests[1].RequestLine.substr(0, 11), "POST /next ");
    EXPECT_EQ(requests[1].Body, "a=1&b=2");
    EXPECT_EQ(requests[1].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[1].Header("Expect"), "");
    // Its own cookie engine, not the downloader's string.
    EXPECT_EQ(requests[1].Header("Cookie"), "s=1");
    EXPECT_EQ(d.Cookies, "");
}

TEST_F(LibraryWay, ClearCookiesEmptiesTheLibrarysStore) {
    HttpTestServer server(
        Pages({{"/set", Ok("set", "Set-Cookie: sid=1; Path=/\r\n")}, {"/next", Ok("n")}}));
    THTTPDownloader d;
    d.Fetch(server.BaseUrl() + "/set", "");
    d.Fetch(server.BaseUrl() + "/next", "");
    d.ClearCookies();
    d.Fetch(server.BaseUrl() + "/next", "");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].Header("Cookie"), "sid=1");
    EXPECT_EQ(requests[2].Header("Cookie"), "");
}

TEST_F(LibraryWay, RedirectsAreFollowedAndTheFinalUrlKept) {
    HttpTestServer server(Pages({{"/a", HttpTestServer::Answer(302, "Location: /b/c.htm\r\n", "")},
                                 {"/b/c.htm", Ok("final")}}));
    THTTPDownloader d;
    EXPECT_EQ(d.Fetch(server.BaseUrl() + "/a", ""), "final");
    EXPECT_EQ(d.CurrentUrl, server.BaseUrl() + "/b/c.htm");
}

TEST_F(LibraryWay, RedirectToAnotherSchemeIsNotFollowed) {
    const std::string path = dir_.File("secret.txt");
    std::ofstream(path) << "secret";
    HttpTestServer server(
        Pages({{"/a", HttpTestServer::Answer(302, "Location: file://" + path + "\r\n", "")}}));
    THTTPDownloader d;
    EXPECT_EQ(d.Fetch(server.BaseUrl() + "/a", ""), "");
}

TEST_F(LibraryWay, ErrorStatusKeepsTheBodyAndFailuresGiveEmpty) {
    HttpTestServer server(Pages({}));
    THTTPDownloader d;
    EXPECT_EQ(d.Fetch(server.BaseUrl() + "/none", ""), "missing");
    EXPECT_EQ(d.StatusCode, 404);
    uint16_t port;
    {
        LoopbackListener closed;
        port = closed.Port();
    }
    EXPECT_EQ(d.Fetch("http://127.0.0.1:" + std::to_string(port) + "/", ""), "");
    EXPECT_EQ(d.StatusCode, 0);
    EXPECT_NO_THROW(d.Fetch("gopher://127.0.0.1/", ""));
}

TEST_F(LibraryWay, RedirectLoopEndsAtTheBound) {
    HttpTestServer server([](const HttpTestRequest&) {
        return HttpTestServer::Answer(302, "Location: /loop\r\n", "loop");
    });
    THTTPDownloader d;
    d.Fetch(server.BaseUrl() + "/loop", "");
    EXPECT_EQ(server.Requests().size(), 21u);
    EXPECT_EQ(TraceLines().back(), "Bound reached: 20 redirects and refreshes in one fetch");
}

TEST_F(LibraryWay, SilentServerEndsAtTheReadTimeout) {
    HttpTestServer server([](const HttpTestRequest&) {
        HttpTestReply r;
        r.Hang = true;
        return r;
    });
    THTTPDownloader d;
    d.ReadTimeout = 300ms;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(d.Fetch(server.BaseUrl() + "/", ""), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(TraceLines().back(), "Bound reached: read time-out (300 ms without data)");
}

TEST_F(LibraryWay, MetaRefreshIsFollowedAroundTheLibrary) {
    HttpTestServer server(
        Pages({{"/s", Ok("<meta http-equiv=Refresh content='1;URL=/t'>")}, {"/t", Ok("target")}}));
    THTTPDownloader d;
    EXPECT_EQ(d.Fetch(server.BaseUrl() + "/s", ""), "target");
    EXPECT_EQ(d.CurrentUrl, server.BaseUrl() + "/t");
}

// ---- A server that drips one byte at a time: both ways end at their bounds ----

struct DripCase {
    const char* name;
    int32_t kind;     // 0 the library, 1 the own socket client
    bool dripHeader;  // the header block drips (else the body does)
};

class PageBounds : public DownloaderTest, public ::testing::WithParamInterface<DripCase> {};

TEST_P(PageBounds, DrippingServerEndsAtThePageOrHeaderBoundWithWhatArrived) {
    const DripCase& c = GetParam();
    const std::string body(200000, 'b');
    const std::string head =
        "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
        (c.dripHeader ? "X-Pad: " + std::string(100000, 'p') + "\r\n" : "") + "\r\n";
    HttpTestServer server([&](const HttpTestRequest&) {
        HttpTestReply r{head + body, false};
        r.DripEvery = 2ms;  // well within the read time-out between bytes
        return r;
    });
    THTTPDownloader d;
    d.ConnectionKind = c.kind;
    d.ReadTimeout = 30s;
    if (c.dripHeader) {
        d.HeaderTimeout = 700ms;
        d.PageTimeout = 60s;
    } else {
        d.PageTimeout = 1500ms;
    }
    const std::string page = d.Fetch(server.BaseUrl() + "/", "");
    server.Stop();
    const std::vector<std::string> lines = TraceLines();
    ASSERT_FALSE(lines.empty());
    if (c.dripHeader) {
        EXPECT_EQ(
            lines.back(),
            "Bound reached: header time-out (700 ms for the header block); the rest left out");
        EXPECT_EQ(page, "");
    } else {
        EXPECT_EQ(lines.back(),
                  "Bound reached: page time-out (1500 ms for one page in all); the rest left out");
        EXPECT_GT(page.size(), 0u);
        EXPECT_LT(page.size(), body.size());
        EXPECT_EQ(page, body.substr(0, page.size()));  // what arrived, unchanged
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, PageBounds,
                         ::testing::Values(DripCase{"LibraryBody", 0, false},
                                           DripCase{"LibraryHeader", 0, true},
                                           DripCase{"SocketBody", 1, false},
                                           DripCase{"SocketHeader", 1, true}),
                         [](const auto& row) { return std::string(row.param.name); });

// Both ways keep the header block of the last response, after a redirect:
// a download's file name is read there.
class LastHeader : public DownloaderTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(LastHeader, IsTheFinalResponsesAfterARedirect) {
    HttpTestServer server(Pages(
        {{"/att/1798197121", HttpTestServer::Answer(302, "Location: /files/r\r\n", "")},
         {"/files/r", Ok("%PDF", "Content-Disposition: attachment; filename=\"r.pdf\"\r\n")}}));
    THTTPDownloader d;
    d.ConnectionKind = GetParam();
    EXPECT_EQ(d.Fetch(server.BaseUrl() + "/att/1798197121", ""), "%PDF");
    EXPECT_NE(d.ResponseHeader.find("Content-Disposition: attachment; filename=\"r.pdf\""),
              std::string::npos)
        << d.ResponseHeader;
    EXPECT_EQ(d.ResponseHeader.find("Location:"), std::string::npos) << d.ResponseHeader;
    EXPECT_EQ(d.ResponseHeader.find("\r\n\r\n"), std::string::npos) << "the block, not the body";
}

INSTANTIATE_TEST_SUITE_P(Ways, LastHeader, ::testing::Values(0, 1),
                         [](const auto& row) { return row.param == 0 ? "Library" : "Socket"; });

TEST_F(DownloaderTest, PageTimeoutComesFromTheSettings) {
    settings_.PageTimeout = 42;
    ApplySettings();
    THTTPDownloader d;
    EXPECT_EQ(d.PageTimeout, 42s);
}

}  // namespace
