// The IMAP checker over TLS against a real Dovecot with the test's
// certificates: implicit TLS and STARTTLS read what plain IMAP reads, a
// certificate fault names itself and is not retried, and a server that did
// TLS once is never sent the password in the clear.
#include <gtest/gtest.h>

#include "engine/IMAPChecker_Object.h"
#include "support/ServerTrust.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/ItemHarness.h"
#include "tests/fixtures/TlsTestServer.h"

namespace {

class ImapTls : public ::testing::Test {
protected:
    ScratchFolder folder;
    EngineHarness harness;
    TestTrustStore store;
    DovecotServer dovecot;
    TIMAPChecker checker;

    void Point(const std::string& host, int port) {
        checker.FHost = host;
        checker.FPort = port;
        checker.FUserName = "alice";
        checker.FPassword = "wonder";
    }
    void CheckOnce() {
        checker.Resume();
        ASSERT_TRUE(harness.RunUntil([&] { return checker.Idling() || checker.WaitIdle(0); }));
    }
    void TearDown() override { checker.EndItem(); }
    std::vector<std::string> Messages() const {
        return {MakeTestMessage("Joe <joe@example.org>", "Lunch?"),
                MakeTestMessage("=?koi8-r?Q?=F0=D2=C9=D7=C5=D4?=", "plain")};
    }
    // Dovecot's login lines for alice.
    std::vector<std::string> Logins() const {
        std::vector<std::string> lines;
        const std::string log = dovecot.Log();
        for (size_t at = log.find("imap-login: Info: Login: user=<alice>"); at != std::string::npos;
             at = log.find("imap-login: Info: Login: user=<alice>", at + 1))
            lines.push_back(log.substr(at, log.find('\n', at) - at));
        return lines;
    }
};

TEST_F(ImapTls, ImplicitTlsAndStarttlsReadWhatPlainImapReads) {
    std::string plainLog;
    {
        DovecotServer plain;
        ASSERT_TRUE(plain.Start({{"alice", "wonder"}}));
        ASSERT_TRUE(plain.AddMessages("alice", Messages()));
        Point("127.0.0.1", plain.ImapPort());
        CheckOnce();
        ASSERT_EQ(checker.Status(), "You have 2 unread messages");
        plainLog = checker.Log();
        checker.EndItem();
    }
    // ssl = required: no login in the clear, so STARTTLS must happen.
    dovecot.UseTestCertificate("good", true);
    ASSERT_TRUE(dovecot.Start({{"alice", "wonder"}}));
    ASSERT_TRUE(dovecot.AddMessages("alice", Messages()));

    for (const std::string& host :
         {"imaps://127.0.0.1:" + std::to_string(dovecot.ImapsPort()), std::string("localhost")}) {
        TIMAPChecker tls;
        tls.FHost = host;
        tls.FPort = dovecot.ImapPort();  // the plain port: STARTTLS for the bare name
        tls.FUserName = "alice";
        tls.FPassword = "wonder";
        tls.Resume();
        ASSERT_TRUE(harness.RunUntil([&] { return tls.Idling() || tls.WaitIdle(0); }));
        EXPECT_EQ(tls.Status(), "You have 2 unread messages") << host << "\n" << tls.Log();
        EXPECT_EQ(tls.Log(), plainLog) << host;
        tls.EndItem();
    }
    const auto logins = Logins();
    EXPECT_EQ(logins.size(), 2u) << dovecot.Log();
    for (const std::string& line : logins) EXPECT_NE(line.find("TLS"), std::string::npos) << line;
    EXPECT_TRUE(LoadServerTrust("127.0.0.1", dovecot.ImapsPort()).tlsSeen);
    EXPECT_TRUE(LoadServerTrust("localhost", dovecot.ImapPort()).tlsSeen);
}

TEST_F(ImapTls, AnExpiredCertificateNamesItselfAndIsNotRetried) {
    dovecot.UseTestCertificate("expired", true);
    ASSERT_TRUE(dovecot.Start({{"alice", "wonder"}}));
    Point("imaps://127.0.0.1:" + std::to_string(dovecot.ImapsPort()), 143);
    CheckOnce();
    EXPECT_EQ(checker.Status(), "ERROR: Can't connect to host (certificate not trusted: expired)");
    EXPECT_NE(checker.Log().find("To trust this certificate: quillbox trust 127.0.0.1:"),
              std::string::npos)
        << checker.Log();
    EXPECT_TRUE(checker.Suspended());  // waits for the user, not for a retry
    EXPECT_TRUE(Logins().empty());
}

TEST_F(ImapTls, AServerThatDidTlsBeforeIsRefusedBeforeTheLogin) {
    ASSERT_TRUE(dovecot.Start({{"alice", "wonder"}}));  // no TLS at all now
    MarkTlsSeen("127.0.0.1", dovecot.ImapPort());
    Point("127.0.0.1", dovecot.ImapPort());
    CheckOnce();
    EXPECT_EQ(checker.Status(), "ERROR: TLS is no longer offered by the server");
    EXPECT_TRUE(Logins().empty()) << dovecot.Log();
    EXPECT_TRUE(checker.Suspended());
}

}  // namespace
