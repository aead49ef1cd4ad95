// `quillbox check` and `quillbox trust` as a headless user runs them against
// a Dovecot with a self-signed certificate: check names the fault and prints
// the command that trusts it; that command pins the key; the next check
// reports the real count over implicit TLS and over STLS.
#include <gtest/gtest.h>

#include "engine/SyncroList.h"
#include "platform/Secrets.h"
#include "platform/TlsStream.h"
#include "support/ServerTrust.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/ItemHarness.h"
#include "tests/fixtures/TestEnv.h"
#include "tests/fixtures/TlsTestServer.h"

namespace {

// The program runs as a child process, so state passes through files: SetUp fixes the key path and
// starts the server with two messages, SaveItems writes the list, and Quillbox points the program
// at the same folder.
class TrustCommand : public ::testing::Test {
protected:
    ScratchFolder folder;
    EngineHarness harness;
    TestTrustStore store;  // the programs inherit it
    DovecotServer dovecot;

    void SetUp() override {
        // This is the path the child derives from XDG_CONFIG_HOME in Quillbox, so both processes
        // use one key file.
        SetSecretKeyPathForTests(folder.Path() + "cfg/quillbox/secret.key");
        dovecot.UseTestCertificate("selfsigned", true);
        ASSERT_TRUE(dovecot.Start({{"alice", "wonder"}}));
        ASSERT_TRUE(dovecot.AddMessages(
            "alice", {MakeTestMessage("a@x", "one"), MakeTestMessage("b@x", "two")}));
    }
    // The input is used as a printf format inside single quotes, so "y\\n" in a test arrives as y
    // and a newline, and a quote or percent sign would be misread. An empty input is an immediate
    // end of file. The exit code is that of quillbox, the last command in the pipe.
    CommandRun Quillbox(const std::string& args, const std::string& input = "") {
        return RunShellCommand("printf '" + input + "' | XDG_CONFIG_HOME=" + folder.Path() +
                               "cfg " QB_BINARY_DIR "/bin/quillbox " + args + " --folder " +
                               folder.Path());
    }
    void SaveItems(const std::vector<std::pair<std::string, std::string>>& hosts) {
        TSyncro_List list;
        for (const auto& [description, host] : hosts) {
            auto c = LoopbackChecker(description, dovecot.Port(), "alice", "wonder");
            c->FHost = host;
            list.Append(std::move(c));
        }
        list.SaveItems();
    }
};

TEST_F(TrustCommand, CheckShowsTheCommandThatTrustsTheServerAndThenWorks) {
    const std::string implicit = "127.0.0.1:" + std::to_string(dovecot.TlsPort());
    SaveItems({{"Implicit", "pop3s://" + implicit}, {"Upgraded", "127.0.0.1"}});

    CommandRun run = Quillbox("check --timeout 60");
    // Failed items show up in the output only; the check itself still exits with 0.
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(
        run.out.find(
            "Implicit\tERROR: Can't connect to host (certificate not trusted: self-signed)\n"),
        std::string::npos)
        << run.out;
    EXPECT_NE(
        run.out.find(
            "Upgraded\tERROR: Can't connect to host (certificate not trusted: self-signed)\n"),
        std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("    SHA-256 fingerprint: "), std::string::npos) << run.out;
    const std::string marker = "To trust this certificate: quillbox ";
    const size_t at = run.out.find(marker);
    ASSERT_NE(at, std::string::npos) << run.out;
    // Cuts from the end of the marker to the end of its line. With the 36-character marker at 100
    // and the newline at 157, this is substr(136, 21).
    const std::string command =
        run.out.substr(at + marker.size(), run.out.find('\n', at) - at - marker.size());
    EXPECT_EQ(command, "trust " + implicit);

    run = Quillbox(command + " --yes");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("(implicit TLS)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Not trusted: certificate not trusted: self-signed"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Trusted: "), std::string::npos) << run.out;
    const std::string pin =
        PublicKeyPinOfCertificate(FileText(TestCertificates().Pem("selfsigned")));
    // The pin is worked out from the certificate file, independently of what the command stored.
    EXPECT_EQ(LoadServerTrust("127.0.0.1", dovecot.TlsPort()).pin, pin);

    // The plain port is a server of its own: trusted after a yes on the terminal.
    run = Quillbox("trust 127.0.0.1:" + std::to_string(dovecot.Port()), "y\\n");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("(STLS)"), std::string::npos) << run.out;
    // Both ports serve one certificate, but trust is kept per host and port, hence the second
    // command.
    EXPECT_EQ(LoadServerTrust("127.0.0.1", dovecot.Port()).pin, pin);

    run = Quillbox("check --timeout 60");
    EXPECT_NE(run.out.find("Implicit\tYou have 2 messages in box\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Upgraded\tYou have 2 messages in box\n"), std::string::npos) << run.out;
}

TEST_F(TrustCommand, ANoOrABadLineTrustsNothing) {
    const std::string server = "127.0.0.1:" + std::to_string(dovecot.TlsPort());
    CommandRun run = Quillbox("trust " + server, "n\\n");
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("Not trusted."), std::string::npos) << run.out;
    run = Quillbox("trust " + server);  // no answer at all: the end of input
    EXPECT_EQ(run.exitCode, 1) << run.out;
    // An empty pin means that neither run stored anything.
    EXPECT_EQ(LoadServerTrust("127.0.0.1", dovecot.TlsPort()).pin, "");

    // Missing address, missing port, port 0, IPv6 without brackets, two servers, unknown option:
    // exit code 2, where a refusal or failed connection gives 1.
    for (const char* bad : {"trust", "trust 127.0.0.1", "trust 127.0.0.1:0", "trust ::1:995",
                            "trust a:1 b:2", "trust --what 127.0.0.1:995"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Quillbox(bad).exitCode, 2);
    }
    uint16_t closed;
    {
        // The listener closes at the end of the block, which leaves a port number nobody listens
        // on.
        LoopbackListener listener;
        closed = listener.Port();
    }
    run = Quillbox("trust 127.0.0.1:" + std::to_string(closed) + " --yes");
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("connection refused"), std::string::npos) << run.out;
}

}  // namespace
