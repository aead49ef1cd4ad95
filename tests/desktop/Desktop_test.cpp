// The quillbox desktop program as a user starts it, on an X server of its
// own: a prepared folder with a POP3 checker on a private Dovecot, a WEB
// checker and a WEB-POP3 gate on the test web-mail site. The first timer
// tick checks both checkers; the statuses are read from the trace file (every
// status is traced at debug level 1) and from the rows the window itself
// shows. Pictures of the main window and of each kind's editor go to
// test-output/desktop/<case>/ in the build folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QImage>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "engine/SyncroList.h"
#include "gate/WEBChecker_Object.h"
#include "platform/Secrets.h"
#include "tests/desktop/DesktopProcesses.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/ItemHarness.h"
#include "tests/gate/GateTestSupport.h"

namespace {

const std::string kQuillbox = QB_BINARY_DIR "/bin/quillbox";
// Each case pictures into a folder of its own below this one (ctest runs the
// cases at once).
const std::string kShotsRoot = QB_BINARY_DIR "/test-output/desktop";
// One timer tick (60 s) starts the first checks; they take a few seconds.
constexpr auto kStatusWait = std::chrono::minutes(2);
constexpr auto kPoll = std::chrono::milliseconds(200);

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls `done` until it holds, while `alive` does, at most `limit`.
bool WaitFor(const std::function<bool()>& done, const std::function<bool()>& alive,
             std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (!alive() || std::chrono::steady_clock::now() > deadline) return done();
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

class DesktopProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kQuillbox)) << kQuillbox << ": build target quillbox";
        kShots = kShotsRoot + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(kShots);
        std::filesystem::create_directories(kShots);
        RegisterWebItemKinds();
        // The key the program finds under its XDG_CONFIG_HOME, so that the
        // protected passwords written here open there.
        SetSecretKeyPathForTests(Folder() + "cfg/quillbox/secret.key");
    }
    void TearDown() override {
        // Every case: the program first (it holds connections), then the
        // servers; each stop is bounded.
        program.Stop();
        panel.Stop();
        dunst.Stop();
        bus.Stop();
        xvfb.Stop();
        site.Stop();
        dovecot.Stop();
    }
    const std::string& Folder() const { return folder.Path(); }

    std::string kShots;  // this case's pictures and logs
    ScratchFolder folder;
    DovecotServer dovecot;
    WebmailSite site;
    XvfbServer xvfb;
    SessionBus bus;
    DunstServer dunst;
    XfcePanel panel;
    ChildProcess program;
};

TEST_F(DesktopProgram, ReachesEveryItemsStatusAndShowsItsWindows) {
    ASSERT_TRUE(dovecot.Start({{"bob", "pw-pop3"}}));
    ASSERT_TRUE(dovecot.AddMessage("bob", MakeTestMessage("Ann <ann@example.com>", "Lunch")));
    WebmailSiteOptions siteOptions;
    siteOptions.accounts = {{"alice", "pw-web"}};
    ASSERT_TRUE(site.Start(siteOptions));

    std::filesystem::copy_file(QB_SOURCE_DIR "/data/ini/vars.ini", Folder() + "ini/vars.ini");
    folder.WriteFile("ini/gvars.ini",
                     "[General_Settings]\r\nEditPOP3PortLIstener=0\r\nComboBoxDebugLevel=1\r\n"
                     "EditTraceFileName=log\\tracert.log\r\n");
    folder.WriteFile("ini/spamlist.ini", "");
    {
        TSyncro_List list;
        auto pop3 = LoopbackChecker("Dovecot box", dovecot.Port(), "bob", "pw-pop3");
        pop3->FPeriod = 1;
        list.Append(std::move(pop3));
        auto web = WebCheckerFor(site, "alice", "pw-web", "Web box");
        web->FPeriod = 1;
        list.Append(std::move(web));
        list.Append(GateItemFor(site, "testsite", "Web gate"));
        list.SaveItems();
    }
    const std::string listFile = folder.ReadFile("ini/poplist.ini");

    ASSERT_TRUE(xvfb.Start(kShots + "/xvfb.log"));
    const std::string programLog = kShots + "/quillbox.log";
    ASSERT_TRUE(program.Start({kQuillbox, "--folder", Folder(), "--screenshots=" + kShots},
                              {{"DISPLAY", xvfb.Display()},
                               {"XDG_CONFIG_HOME", Folder() + "cfg"},
                               {"QT_QPA_PLATFORM", "xcb"},
                               {"WAYLAND_DISPLAY", ""},
                               {"XAUTHORITY", ""},
                               {"QUILLBOX_FOLDER", ""}},
                              programLog));
    const auto alive = [&] { return program.Running(); };

    // What the items set: the trace holds every status, one line each.
    const std::string trace = Folder() + "log/tracert.log";
    const auto traced = [&](const std::string& line) {
        return ReadAll(trace).find("\r\n" + line + "\r\n") != std::string::npos;
    };
    EXPECT_TRUE(WaitFor(
        [&] { return traced("You have 1 message in box") && traced("You have 3 new messages"); },
        alive, kStatusWait))
        << "trace:\n"
        << ReadAll(trace) << "\nprogram:\n"
        << ReadAll(programLog);

    // What the window shows: kind, description and status of every row; the
    // gate has served nobody, so its status is empty.
    const std::string expectedRows =
        "POP3 checker\tDovecot box\tYou have 1 message in box\n"
        "WEB checker\tWeb box\tYou have 3 new messages\n"
        "WEB-POP3 gate\tWeb gate\t\n";
    const std::string rowsFile = kShots + "/rows.txt";
    EXPECT_TRUE(
        WaitFor([&] { return ReadAll(rowsFile) == expectedRows; }, alive, std::chrono::seconds(10)))
        << "rows:\n"
        << ReadAll(rowsFile) << "\nprogram:\n"
        << ReadAll(programLog);
    ASSERT_TRUE(program.Running()) << ReadAll(programLog);

    // The pictures: the main window at its rows, each editor at its kind's height.
    const QImage main(QString::fromStdString(kShots + "/main.png"));
    EXPECT_FALSE(main.isNull());
    EXPECT_GT(main.width(), 300);
    EXPECT_GT(main.height(), 200);
    const struct {
        int kind;
        int height;
    } editors[] = {{kKindPop3Checker, 155}, {kKindWebChecker, 223}, {kKindWebPop3Gate, 223}};
    for (const auto& editor : editors) {
        const std::string path = kShots + "/editor-" + std::to_string(editor.kind) + ".png";
        const QImage picture(QString::fromStdString(path));
        EXPECT_FALSE(picture.isNull()) << path;
        EXPECT_EQ(picture.height(), editor.height) << path;
    }
    // Looking at the editors changed nothing: the list file is as written.
    EXPECT_EQ(folder.ReadFile("ini/poplist.ini"), listFile);

    program.Stop();
    const int status = program.WaitStatus();
    EXPECT_TRUE(WIFEXITED(status) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM))
        << "status " << status << "\n"
        << ReadAll(programLog);
}

// Under a private session bus with a real notification server (dunst): a
// check on a box with mail gives one notice per item (later ones replace it),
// its texts escaped for the server's markup, and both of its actions work:
// "Check now" checks the item again at once, "Open e-mail client" starts the
// desktop's mail handler. No popup window opens meanwhile. The tray icon sits
// on a real panel (xfce4-panel) as a StatusNotifierItem with its badge.
TEST_F(DesktopProgram, NoticesGoToTheNotificationServerWithWorkingActions) {
    ASSERT_TRUE(dovecot.Start({{"bob", "pw-pop3"}}));
    ASSERT_TRUE(
        dovecot.AddMessages("bob", {MakeTestMessage("Ann <ann@example.com>", "Lunch & more"),
                                    MakeTestMessage("Bo <bo@example.com>", "Minutes")}));
    folder.WriteFile("ini/gvars.ini",
                     "[General_Settings]\r\nEditPOP3PortLIstener=0\r\nComboBoxDebugLevel=1\r\n"
                     "EditTraceFileName=log\\tracert.log\r\nEditLookingFor=ann\r\n");
    folder.WriteFile("ini/spamlist.ini", "");
    {
        TSyncro_List list;
        auto pop3 = LoopbackChecker("Dovecot box", dovecot.Port(), "bob", "pw-pop3");
        pop3->FPeriod = 1;
        pop3->FPopupWaited = true;
        list.Append(std::move(pop3));
        list.SaveItems();
    }
    // The desktop's mail handler: a script that says it ran.
    const std::string handler = Folder() + "mail-handler.sh";
    folder.WriteFile("mail-handler.sh",
                     "#!/bin/sh\necho started > '" + Folder() + "handler-ran'\n");
    std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
    for (const char* sub : {"data/applications", "cfg"})
        std::filesystem::create_directories(Folder() + sub);
    folder.WriteFile("data/applications/mailer.desktop",
                     "[Desktop Entry]\nType=Application\nName=Mailer\nExec=" + handler + " %u\n");
    folder.WriteFile("cfg/mimeapps.list",
                     "[Default Applications]\nx-scheme-handler/mailto=mailer.desktop\n");

    ASSERT_TRUE(xvfb.Start(kShots + "/xvfb.log"));
    ASSERT_TRUE(bus.Start(kShots + "/bus.log"));
    ASSERT_TRUE(dunst.Start(Folder() + "dunst", xvfb.Display(), bus.Address()));
    ASSERT_TRUE(panel.Start(Folder() + "panel", xvfb.Display(), bus.Address()));
    const std::string programLog = kShots + "/quillbox-notices.log";
    ASSERT_TRUE(program.Start({kQuillbox, "--folder", Folder(), "--screenshots=" + kShots},
                              {{"DISPLAY", xvfb.Display()},
                               {"DBUS_SESSION_BUS_ADDRESS", bus.Address()},
                               {"XDG_CONFIG_HOME", Folder() + "cfg"},
                               {"XDG_CONFIG_DIRS", Folder() + "none"},
                               {"XDG_DATA_HOME", Folder() + "data"},
                               {"XDG_DATA_DIRS", Folder() + "none"},
                               {"QT_QPA_PLATFORM", "xcb"},
                               {"WAYLAND_DISPLAY", ""},
                               {"XAUTHORITY", ""},
                               {"QUILLBOX_FOLDER", ""}},
                              programLog));
    const auto alive = [&] { return program.Running(); };
    const std::string trace = Folder() + "log/tracert.log";
    const auto checks = [&] {
        const std::string text = ReadAll(trace);
        int n = 0;
        for (size_t at = text.find("\r\nYou have 2 messages in box\r\n"); at != std::string::npos;
             at = text.find("\r\nYou have 2 messages in box\r\n", at + 1))
            ++n;
        return n;
    };
    const auto shown = [&] { return dunst.Control("count displayed").find('1') == 0; };
    // The first tick checks; the awaited message and the new mail of that
    // check make one notice, the later replacing the earlier.
    ASSERT_TRUE(WaitFor([&] { return checks() >= 1 && shown(); }, alive, kStatusWait))
        << "dunst shows " << dunst.Control("count displayed") << "trace:\n"
        << ReadAll(trace) << "\nprogram:\n"
        << ReadAll(programLog);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the screen picture catches it
    EXPECT_EQ(dunst.Control("count displayed"), "1\n");
    std::filesystem::copy_file(kShots + "/screen.png", kShots + "/notice-and-panel.png",
                               std::filesystem::copy_options::overwrite_existing);

    // The tray icon is a StatusNotifierItem on the panel, its badge drawn in
    // (red pixels), its tooltip naming the count and the item's status.
    std::string tray;
    EXPECT_TRUE(WaitFor(
        [&] {
            tray = ProbeStatusNotifier(bus.Address());
            return tray.find("2 messages waiting") != std::string::npos;
        },
        alive, std::chrono::seconds(10)))
        << tray;
    EXPECT_NE(tray.find("StatusNotifierItem"), std::string::npos) << tray;
    EXPECT_NE(tray.find("Dovecot box: You have 2 messages in box"), std::string::npos) << tray;
    EXPECT_EQ(tray.find("\"red\": 0,"), std::string::npos) << "no badge: " << tray;

    // "Check now": the item is checked again at once (the next tick is a
    // minute away), and its awaited message is announced again, replacing.
    dunst.ChooseAction("Check now");
    EXPECT_TRUE(WaitFor([&] { return checks() == 2; }, alive, std::chrono::seconds(30)))
        << ReadAll(trace);
    EXPECT_TRUE(WaitFor(shown, alive, std::chrono::seconds(10)));
    // "Open e-mail client" starts the handler.
    dunst.ChooseAction("Open e-mail client");
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(Folder() + "handler-ran"); }, alive,
                        std::chrono::seconds(10)))
        << "menu:\n"
        << ReadAll(Folder() + "dunst/menu.txt") << "\nprogram:\n"
        << ReadAll(programLog);

    // What the server got: one notice left on screen, escaped for its markup.
    dunst.Control("close-all");
    const std::string history = dunst.Control("history");
    EXPECT_NE(history.find("You have message which you waited"), std::string::npos) << history;
    // The header as the log fitted it, escaped.
    EXPECT_NE(history.find("From: Ann &lt;ann@example."), std::string::npos) << history;
    EXPECT_NE(history.find("Subject: Lunch &amp; more"), std::string::npos) << history;
    EXPECT_NE(history.find("\"appname\""), std::string::npos);
    EXPECT_NE(history.find("Quillbox"), std::string::npos);
    // The window screenshots saw no popup window: the rows are as always.
    EXPECT_TRUE(WaitFor(
        [&] {
            return ReadAll(kShots + "/rows.txt").find("You have 2 messages") != std::string::npos;
        },
        alive, std::chrono::seconds(10)));
    ASSERT_TRUE(program.Running()) << ReadAll(programLog);
}

}  // namespace
