// `quillbox --headless` with an IMAP item on a real Dovecot: the minute timer
// starts the first check, a delivery then shows through IDLE without waiting
// for the period, and SIGTERM leaves IDLE and logs out.
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <filesystem>
#include <thread>

#include "engine/IMAPChecker_Object.h"
#include "engine/SyncroList.h"
#include "platform/Secrets.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/gate/GateTestSupport.h"

namespace {

const std::string kQuillbox = QB_BINARY_DIR "/bin/quillbox";

TEST(HeadlessImap, TheTimersFirstCheckThenIdleNewsThenALogoutAtSigterm) {
    ASSERT_TRUE(std::filesystem::exists(kQuillbox));
    // Port 0 lets the system pick a free port, so the program's POP3 listener cannot collide with
    // one already running.
    GateHarness harness("[General_Settings]\r\nEditPOP3PortLIstener=0\r\n");
    const std::string folder = harness.folder.Path();
    // Must be the path the program derives from the XDG_CONFIG_HOME set below, and must be set
    // before SaveItems(). Otherwise the program could not open the password saved here.
    SetSecretKeyPathForTests(folder + "cfg/quillbox/secret.key");
    DovecotServer dovecot;
    ASSERT_TRUE(dovecot.Start({{"alice", "wonder"}}));
    ASSERT_TRUE(dovecot.AddMessage("alice", MakeTestMessage("a@x", "first")));
    {
        // The list lives only in this block: it is saved and destroyed before the program starts,
        // which then reads the items from the folder.
        TSyncro_List list;
        auto imap = std::make_unique<TIMAPChecker>();
        imap->FDescription = "Imap box";
        imap->FHost = "127.0.0.1";
        imap->FPort = dovecot.ImapPort();
        imap->FUserName = "alice";
        imap->FPassword = "wonder";
        imap->FPeriod = 0;  // at the first tick, a minute after the start
        list.Append(std::move(imap));
        list.SaveItems();
    }
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(folder + "cfg"));
    program.setProcessEnvironment(env);
    std::string out;
    // The signal is delivered only while this thread's event loop runs, so out grows during
    // SpinUntil and not between the calls.
    QObject::connect(&program, &QProcess::readyReadStandardOutput,
                     [&] { out += program.readAllStandardOutput().toStdString(); });
    program.start(QString::fromStdString(kQuillbox),
                  {"--headless", "--folder", QString::fromStdString(folder)});
    ASSERT_TRUE(program.waitForStarted(10000));
    ASSERT_TRUE(SpinUntil([&] { return out.find("item: Imap box\t") != std::string::npos; }, 20000))
        << out;
    // The limit of 90 seconds covers the minute until the first tick plus the check itself.
    ASSERT_TRUE(SpinUntil(
        [&] {
            return out.find("status: Imap box\tYou have 1 unread message\n") != std::string::npos;
        },
        90000))
        << out;
    ASSERT_TRUE(dovecot.AddMessage("alice", MakeTestMessage("b@x", "second")));
    // The period is a minute away again: this one comes through IDLE.
    EXPECT_TRUE(SpinUntil(
        [&] {
            return out.find("status: Imap box\tYou have 2 unread messages\n") != std::string::npos;
        },
        20000))
        << out;

    ASSERT_EQ(kill(static_cast<pid_t>(program.processId()), SIGTERM), 0);
    ASSERT_TRUE(SpinUntil([&] { return program.state() == QProcess::NotRunning; }, 20000)) << out;
    EXPECT_EQ(program.exitCode(), 0);
    std::string log;
    // The server is a process of its own and may write its log line after the program has gone, so
    // the log is read again every 10 ms, up to 1000 times: about ten seconds at least.
    for (int i = 0; i < 1000 && log.find("Disconnected: Logged out") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        log = dovecot.Log();
    }
    EXPECT_NE(log.find("imap(alice)"), std::string::npos) << log;
    EXPECT_NE(log.find("Disconnected: Logged out"), std::string::npos) << log;
}

}  // namespace
