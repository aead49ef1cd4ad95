/*
 * Draws the number of waiting messages over an icon and builds the matching tooltip text; the two
 * functions share no state, so a caller has to pass the same count to both to keep picture and
 * text in step.
 */
#include "ui/TrayBadge.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>
#include <QStringList>

#include "ui/QtText.h"

QIcon BadgedIcon(const QIcon& base, int count, int size) {
    if (count <= 0) return base;
    QPixmap picture = base.pixmap(size, size);
    // A null pixmap cannot be painted on, so an icon without a picture gets a transparent square
    // and the badge still shows.
    if (picture.isNull()) {
        picture = QPixmap(size, size);
        picture.fill(Qt::transparent);
    }
    const QString text = count > kBadgeMax ? QStringLiteral("99+") : QString::number(count);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const int disc = size * 11 / 20;
    const QRect round(size - disc, size - disc, disc, disc);
    painter.setPen(QPen(Qt::white, qMax(1, size / 32)));
    painter.setBrush(QColor(0xd0, 0x10, 0x10));
    painter.drawEllipse(round.adjusted(1, 1, -1, -1));
    QFont font = painter.font();
    font.setBold(true);
    // At size 64 the disc is 35 pixels, so the font is 24 pixels for one digit, 17 for two and 14
    // for "99+".
    font.setPixelSize(disc * (text.size() > 2 ? 4 : text.size() > 1 ? 5 : 7) / 10);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(round, Qt::AlignCenter, text);
    painter.end();
    return QIcon(picture);
}

QString TrayToolTip(int waiting,
                    const std::vector<std::pair<std::string, std::string>>& itemStatuses) {
    QStringList lines{QStringLiteral("Quillbox IV")};
    if (waiting == 1) lines << QStringLiteral("1 message waiting");
    if (waiting > 1) lines << QStringLiteral("%1 messages waiting").arg(waiting);
    for (const auto& [description, status] : itemStatuses)
        lines << ToDisplay(description) + QStringLiteral(": ") + ToDisplay(status);
    return lines.join(QLatin1Char('\n'));
}
