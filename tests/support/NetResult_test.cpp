// NetResult: a stream's error becomes the failure kind the item reports,
// with the certificate problem and facts kept for a trust decision.
#include "support/NetResult.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// One stream error kind with the failure and the wording expected for it; the name serves as the
// suffix of the test's name.
struct FromCase {
    const char* name;
    SocketError::Kind kind;
    NetFailure failure;
    const char* reason;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FromCase. Without it a failing case would be printed as the bytes of the struct.
void PrintTo(const FromCase& c, std::ostream* os) { *os << c.name; }

class NetResultFrom : public testing::TestWithParam<FromCase> {};

TEST_P(NetResultFrom, GivesTheKindAndAReason) {
    const FromCase& c = GetParam();
    // The same detail text goes in for each kind: Reason() must depend on the kind alone, while
    // text() hands the detail back unchanged.
    NetResult r = NetResult::From(SocketError(c.kind, "details from below"));
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.failure(), c.failure);
    EXPECT_EQ(r.Reason(), c.reason);
    EXPECT_EQ(r.text(), "details from below");
}

// The Certificate kind is left to the test below, because its result also carries a problem and
// facts.
INSTANTIATE_TEST_SUITE_P(
    Kinds, NetResultFrom,
    testing::Values(
        FromCase{"Resolve", SocketError::Kind::Resolve, NetFailure::NameNotFound, "name not found"},
        FromCase{"Connect", SocketError::Kind::Connect, NetFailure::Refused, "connection refused"},
        FromCase{"Timeout", SocketError::Kind::Timeout, NetFailure::TimedOut, "timed out"},
        FromCase{"Aborted", SocketError::Kind::Aborted, NetFailure::Aborted, "aborted"},
        FromCase{"Io", SocketError::Kind::Io, NetFailure::ConnectionLost, "connection lost"},
        FromCase{"Handshake", SocketError::Kind::Handshake, NetFailure::HandshakeFailed,
                 "TLS handshake failed"}),
    [](const testing::TestParamInfo<FromCase>& row) { return std::string(row.param.name); });

TEST(NetResult, RefusedCertificateKeepsItsProblemAndFacts) {
    auto facts = std::make_shared<CertificateFacts>();
    facts->problem = CertProblem::Expired;
    facts->subject = "CN=mail.example";
    // The problem is not passed on its own; the result takes it from the facts, and Reason() adds
    // its wording after the colon.
    NetResult r = NetResult::From(SocketError(SocketError::Kind::Certificate, "expired", facts));
    EXPECT_EQ(r.failure(), NetFailure::CertificateUntrusted);
    EXPECT_EQ(r.certProblem(), CertProblem::Expired);
    EXPECT_EQ(r.Reason(), "certificate not trusted: expired");
    // An assertion that ends the test, because the next line dereferences the pointer.
    ASSERT_TRUE(r.certificate());
    EXPECT_EQ(r.certificate()->subject, "CN=mail.example");

    NetResult ok = NetResult::Ok();
    EXPECT_TRUE(ok.ok());
    EXPECT_EQ(ok.Reason(), "");
    // A problem only means something for a certificate failure.
    NetResult downgrade = NetResult::Fail(NetFailure::TlsNoLongerOffered, "CAPA without STLS",
                                          CertProblem::WrongHost);
    // WrongHost was passed in but is dropped, since the failure is not about a certificate. The
    // reason likewise comes from the failure kind, not from the "CAPA without STLS" detail.
    EXPECT_EQ(downgrade.certProblem(), CertProblem::None);
    EXPECT_EQ(downgrade.Reason(), "TLS is no longer offered by the server");
}

}  // namespace
