/*
 * Builds the dialog from controls at fixed pixel positions and moves their values between the
 * widgets and one section of the settings file. The constructor creates and wires the controls and
 * seeds the sound name; a showing by the program reloads the stored values over whatever the
 * widgets held, OK saves them and then accepts, Cancel writes nothing. Loading and saving both go
 * through a QtForm over the dialog's direct children, with the same file, section and control
 * kinds. Choosing a sound only has to set EditNotifySound, since the player follows that edit.
 */
#include "ui/General_Set.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <stdexcept>

#include "support/FormValues.h"
#include "support/Str_Utilites.h"
#include "ui/MessageBox.h"
#include "ui/QtFormValues.h"
#include "ui/Sound.h"

namespace {
constexpr int kClientWidth = 430;
constexpr int kClientHeight = 198;
constexpr int kAddedHeight = 46;  // the two notice rows below the designed ones
// Load and save must use the same mask. Labels and push buttons are direct children too, but their
// kind is not in it.
constexpr FormValueKinds kStored = fvEdit | fvComboBox | fvCheckBox;  // 25
constexpr const char* kSettingsFile = "ini\\gvars.ini";
constexpr const char* kSection = "General_Settings";

// The width of 24 lets two buttons end at the dialog's right margin: the edit ends at 366, the
// buttons span 370 to 394 and 398 to 422, and 422 is also where the frame ends (8 + 414).
QToolButton* SmallButton(QWidget* parent, const char* name, int left, int top) {
    return Placed(new QToolButton(parent), name, left, top, 24, 21);
}
}  // namespace

TGeneralSettings::TGeneralSettings(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("GeneralSettings"));
    setWindowTitle(QStringLiteral("General Settings"));
    CheckBoxMinimizeOnRun =
        PlacedCheck(this, "CheckBoxMinimizeOnRun", QStringLiteral("Minimize in System Tray"), 8, 6,
                    200, 17, false);
    // Created before the labels and edits it surrounds: later siblings are stacked above earlier
    // ones, so the frame stays behind them.
    Bevel1 = Placed(new QFrame(this), "Bevel1", 8, 28, 414, 58);
    Bevel1->setFrameShape(QFrame::Box);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Label1 = PlacedLabel(this, "Label1", QStringLiteral("Debug Level"), 16, 38, 112, 13);
    ComboBoxDebugLevel = Placed(new QComboBox(this), "ComboBoxDebugLevel", 132, 34, 282, 21);
    // The form code sees the item's index, not its text, so the order here must agree with the
    // leading digits.
    ComboBoxDebugLevel->addItems({QStringLiteral("0 - not store debug info"),
                                  QStringLiteral("1 - write only POP3 messages"),
                                  QStringLiteral("2 - store all information on disk")});
    Label2 = PlacedLabel(this, "Label2", QStringLiteral("Trace filename"), 16, 62, 112, 13);
    EditTraceFileName = PlacedEdit(this, "EditTraceFileName", 132, 58, 282, 21);
    EditTraceFileName->setText(QStringLiteral("log\\tracert.log"));
    Label3 = PlacedLabel(this, "Label3", QStringLiteral("POP3 listener port"), 16, 96, 112, 13);
    EditPOP3PortLIstener = PlacedEdit(this, "EditPOP3PortLIstener", 132, 92, 57, 21);
    EditPOP3PortLIstener->setText(QStringLiteral("110"));
    CheckBoxShowHints =
        PlacedCheck(this, "CheckBoxShowHints", QStringLiteral("Show hints on main form"), 212, 94,
                    210, 17, false);
    Label4 = PlacedLabel(this, "Label4", QStringLiteral("Notification sound"), 16, 122, 112, 13);
    EditNotifySound = PlacedEdit(this, "EditNotifySound", 132, 118, 234, 21);
    SpeedButton1 = SmallButton(this, "SpeedButton1", 370, 118);
    SpeedButton1->setText(QStringLiteral(". . ."));
    SpeedButton2 = SmallButton(this, "SpeedButton2", 398, 118);
    SpeedButton2->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    SpeedButton2->setToolTip(QStringLiteral("Test the sound"));
    Label5 = PlacedLabel(this, "Label5", QStringLiteral("Waiting for"), 16, 148, 112, 13);
    EditLookingFor = PlacedEdit(this, "EditLookingFor", 132, 144, 290, 21);
    // Beyond the designed window: how notices reach the user, one row each.
    CheckBoxAnnounceOnce =
        PlacedCheck(this, "CheckBoxAnnounceOnce",
                    QStringLiteral("announce each awaited message once"), 8, 172, 414, 17, false);
    CheckBoxPopupWindows = PlacedCheck(
        this, "CheckBoxPopupWindows",
        QStringLiteral("Popup windows instead of desktop notifications"), 8, 194, 414, 17, false);
    CheckBoxPopupWindows->setToolTip(
        QStringLiteral("Notices go to the desktop's notification server when one runs; "
                       "checked, they open the program's own popup windows."));
    BitBtnOK =
        PlacedButton(this, "BitBtnOK", QStringLiteral("OK"), 267, 171 + kAddedHeight, 75, 24);
    // Enter presses OK from the edits.
    BitBtnOK->setDefault(true);
    BitBtnCancel = PlacedButton(this, "BitBtnCancel", QStringLiteral("Cancel"), 347,
                                171 + kAddedHeight, 75, 24);
    // A push button in a dialog is auto-default by itself and would take the default role from OK
    // on getting the focus.
    BitBtnCancel->setAutoDefault(false);

    // Made once and reused by ChooseSoundFile. Though a child of this dialog, it is a window of
    // its own, so QtForm passes over it.
    OpenDialog1 = new QFileDialog(this, QStringLiteral("Select file"));
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setFileMode(QFileDialog::ExistingFile);
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setNameFilters(
        {QStringLiteral("WAV files (*.wav)"), QStringLiteral("All files (*.*)")});
    MediaPlayer1 = new SoundPlayer(this);
    MediaPlayer1->setObjectName(QStringLiteral("MediaPlayer1"));

    // Connected before the edit gets its first text below, so that text and later ones from
    // typing, loading or choosing reach the player.
    connect(EditNotifySound, &QLineEdit::textChanged, this,
            [this](const QString& text) { MediaPlayer1->SetFileName(text); });
    connect(SpeedButton1, &QToolButton::clicked, this, &TGeneralSettings::ChooseSoundFile);
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { TestPlay(); });
    // Saving comes first, so the values are already written when the dialog reports that it was
    // accepted.
    connect(BitBtnOK, &QPushButton::clicked, this, [this] {
        OkAction();
        accept();
    });
    connect(BitBtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    setFixedSize(kClientWidth, kClientHeight + kAddedHeight);

    // The setting is held as bytes; ShownText turns them into the edit's text.
    EditNotifySound->setText(ShownText(GlobalSettings()->NotifySound));
    // textChanged is emitted only for a real change: an empty NotifySound leaves the new edit as
    // it was, so the player is told directly.
    MediaPlayer1->SetFileName(EditNotifySound->text());
}

bool TGeneralSettings::TestPlay() { return MediaPlayer1->Play(); }

void TGeneralSettings::showEvent(QShowEvent* event) {
    // Spontaneous show events come from the window system, as when a minimized window is restored;
    // reloading then would throw away edits not yet saved.
    if (!event->spontaneous()) {
        QtForm form(*this);
        LoadFormValues(form, kSettingsFile, kSection, kStored);
        // Needed when the stored name equals the text already shown, because the load then emits
        // no textChanged.
        MediaPlayer1->SetFileName(EditNotifySound->text());
        // Without a tray a hidden window could not be brought back: the
        // switch is kept as stored but cannot be turned on here.
        const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
        // Disabling leaves the check mark alone, and the form code still reads it, so OK writes
        // back the value that was loaded.
        CheckBoxMinimizeOnRun->setEnabled(tray);
        // The empty text clears a tip left by an earlier showing without a tray.
        CheckBoxMinimizeOnRun->setToolTip(
            tray ? QString()
                 : QStringLiteral("This desktop has no system tray: a window minimized into it "
                                  "could not be brought back."));
    }
    QDialog::showEvent(event);
}

void TGeneralSettings::ChooseSoundFile() {
    // Cancelling keeps the present sound.
    if (OpenDialog1->exec() != QDialog::Accepted) return;
    const QStringList chosen = OpenDialog1->selectedFiles();
    if (chosen.isEmpty()) return;
    // An absolute path does not depend on the program's working directory. Setting the text also
    // hands the file to the player.
    EditNotifySound->setText(QFileInfo(chosen.front()).absoluteFilePath());
}

// Runs inside a Qt click handler, which an exception must not leave, so a std::runtime_error from
// saving ends here as an error box over the dialog.
void TGeneralSettings::OkAction() {
    try {
        QtForm form(*this);
        SaveFormValues(form, kSettingsFile, kSection, kStored);
    } catch (const std::runtime_error& error) {
        ShowErrorBox(this, ShownText(error.what()));
    }
}
