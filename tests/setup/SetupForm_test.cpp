// The wizard's window, offscreen: the page flow of its three pages, the
// failures it shows, and the finish page's actions. Screenshots of the
// pages go to build/test-output/setup/.
#include "setup/setmain.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include "tests/setup/SetupTestSupport.h"

namespace {

// Creates the one QApplication the process may have, on first use, and keeps it until the process
// exits. QApplication holds on to argc and argv by reference, so they are static and outlive this
// call.
QApplication& TestApp() {
    if (!QCoreApplication::instance()) {
        // The platform is chosen when the application object is constructed, so the variable has
        // to be set first. A value from outside is respected.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "test_setup";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
    }
    return *qobject_cast<QApplication*>(QCoreApplication::instance());
}

// The window with its message boxes recorded instead of shown.
class RecordingForm : public TForm1 {
public:
    using TForm1::TForm1;
    std::vector<std::string> boxes;

protected:
    // A real message box would wait for a user and block the test; here its text is kept for
    // comparison.
    void ShowMessageBox(const QString& text) override { boxes.push_back(text.toStdString()); }
};

std::string Text(const QPlainTextEdit* memo) { return memo->toPlainText().toStdString(); }

// Gives each test a setup folder with a licence, a program that records its start in demo.txt, a
// help page, and a handler that records the opening of HTML files. The script itself is written by
// each test.
class Wizard : public SetupHome {
protected:
    // The application must exist before the first widget, and the fixture's constructor runs
    // before SetUp and the test body.
    Wizard() { TestApp(); }
    void SetUp() override {
        SetupHome::SetUp();
        PutFile(setupFolder_ + "licence.txt", "Terms\r\nof use\r\n");
        PutRecorder(setupFolder_ + "demo", "demo", root_ + "/demo.txt");
        PutFile(setupFolder_ + "help.html", "<p>help</p>");
        RegisterHtmlHandler(root_ + "/browser.txt");
    }
    // Writes a script with two files and two shortcuts, "@" marking the program and "?" the help
    // page. A second call replaces the script, which the tests use to change it under an open
    // window or for a later one.
    void Script(const std::string& appName, const std::string& group,
                const std::string& licence = "licence.txt") {
        PutFile(setupFolder_ + "script.ini",
                "[Setup]\r\nAppName=" + appName + "\r\nAppVerName=" + appName +
                    " 1.0\r\n"
                    "DefaultGroupName=" +
                    group + "\r\n[Files]\r\nLicenseFile=" + licence +
                    "\r\n"
                    "FilesToInstall=2\r\nFile_0=demo,{app}\r\nFile_1=help.html,{app}\r\n"
                    "[Icons]\r\nFilesToInstall=2\r\nFile_0=@Demo,{app}\\demo\r\nFile_1=?Help,{app}"
                    "\\help.html\r\n");
    }
    // Renders the widget into an image without needing a screen. The result of saving is not
    // checked, so a missing picture fails no test.
    static void Shoot(QWidget& form, const char* name) {
        const QString dir = QStringLiteral(QB_BINARY_DIR "/test-output/setup");
        QDir().mkpath(dir);
        form.grab().save(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
    }
    // Back hidden, Next shown with `next`, Cancel with `cancel`.
    static void ExpectButtons(const TForm1& form, bool back, const char* next, const char* cancel) {
        // isVisibleTo tells whether the button would show if the form did, so the check also works
        // in tests that never show the window.
        EXPECT_EQ(form.ButtonPrev->isVisibleTo(&form), back);
        // A null next stands for a hidden button, whose text is then not compared.
        EXPECT_EQ(form.ButtonNext->isVisibleTo(&form), next != nullptr);
        if (next) {
            EXPECT_EQ(form.ButtonNext->text().toStdString(), next);
        }
        EXPECT_EQ(form.ButtonCancel->text().toStdString(), cancel);
    }
};

TEST_F(Wizard, NextAndBackWalkThePagesToTheFinishPage) {
    Script("X", "Demo");
    RecordingForm form(setupFolder_);
    form.show();
    EXPECT_EQ(form.windowTitle().toStdString(), "SETUP");
    EXPECT_EQ(form.size(), QSize(454, 412));
    EXPECT_FALSE(form.Image1->pixmap().isNull());
    EXPECT_EQ(Text(form.Memo1).substr(0, 73),
              "Welcome to the X setup program. This will install X 1.0 on your computer.");
    EXPECT_EQ(form.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    ExpectButtons(form, false, "&Next  >", "Cancel");
    Shoot(form, "welcome");

    form.ButtonNext->click();
    EXPECT_EQ(form.PageNo, 1);
    // The licence file has CRLF line ends; the memo returns its text with plain line feeds.
    EXPECT_EQ(Text(form.Memo1), "Terms\nof use\n");
    EXPECT_EQ(form.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    ExpectButtons(form, true, "&I aggree  >", "Cancel");
    Shoot(form, "licence");

    // Back reads the script anew.
    Script("Y", "Demo");
    form.ButtonPrev->click();
    EXPECT_EQ(form.PageNo, 0);
    EXPECT_EQ(Text(form.Memo1).substr(0, 32), "Welcome to the Y setup program. ");
    EXPECT_EQ(form.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    ExpectButtons(form, false, "&Next  >", "Cancel");

    // The first click leads to the licence, the second accepts it and copies. The copy runs inside
    // that click, so its results can be checked right after it.
    form.ButtonNext->click();
    form.ButtonNext->click();
    EXPECT_EQ(form.PageNo, 2);
    EXPECT_TRUE(form.boxes.empty());
    EXPECT_TRUE(FileExists(programFiles_ + "Demo/demo"));
    EXPECT_TRUE(FileExists(programFiles_ + "Demo/help.html"));
    EXPECT_FALSE(form.Memo1->isVisibleTo(&form));
    EXPECT_FALSE(form.Panel1->isVisibleTo(&form));
    EXPECT_TRUE(form.Panel2->isVisibleTo(&form));
    // Two files have the positions 0 and 1, so 1 is the end of the bar.
    EXPECT_EQ(form.ProgressBar1->value(), 1);  // full when the last file started
    ExpectButtons(form, false, nullptr, "&Finish");
    for (QCheckBox* box : {form.CBCreateStart, form.CBLaunchProg, form.CBShowHelp})
        EXPECT_FALSE(box->isChecked());
    Shoot(form, "finish");
}

TEST_F(Wizard, MissingLicenceIsReportedAndTheNextNextStartsTheCopy) {
    Script("X", "Demo", "nowhere.txt");
    RecordingForm form(setupFolder_);
    form.ButtonNext->click();
    EXPECT_EQ(form.boxes,
              std::vector<std::string>{"Cannot open file " + setupFolder_ + "nowhere.txt"});
    // The page number moves on although the welcome text and its buttons stay. This is why the
    // next click starts the copy instead of trying the licence again.
    EXPECT_EQ(form.PageNo, 1);
    EXPECT_EQ(Text(form.Memo1).substr(0, 15), "Welcome to the ");
    ExpectButtons(form, false, "&Next  >", "Cancel");

    form.ButtonNext->click();
    EXPECT_EQ(form.PageNo, 2);
    EXPECT_TRUE(FileExists(programFiles_ + "Demo/demo"));

    // An empty name is no file either.
    Script("X", "Demo", "");
    RecordingForm again(setupFolder_);
    again.ButtonNext->click();
    // With an empty name the message ends after the setup folder.
    EXPECT_EQ(again.boxes, std::vector<std::string>{"Cannot open file " + setupFolder_});
}

TEST_F(Wizard, EmptyGroupStaysOnTheCopyPageWithOnlyCancel) {
    Script("X", "");
    RecordingForm form(setupFolder_);
    form.show();
    form.ButtonNext->click();
    form.ButtonNext->click();
    EXPECT_EQ(form.PageNo, 2);
    EXPECT_TRUE(form.Panel1->isVisibleTo(&form));
    EXPECT_FALSE(form.Panel2->isVisibleTo(&form));
    EXPECT_FALSE(form.Memo1->isVisibleTo(&form));
    ExpectButtons(form, false, nullptr, "Cancel");
    // Without a group name not even the program files folder is created, although the script lists
    // two files.
    EXPECT_FALSE(std::filesystem::exists(programFiles_));
    Shoot(form, "copy-nothing");
    form.ButtonCancel->click();
    EXPECT_FALSE(form.isVisible());
}

TEST_F(Wizard, FinishRunsOnlyTheTickedActions) {
    Script("X", "Demo");
    RecordingForm form(setupFolder_);
    form.show();
    form.ButtonNext->click();
    form.ButtonNext->click();
    form.CBLaunchProg->setChecked(true);
    form.ButtonCancel->click();
    EXPECT_FALSE(form.isVisible());
    // The program starts as a separate process, so the test waits for its record instead of
    // reading it at once.
    EXPECT_EQ(WaitForFile(root_ + "/demo.txt", std::chrono::seconds(10)).value_or("<none>"),
              "demo\n");
    EXPECT_FALSE(std::filesystem::exists(autostart_));
    // The help would have been started before the program.
    EXPECT_FALSE(WaitForFile(root_ + "/browser.txt", std::chrono::milliseconds(300)));

    RecordingForm second(setupFolder_);
    second.show();
    second.ButtonNext->click();
    second.ButtonNext->click();
    second.CBCreateStart->setChecked(true);
    second.CBShowHelp->setChecked(true);
    // Removes the record of the first run, so that a file found later could only come from a new
    // start.
    std::filesystem::remove(root_ + "/demo.txt");
    second.ButtonCancel->click();
    EXPECT_EQ(WaitForFile(root_ + "/browser.txt", std::chrono::seconds(10)).value_or("<none>"),
              "browser [" + programFiles_ + "Demo/help.html]\n");
    // The autostart entry has the same content as the menu entry of the program marked with "@".
    EXPECT_EQ(FileText(autostart_ + "/Demo.desktop"),
              FileText(menu_ + "/Programs/Demo/Demo.desktop"));
    EXPECT_FALSE(std::filesystem::exists(root_ + "/demo.txt"));
}

TEST_F(Wizard, CancelDuringTheCopyClosesOnlyAfterIt) {
    Script("X", "Demo");
    RecordingForm form(setupFolder_);
    form.show();
    form.ButtonNext->click();
    // Pressed while the copy lets window events through.
    QTimer::singleShot(0, &form, [&form] { Shoot(form, "copying"); });
    // Timers of 0 ms fire only when events are processed. The test runs no event loop of its own,
    // so the screenshot, the Cancel click and the close all wait for the copy to let them in.
    QTimer::singleShot(0, form.ButtonCancel, &QPushButton::click);
    QTimer::singleShot(0, &form, &QWidget::close);
    form.ButtonNext->click();
    // Both files and shortcuts are complete in spite of the two requests to close, and the window
    // is gone once the click returns. Had the copy handled no events, the form would still be
    // visible.
    EXPECT_TRUE(FileExists(programFiles_ + "Demo/help.html"));
    EXPECT_TRUE(FileExists(menu_ + "/Programs/Demo/Help.desktop"));
    EXPECT_FALSE(form.isVisible());
}

TEST_F(Wizard, CancelOnTheWelcomePageOnlyCloses) {
    Script("X", "Demo");
    RecordingForm form(setupFolder_);
    form.show();
    form.ButtonCancel->click();
    EXPECT_FALSE(form.isVisible());
    // The program files folder is created by the copy, so its absence shows that nothing was
    // installed.
    EXPECT_FALSE(std::filesystem::exists(programFiles_));
}

}  // namespace
