// TPopupMessages: the popup of an awaited message. One non-modal window per
// call, owned by the main window, always on top, centred on the screen (so
// several stack at one place, the latest on top). OK, Enter or the close box
// closes it, and a closed popup is freed at once.
//
// A popup stays usable while a modal dialog (the editor, a settings dialog,
// a message box) is open, whichever came first: when the dialog would block
// it, the popup becomes a transient child of that dialog for as long as the
// dialog is shown, and is the main window's again after.
//
// Main thread only.
#pragma once

#include <QDialog>
#include <string>

class QPlainTextEdit;
class QPushButton;

class TPopupMessages : public QDialog {
    Q_OBJECT
public:
    explicit TPopupMessages(QWidget* parent = nullptr);

    // The text's bytes shown as they read (UTF-8, else Windows-1251); CR LF,
    // LF and CR each end a line.
    void SetMessageText(const std::string& text);

    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* BitBtn1 = nullptr;

protected:
    bool event(QEvent* event) override;

private:
    // Lends the popup to the modal window that blocks it.
    void FollowModal();
};

// Opens a new popup owned by `owner` with `text` and returns without waiting
// for the user. The window frees itself when closed; the pointer is for tests.
TPopupMessages* ShowPopup(QWidget* owner, const std::string& text);
