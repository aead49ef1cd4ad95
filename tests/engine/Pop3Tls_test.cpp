// The POP3 checker over TLS against a real Dovecot with the test's
// certificates: implicit TLS and STLS read what plain POP3 reads, each
// certificate fault ends in a status naming it, a pin makes a self-signed
// server work, and a server that did TLS once is never sent the password in
// the clear again (a relay strips STLS as an attacker would).
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <optional>
#include <thread>

#include "engine/Main_Object.h"
#include "platform/TlsStream.h"
#include "support/ServerTrust.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/ItemHarness.h"
#include "tests/fixtures/Pop3Relay.h"
#include "tests/fixtures/TlsTestServer.h"

namespace {

using namespace std::chrono_literals;

class Pop3Tls : public ::testing::Test {
protected:
    ScratchFolder folder;
    EngineHarness harness;
    TestTrustStore store;
    DovecotServer dovecot;
    TPOP3Checker checker;

    // Dovecot with certificate `stem`; `required`: no login without TLS.
    void StartDovecot(const std::string& stem, bool required = true) {
        dovecot.UseTestCertificate(stem, required);
        ASSERT_TRUE(dovecot.Start({{"alice", "wonder"}}));
    }
    void Point(const std::string& host, uint16_t port) {
        checker.FHost = host;
        checker.FPort = port;
        checker.FUserName = "alice";
        checker.FPassword = "wonder";
    }
    void CheckOnce() {
        checker.Resume();
        ASSERT_TRUE(harness.RunUntilIdle(checker));
    }
    void TearDown() override { checker.EndItem(); }

    std::vector<std::string> Messages() const {
        return {MakeTestMessage("Joe <joe@example.org>", "Lunch?"),
                MakeTestMessage("=?koi8-r?Q?=F0=D2=C9=D7=C5=D4?=", "plain"),
                MakeTestMessage("a@x", "third")};
    }
};

TEST_F(Pop3Tls, ImplicitTlsAndStlsReadWhatPlainPop3Reads) {
    // The same box over plain POP3 first, from a Dovecot without TLS.
    std::string plainLog;
    {
        DovecotServer plain;
        ASSERT_TRUE(plain.Start({{"alice", "wonder"}}));
        ASSERT_TRUE(plain.AddMessages("alice", Messages()));
        Point("127.0.0.1", plain.Port());
        CheckOnce();
        ASSERT_EQ(checker.Status(), "You have 3 messages in box");
        plainLog = checker.Log();
    }
    StartDovecot("good");
    ASSERT_TRUE(dovecot.AddMessages("alice", Messages()));

    Point("pop3s://127.0.0.1:" + std::to_string(dovecot.TlsPort()), 110);
    CheckOnce();
    EXPECT_EQ(checker.Status(), "You have 3 messages in box");
    EXPECT_EQ(checker.Log(), plainLog);

    // By name too: the certificate names localhost.
    Point("localhost", dovecot.Port());  // STLS on the plain port
    CheckOnce();
    EXPECT_EQ(checker.Status(), "You have 3 messages in box");
    EXPECT_EQ(checker.Log(), plainLog);

    // Dovecot names TLS on every login line: the password went encrypted.
    const std::string log = dovecot.Log();
    size_t logins = 0;
    for (size_t at = log.find("Login: user=<alice>"); at != std::string::npos;
         at = log.find("Login: user=<alice>", at + 1)) {
        ++logins;
        const std::string line = log.substr(at, log.find('\n', at) - at);
        EXPECT_NE(line.find("TLS"), std::string::npos) << line;
    }
    EXPECT_EQ(logins, 2u) << log;
    // The servers are remembered as having done TLS.
    EXPECT_TRUE(LoadServerTrust("127.0.0.1", dovecot.TlsPort()).tlsSeen);
    EXPECT_TRUE(LoadServerTrust("localhost", dovecot.Port()).tlsSeen);
}

struct FaultCase {
    const char* name;
    const char* stem;  // Dovecot's certificate
    bool storeHasAuthority;
    const char* status;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class Pop3TlsFault : public Pop3Tls, public testing::WithParamInterface<FaultCase> {};

TEST_P(Pop3TlsFault, EndsInAStatusThatNamesIt) {
    const FaultCase& c = GetParam();
    std::optional<TestTrustStore> noAuthority;
    if (!c.storeHasAuthority) noAuthority.emplace(false);
    StartDovecot(c.stem);
    Point("pop3s://127.0.0.1:" + std::to_string(dovecot.TlsPort()), 110);
    CheckOnce();
    EXPECT_EQ(checker.Status(), c.status);
    const std::string log = checker.Log();
    EXPECT_NE(log.find("Subject: "), std::string::npos) << log;
    EXPECT_NE(log.find("SHA-256 fingerprint: "), std::string::npos) << log;
    EXPECT_NE(log.find("To trust this certificate: quillbox trust 127.0.0.1:" +
                       std::to_string(dovecot.TlsPort())),
              std::string::npos)
        << log;
    EXPECT_EQ(checker.LastConnect().result.failure(), NetFailure::CertificateUntrusted);
    ASSERT_TRUE(checker.LastConnect().result.certificate());
    EXPECT_EQ(checker.LastConnect().result.certificate()->publicKeyPin,
              PublicKeyPinOfCertificate(FileText(TestCertificates().Pem(c.stem))));
    EXPECT_EQ(dovecot.Log().find("user=<alice>"), std::string::npos)
        << "a login reached the server";
    // Nothing is remembered from a server we did not trust.
    EXPECT_FALSE(LoadServerTrust("127.0.0.1", dovecot.TlsPort()).tlsSeen);
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, Pop3TlsFault,
    testing::Values(
        FaultCase{"Expired", "expired", true,
                  "ERROR: Can't connect to host (certificate not trusted: expired)"},
        FaultCase{"WrongHost", "wronghost", true,
                  "ERROR: Can't connect to host (certificate not trusted: wrong host)"},
        FaultCase{"SelfSigned", "selfsigned", true,
                  "ERROR: Can't connect to host (certificate not trusted: self-signed)"},
        FaultCase{"UnknownIssuer", "good", false,
                  "ERROR: Can't connect to host (certificate not trusted: unknown issuer)"}),
    [](const testing::TestParamInfo<FaultCase>& row) { return std::string(row.param.name); });

TEST_F(Pop3Tls, PinnedSelfSignedServerIsTrustedUntilItsKeyChanges) {
    StartDovecot("selfsigned");
    ASSERT_TRUE(dovecot.AddMessage("alice", MakeTestMessage("a@x", "hello")));
    const uint16_t port = dovecot.TlsPort();
    SaveServerPin("127.0.0.1", port,
                  PublicKeyPinOfCertificate(FileText(TestCertificates().Pem("selfsigned"))));
    Point("pop3s://127.0.0.1:" + std::to_string(port), 110);
    CheckOnce();
    EXPECT_EQ(checker.Status(), "You have 1 message in box");

    // Another key at the same server is refused, even one a known authority signed.
    SaveServerPin("127.0.0.1", port,
                  PublicKeyPinOfCertificate(FileText(TestCertificates().Pem("good"))));
    CheckOnce();
    EXPECT_EQ(checker.Status(),
              "ERROR: Can't connect to host (certificate not trusted: changed key)");
}

TEST_F(Pop3Tls, StlsStrippedAfterTlsWasSeenIsRefusedBeforeTheUserName) {
    StartDovecot("good", /*required=*/false);
    Pop3Relay relay(dovecot.Port());
    Point("127.0.0.1", relay.Port());
    CheckOnce();
    ASSERT_EQ(checker.Status(), "Your box is empty");
    ASSERT_TRUE(LoadServerTrust("127.0.0.1", relay.Port()).tlsSeen);
    EXPECT_EQ(relay.PlainClientLines(), (std::vector<std::string>{"CAPA", "STLS"}));

    relay.StripStls(true);
    CheckOnce();
    EXPECT_EQ(checker.Status(), "ERROR: TLS is no longer offered by the server");
    // The second connection asked CAPA and went no further: no USER, no PASS.
    EXPECT_EQ(relay.PlainClientLines(), (std::vector<std::string>{"CAPA", "STLS", "CAPA"}));
}

TEST_F(Pop3Tls, ServerThatNeverDidTlsStaysPlain) {
    // Dovecot offers STLS; the relay hides it from the very first check.
    StartDovecot("good", /*required=*/false);
    Pop3Relay relay(dovecot.Port());
    relay.StripStls(true);
    Point("127.0.0.1", relay.Port());
    CheckOnce();
    EXPECT_EQ(checker.Status(), "Your box is empty");
    const auto lines = relay.PlainClientLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "CAPA");
    EXPECT_EQ(lines[1], "USER alice");
    EXPECT_FALSE(LoadServerTrust("127.0.0.1", relay.Port()).tlsSeen);
}

TEST_F(Pop3Tls, EndingTheItemCutsAHangingHandshakeShort) {
    LoopbackListener silent;  // takes the connection, never answers the hello
    Point("pop3s://127.0.0.1:" + std::to_string(silent.Port()), 110);
    checker.Resume();
    int fd = silent.Accept(10s);
    ASSERT_GE(fd, 0);
    const auto start = std::chrono::steady_clock::now();
    checker.EndItem();
    EXPECT_TRUE(checker.Finished());
    // Generous: only a check that waited for its 600 s time-out would take long.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    ::close(fd);
}

}  // namespace
