// TAbout: the about box, also the start-up splash. A frameless, always-on-top
// window of 400 by 300 with our own JPEG picture, the version, a line of
// information and an OK button.
//
// JpegImage turns JPEG bytes into an image through libjpeg; bad or
// truncated data gives a null image, never a crash. Main thread only.
#pragma once

#include <QDialog>
#include <QImage>
#include <string_view>

class QLabel;
class QToolButton;

// RGB image of the JPEG `bytes`; a null image when they are not one.
QImage JpegImage(std::string_view bytes);

class TAbout : public QDialog {
    Q_OBJECT
public:
    explicit TAbout(QWidget* parent = nullptr);

    QLabel* Image1 = nullptr;
    QLabel* VersionLabel = nullptr;
    QLabel* InfoLabel = nullptr;
    QToolButton* SpeedButton1 = nullptr;

    const QImage& Picture() const { return picture_; }

private:
    QImage picture_;
};
