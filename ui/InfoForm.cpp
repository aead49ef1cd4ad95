#include "ui/InfoForm.h"

#include <QApplication>
#include <QEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <memory>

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

bool TPopupMessages::event(QEvent* event) {
    if (event->type() == QEvent::WindowBlocked) FollowModal();
    return QDialog::event(event);
}

void TPopupMessages::FollowModal() {
    QWidget* modal = QApplication::activeModalWidget();
    QWindow* own = windowHandle();
    if (!modal || modal == this || !own || !modal->windowHandle()) return;
    // Qt blocks every window but the modal one and its transient children;
    // as a child of the dialog the popup keeps its OK button, Enter and the
    // close box. Setting the parent re-evaluates the blocking at once.
    QPointer<QWindow> dialog = modal->windowHandle();
    own->setTransientParent(dialog);
    QPointer<TPopupMessages> self(this);
    auto back = std::make_shared<QMetaObject::Connection>();
    *back = connect(dialog, &QWindow::visibleChanged, this, [self, dialog, back](bool visible) {
        if (visible) return;
        QObject::disconnect(*back);
        if (!self || !self->windowHandle()) return;
        if (self->windowHandle()->transientParent() != dialog) return;
        QWidget* owner = self->parentWidget();
        self->windowHandle()->setTransientParent(owner ? owner->window()->windowHandle() : nullptr);
    });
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
