// The item editor: one modal dialog for adding and editing items of every
// kind. Each direct control carries a tag (the dynamic property "tag") whose
// bits name the kinds it belongs to (1 POP3 checker, 2 WEB checker, 4
// WEB-POP3 gate, 8 IMAP checker: the POP3 checker's controls and "Folders"); Prepare shows a kind's
// controls and sizes the dialog to them. The clone menu offers the templates of ini/gclones.ini,
// which fill every control in one step.
//
// Created once by the main window and reused. Main thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QWidget;
class RadioGroup;
class TMainObject;

class TAddCheckerForm : public QDialog {
    Q_OBJECT
public:
    explicit TAddCheckerForm(QWidget* parent = nullptr);

    // Caption, ClearControls, visibility by tag, client height = lowest
    // bottom edge of the visible controls + 8, clone menu rebuilt, focus to
    // Edit_Desc.
    void Prepare(const QString& caption, int kindBit);
    // Edits and memos empty, check boxes cleared, combo boxes and radio
    // groups on their first item.
    void ClearControls();
    // Fills every control from the template section `name` of ini/gclones.ini
    // (mask 31); `name` is the template name as the file gives it.
    void ApplyClone(const std::string& name);

    // The kind bits of a control (0 for a widget without a tag).
    static int Tag(const QWidget& control);

    QLabel* Label4;
    QLineEdit* Edit_Desc;
    QLabel* Label1;
    QLineEdit* Edit_Host;
    QLabel* Label2;
    QLineEdit* Edit_User;
    QLabel* Label11;
    QLineEdit* EditServiceID;
    QLabel* Label5;
    QLineEdit* Edit_Port;
    QLabel* Label3;
    QLineEdit* Edit_Pass;
    QLabel* Label6;
    QLineEdit* Edit_Period;
    QLabel* Label7;
    QCheckBox* CheckBoxDeleteOnServer;
    QLabel* Label9;
    QComboBox* CloneComboBox;
    QCheckBox* ExtendedChecking;
    QCheckBox* CheckBoxSuspendedService;
    QLabel* Label8;
    QPlainTextEdit* CorrectMemo;
    QCheckBox* CheckBoxNotifyIfNew;
    QCheckBox* CheckBoxPopUpWaited;
    QLabel* LabelFolders;
    QLineEdit* EditFolders;  // the IMAP checker's folders, comma-separated
    RadioGroup* RadioGroupConnect;
    QWidget* Panel1;
    QToolButton* ToolButton1;  // inside Panel1's tool bar
    QPushButton* BitBtn1;      // OK
    QPushButton* BitBtn2;      // Cancel
    QMenu* PopupMenuClone;     // entries carry their template name (QByteArray) as data

private slots:
    void ToolButton1Click();
};

// The kind's editor binding: Prepare with `caption`, fill the controls from
// the item, show the dialog modally and, on OK, copy the controls back
// (under item.SettingsLock()). Returns whether the user accepted; false and
// nothing changed for Cancel and for a kind without a binding here.
bool ShowItemEditor(TAddCheckerForm& form, TMainObject& item, const std::string& caption);
