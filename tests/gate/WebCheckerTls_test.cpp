// The WEB checker at a login page it cannot reach: a refused certificate is
// named in the status in both connection kinds, with the trust command in the
// log (and the certificate's facts where the own client saw them); a refused
// connection keeps its status and says why.
#include <gtest/gtest.h>

#include "tests/fixtures/HttpsSite.h"
#include "tests/fixtures/Loopback.h"
#include "tests/fixtures/TlsTestServer.h"
#include "tests/gate/GateTestSupport.h"

namespace {

class WebCheckerTls : public ::testing::TestWithParam<int> {
protected:
    GateHarness harness;
    TestTrustStore store;
    std::unique_ptr<TWEBChecker> checker;

    void TearDown() override {
        if (checker) checker->EndItem();
    }
    void CheckOnce(const std::string& loginUrl) {
        checker = std::make_unique<TWEBChecker>();
        checker->FDescription = "Web box";
        checker->FHost = loginUrl;
        checker->FUserName = "alice";
        checker->FPassword = "secret";
        checker->FConnectionKind = GetParam();
        checker->Resume();
        ASSERT_TRUE(harness.RunUntilIdle(*checker)) << checker->Status();
    }
};

TEST_P(WebCheckerTls, RefusedCertificateIsNamedWithItsTrustCommand) {
    HttpsSite site;
    ASSERT_TRUE(site.Start("expired"));
    CheckOnce(site.HttpsUrl("/login"));
    EXPECT_EQ(checker->Status(), "ERROR: Can't connect to host (certificate not trusted: expired)");
    const std::string log = checker->Log();
    EXPECT_NE(log.find("certificate not trusted: expired"), std::string::npos) << log;
    EXPECT_NE(log.find("To trust this certificate: quillbox trust 127.0.0.1:" +
                       std::to_string(site.HttpsPort())),
              std::string::npos)
        << log;
    const auto outcome = checker->LastConnect();
    EXPECT_EQ(outcome.port, site.HttpsPort());
    EXPECT_EQ(outcome.result.certProblem(), CertProblem::Expired);
    if (GetParam() == 1) {
        // The own client saw the certificate: its facts for the trust question.
        EXPECT_NE(log.find("SHA-256 fingerprint: "), std::string::npos) << log;
        ASSERT_TRUE(outcome.result.certificate());
        EXPECT_EQ(outcome.result.certificate()->problem, CertProblem::Expired);
    }
}

TEST_P(WebCheckerTls, RefusedConnectionKeepsItsStatusAndSaysWhy) {
    uint16_t port;
    {
        LoopbackListener closed;
        port = closed.Port();
    }
    CheckOnce("http://127.0.0.1:" + std::to_string(port) + "/login");
    EXPECT_EQ(checker->Status(), "ERROR: Can't connect to host");
    EXPECT_NE(checker->Log().find("Can't connect to 127.0.0.1:" + std::to_string(port) +
                                  ": connection refused"),
              std::string::npos)
        << checker->Log();
}

INSTANTIATE_TEST_SUITE_P(Kinds, WebCheckerTls, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& row) {
                             return row.param == 0 ? "Library" : "Own";
                         });

}  // namespace
