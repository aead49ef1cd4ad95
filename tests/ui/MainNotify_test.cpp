// Popups and the about box with its picture.
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>
#include <QWindow>

#include "MainWindowFixture.h"
#include "ui/AboutForm.h"
#include "ui/AnFilter.h"
#include "ui/DesktopNotices.h"
#include "ui/General_Set.h"
#include "ui/InfoForm.h"
#include "ui/TrayBadge.h"
#include "ui/add_chacker.h"

namespace {

TEST_F(MainWindowTest, EachPopupIsAWindowOfItsOwnAtOnePlace) {
    TMainForm& form = MakeForm();
    form.show();
    QPointer<TPopupMessages> first =
        ShowPopup(&form, "New mail from \xc8\xe2\xe0\xed\r\nSubject: hi\r\nthird");
    QPointer<TPopupMessages> second = ShowPopup(&form, "second");
    QCoreApplication::processEvents();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.data(), second.data());
    for (TPopupMessages* popup : {first.data(), second.data()}) {
        EXPECT_TRUE(popup->isVisible());
        EXPECT_FALSE(popup->isModal());
        EXPECT_EQ(popup->parentWidget(), &form);
        EXPECT_TRUE(popup->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_EQ(popup->windowTitle(), "Popup message");
        EXPECT_TRUE(popup->BitBtn1->isDefault());
    }
    EXPECT_EQ(first->pos(), second->pos());
    // Each line of the text on a line of its own.
    ASSERT_EQ(first->Memo1->document()->blockCount(), 3);
    EXPECT_EQ(first->Memo1->document()->findBlockByNumber(0).text(),
              QString::fromUtf8("New mail from Иван"));
    EXPECT_EQ(first->Memo1->document()->findBlockByNumber(2).text(), "third");

    second->BitBtn1->click();  // OK closes the later one only
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull());
    ASSERT_FALSE(first.isNull());
    EXPECT_TRUE(first->isVisible());
}

// Presses the popup's OK with the mouse, or Enter, through the window system,
// where a blocking modal window would swallow them; true when it closed.
bool DismissedByUser(QPointer<TPopupMessages> popup, bool byKey) {
    if (!popup || !popup->windowHandle()) return false;
    QWindow* window = popup->windowHandle();
    if (byKey) {
        QTest::keyClick(window, Qt::Key_Return);
    } else {
        const QPoint at = popup->BitBtn1->mapTo(popup.data(), popup->BitBtn1->rect().center());
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
    }
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return popup.isNull();
}

// A popup that arrives while a modal dialog is open, and one that was open
// before the dialog came, both answer OK and Enter while the dialog stays.
TEST_F(MainWindowTest, PopupsStayUsableWhileADialogIsModal) {
    TMainForm& form = MakeForm();
    form.show();
    form.CreateDialogs();
    const std::vector<std::pair<const char*, QDialog*>> dialogs = {
        {"editor", form.AddCheckerForm},
        {"general settings", form.GeneralSettings},
        {"anti-spam", form.AntiSpamFilter}};
    for (const auto& [name, dialog] : dialogs) {
        SCOPED_TRACE(name);
        QPointer<TPopupMessages> before = ShowPopup(&form, "before the dialog");
        QCoreApplication::processEvents();
        bool stepRan = false;
        WhenModal([&, dialog = dialog] {
            stepRan = true;
            EXPECT_EQ(QApplication::activeModalWidget(), dialog);
            QPointer<TPopupMessages> during = ShowPopup(&form, "while the dialog is open");
            QCoreApplication::processEvents();
            SaveWindowPicture(*dialog, std::string("dialog-") + name);
            if (during) SaveWindowPicture(*during, std::string("popup-over-") + name);
            EXPECT_TRUE(DismissedByUser(during, false)) << "OK of a popup shown over the dialog";
            QPointer<TPopupMessages> byKey = ShowPopup(&form, "Enter");
            QCoreApplication::processEvents();
            EXPECT_TRUE(DismissedByUser(byKey, true)) << "Enter in a popup shown over the dialog";
            EXPECT_TRUE(DismissedByUser(before, false)) << "OK of a popup older than the dialog";
            EXPECT_TRUE(dialog->isVisible());
            dialog->reject();
        });
        dialog->exec();
        EXPECT_TRUE(stepRan);
        // After the dialog, a popup is the main window's as before.
        QPointer<TPopupMessages> after = ShowPopup(&form, "after");
        QCoreApplication::processEvents();
        ASSERT_TRUE(after && after->windowHandle());
        EXPECT_EQ(after->windowHandle()->transientParent(), form.windowHandle());
        EXPECT_TRUE(DismissedByUser(after, false));
    }
}

TEST_F(MainWindowTest, WorkerPopupsArriveThroughTheMainThreadOnePerCall) {
    TMainForm& form = MakeForm();
    SetItemHost(&form);
    CountingItem& item = AddCounting(kKindPop3Checker, "x");
    const int before = static_cast<int>(form.findChildren<TPopupMessages*>().size());
    // Worker side: each call waits until its window exists.
    std::thread worker([&] {
        item.ShowPopup("one");
        item.ShowPopup("two");
    });
    bool done = PumpUntil([&] {
        return static_cast<int>(form.findChildren<TPopupMessages*>().size()) == before + 2;
    });
    worker.join();
    EXPECT_TRUE(done);
}

// Without a notification server (no session bus here), and whenever the
// setting asks for them, an awaited message opens a popup window; new mail
// has no window of its own.
TEST_F(MainWindowTest, WithoutANotificationServerNoticesArePopupWindows) {
    if (form_ = std::make_unique<TMainForm>(list_); form_->Notices->Available())
        GTEST_SKIP() << "a notification server runs on this session bus";
    TMainForm& form = *form_;
    SetItemHost(&form);
    CountingItem& item = AddCounting(kKindPop3Checker, "x");
    const auto popups = [&] {
        return static_cast<size_t>(form.findChildren<TPopupMessages*>().size());
    };
    for (bool popupWindows : {false, true}) {
        SettingsRecord settings;
        settings.PopupWindows = popupWindows;
        SetGlobalSettings(settings);
        const size_t before = popups();
        NewMail mail;
        mail.count = 2;
        mail.total = 2;
        form.NewMessages(item, mail);
        EXPECT_EQ(popups(), before);
        std::thread worker([&] { item.ShowPopup("You have message which you waited"); });
        EXPECT_TRUE(PumpUntil([&] { return popups() == before + 1; }));
        worker.join();
    }
}

TEST_F(MainWindowTest, SoundWithoutAFileIsSilent) {
    TMainForm& form = MakeForm();
    for (const char* file : {"", "/nonexistent/quillbox-sound.wav"}) {
        SettingsRecord settings;
        settings.NotifySound = file;
        SetGlobalSettings(settings);
        form.PlayNotifySound();  // the settings window is made on first need
        ASSERT_NE(form.GeneralSettings, nullptr);
        EXPECT_FALSE(form.GeneralSettings->TestPlay());
    }
    EXPECT_TRUE(boxes_.empty());
}

// The tray's badge: red in the corner with a count, none without mail; the
// tooltip names the waiting messages and every item's status.
TEST(TrayBadge, CountIsDrawnIntoTheIconAndTheTooltipListsTheItems) {
    TestApp();
    const QIcon base(QStringLiteral(":/icons/quillbox.svg"));
    const auto red = [](const QIcon& icon) {
        const QImage image = icon.pixmap(64, 64).toImage();
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                n += c.alpha() > 200 && c.red() > 180 && c.green() < 60 && c.blue() < 60;
            }
        return n;
    };
    EXPECT_EQ(red(BadgedIcon(base, 0)), 0);
    EXPECT_GT(red(BadgedIcon(base, 3)), 100);
    // Three digits at most: a larger count reads 99+, still a badge.
    EXPECT_GT(red(BadgedIcon(base, 12345)), 100);
    EXPECT_EQ(TrayToolTip(0, {}), QStringLiteral("Quillbox IV"));
    EXPECT_EQ(
        TrayToolTip(1, {{"Home", "You have 1 message in box"}, {"Web", ""}}),
        QStringLiteral("Quillbox IV\n1 message waiting\nHome: You have 1 message in box\nWeb: "));
    EXPECT_EQ(TrayToolTip(7, {}), QStringLiteral("Quillbox IV\n7 messages waiting"));
}

TEST(AboutBox, OurPictureDecodesAndFillsTheWindow) {
    TestApp();
    TAbout about;
    ASSERT_FALSE(about.Picture().isNull());
    EXPECT_EQ(about.Picture().size(), QSize(401, 301));
    EXPECT_EQ(about.size(), QSize(400, 300));
    EXPECT_TRUE(about.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(about.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(about.VersionLabel->text(), "Version 4.01");
    EXPECT_EQ(about.VersionLabel->pos(), QPoint(168, 96));
    EXPECT_EQ(about.InfoLabel->geometry(), QRect(168, 120, 217, 145));
    EXPECT_EQ(about.SpeedButton1->geometry(), QRect(312, 272, 81, 22));
    EXPECT_EQ(about.SpeedButton1->text(), "OK");
    // The picture is not one colour: the decoder put rows where they belong.
    EXPECT_NE(about.Picture().pixel(20, 150), about.Picture().pixel(380, 280));

    about.show();
    about.SpeedButton1->click();
    EXPECT_FALSE(about.isVisible());
}

TEST(AboutBox, BadJpegBytesGiveANullImage) {
    TestApp();
    QFile file(QStringLiteral(":/about.jpg"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray jpeg = file.readAll();
    const std::string bytes(jpeg.constData(), static_cast<size_t>(jpeg.size()));
    EXPECT_FALSE(JpegImage(bytes).isNull());
    EXPECT_TRUE(JpegImage("").isNull());
    EXPECT_TRUE(JpegImage("not a picture at all").isNull());
    EXPECT_TRUE(JpegImage(bytes.substr(0, 40)).isNull());  // the header cut short
    // Cut inside the picture data: libjpeg fills the rest; no crash, full size.
    QImage cut = JpegImage(bytes.substr(0, bytes.size() / 2));
    if (!cut.isNull()) {
        EXPECT_EQ(cut.size(), QSize(401, 301));
    }
}

}  // namespace
