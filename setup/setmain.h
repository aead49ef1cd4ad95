// TForm1: the setup wizard's only window. Three pages over one script
// (script.ini in SetupFolder, read anew by each page): the welcome text,
// the licence to agree to, then the copy page that turns into the finish
// page. Closing the window ends the program.
//
// Main thread only. The window owns its controls (Qt parent ownership).
#pragma once

#include <QWidget>
#include <string>

#include "setup/SetupScript.h"

class QCheckBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class TForm1 : public QWidget, private InstallView {
    Q_OBJECT
public:
    // `setupFolder` ends in "/".
    explicit TForm1(std::string setupFolder, QWidget* parent = nullptr);

    void ShowWelcomePage();
    void ShowLicensePage();
    void InstallFiles();

    QLabel* Image1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* ButtonPrev = nullptr;
    QPushButton* ButtonNext = nullptr;
    QPushButton* ButtonCancel = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* LabSource = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* LabTarget = nullptr;
    QLabel* Label5 = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QFrame* Panel2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QCheckBox* CBCreateStart = nullptr;
    QCheckBox* CBLaunchProg = nullptr;
    QCheckBox* CBShowHelp = nullptr;

    const std::string SetupFolder;
    int PageNo = 0;
    InstallTargets Targets;  // StartupLinkPath, HelpTarget, LaunchTarget

protected:
    // A message box; tests record the texts instead.
    virtual void ShowMessageBox(const QString& text);
    void closeEvent(QCloseEvent* event) override;

private:
    void ShowPage();
    void ButtonNextClick();
    void ButtonPrevClick();
    void ButtonCancelClick();
    void FinishAction();
    std::string ScriptPath() const { return SetupFolder + "script.ini"; }

    // InstallView: the copy page.
    void SetProgressRange(int last) override;
    void SetProgress(int position) override;
    void ShowCopy(const std::string& source, const std::string& target) override;
    void ShowMessage(const std::string& text) override;
    void ShowIconsStep() override;

    bool copying_ = false;
    bool closeAsked_ = false;  // Cancel or close while copying: acted on after it
};
