// TlsStream against an in-process TLS server with the test's certificates:
// each certificate fault gives its own problem, a pin stands in for the
// store, bytes move both ways, and a silent or aborted handshake ends at once.
#include "platform/TlsStream.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/TcpSocket.h"
#include "tests/fixtures/Loopback.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/fixtures/TlsTestServer.h"

using namespace std::chrono_literals;

namespace {

// Bound for waits that should end quickly. It runs out only when something hangs, and the test
// then fails instead of blocking for good.
constexpr auto kLong = 10s;

using TrustStore = TestTrustStore;

// Makes the TCP connection and hands the socket over to the new stream, but leaves the TLS
// handshake to the caller, so that each test can time it and catch its errors. The host serves
// twice, as the address to connect to and as the name to check. An empty pin means that no key is
// pinned.
std::unique_ptr<TlsStream> Connect(const std::string& host, uint16_t port, std::string pin = {}) {
    auto socket = std::make_unique<TcpSocket>();
    socket->Connect(host, port, kLong);
    return std::make_unique<TlsStream>(std::move(socket), TlsOptions{host, std::move(pin)});
}

// Works the pin out from the certificate file, so the expected values follow the test certificates
// and need no constants here.
std::string PinOf(const std::string& stem) {
    return PublicKeyPinOfCertificate(FileText(TestCertificates().Pem(stem)));
}

struct CertCase {
    const char* name;
    const char* stem;        // certificate the server shows
    const char* host;        // what the client connects to and checks
    bool storeHasAuthority;  // the test authority is in the trust store
    const char* pinOf;       // stem whose key is pinned, or ""
    CertProblem expected;
};

// Googletest finds this overload by argument-dependent lookup. Without it a failing row would be
// printed as the raw bytes of the struct.
void PrintTo(const CertCase& c, std::ostream* os) { *os << c.name; }

class TlsCertificate : public testing::TestWithParam<CertCase> {};

// A row that expects None must finish the handshake and get its bytes echoed. Any other row must
// throw, and the exception has to carry the problem together with the details of the refused
// certificate.
TEST_P(TlsCertificate, IsTrustedOrRefusedWithItsProblem) {
    const CertCase& c = GetParam();
    TrustStore store(c.storeHasAuthority);
    // "::1" can be reached only through an IPv6 listener. The other hosts, "localhost" included,
    // are served over IPv4.
    auto family = std::string(c.host) == "::1" ? LoopbackListener::Family::IPv6
                                               : LoopbackListener::Family::IPv4;
    TlsTestServer server(c.stem, {}, 0, family);
    // The first character of pinOf decides: for "" it is the terminating zero, which counts as
    // false, so no pin is passed.
    auto tls = Connect(c.host, server.Port(), *c.pinOf ? PinOf(c.pinOf) : "");
    if (c.expected == CertProblem::None) {
        ASSERT_NO_THROW(tls->Handshake(kLong));
        tls->SendAll("CAPA\r\n", kLong);
        char buffer[64];
        size_t n = tls->ReceiveSome(buffer, sizeof buffer, kLong);
        EXPECT_EQ(std::string(buffer, n), "CAPA\r\n");
        // A plain string comparison is enough, since "TLSv1.2" and "TLSv1.3" differ only in their
        // last digit.
        EXPECT_GE(std::string(tls->Protocol()), "TLSv1.2");
        return;
    }
    try {
        tls->Handshake(kLong);
        FAIL() << "handshake accepted";
    } catch (const SocketError& e) {
        ASSERT_EQ(e.kind(), SocketError::Kind::Certificate) << e.what();
        // The certificate details are optional, so this has to stop the test before the lines
        // below dereference them.
        ASSERT_TRUE(e.certificate());
        EXPECT_EQ(e.certificate()->problem, c.expected) << e.what();
        EXPECT_NE(std::string(e.what()).find(CertProblemText(c.expected)), std::string::npos)
            << e.what();
        // The facts the user decides on are those of the server's certificate.
        EXPECT_EQ(e.certificate()->publicKeyPin, PinOf(c.stem));
        EXPECT_NE(e.certificate()->subject.find("O=Quillbox Test"), std::string::npos)
            << e.certificate()->subject;
        EXPECT_NE(e.certificate()->notAfter.find(" UTC"), std::string::npos);
        // 32 hash bytes, each as two hex digits, with one separator between neighbours: 32 * 3 - 1
        // = 95 characters.
        EXPECT_EQ(e.certificate()->sha256.size(), 32u * 3 - 1);
        EXPECT_FALSE(tls->IsOpen());
    }
}

// The two pinned rows run without the authority and still pass, so a matching key outweighs both
// an unknown issuer and a wrong host name. PinOfAnotherKey is the reverse: the store would accept
// the certificate, but the pin does not match and the handshake is refused. The row names become
// test names and must be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, TlsCertificate,
    testing::Values(
        CertCase{"GoodByAddress", "good", "127.0.0.1", true, "", CertProblem::None},
        CertCase{"GoodByName", "good", "localhost", true, "", CertProblem::None},
        CertCase{"GoodByIPv6Address", "good", "::1", true, "", CertProblem::None},
        CertCase{"Expired", "expired", "127.0.0.1", true, "", CertProblem::Expired},
        CertCase{"WrongHostByAddress", "wronghost", "127.0.0.1", true, "", CertProblem::WrongHost},
        CertCase{"WrongHostByName", "wronghost", "localhost", true, "", CertProblem::WrongHost},
        CertCase{"SelfSigned", "selfsigned", "127.0.0.1", true, "", CertProblem::SelfSigned},
        CertCase{"UnknownIssuer", "good", "127.0.0.1", false, "", CertProblem::UnknownIssuer},
        CertCase{"PinnedSelfSigned", "selfsigned", "localhost", false, "selfsigned",
                 CertProblem::None},
        CertCase{"PinnedWrongHost", "wronghost", "127.0.0.1", false, "wronghost",
                 CertProblem::None},
        CertCase{"PinOfAnotherKey", "good", "127.0.0.1", true, "selfsigned",
                 CertProblem::PinMismatch}),
    [](const testing::TestParamInfo<CertCase>& row) { return std::string(row.param.name); });

TEST(TlsStream, MovesLargeDataBothWaysAndSeesTheServerClose) {
    TrustStore store(true);
    std::string received;
    // Reads 300 kB, answers with its size and closes.
    TlsTestServer server("good", [&](auto read, auto write) {
        while (received.size() < 300000) {
            std::string got = read();
            // An empty read means that the client has gone; without the break the loop would spin
            // for ever on a short transfer.
            if (got.empty()) break;
            received += got;
        }
        write(std::to_string(received.size()) + "\r\n");
    });
    auto tls = Connect("127.0.0.1", server.Port());
    tls->Handshake(kLong);
    std::string big(300000, 'x');
    // Marks every 997th byte with a letter that depends on its position, so lost, repeated or
    // swapped blocks show in the final comparison. Index 0 gets 'a', index 997 gets 'j' because
    // 997 % 26 is 9.
    for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + i % 26);
    tls->SendAll(big, kLong);
    // The answer may come in pieces. The loop collects them until ReceiveSome returns 0, which
    // stands for the server's close and not for an error.
    std::string answer;
    char buffer[4096];
    while (size_t n = tls->ReceiveSome(buffer, sizeof buffer, kLong)) answer.append(buffer, n);
    EXPECT_EQ(answer, "300000\r\n");
    EXPECT_EQ(tls->ReceiveSome(buffer, sizeof buffer, kLong), 0u);  // stays closed
    tls->Close();
    EXPECT_FALSE(tls->IsOpen());
    EXPECT_EQ(received, big);
}

TEST(TlsStream, ServerBelowTls12IsAHandshakeFailure) {
    TrustStore store(true);
    // TLS1_1_VERSION keeps this server below the version the client accepts. The certificate
    // itself is good, so the failure has to be of kind Handshake and not Certificate.
    TlsTestServer server("good", {}, TLS1_1_VERSION);
    auto tls = Connect("127.0.0.1", server.Port());
    try {
        tls->Handshake(kLong);
        FAIL() << "TLS 1.1 accepted";
    } catch (const SocketError& e) {
        EXPECT_EQ(e.kind(), SocketError::Kind::Handshake) << e.what();
    }
    EXPECT_EQ(server.Handshakes(), 0);
}

TEST(TlsStream, PlainTextServerIsAHandshakeFailure) {
    TrustStore store(true);
    LoopbackListener listener;
    auto tls = Connect("127.0.0.1", listener.Port());
    // The system completes the TCP connection from the listen queue, so Connect can return before
    // this accept and one thread is enough for both ends.
    int fd = listener.Accept(kLong);
    ASSERT_GE(fd, 0);
    const std::string greeting = "+OK POP3 ready\r\n";
    // The greeting is sent before the handshake starts, so the client finds plain text where it
    // expects the server's TLS reply.
    ASSERT_EQ(::send(fd, greeting.data(), greeting.size(), 0),
              static_cast<ssize_t>(greeting.size()));
    try {
        tls->Handshake(kLong);
        FAIL() << "plain text taken for TLS";
    } catch (const SocketError& e) {
        EXPECT_EQ(e.kind(), SocketError::Kind::Handshake) << e.what();
    }
    ::close(fd);
}

TEST(TlsStream, SilentServerTimesOutAndAnAbortCutsTheHandshakeShort) {
    TrustStore store(true);
    LoopbackListener listener;  // completes TCP, never answers the hello
    {
        auto tls = Connect("127.0.0.1", listener.Port());
        try {
            tls->Handshake(150ms);
            FAIL() << "no time-out";
        } catch (const SocketError& e) {
            EXPECT_EQ(e.kind(), SocketError::Kind::Timeout) << e.what();
        }
    }
    auto tls = Connect("127.0.0.1", listener.Port());
    // Handshake blocks its caller, so it needs a thread of its own while the test thread calls
    // Abort.
    auto handshake = std::async(std::launch::async, [&] {
        try {
            // An hour is far beyond the kLong wait below, so a time-out cannot be what ends this
            // handshake.
            tls->Handshake(std::chrono::hours(1));
        } catch (const SocketError& e) {
            return e.kind();
        }
        // Reached only if the handshake succeeds. Io differs from the expected Aborted, so that
        // outcome fails the test as well.
        return SocketError::Kind::Io;
    });
    // Gives the other thread time to be inside the handshake when the abort comes.
    std::this_thread::sleep_for(100ms);
    tls->Abort();
    ASSERT_EQ(handshake.wait_for(kLong), std::future_status::ready);
    EXPECT_EQ(handshake.get(), SocketError::Kind::Aborted);
    EXPECT_TRUE(tls->Aborted());
    char buffer[8];
    // An abort is lasting: later calls on the stream throw too, instead of waiting for data.
    EXPECT_THROW(tls->ReceiveSome(buffer, sizeof buffer, kLong), SocketError);
}

TEST(TlsStream, PinOfACertificateFileIsThatOfItsKey) {
    // PEM and DER of one certificate give one pin; keys of other certificates differ.
    std::string pem = FileText(TestCertificates().Pem("good"));
    std::string pin = PublicKeyPinOfCertificate(pem);
    EXPECT_EQ(pin.rfind("sha256//", 0), 0u);
    // 8 characters for the prefix "sha256//" and 44 for the Base64 form of a 32-byte hash, padding
    // included.
    EXPECT_EQ(pin.size(), 8u + 44u);
    EXPECT_NE(pin, PinOf("selfsigned"));
    // Unreadable input gives an empty pin and no exception. Connect uses the same value for "no
    // pin", so a caller has to tell the two apart.
    EXPECT_EQ(PublicKeyPinOfCertificate("not a certificate"), "");
    EXPECT_EQ(PublicKeyPinOfCertificate(""), "");
}

}  // namespace
