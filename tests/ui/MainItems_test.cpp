// The main window with real items and files: start-up errors, a POP3
// check through a fake server, the list file failing to save, the news page.
#include <QApplication>
#include <QDialog>
#include <QPlainTextEdit>
#include <QToolButton>
#include <filesystem>

#include "MainWindowFixture.h"
#include "platform/TextMeasure.h"
#include "tests/fixtures/FakePop3Server.h"
#include "tests/fixtures/HttpTestServer.h"
#include "tests/fixtures/TestEnv.h"

namespace {

TEST_F(MainWindowTest, FormCreateLoadsTheListAndStartsTheListenerOnItsPort) {
    {
        // A separate list that goes out of scope before the form is made, so the row seen later
        // can only have come from the saved file.
        TSyncro_List saved;
        auto item = TSyncro_List::CreateItem(kKindPop3Checker);
        item->FDescription = "saved box";
        saved.Append(std::move(item));
        saved.SaveItems();
    }
    SettingsRecord settings;
    settings.ListenerPort = 1110;
    // Must precede FormCreate, which takes the listener's port from the global settings.
    SetGlobalSettings(settings);
    TMainForm& form = MakeForm();
    std::vector<int> ports;
    // Stands in for the real listener and records the port asked for. An empty string means it
    // started; other text is the error to show.
    form.startListener = [&](int port) {
        ports.push_back(port);
        return std::string();
    };
    form.FormCreate();
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(ports, std::vector<int>{1110});
    ASSERT_EQ(form.ListView1->topLevelItemCount(), 1);
    EXPECT_EQ(form.ListView1->topLevelItem(0)->text(1), "saved box");
    // FormCreate registers the form as the host of the items. Tests that skip FormCreate call
    // SetItemHost themselves.
    EXPECT_EQ(&GetItemHost(), static_cast<ItemHost*>(&form));
}

TEST_F(MainWindowTest, FormCreateErrorsGoToTheBoxAndStopTheLaterSteps) {
    // A list file cut short: its one item cannot be read whole.
    folder_.WriteFile("ini/poplist.ini", std::string("\x01\x00\x00\x00\x01\x00\x00\x00", 8));
    TMainForm& form = MakeForm();
    bool listenerAsked = false;
    form.startListener = [&](int) {
        listenerAsked = true;
        return std::string();
    };
    form.FormCreate();
    // No box yet: it would open behind the splash and hold the window back.
    EXPECT_TRUE(boxes_.empty());
    EXPECT_FALSE(listenerAsked);
    form.ShowAtStart();
    EXPECT_TRUE(form.isVisible());  // the window still opens, then the box
    // The box opens from the event loop after ShowAtStart has returned, so the test has to pump
    // events until it appears.
    EXPECT_TRUE(PumpUntil([&] { return !boxes_.empty(); }));
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_TRUE(boxes_[0].contains(QStringLiteral("poplist.ini"))) << boxes_[0].toStdString();

    boxes_.clear();
    // With the damaged file gone, the second form loads without an error, since a missing list is
    // not one, and so reaches the listener step that fails here.
    std::filesystem::remove(folder_.Path() + "ini/poplist.ini");
    TMainForm second(list_);
    second.startListener = [](int) { return std::string("Port 1110 is in use"); };
    second.FormCreate();
    second.ShowAtStart();
    // A warning of the program's start reported after the window came up.
    second.ReportAtStart(QStringLiteral("Tracing is off"));
    // Both messages are shown one after the other in the order they were reported: the listener's
    // error kept from FormCreate, then the late warning.
    EXPECT_TRUE(PumpUntil([&] { return boxes_.size() == 2; }));
    EXPECT_EQ(boxes_, (std::vector<QString>{QStringLiteral("Port 1110 is in use"),
                                            QStringLiteral("Tracing is off")}));
}

TEST_F(MainWindowTest, CyrillicHeaderOfAWindows1251MessageReadsRightInTheLogPane) {
    // The measurer is shared by the whole process, so it is reset at the end of the test to keep
    // it from later ones.
    SetTextMeasurer(std::make_shared<FixedMeasurer>());
    FakeMailbox box;
    box.messages.push_back(
        "From: \xcf\xe5\xf2\xf0 <petr@example.ru>\r\n"  // "Петр" in Windows-1251
        "Subject: \xcf\xf0\xe8\xe2\xe5\xf2\r\n"         // "Привет"
        "Date: Tue, 22 Dec 2026 10:00:00 +0300\r\n\r\nbody\r\n");
    // A sender decoded to UTF-8 on the next line of the same log.
    box.messages.push_back("From: =?utf-8?B?0JzQsNGA0LjRjw==?= <m@example.ru>\r\n\r\nbody\r\n");
    FakePop3Server server(box);
    auto checker = std::make_unique<TPOP3Checker>();
    // The description is stored as Windows-1251 bytes too; the row must show it decoded.
    checker->FDescription = "\xcf\xee\xf7\xf2\xe0";  // "Почта"
    checker->FHost = "127.0.0.1";
    checker->FPort = server.Port();
    checker->FUserName = "u";
    checker->FPassword = "p";
    list_.Append(std::move(checker));
    TMainForm& form = MakeForm();
    // This test does not run FormCreate, so the form is made the item host by hand before the
    // check starts.
    SetItemHost(&form);
    form.RefreshList();
    form.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(form.ListView1->topLevelItem(0)->text(1), QString::fromUtf8("Почта"));

    ClickRow(0);
    form.ToolButtonCheck->click();
    ASSERT_TRUE(PumpUntil(
        [&] { return form.ListView1->topLevelItem(0)->text(2) == "You have 2 messages in box"; }));
    // The status text can appear before the check has finished. Waiting for the item to become
    // idle, and then handling the events still queued, makes the log complete before it is read.
    ASSERT_TRUE(list_.Items(0).WaitIdle(5000));
    QCoreApplication::processEvents();
    const QString pane = form.Memo1->toPlainText();
    // The pane holds raw Windows-1251 text next to text already decoded to UTF-8. Reading the
    // whole log in a single encoding would garble one of the two.
    EXPECT_TRUE(pane.contains(QString::fromUtf8(" Петр <petr@example"))) << pane.toStdString();
    EXPECT_TRUE(pane.contains(QString::fromUtf8("Привет"))) << pane.toStdString();
    EXPECT_TRUE(pane.contains(QString::fromUtf8(" Мария <m@example.ru>"))) << pane.toStdString();
    SetTextMeasurer(nullptr);
}

TEST_F(MainWindowTest, ADeleteWhoseSaveFailsStillRebuildsAndSaysWhy) {
    AddCounting(kKindPop3Checker, "keep");
    AddCounting(kKindPop3Checker, "drop");
    // A folder where the list file should be: the file cannot be replaced.
    std::filesystem::create_directories(folder_.Path() + "ini/poplist.ini/x");
    TMainForm& form = MakeForm();
    SetItemHost(&form);
    form.RefreshList();
    form.show();
    QCoreApplication::processEvents();
    ClickRow(1);
    // With no answer set beforehand, the question counts as accepted.
    form.ToolButtonDelete->click();
    ASSERT_EQ(boxes_.size(), 2u);  // the question, then the error
    EXPECT_EQ(boxes_[0], "Delete \"drop\" service from list?");
    EXPECT_TRUE(boxes_[1].contains(QStringLiteral("poplist.ini"))) << boxes_[1].toStdString();
    // The failed save does not undo the delete: the item is gone from the list in memory, and the
    // rows follow that list.
    ASSERT_EQ(form.ListView1->topLevelItemCount(), 1);
    EXPECT_EQ(form.ListView1->topLevelItem(0)->text(1), "keep");
    // The selected item was the deleted one, so a pointer kept here would dangle.
    EXPECT_EQ(form.FCurrentItem, nullptr);
}

TEST_F(MainWindowTest, AddingWithTheEditorCancelledStillRebuildsTheRows) {
    CountingItem& a = AddCounting(kKindPop3Checker, "a");
    a.SetLog("log of a");
    TMainForm& form = MakeForm();
    SetItemHost(&form);
    form.RefreshList();
    form.show();
    QCoreApplication::processEvents();
    ClickRow(0);
    ASSERT_EQ(form.FCurrentItem, &a);
    QString caption;
    // The editor is created inside the call below, so the handler finds it as the active modal
    // widget. If that were no dialog, the caption would stay empty and the check on it would fail.
    WhenModal([&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            caption = dialog->windowTitle();
            dialog->reject();
        }
    });
    form.AddnewWEBPOPGate1Click(kKindPop3Checker);
    EXPECT_EQ(caption, "Add POP3 checker");
    // The cancelled item is not kept in the list, yet the rows are rebuilt, which drops the
    // earlier selection and disables the commands that need one.
    EXPECT_EQ(list_.Count(), 1);
    EXPECT_EQ(form.FCurrentItem, nullptr);
    EXPECT_EQ(form.ListView1->topLevelItemCount(), 1);
    EXPECT_EQ(form.SelectedRow(), nullptr);
    EXPECT_FALSE(form.ToolButtonEdit->isEnabled());
}

TEST_F(MainWindowTest, CheckNewsShowsThePageAtTheEndOfTheRedirects) {
    HttpTestServer server([](const HttpTestRequest& request) {
        // Matches only at the start of the request line; the space after the path keeps longer
        // paths such as /newsletter from matching. Every other request gets the page.
        if (request.RequestLine.rfind("GET /news ", 0) == 0)
            return HttpTestServer::Answer(302, "Location: /today\r\n", "");
        return HttpTestServer::Answer(200, "Content-Type: text/html\r\n",
                                      "<p>News \xe4\xeb\xff \xe2\xf1\xe5\xf5</p>\r\nline 2");
    });
    TMainForm& form = MakeForm();
    form.Memo1->setPlainText(QStringLiteral("old log"));

    // Without an address the command must leave the old text in the pane and send no request.
    form.CheckNews1Click();  // no NewsURL: nothing happens
    EXPECT_EQ(form.Memo1->toPlainText(), "old log");
    EXPECT_TRUE(server.Requests().empty());

    SettingsRecord settings;
    settings.NewsURL = server.BaseUrl() + "/news";
    SetGlobalSettings(settings);
    form.CheckNews1Click();
    // The page is shown as plain source, tags included. Its bytes are Windows-1251 and no charset
    // is announced, yet the Cyrillic reads right, and the CR LF becomes a single line break.
    EXPECT_EQ(form.Memo1->toPlainText(), QString::fromUtf8("<p>News для всех</p>\nline 2"));
    // Null means that no override cursor is left in place after the download.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(boxes_.empty());
}

}  // namespace

namespace {

// Without a handler the two start commands say so, from the menu and the tray.
TEST_F(MainWindowTest, StartCommandsWithoutAHandlerSaySo) {
    ScopedEnv env{"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS",
                  "XDG_CURRENT_DESKTOP"};
    // Points the desktop's lookup folders at a path inside the test folder, so that defaults set
    // on the machine running the test are not found.
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS"})
        setenv(name, (folder_.Path() + "no-xdg").c_str(), 1);
    TMainForm& form = MakeForm();
    form.Openemailclient1Click();
    form.Openbrowser1Click();
    // Each command reports once, in the order called, and names the program it was looking for.
    EXPECT_EQ(boxes_, (std::vector<QString>{
                          QStringLiteral("No default e-mail client is set up on this desktop."),
                          QStringLiteral("No default browser is set up on this desktop.")}));
}

}  // namespace
