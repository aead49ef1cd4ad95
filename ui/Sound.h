// The notification sound: a player that opens a sound file by name and
// starts it without waiting for the end (Qt Multimedia on its GStreamer
// backend). Every failure (no name, a missing or unplayable file, no sound
// device) closes the player and says nothing; only a missing sound device is
// named once, on standard error and in the trace, while it lasts.
//
// The general-settings dialog owns the program's player (its file name
// follows the dialog's sound field); PlayNotifySound() runs that dialog's test
// play for the items. Main thread only.
#pragma once

#include <QObject>
#include <QString>

class QAudioOutput;
class QMediaPlayer;
class TGeneralSettings;

inline constexpr const char* kNoSoundDevice =
    "No sound device: the notification sound stays silent";

class SoundPlayer : public QObject {
    Q_OBJECT
public:
    explicit SoundPlayer(QObject* parent = nullptr);
    ~SoundPlayer() override;

    void SetFileName(const QString& path) { fileName_ = path; }
    const QString& FileName() const { return fileName_; }

    // Opens the player on FileName() and starts playing. False (the player
    // closed) when the file cannot be opened; errors found while playing
    // close it later, silently as well.
    bool Play();
    // Stops and forgets the current file.
    void Close();

private:
    QString fileName_;
    QMediaPlayer* player_ = nullptr;  // owned through QObject parenthood, made on first play
    QAudioOutput* output_ = nullptr;
    bool saidNoDevice_ = false;  // kNoSoundDevice was said since the last device
};

// The items' sound service: the dialog's test play, under TraceLock (so it
// waits for a trace line being written, and a trace line waits for it to
// start; the playing itself goes on after).
void PlayNotifySound(TGeneralSettings& settings);
