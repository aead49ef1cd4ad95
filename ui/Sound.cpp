#include "ui/Sound.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>
#include <cstdio>
#include <mutex>

#include "support/Str_Utilites.h"
#include "ui/General_Set.h"

SoundPlayer::SoundPlayer(QObject* parent) : QObject(parent) {}
SoundPlayer::~SoundPlayer() = default;

bool SoundPlayer::Play() {
    QFileInfo info(fileName_);
    if (fileName_.isEmpty() || !info.isFile() || !info.isReadable()) {
        Close();
        return false;
    }
    if (QMediaDevices::audioOutputs().isEmpty()) {
        // Without a sound server every player would warn at every play: say it
        // once, make no player, and stay quiet until a device shows up.
        if (!saidNoDevice_) {
            saidNoDevice_ = true;
            std::fputs(kNoSoundDevice, stderr);
            std::fputc('\n', stderr);
            try {
                WriteTrace(kNoSoundDevice);
            } catch (const std::exception&) {
                // The sound stays silent whether or not the trace can be written.
            }
        }
        Close();
        return false;
    }
    saidNoDevice_ = false;
    if (!player_) {
        player_ = new QMediaPlayer(this);
        output_ = new QAudioOutput(this);
        player_->setAudioOutput(output_);
        connect(player_, &QMediaPlayer::errorOccurred, this, [this] { Close(); });
    }
    player_->stop();
    player_->setSource(QUrl::fromLocalFile(info.absoluteFilePath()));
    player_->play();
    return true;
}

void SoundPlayer::Close() {
    if (!player_) return;
    player_->stop();
    player_->setSource(QUrl());
}

void PlayNotifySound(TGeneralSettings& settings) {
    std::lock_guard lock(TraceLock());
    settings.TestPlay();
}
