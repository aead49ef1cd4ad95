// Both connection kinds through a real proxy: a private tinyproxy on
// 127.0.0.1 in front of the scripted server. Kind 1 is pointed at it by the
// settings, kind 0 by the http_proxy variable (with no_proxy cleared, so the
// loopback address is not exempted).
#include <gtest/gtest.h>

#include "http/HTTP_Downloader.h"
#include "tests/fixtures/HttpTestServer.h"
#include "tests/fixtures/Tinyproxy.h"
#include "tests/http/DownloaderTestSupport.h"

namespace {

class ThroughTinyproxy : public DownloaderTest {
protected:
    void SetUp() override {
        DownloaderTest::SetUp();
        server_ = std::make_unique<HttpTestServer>([](const HttpTestRequest& r) {
            if (r.RequestLine.find("/moved") != std::string::npos)
                return HttpTestServer::Answer(302, "Location: /page\r\n", "");
            return HttpTestServer::Answer(200, "Set-Cookie: s=7\r\n", "page via proxy");
        });
    }
    // The proxied requests as the origin server saw them.
    std::vector<HttpTestRequest> Seen() const { return server_->Requests(); }

    std::unique_ptr<HttpTestServer> server_;
    TinyproxyServer proxy_;
};

TEST_F(ThroughTinyproxy, SocketWayWithProxyLogin) {
    ASSERT_TRUE(proxy_.Start("alice", "s3cret")) << proxy_.Error();
    settings_.ThroughProxy = true;
    settings_.ProxyHost = "127.0.0.1";
    settings_.ProxyPort = proxy_.Port();
    settings_.ProxyUser = "alice";
    settings_.ProxyPass = "s3cret";
    ApplySettings();
    THTTPDownloader d;
    d.ConnectionKind = 1;
    d.Cookies = "sid=1";

    EXPECT_EQ(d.Fetch(server_->BaseUrl() + "/moved", ""), "page via proxy") << proxy_.Log();
    EXPECT_EQ(d.StatusCode, 200);
    EXPECT_EQ(d.CurrentUrl, server_->BaseUrl() + "/page");
    EXPECT_EQ(d.Cookies, "sid=1; s=7");
    const auto seen = Seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].RequestLine.substr(0, 11), "GET /moved ");
    EXPECT_EQ(seen[1].RequestLine.substr(0, 10), "GET /page ");
    EXPECT_NE(seen[0].Header("Via").find("tinyproxy"), std::string::npos);
    EXPECT_EQ(seen[0].Header("Host"), "127.0.0.1:" + std::to_string(server_->Port()));
    EXPECT_EQ(seen[0].Header("Cookie"), "sid=1");
    EXPECT_EQ(seen[0].Header("Proxy-Authorization"), "");  // the proxy keeps it
}

TEST_F(ThroughTinyproxy, SocketWayWithWrongProxyPasswordIsRefused) {
    ASSERT_TRUE(proxy_.Start("alice", "s3cret")) << proxy_.Error();
    settings_.ThroughProxy = true;
    settings_.ProxyHost = "http://127.0.0.1:" + std::to_string(proxy_.Port());
    settings_.ProxyUser = "alice";
    settings_.ProxyPass = "wrong";
    ApplySettings();
    THTTPDownloader d;
    d.ConnectionKind = 1;
    d.Fetch(server_->BaseUrl() + "/page", "");
    // tinyproxy 1.11 answers wrong credentials with 401, missing ones with 407.
    EXPECT_TRUE(d.StatusCode == 401 || d.StatusCode == 407) << d.StatusCode;
    EXPECT_TRUE(Seen().empty());
}

TEST_F(ThroughTinyproxy, LibraryWayTakesTheProxyFromTheEnvironment) {
    ASSERT_TRUE(proxy_.Start()) << proxy_.Error();
    const auto env = ProxyEnvironment::Only(
        {{"http_proxy", "http://127.0.0.1:" + std::to_string(proxy_.Port())}, {"no_proxy", ""}});
    THTTPDownloader d;
    EXPECT_EQ(d.Fetch(server_->BaseUrl() + "/moved", "a=1"), "page via proxy") << proxy_.Log();
    EXPECT_EQ(d.CurrentUrl, server_->BaseUrl() + "/page");
    const auto seen = Seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].RequestLine.substr(0, 12), "POST /moved ");
    EXPECT_EQ(seen[0].Body, "a=1");
    EXPECT_NE(seen[0].Header("Via").find("tinyproxy"), std::string::npos);
    EXPECT_NE(seen[1].Header("Via").find("tinyproxy"), std::string::npos);
    EXPECT_EQ(seen[1].Header("Cookie"), "");  // s=7 is set by the answer to the second request
}

TEST_F(ThroughTinyproxy, LibraryWayWithProxyLoginInTheVariable) {
    ASSERT_TRUE(proxy_.Start("alice", "s3cret")) << proxy_.Error();
    {
        const auto env = ProxyEnvironment::Only(
            {{"http_proxy", "http://alice:s3cret@127.0.0.1:" + std::to_string(proxy_.Port())}});
        THTTPDownloader d;
        EXPECT_EQ(d.Fetch(server_->BaseUrl() + "/page", ""), "page via proxy") << proxy_.Log();
        EXPECT_EQ(d.StatusCode, 200);
    }
    {
        const auto env = ProxyEnvironment::Only(
            {{"http_proxy", "http://127.0.0.1:" + std::to_string(proxy_.Port())}});
        THTTPDownloader d;
        d.Fetch(server_->BaseUrl() + "/page", "");
        EXPECT_EQ(d.StatusCode, 407);
    }
    EXPECT_EQ(Seen().size(), 1u);
}

// A proxy whose answer to CONNECT never ends its header block: the tunnel is
// given up at its bound, with nothing sent to the site.
TEST_F(DownloaderTest, EndlessProxyAnswerToConnectIsCut) {
    HttpTestServer proxy([](const HttpTestRequest&) {
        HttpTestReply reply{"HTTP/1.1 200 Connection established\r\n"};
        for (int i = 0; i < 1000; ++i) reply.Bytes += "X-Filler: " + std::string(40, 'f') + "\r\n";
        reply.Hang = true;
        return reply;
    });
    settings_.ThroughProxy = true;
    settings_.ProxyHost = "127.0.0.1";
    settings_.ProxyPort = proxy.Port();
    ApplySettings();
    THTTPDownloader d;
    d.ConnectionKind = 1;
    EXPECT_EQ(d.Fetch("https://127.0.0.1:9/", ""), "");
    EXPECT_EQ(d.LastResult().failure(), NetFailure::LimitReached);
    EXPECT_TRUE(d.BoundReached);
    EXPECT_NE(Trace().find("Bound reached: proxy answer to CONNECT over 16384 bytes"),
              std::string::npos)
        << Trace();
    const auto seen = proxy.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].RequestLine, "CONNECT 127.0.0.1:9 HTTP/1.1");
    proxy.Stop();
}

}  // namespace
