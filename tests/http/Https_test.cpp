// https in both connection ways against Python's https server with the
// test's certificates: pages load, redirects cross between http and https,
// Secure cookies stay off plain http, every certificate fault is named, a pin
// makes a self-signed site work, and the own client tunnels through tinyproxy.
#include <gtest/gtest.h>

#include <optional>

#include "http/HTTP_Downloader.h"
#include "platform/TlsStream.h"
#include "support/ServerTrust.h"
#include "tests/fixtures/HttpsSite.h"
#include "tests/fixtures/Tinyproxy.h"
#include "tests/fixtures/TlsTestServer.h"
#include "tests/http/DownloaderTestSupport.h"

namespace {

// Both kinds, with no proxy in the environment for the library way.
class HttpsBothKinds : public DownloaderTest, public testing::WithParamInterface<int> {
protected:
    std::unique_ptr<THTTPDownloader> Make() {
        auto d = std::make_unique<THTTPDownloader>();
        d->ConnectionKind = GetParam();
        d->ConnectTimeout = std::chrono::seconds(10);
        d->ReadTimeout = std::chrono::seconds(10);
        return d;
    }
    // The fetch, with a kind-1 certificate refusal taken as its result.
    std::string FetchOrRefusal(THTTPDownloader& d, const std::string& url,
                               std::optional<SocketError>& thrown) {
        try {
            return d.Fetch(url, "");
        } catch (const SocketError& e) {
            thrown = e;
            return {};
        }
    }

    TestTrustStore store_;
    ProxyEnvironment env_ = ProxyEnvironment::Only({});
};

std::string KindName(const testing::TestParamInfo<int>& info) {
    return info.param == 0 ? "Library" : "Own";
}

TEST_P(HttpsBothKinds, PagesLoadAndRedirectsCrossBetweenHttpAndHttps) {
    HttpsSite site;
    ASSERT_TRUE(site.Start("good"));
    auto d = Make();
    EXPECT_EQ(d->Fetch(site.HttpsUrl("/page"), ""), "<html><body>secure page</body></html>")
        << site.Log();
    EXPECT_EQ(d->StatusCode, 200);
    EXPECT_TRUE(d->LastResult().ok());
    EXPECT_EQ(d->Fetch(site.HttpsUrl("/page", "localhost"), ""),
              "<html><body>secure page</body></html>");

    // http -> https -> http, each by a 302.
    const std::string back = site.HttpUrl("/echo");
    const std::string up = site.HttpsUrl("/go?to=" + back);
    const std::string page = d->Fetch(site.HttpUrl("/go?to=" + up), "");
    EXPECT_NE(page.find("Scheme: http\n"), std::string::npos) << page;
    EXPECT_EQ(d->CurrentUrl, back);
    const std::string log = site.Log();
    EXPECT_NE(log.find("https GET /go?to="), std::string::npos) << log;
}

// libcurl counts loopback addresses as secure origins and sends Secure
// cookies to them over http too, so these two speak of the own client only.
class HttpsOwnClient : public HttpsBothKinds {};

TEST_P(HttpsOwnClient, SecureCookiesGoOverHttpsOnly) {
    HttpsSite site;
    ASSERT_TRUE(site.Start("good"));
    auto d = Make();
    d->Fetch(site.HttpsUrl("/page"), "");  // sets "sec=1; Secure" and "pub=2"
    const std::string plain = d->Fetch(site.HttpUrl("/echo"), "");
    EXPECT_NE(plain.find("pub=2"), std::string::npos) << plain;
    EXPECT_EQ(plain.find("sec=1"), std::string::npos)
        << "a Secure cookie went over http: " << plain;
    const std::string secure = d->Fetch(site.HttpsUrl("/echo"), "");
    EXPECT_NE(secure.find("sec=1"), std::string::npos) << secure;
    EXPECT_NE(secure.find("pub=2"), std::string::npos) << secure;
}

TEST_P(HttpsOwnClient, ASecureCookieFromPlainHttpIsRefused) {
    HttpsSite site;
    ASSERT_TRUE(site.Start("good"));
    auto d = Make();
    // The plain twin sets the same cookies: the Secure one must not be taken.
    d->Fetch(site.HttpUrl("/page"), "");
    const std::string secure = d->Fetch(site.HttpsUrl("/echo"), "");
    EXPECT_NE(secure.find("pub=2"), std::string::npos) << secure;
    EXPECT_EQ(secure.find("sec=1"), std::string::npos) << secure;
}

struct CertFault {
    const char* name;
    const char* stem;
    bool storeHasAuthority;
    CertProblem problem;
};

class HttpsCertificate : public HttpsBothKinds {};

TEST_P(HttpsCertificate, EachFaultIsNamedAndAPinMakesASelfSignedSiteWork) {
    const CertFault faults[] = {
        {"expired", "expired", true, CertProblem::Expired},
        {"wrong host", "wronghost", true, CertProblem::WrongHost},
        {"self-signed", "selfsigned", true, CertProblem::SelfSigned},
        {"unknown issuer", "good", false, CertProblem::UnknownIssuer},
    };
    for (const CertFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        std::optional<TestTrustStore> bare;
        if (!fault.storeHasAuthority) bare.emplace(false);
        HttpsSite site;
        ASSERT_TRUE(site.Start(fault.stem));
        auto d = Make();
        std::optional<SocketError> thrown;
        EXPECT_EQ(FetchOrRefusal(*d, site.HttpsUrl("/page"), thrown), "");
        EXPECT_EQ(d->LastResult().failure(), NetFailure::CertificateUntrusted)
            << d->LastResult().text();
        EXPECT_EQ(d->LastResult().certProblem(), fault.problem) << d->LastResult().text();
        EXPECT_EQ(d->LastResult().Reason(), std::string("certificate not trusted: ") + fault.name);
        if (GetParam() == 1) {
            // The own client says so as it starts the connection, as for a bad name.
            ASSERT_TRUE(thrown);
            EXPECT_EQ(thrown->kind(), SocketError::Kind::Certificate);
        } else {
            EXPECT_FALSE(thrown);
            EXPECT_FALSE(d->LastResult().text().empty());  // libcurl's own words
        }
        EXPECT_EQ(site.Log().find("GET /page"), std::string::npos) << "a request reached the site";
    }

    HttpsSite site;
    ASSERT_TRUE(site.Start("selfsigned"));
    SaveServerPin("127.0.0.1", site.HttpsPort(),
                  PublicKeyPinOfCertificate(FileText(TestCertificates().Pem("selfsigned"))));
    auto d = Make();
    EXPECT_EQ(d->Fetch(site.HttpsUrl("/page"), ""), "<html><body>secure page</body></html>")
        << d->LastResult().text();
    // Another key under the same pin is refused.
    SaveServerPin("127.0.0.1", site.HttpsPort(),
                  PublicKeyPinOfCertificate(FileText(TestCertificates().Pem("good"))));
    auto again = Make();
    std::optional<SocketError> thrown;
    EXPECT_EQ(FetchOrRefusal(*again, site.HttpsUrl("/page"), thrown), "");
    EXPECT_EQ(again->LastResult().certProblem(), CertProblem::PinMismatch)
        << again->LastResult().text();
}

INSTANTIATE_TEST_SUITE_P(Kinds, HttpsBothKinds, testing::Values(0, 1), KindName);
INSTANTIATE_TEST_SUITE_P(Kinds, HttpsCertificate, testing::Values(0, 1), KindName);
INSTANTIATE_TEST_SUITE_P(Kinds, HttpsOwnClient, testing::Values(1), KindName);

class HttpsThroughTinyproxy : public DownloaderTest {
protected:
    TestTrustStore store_;
    TinyproxyServer proxy_;
    HttpsSite site_;

    std::unique_ptr<THTTPDownloader> Make(const std::string& password) {
        settings_.ThroughProxy = true;
        settings_.ProxyHost = "127.0.0.1";
        settings_.ProxyPort = proxy_.Port();
        settings_.ProxyUser = "alice";
        settings_.ProxyPass = password;
        ApplySettings();
        auto d = std::make_unique<THTTPDownloader>();
        d->ConnectionKind = 1;
        return d;
    }
};

TEST_F(HttpsThroughTinyproxy, OwnClientTunnelsWithTheProxyLogin) {
    ASSERT_TRUE(proxy_.Start("alice", "s3cret")) << proxy_.Error();
    ASSERT_TRUE(site_.Start("good"));
    auto d = Make("s3cret");
    d->Cookies = "sid=1";
    const std::string page = d->Fetch(site_.HttpsUrl("/echo"), "");
    EXPECT_NE(page.find("Scheme: https\n"), std::string::npos) << page << proxy_.Log();
    EXPECT_NE(page.find("Cookie: sid=1\n"), std::string::npos) << page;
    EXPECT_NE(page.find("Host: 127.0.0.1:" + std::to_string(site_.HttpsPort())), std::string::npos)
        << page;
    EXPECT_EQ(d->StatusCode, 200);
    // The proxy saw only where to: a CONNECT, not the request.
    const std::string log = proxy_.Log();
    EXPECT_NE(log.find("CONNECT"), std::string::npos) << log;
    EXPECT_EQ(log.find("/echo"), std::string::npos) << log;
    // The site saw the origin-form request line.
    EXPECT_NE(site_.Log().find("https GET /echo HTTP/1.0"), std::string::npos) << site_.Log();
}

TEST_F(HttpsThroughTinyproxy, RefusedTunnelGivesAnEmptyPageAndSaysWhy) {
    ASSERT_TRUE(proxy_.Start("alice", "s3cret")) << proxy_.Error();
    ASSERT_TRUE(site_.Start("good"));
    auto d = Make("wrong");
    d->Fetch(site_.HttpsUrl("/page"), "");  // the proxy's own page
    EXPECT_TRUE(d->StatusCode == 401 || d->StatusCode == 407) << d->StatusCode;
    EXPECT_EQ(d->LastResult().failure(), NetFailure::ProtocolError);
    EXPECT_NE(d->LastResult().text().find("refused the tunnel"), std::string::npos)
        << d->LastResult().text();
    EXPECT_NE(Trace().find("Proxy refused the tunnel to 127.0.0.1:"), std::string::npos) << Trace();
    EXPECT_EQ(site_.Log().find("GET"), std::string::npos);
}

}  // namespace
