#include "ui/InfoForm.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

#include "ui/QtText.h"

namespace {
// The client area that, with a usual frame, makes the designed 283 by 158.
constexpr int kClientWidth = 275;
constexpr int kClientHeight = 131;
}  // namespace

TPopupMessages::TPopupMessages(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("PopupMessages"));
    setWindowTitle(QStringLiteral("Popup message"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setFixedSize(kClientWidth, kClientHeight);

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(17, 8, 241, 81);
    Memo1->setReadOnly(true);
    Memo1->setFrameShape(QFrame::NoFrame);
    // Reads like a label: the window's own colour behind it.
    Memo1->viewport()->setAutoFillBackground(false);
    Memo1->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    Memo1->setFocusPolicy(Qt::NoFocus);

    BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(100, 98, 75, 25);
    BitBtn1->setDefault(true);
    BitBtn1->setFocus();
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
}

void TPopupMessages::SetMessageText(const std::string& text) {
    Memo1->setPlainText(ToDisplayLines(text));
}

TPopupMessages* ShowPopup(QWidget* owner, const std::string& text) {
    auto* popup = new TPopupMessages(owner);
    popup->SetMessageText(text);
    QScreen* screen = owner ? owner->screen() : popup->screen();
    if (screen) {
        QRect area = screen->availableGeometry();
        popup->move(area.center() - QPoint(popup->width() / 2, popup->height() / 2));
    }
    popup->show();
    popup->raise();
    popup->activateWindow();
    return popup;
}
