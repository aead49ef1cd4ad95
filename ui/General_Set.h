// "General Settings": debug level, trace file, listener port, notification
// sound, waited-for words, tray and tool-tip switches, section
// General_Settings of ini/gvars.ini (edits, combo boxes, check boxes).
// Reloaded on every showing; OK saves and reloads the general settings.
//
// The dialog owns the notification sound's player (MediaPlayer1): its file
// name follows EditNotifySound whenever that changes, and is seeded from
// GlobalSettings().NotifySound at creation, so the sound is ready before the
// dialog is first shown.
//
// Main thread only.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QFileDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class SoundPlayer;

class TGeneralSettings : public QDialog {
    Q_OBJECT
public:
    explicit TGeneralSettings(QWidget* parent = nullptr);

    // Starts MediaPlayer1 on its file without waiting for the end; silent on
    // failure. True when playing started.
    bool TestPlay();

    QFrame* Bevel1;
    QCheckBox* CheckBoxMinimizeOnRun;
    QLabel* Label1;
    QComboBox* ComboBoxDebugLevel;
    QLabel* Label2;
    QLineEdit* EditTraceFileName;
    QLabel* Label3;
    QLineEdit* EditPOP3PortLIstener;
    QCheckBox* CheckBoxShowHints;
    QLabel* Label4;
    QLineEdit* EditNotifySound;
    QToolButton* SpeedButton1;  // ". . .": choose a sound file
    QToolButton* SpeedButton2;  // test play
    QLabel* Label5;
    QLineEdit* EditLookingFor;
    QCheckBox* CheckBoxAnnounceOnce;  // "announce each awaited message once"
    QCheckBox* CheckBoxPopupWindows;  // popups rather than desktop notifications
    QPushButton* BitBtnOK;
    QPushButton* BitBtnCancel;
    QFileDialog* OpenDialog1;  // "Select file", WAV files first
    SoundPlayer* MediaPlayer1;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ChooseSoundFile();
    void OkAction();
};
