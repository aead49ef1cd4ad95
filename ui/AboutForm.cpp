#include "ui/AboutForm.h"

#include <jpeglib.h>

#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QToolButton>
#include <csetjmp>
#include <cstdio>

#include "ui/QtText.h"

namespace {

struct JpegErrorManager {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void JpegErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}
void JpegMessage(j_common_ptr) {}  // warnings stay quiet

// The libjpeg part, with only plain data in its frame so that the error
// jump leaves nothing half-destroyed; `out` lives in the caller's frame.
bool DecodeInto(const unsigned char* data, size_t size, QImage& out) {
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegErrorExit;
    err.mgr.output_message = JpegMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || cinfo.image_width == 0 ||
        cinfo.image_height == 0 || cinfo.image_width > kMaxJpegSide ||
        cinfo.image_height > kMaxJpegSide) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 3) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    out = QImage(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                 QImage::Format_RGB888);
    if (out.isNull()) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out.scanLine(static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

QLabel* NavyLabel(QWidget* parent, const char* name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(12);
    font.setBold(true);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: navy; background: transparent;"));
    return label;
}

}  // namespace

QImage DecodeJpeg(std::string_view bytes) {
    if (bytes.empty()) return {};
    QImage image;
    if (!DecodeInto(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), image))
        return {};
    return image;
}

TAbout::TAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("About"));
    setWindowTitle(QStringLiteral("About"));
    setFixedSize(400, 300);
    InitUiResources();

    QFile file(QStringLiteral(":/about.jpg"));
    if (file.open(QIODevice::ReadOnly)) {
        QByteArray bytes = file.readAll();
        picture_ =
            DecodeJpeg(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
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
        QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}
