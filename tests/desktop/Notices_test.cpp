// The notices as the program sends them, to a real notification server
// (dunst) on a private bus and X server. A busy server answers a notice
// after the item's next one is due (the awaited message, then the check's
// new mail): those due before its answer must still replace, not stack.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/desktop/DesktopProcesses.h"
#include "tests/fixtures/ItemHarness.h"
#include "ui/DesktopNotices.h"

namespace {

// How many notices dunst has on screen, e.g. "2\n".
std::string Displayed(const DunstServer& dunst) { return dunst.Control("count displayed"); }

TEST(DesktopNotices, NoticesDueBeforeTheServerAnswersReplaceTheItemsLastOne) {
    ScratchFolder folder;
    XvfbServer xvfb;
    SessionBus bus;
    DunstServer dunst;
    ASSERT_TRUE(xvfb.Start(folder.Path() + "xvfb.log"));
    ASSERT_TRUE(bus.Start(folder.Path() + "bus.log"));
    ASSERT_TRUE(dunst.Start(folder.Path() + "dunst", xvfb.Display(), bus.Address()));
    // Before the first use of the session bus, which reads it once.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "test_desktop";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);

    DesktopNotices notices;
    ASSERT_TRUE(notices.Available());
    const auto one = LoopbackChecker("Box one", 1, "u", "p");
    const auto two = LoopbackChecker("Box two", 1, "u", "p");
    // All in one turn of the event loop: no answer is read between them.
    EXPECT_TRUE(notices.Show(one.get(), "You have message which you waited", "first"));
    EXPECT_TRUE(notices.Show(one.get(), "New message in Box one", "second"));
    EXPECT_TRUE(notices.Show(one.get(), "2 new messages in Box one", "third"));
    EXPECT_TRUE(notices.Show(two.get(), "New message in Box two", "other"));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((notices.LastId(one.get()) == 0 || notices.LastId(two.get()) == 0) &&
           std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(notices.LastId(one.get()), 0u);
    ASSERT_NE(notices.LastId(two.get()), 0u);
    EXPECT_NE(notices.LastId(one.get()), notices.LastId(two.get()));
    // Whatever was held went out when the first answer came; the server
    // reads one sender's calls in order, so once it answers this one it
    // has taken every notice sent before.
    const QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetServerInformation"));
    ASSERT_EQ(QDBusConnection::sessionBus().call(ask, QDBus::Block, 10000).type(),
              QDBusMessage::ReplyMessage);

    // One notice per item, each item's the latest it was given.
    EXPECT_EQ(Displayed(dunst), "2\n");
    dunst.Control("close-all");
    const std::string history = dunst.Control("history");
    EXPECT_NE(history.find("2 new messages in Box one"), std::string::npos) << history;
    EXPECT_NE(history.find("New message in Box two"), std::string::npos) << history;
    EXPECT_EQ(history.find("You have message which you waited"), std::string::npos) << history;
    EXPECT_EQ(history.find("New message in Box one"), std::string::npos) << history;
}

}  // namespace
