// The quillbox program itself over web items: `quillbox --headless` serving
// POP3 from a prepared folder until SIGTERM, and `quillbox check`.
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QTcpSocket>
#include <cerrno>
#include <charconv>
#include <filesystem>

#include "engine/SyncroList.h"
#include "platform/Secrets.h"
#include "tests/gate/GateTestSupport.h"

namespace {

const std::string kQuillbox = QB_BINARY_DIR "/bin/quillbox";
constexpr const char* kPassword = "pw-headless";

// Prepares a folder that two processes share: the test saves items into it, then starts the real
// program on it. The web site runs on the test's side, and the program reaches it over loopback.
class QuillboxProgram : public ::testing::Test {
protected:
    GateHarness harness;
    WebmailSite site;

    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kQuillbox)) << kQuillbox << ": build target quillbox";
        RegisterWebItemKinds();
        // The key the program finds under its XDG_CONFIG_HOME, so that the
        // protected passwords written here open there.
        SetSecretKeyPathForTests(Folder() + "cfg/quillbox/secret.key");
        // Written after the harness was constructed, so it is meant for the program started later
        // on this folder. With port 0 the system picks a free port, which the test learns from the
        // program's output.
        harness.folder.WriteFile("ini/gvars.ini",
                                 "[General_Settings]\r\nEditPOP3PortLIstener=0\r\n");
        WebmailSiteOptions options;
        options.accounts = {{"alice", kPassword}};
        ASSERT_TRUE(site.Start(options));
    }
    const std::string& Folder() const { return harness.folder.Path(); }
    std::vector<std::string> Env() const { return {"XDG_CONFIG_HOME=" + Folder() + "cfg"}; }
};

// The port of the "listening: ADDRESS PORT" line, or 0.
int ListeningPort(const std::string& out) {
    const std::string tag = "listening: 127.0.0.1 ";
    const size_t at = out.find(tag);
    if (at == std::string::npos) return 0;
    const size_t start = at + tag.size(), end = out.find('\n', start);
    if (end == std::string::npos) return 0;
    int port = 0;
    const auto [p, ec] = std::from_chars(out.data() + start, out.data() + end, port);
    // The number must fill the rest of the line. For "41x" the parse stops at the x, and for a
    // value too large for int it reports an error; both give 0.
    return ec == std::errc() && p == out.data() + end ? port : 0;
}

TEST_F(QuillboxProgram, HeadlessServesPop3FromItsFolderAndStopsOnSigterm) {
    {
        // Saved and destroyed before the program starts, so the program works from the files
        // alone.
        TSyncro_List list;
        list.Append(GateItemFor(site, "testsite", "Web gate"));
        list.SaveItems();
    }
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(Folder() + "cfg"));
    program.setProcessEnvironment(env);
    std::string out;
    QObject::connect(&program, &QProcess::readyReadStandardOutput,
                     [&] { out += program.readAllStandardOutput().toStdString(); });
    program.start(QString::fromStdString(kQuillbox),
                  {"--headless", "--folder", QString::fromStdString(Folder())});
    ASSERT_TRUE(program.waitForStarted(10000));
    ASSERT_TRUE(SpinUntil([&] { return ListeningPort(out) != 0; }, 20000))
        << out << program.readAllStandardError().toStdString();
    const int port = ListeningPort(out);
    EXPECT_NE(out.find("item: Web gate\t\n"), std::string::npos) << out;

    // Fetches and deletes in one session. The three messages must reach the client and must also
    // be gone from the site, since the gate item carries the delete flag.
    const ProcessRun run = RunPop3Client("fetch", port, {"testsite.alice", kPassword, "--dele"});
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    EXPECT_EQ(run.Lines("msg").size(), 3u);
    EXPECT_TRUE(site.RemainingIds("alice").empty());
    // The empty status appears once the client has gone. Waiting for it first means the line with
    // one active connection, which comes earlier, is already in out when it is checked below.
    EXPECT_TRUE(
        SpinUntil([&] { return out.find("status: Web gate\t\n") != std::string::npos; }, 10000))
        << out;
    EXPECT_NE(out.find("status: Web gate\thas 1 active connection(s)\n"), std::string::npos) << out;

    // A client still bound when the signal comes does not hold the program up.
    QTcpSocket client;
    client.connectToHost("127.0.0.1", static_cast<quint16>(port));
    // Five bytes are the whole greeting, "+OK" with CR LF. The socket lives on this thread, so it
    // receives only while the loop spins.
    ASSERT_TRUE(SpinUntil([&] { return client.bytesAvailable() >= 5; }, 10000));
    EXPECT_EQ(client.readAll().toStdString(), "+OK\r\n");
    client.write("USER testsite.alice\r\n");
    ASSERT_TRUE(SpinUntil([&] { return client.canReadLine(); }, 10000));
    EXPECT_EQ(client.readLine().toStdString(), "+OK name is a valid mailbox\r\n");

    const qint64 pid = program.processId();
    ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGTERM), 0);
    ASSERT_TRUE(SpinUntil([&] { return program.state() == QProcess::NotRunning; }, 20000)) << out;
    // Picks up what the program wrote last, in case the loop stopped at its end before that output
    // was signalled.
    out += program.readAllStandardOutput().toStdString();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    EXPECT_NE(out.find("\nstopping\n"), std::string::npos) << out;
    // Reaped and gone: no process of that id is left.
    errno = 0;
    // Signal 0 sends nothing and only asks whether the process exists. A process that has ended
    // but was not yet waited for would still be found, so ESRCH also shows that QProcess has
    // collected it.
    EXPECT_EQ(kill(static_cast<pid_t>(pid), 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_TRUE(
        SpinUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }, 10000));
}

TEST_F(QuillboxProgram, CheckShowsTheWebCheckersSentenceAndTheGatesStatusAtOnce) {
    {
        TSyncro_List list;
        list.Append(WebCheckerFor(site, "alice", kPassword, "Web box"));
        list.Append(WebCheckerFor(site, "alice", "wrong", "Web box, bad password"));
        list.Append(GateItemFor(site, "testsite", "Web gate"));
        list.SaveItems();
    }
    // The program's own limit of 60 seconds lies inside the 90 given to RunSpinning, so a slow
    // check ends by itself and still prints its results before it would be killed.
    const ProcessRun run =
        RunSpinning(kQuillbox, {"check", "--folder", Folder(), "--timeout", "60"}, 90000, Env());
    ASSERT_TRUE(run.finished) << run.out;
    // A checker that ends in an error does not change the exit code: it is 0 although the second
    // item below reports one.
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Web box\tYou have 3 new messages\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Web box, bad password\tERROR: Can't connect to host\n"),
              std::string::npos)
        << run.out;
    // A gate has nothing to check, so its line ends right after the tab, with an empty status.
    EXPECT_NE(run.out.find("Web gate\t\n"), std::string::npos) << run.out;
    EXPECT_EQ(site.RequestCountExact("POST", "/login/submit"), 3);  // 1 + 2; the gate logs in never
}

}  // namespace
