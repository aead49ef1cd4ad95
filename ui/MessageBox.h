// Message boxes of the desktop program behind two small calls, so tests can
// answer them in advance: with the test hook set, no box is shown, each text
// is recorded and AskYesNo gives the preset answer.
//
// Main thread only (they are modal windows).
#pragma once

#include <QString>
#include <optional>
#include <vector>

class QWidget;

// A modal error box with an OK button.
void ShowErrorBox(QWidget* parent, const QString& text);
// A modal information box with an OK button.
void ShowNoticeBox(QWidget* parent, const QString& text);
// A modal confirmation box with the buttons Yes and No; true for Yes.
bool AskYesNo(QWidget* parent, const QString& text);
// A modal question with two buttons of its own words; true for the first.
// Tests answer it as AskYesNo.
bool AskChoice(QWidget* parent, const QString& text, const QString& acceptText,
               const QString& rejectText);

// Tests: with `yes` set, boxes are not shown and AskYesNo returns *yes; every
// text shown is appended to *shownTexts when it is not null (the vector is the
// caller's and must outlive the hook). nullopt restores real boxes.
void SetMessageBoxAnswerForTests(std::optional<bool> yes, std::vector<QString>* shownTexts);
