/*
 * Shows the program's modal boxes, unless a test has preset an answer. Each box function first
 * asks Answered, which consults the shared testAnswer and records the text; only when that gives
 * false does a real QMessageBox open and block.
 */
#include "ui/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

// An empty `yes` means real boxes. `shown` is borrowed, never freed here.
struct TestAnswer {
    std::optional<bool> yes;
    std::vector<QString>* shown = nullptr;
};
TestAnswer testAnswer;  // main thread only

// True guarantees that testAnswer.yes holds a value, so the callers may dereference it.
bool Answered(const QString& text) {
    if (!testAnswer.yes) return false;
    if (testAnswer.shown) testAnswer.shown->push_back(text);
    return true;
}

}  // namespace

void ShowErrorBox(QWidget* parent, const QString& text) {
    if (Answered(text)) return;
    QMessageBox::critical(parent, QApplication::applicationDisplayName(), text);
}

void ShowNoticeBox(QWidget* parent, const QString& text) {
    if (Answered(text)) return;
    QMessageBox::information(parent, QApplication::applicationDisplayName(), text);
}

bool AskYesNo(QWidget* parent, const QString& text) {
    if (Answered(text)) return *testAnswer.yes;
    // No is the default button, so a bare Enter does not confirm.
    return QMessageBox::question(parent, QApplication::applicationDisplayName(), text,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

bool AskChoice(QWidget* parent, const QString& text, const QString& acceptText,
               const QString& rejectText) {
    if (Answered(text)) return *testAnswer.yes;
    QMessageBox box(QMessageBox::Warning, QApplication::applicationDisplayName(), text,
                    QMessageBox::NoButton, parent);
    QPushButton* accept = box.addButton(acceptText, QMessageBox::AcceptRole);
    QPushButton* reject = box.addButton(rejectText, QMessageBox::RejectRole);
    // Enter and Escape both give the second button, hence false.
    box.setDefaultButton(reject);
    box.setEscapeButton(reject);
    box.exec();
    return box.clickedButton() == accept;
}

void SetMessageBoxAnswerForTests(std::optional<bool> yes, std::vector<QString>* shownTexts) {
    // Without an answer the vector is dropped too, so no pointer to it outlives the hook.
    testAnswer = {yes, yes ? shownTexts : nullptr};
}
