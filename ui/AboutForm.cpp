/*
 * Builds the about window entirely in its constructor, from fixed positions laid over a background
 * picture. The picture takes one path: resource file, JpegImage, the picture_ member, then the
 * pixmap of Image1. A failure along it leaves a null image and a window without background, while
 * the labels and the button still work. The widgets are children of the dialog, which deletes
 * them.
 */
#include "ui/AboutForm.h"

#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QToolButton>

#include "platform/Jpeg.h"
#include "ui/QtText.h"

namespace {

QLabel* NavyLabel(QWidget* parent, const char* name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    QFont font(QStringLiteral("Arial"));
    // A size in pixels keeps the text in step with the pixel positions below, whatever the
    // screen's resolution.
    font.setPixelSize(12);
    font.setBold(true);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: navy; background: transparent;"));
    return label;
}

}  // namespace

QImage JpegImage(std::string_view bytes) {
    std::optional<RgbPicture> picture = DecodeJpeg(bytes);
    if (!picture) return {};
    // The row length is given because QImage otherwise expects rows padded to 4 bytes: a picture 5
    // pixels wide has rows of 15 bytes, not 16.
    return QImage(reinterpret_cast<const uchar*>(picture->rgb.data()), picture->width,
                  picture->height, 3 * picture->width, QImage::Format_RGB888)
        .copy();  // the picture's bytes go with it
}

TAbout::TAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("About"));
    setWindowTitle(QStringLiteral("About"));
    setFixedSize(400, 300);
    // Comes before the ":/" path below is opened, which is looked up among the registered
    // resources.
    InitUiResources();

    QFile file(QStringLiteral(":/about.jpg"));
    if (file.open(QIODevice::ReadOnly)) {
        QByteArray bytes = file.readAll();
        picture_ =
            JpegImage(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
    }

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(0, 0, 401, 301);
    if (!picture_.isNull()) Image1->setPixmap(QPixmap::fromImage(picture_));

    VersionLabel = NavyLabel(this, "VersionLabel", QStringLiteral("Version 4.01"));
    VersionLabel->move(168, 96);
    VersionLabel->adjustSize();

    InfoLabel = NavyLabel(
        this, "InfoLabel",
        QStringLiteral("Watches your POP3 boxes and web-mail sites, and lets your mail client "
                       "read a web-mail box as a local POP3 box.\n\n"
                       "Linux edition, built with Qt."));
    InfoLabel->setGeometry(168, 120, 217, 145);
    InfoLabel->setWordWrap(true);
    InfoLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    SpeedButton1->setText(QStringLiteral("OK"));
    SpeedButton1->setAutoRaise(true);
    QFont bold = SpeedButton1->font();
    bold.setBold(true);
    SpeedButton1->setFont(bold);
    SpeedButton1->setGeometry(312, 272, 81, 22);
    connect(SpeedButton1, &QToolButton::clicked, this, &QDialog::accept);

    // Centred on the desktop.
    if (QScreen* screen = this->screen()) {
        // For an area of 1920 by 1080 at the origin, the centre is (959, 539) and the window goes
        // to (759, 389).
        QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}
