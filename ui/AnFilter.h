// The anti-spam window: the criterion list (SpamList, owned here) shown as
// rows, its context menu, and the spam mark EditSpamInfoMess. Changes live in
// memory until OK writes ini/spamlist.ini and the mark; Cancel (and creation)
// reload both from the files.
//
// Created once at start-up; main thread only.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;
class TFilterCriteria;

class TAntiSpamFilter : public QDialog {
    Q_OBJECT
public:
    // `criteria` is borrowed and must outlive this window.
    explicit TAntiSpamFilter(TFilterCriteria& criteria, QWidget* parent = nullptr);

    // Reads ini/spamlist.ini into SpamList and shows it. On failure the
    // message box tells why, SpamList stays and false is returned.
    bool LoadSpamList();
    // Writes SpamList to ini/spamlist.ini and shows it; false (after the
    // message box) when the file could not be written.
    bool SaveSpamList();
    // Rebuilds the rows from SpamList; the selection goes, and with it the
    // commands that need one.
    void ShowSpamList();

    // The context menu's commands.
    void CreateNew();
    void EditCurrent();
    void DeleteCurrent();
    // Enables "Edit current" and "Delete current" exactly while a row is selected.
    void UpdateCommands();

    std::vector<std::string> SpamList;  // criterion lines (support/SpamList.h), in list order

    QTreeWidget* ListView1;
    QLabel* Label1;
    QLineEdit* EditSpamInfoMess;
    QPushButton* BitBtn1;  // OK
    QPushButton* BitBtn2;  // Cancel
    QMenu* PopupMenu1;
    QAction* CreateNew1;
    QAction* EditCurrent1;
    QAction* DeleteCurrent1;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void CancelAction();
    void OkAction();
    int SelectedPosition() const;  // 0-based position in SpamList, -1 without a selection
    TFilterCriteria& criteria_;
};
