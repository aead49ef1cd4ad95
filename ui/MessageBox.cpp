#include "ui/MessageBox.h"

#include <QApplication>
#include <QMessageBox>

namespace {

struct TestAnswer {
    std::optional<bool> yes;
    std::vector<QString>* shown = nullptr;
};
TestAnswer testAnswer;  // main thread only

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
    return QMessageBox::question(parent, QApplication::applicationDisplayName(), text,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

void SetMessageBoxAnswerForTests(std::optional<bool> yes, std::vector<QString>* shownTexts) {
    testAnswer = {yes, yes ? shownTexts : nullptr};
}
