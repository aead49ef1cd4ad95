/*
 * Drives the two settings dialogs, TConfigIS and TGeneralSettings, against ini/gvars.ini in a
 * scratch folder. A dialog loads its fields from the file each time it is shown; OK writes them
 * back and refreshes the record behind GlobalSettings, while Cancel touches neither. The tests
 * therefore prepare the file before showing, edit afterwards, and compare both the file and the
 * record. Where exec is used, the edits go into a WhenModal step set up beforehand, since exec
 * blocks until the dialog closes. The last tests cover the notify sound, from the text field
 * through the file dialog to the player.
 */
#include <QAudioDevice>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMediaDevices>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTime>
#include <QToolButton>
#include <filesystem>

#include "platform/IniFile.h"
#include "platform/Secrets.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/Config_IS.h"
#include "ui/General_Set.h"
#include "ui/Sound.h"

namespace {

// Sections of gvars.ini. The keys inside them are the names of the dialogs' widgets, such as
// EditProxyHost, so renaming a widget there would also touch stored settings.
constexpr const char* kAlt = "Alternative_Internet_Connection";
constexpr const char* kGeneral = "General_Settings";

// Adds two views of the same settings file: its raw bytes, for proving that nothing changed or
// leaked, and its parsed values.
class SettingsDialogsTest : public DialogTest {
protected:
    std::string Gvars() { return folder_.ReadFile("ini/gvars.ini"); }
    // A new reader at each call, so a check made after OK sees the file as it is now and not
    // values read earlier.
    IniFile Ini() { return IniFile(folder_.Path() + "ini/gvars.ini"); }
};

// ---- Alternative connection -------------------------------------------------

TEST_F(SettingsDialogsTest, ProxySwitchGreysTheProxyFieldsButNotTheAgent) {
    folder_.WriteFile("ini/gvars.ini",
                      "[Alternative_Internet_Connection]\r\nCheckBoxThrougthProxy=1\r\n"
                      "EditProxyHost=proxy.local\r\n");
    TConfigIS dialog;
    dialog.show();
    EXPECT_TRUE(dialog.CheckBoxThrougthProxy->isChecked());
    EXPECT_EQ(dialog.EditProxyHost->text(), QStringLiteral("proxy.local"));
    EXPECT_TRUE(dialog.EditProxyHost->isEnabled());

    // The file had the switch on, so this click turns it off.
    dialog.CheckBoxThrougthProxy->click();
    // Edits and labels have different types, and a braced list in a range loop needs a single one,
    // hence the casts to QWidget.
    for (QWidget* w :
         {static_cast<QWidget*>(dialog.EditProxyHost), static_cast<QWidget*>(dialog.EditProxyPort),
          static_cast<QWidget*>(dialog.EditProxyUser), static_cast<QWidget*>(dialog.EditProxyPass),
          static_cast<QWidget*>(dialog.Label1), static_cast<QWidget*>(dialog.Label2),
          static_cast<QWidget*>(dialog.Label4), static_cast<QWidget*>(dialog.Label5)}) {
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    }
    EXPECT_TRUE(dialog.EditAgentName->isEnabled());
    EXPECT_TRUE(dialog.Label3->isEnabled());

    // Greyed values are still stored.
    dialog.BitBtnOk->click();
    EXPECT_FALSE(dialog.isVisible());
    // The default "?" tells a missing key apart from one stored with an empty or zero value.
    EXPECT_EQ(Ini().ReadString(kAlt, "EditProxyHost", "?"), "proxy.local");
    EXPECT_EQ(Ini().ReadString(kAlt, "CheckBoxThrougthProxy", "?"), "0");
    EXPECT_FALSE(GlobalSettings()->ThroughProxy);
    EXPECT_EQ(GlobalSettings()->ProxyHost, "proxy.local");
}

// Follows the password through its three forms: plain in the field and in the record, protected in
// the file.
TEST_F(SettingsDialogsTest, AlternativeConnectionRoundTripKeepsThePasswordProtected) {
    TConfigIS dialog;
    dialog.show();
    EXPECT_FALSE(dialog.EditProxyHost->isEnabled());     // no file: the switch is off
    EXPECT_EQ(dialog.EditAgentName->text(), QString());  // a missing key shows empty
    dialog.CheckBoxThrougthProxy->click();
    dialog.EditProxyHost->setText(QStringLiteral("127.0.0.1"));
    dialog.EditProxyPort->setText(QStringLiteral("8080"));
    dialog.EditProxyUser->setText(QStringLiteral("me"));
    dialog.EditProxyPass->setText(QStringLiteral("pass word"));
    dialog.EditAgentName->setText(QStringLiteral("Agent/1"));
    dialog.BitBtnOk->click();

    const std::string file = Gvars();
    // Searches the whole file and not just the one key, so a plain copy under another name would
    // fail too.
    EXPECT_EQ(file.find("pass word"), std::string::npos) << file;
    const std::string stored = Ini().ReadString(kAlt, "EditProxyPass", "");
    EXPECT_TRUE(IsProtectedSecret(stored)) << stored;
    EXPECT_EQ(Ini().ReadString(kAlt, "EditProxyPort", ""), "8080");

    auto settings = GlobalSettings();
    EXPECT_TRUE(settings->ThroughProxy);
    EXPECT_EQ(settings->ProxyHost, "127.0.0.1");
    EXPECT_EQ(settings->ProxyPort, 8080);
    EXPECT_EQ(settings->ProxyUser, "me");
    EXPECT_EQ(settings->ProxyPass, "pass word");
    EXPECT_EQ(settings->AgentName, "Agent/1");

    // A second dialog, so the password it shows cannot be left over from the first one's field.
    TConfigIS again;
    again.show();
    EXPECT_EQ(again.EditProxyPass->text(), QStringLiteral("pass word"));
    EXPECT_TRUE(again.EditProxyHost->isEnabled());
}

TEST_F(SettingsDialogsTest, CancelStoresNothingAndTheNextShowingReloads) {
    folder_.WriteFile("ini/gvars.ini",
                      "[Alternative_Internet_Connection]\r\nEditAgentName=Kept\r\n");
    // No OK is pressed in this test, so the record has to be filled from the file by hand before
    // Cancel can be shown to leave it alone.
    LoadGlobalSettings();
    const std::string before = Gvars();
    TConfigIS dialog;
    WhenModal([&] {
        dialog.EditAgentName->setText(QStringLiteral("Dropped"));
        dialog.CheckBoxThrougthProxy->click();
        dialog.BitBtnCancel->click();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_EQ(Gvars(), before);
    EXPECT_EQ(GlobalSettings()->AgentName, "Kept");
    // The same object shown again: its fields still held the dropped edits, and loading at each
    // showing is what replaces them.
    dialog.show();
    EXPECT_EQ(dialog.EditAgentName->text(), QStringLiteral("Kept"));
    EXPECT_FALSE(dialog.CheckBoxThrougthProxy->isChecked());
}

TEST_F(SettingsDialogsTest, UnwritableSettingsFileIsReportedAndTheDialogCloses) {
    // Without its folder the file cannot be created, so OK runs into a failed write.
    std::filesystem::remove_all(folder_.Path() + "ini");
    TConfigIS dialog;
    WhenModal([&] {
        dialog.EditAgentName->setText(QStringLiteral("x"));
        dialog.BitBtnOk->click();
    });
    // The result is still Accepted: a failed write is reported in one message box but does not
    // hold the dialog open.
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_TRUE(boxes_[0].startsWith(
        QString::fromStdString("Unable to write to " + folder_.Path() + "ini/gvars.ini")))
        << boxes_[0].toStdString();
    // The record keeps its default, so settings that did not reach the file are not used in memory
    // either.
    EXPECT_EQ(GlobalSettings()->AgentName, SettingsRecord{}.AgentName);
}

// ---- General settings -------------------------------------------------------

TEST_F(SettingsDialogsTest, EmptySectionShowsNothingAndSavesMinusOne) {
    folder_.WriteFile("ini/gvars.ini", "");
    TGeneralSettings dialog;
    dialog.show();
    EXPECT_EQ(dialog.EditTraceFileName->text(), QString());  // not the design's text
    EXPECT_EQ(dialog.EditPOP3PortLIstener->text(), QString());
    // In a combo box -1 means that no entry is chosen. OK stores that index as it stands, and the
    // record takes it over as the debug level.
    EXPECT_EQ(dialog.ComboBoxDebugLevel->currentIndex(), -1);
    EXPECT_FALSE(dialog.CheckBoxMinimizeOnRun->isChecked());
    dialog.BitBtnOK->click();
    EXPECT_EQ(Ini().ReadString(kGeneral, "ComboBoxDebugLevel", "?"), "-1");
    // Checked apart from the value: the key must be written even though its text is empty.
    EXPECT_TRUE(Ini().ValueExists(kGeneral, "EditTraceFileName"));
    EXPECT_EQ(Ini().ReadString(kGeneral, "EditTraceFileName", "?"), "");
    EXPECT_EQ(GlobalSettings()->DebugLevel, -1);
    EXPECT_EQ(GlobalSettings()->TraceFileName, "");
    // An empty port field becomes 0 in the record.
    EXPECT_EQ(GlobalSettings()->ListenerPort, 0);
}

TEST_F(SettingsDialogsTest, GeneralSettingsRoundTripIntoTheRecord) {
    TGeneralSettings dialog;
    WhenModal([&] {
        dialog.ComboBoxDebugLevel->setCurrentIndex(2);
        // The backslash here, like the comma and quotes in the next texts, must come back
        // unchanged, so no step on the way may treat them as escapes or separators.
        dialog.EditTraceFileName->setText(QStringLiteral("log\\mine.log"));
        dialog.EditPOP3PortLIstener->setText(QStringLiteral("2110"));
        dialog.EditLookingFor->setText(QStringLiteral("boss, \"pay day\""));
        dialog.EditNotifySound->setText(QStringLiteral("/tmp/ding.wav"));
        dialog.CheckBoxMinimizeOnRun->setChecked(true);
        dialog.CheckBoxShowHints->setChecked(true);
        dialog.CheckBoxAnnounceOnce->setChecked(true);
        dialog.BitBtnOK->click();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    auto settings = GlobalSettings();
    EXPECT_TRUE(settings->AnnounceOnce);
    EXPECT_FALSE(settings->PopupWindows);
    EXPECT_EQ(Ini().ReadString(kGeneral, "CheckBoxAnnounceOnce", ""), "1");
    // A box left alone is written as "0" and not left out of the file.
    EXPECT_EQ(Ini().ReadString(kGeneral, "CheckBoxPopupWindows", ""), "0");
    EXPECT_EQ(settings->DebugLevel, 2);
    EXPECT_EQ(settings->TraceFileName, "log\\mine.log");
    EXPECT_EQ(settings->ListenerPort, 2110);
    EXPECT_EQ(settings->LookingFor, "boss, \"pay day\"");
    EXPECT_EQ(settings->NotifySound, "/tmp/ding.wav");
    EXPECT_TRUE(settings->MinimizeOnRun);
    EXPECT_TRUE(settings->ShowHints);
    EXPECT_EQ(Ini().ReadString(kGeneral, "EditPOP3PortLIstener", ""), "2110");
    EXPECT_EQ(Ini().ReadString(kGeneral, "CheckBoxShowHints", ""), "1");

    // Cancel after a change keeps the file as OK left it.
    const std::string before = Gvars();
    WhenModal([&] {
        dialog.ComboBoxDebugLevel->setCurrentIndex(0);
        dialog.BitBtnCancel->click();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_EQ(Gvars(), before);
    EXPECT_EQ(GlobalSettings()->DebugLevel, 2);
}

// With no tray on the desktop (none exists offscreen) the tray switch is
// greyed with the reason, and its stored value stays as it was.
TEST_F(SettingsDialogsTest, WithoutATrayTheTraySwitchIsGreyedAndSaysWhy) {
    if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "this desktop has a tray";
    folder_.WriteFile("ini/gvars.ini", "[General_Settings]\r\nCheckBoxMinimizeOnRun=1\r\n");
    TGeneralSettings dialog;
    dialog.show();
    SaveWindowPicture(dialog, "general-settings-without-tray");
    EXPECT_FALSE(dialog.CheckBoxMinimizeOnRun->isEnabled());
    EXPECT_TRUE(dialog.CheckBoxMinimizeOnRun->isChecked());
    EXPECT_TRUE(dialog.CheckBoxMinimizeOnRun->toolTip().contains(QStringLiteral("no system tray")))
        << dialog.CheckBoxMinimizeOnRun->toolTip().toStdString();
    // OK writes a greyed box like any other, so saving on a desktop without a tray does not switch
    // the option off for one that has it.
    dialog.BitBtnOK->click();
    EXPECT_EQ(Ini().ReadString(kGeneral, "CheckBoxMinimizeOnRun", ""), "1");
}

TEST_F(SettingsDialogsTest, PlayerFollowsTheSoundFieldFromCreationOn) {
    SettingsRecord seeded;
    seeded.NotifySound = "/sounds/new mail.wav";
    SetGlobalSettings(seeded);
    // Not shown yet, so the field comes from the record and not from the file. This matters
    // because the main window can create this dialog just to play the notify sound.
    TGeneralSettings dialog;
    EXPECT_EQ(dialog.EditNotifySound->text(), QStringLiteral("/sounds/new mail.wav"));
    EXPECT_EQ(dialog.MediaPlayer1->FileName(), QStringLiteral("/sounds/new mail.wav"));
    // Every edit of the field reaches the player at once, with no OK in between.
    dialog.EditNotifySound->setText(QStringLiteral("/other.wav"));
    EXPECT_EQ(dialog.MediaPlayer1->FileName(), QStringLiteral("/other.wav"));
    // Showing loads the field from the file, and the player with it.
    folder_.WriteFile("ini/gvars.ini", "[General_Settings]\r\nEditNotifySound=/from/file.wav\r\n");
    dialog.show();
    EXPECT_EQ(dialog.MediaPlayer1->FileName(), QStringLiteral("/from/file.wav"));
}

// A short PCM WAV: 8 kHz, 8 bit, mono, 80 samples of silence.
std::string SilentWav() {
    std::string wav = "RIFF";
    // Low byte first, as RIFF wants it: 8000 is 0x1F40 and goes out as 40 1F 00 00.
    auto le32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) wav += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    auto le16 = [&](uint16_t v) {
        wav += static_cast<char>(v & 0xff);
        wav += static_cast<char>(v >> 8);
    };
    // The RIFF size counts what follows this field: 4 bytes for WAVE, 24 for the format chunk, 8
    // for the data header and the 80 samples, 116 in all.
    le32(36 + 80);
    wav += "WAVEfmt ";
    le32(16);
    le16(1);
    le16(1);
    le32(8000);
    // Bytes per second, which equals the sample rate because one mono sample of 8 bits is one
    // byte. A longer sample or a second channel would change this and the block size after it.
    le32(8000);
    le16(1);
    le16(8);
    wav += "data";
    le32(80);
    // Samples of 8 bits are unsigned in a WAV, so silence is the midpoint 0x80 and not 0. At 8000
    // a second, 80 of them last 10 ms.
    wav += std::string(80, '\x80');
    return wav;
}

TEST_F(SettingsDialogsTest, ChosenFilePlaysBeforeOk) {
    folder_.WriteFile("ding.wav", SilentWav());
    const QString path = QString::fromStdString(folder_.Path() + "ding.wav");

    TGeneralSettings dialog;
    EXPECT_FALSE(dialog.TestPlay());  // no file yet: silent, nothing plays
    EXPECT_EQ(dialog.OpenDialog1->windowTitle(), QStringLiteral("Select file"));
    EXPECT_EQ(dialog.OpenDialog1->nameFilters(), (QStringList{QStringLiteral("WAV files (*.wav)"),
                                                              QStringLiteral("All files (*.*)")}));
    // The step below looks for a child widget by name, which only Qt's own file dialog has.
    dialog.OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);

    // Set up before the click, because the button opens the file dialog modally and the click
    // returns only once it is closed.
    WhenModal([&] { dialog.OpenDialog1->reject(); });
    dialog.SpeedButton1->click();
    EXPECT_EQ(dialog.EditNotifySound->text(), QString());  // cancelled: unchanged

    WhenModal([&] {
        // Typed into the dialog's name field, as a user does.
        auto* name = dialog.OpenDialog1->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name == nullptr) {
            ADD_FAILURE() << "the file dialog has no name field";
            // Without this the file dialog would stay open and the click below would never return.
            dialog.OpenDialog1->reject();
            return;
        }
        name->setText(path);
        // accept is protected in QFileDialog but public in QDialog. The call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog*>(dialog.OpenDialog1)->accept();  // as its Open button does
    });
    dialog.SpeedButton1->click();
    EXPECT_EQ(dialog.EditNotifySound->text(), path);
    EXPECT_EQ(dialog.MediaPlayer1->FileName(), path);
    EXPECT_EQ(GlobalSettings()->NotifySound, "");  // nothing stored before OK
#ifndef __SANITIZE_ADDRESS__
    // Qt's PulseAudio backend leaks its failed server connection at exit,
    // which LeakSanitizer would count against this test.
    // Playing starts where a sound device exists; without one it stays silent.
    EXPECT_EQ(dialog.TestPlay(), !QMediaDevices::audioOutputs().isEmpty());
    dialog.MediaPlayer1->Close();
#endif
}

// Without a sound server, playing says so once (stderr and the trace) and
// leaves Qt's players unmade, so no warning follows at any later play.
TEST_F(SettingsDialogsTest, NoSoundDeviceIsSaidOnceThenQuiet) {
    if (!QMediaDevices::audioOutputs().isEmpty()) GTEST_SKIP() << "this machine has a sound device";
    folder_.WriteFile("ding.wav", SilentWav());
    SettingsRecord settings;
    settings.DebugLevel = 1;
    settings.NotifySound = folder_.Path() + "ding.wav";
    SetGlobalSettings(settings);
    // Static because the message handler must be a plain function pointer, so its lambda cannot
    // capture a local. The clear drops what an earlier run in the same process left behind.
    static std::vector<std::string> messages;
    messages.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            messages.push_back(text.toStdString());
        });
    TGeneralSettings dialog;
    // Three rounds through both ways of playing make six attempts, against a single line expected
    // in the trace.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(dialog.TestPlay());
        PlayNotifySound(dialog);
    }
    // Gives messages that come late, out of the event loop, half a second to arrive while the
    // handler is still in place.
    const QTime until = QTime::currentTime().addMSecs(500);
    while (QTime::currentTime() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Put back before the checks, so nothing later in the process goes into this test's list.
    qInstallMessageHandler(previous);
    EXPECT_EQ(messages, std::vector<std::string>{});
    const std::string trace = folder_.ReadFile("log/tracert.log");
    // Compared whole and not searched, so a second notice or any other trace line would fail.
    EXPECT_EQ(trace, std::string(kNoSoundDevice) + "\r\n");
}

}  // namespace
