// TMainForm: the program's main window and the owner of its run. It shows
// the net items (kind, description, status) with the log of the clicked
// item below, offers the commands on items and settings, ticks every item
// once a minute, lives in the tray, and is the items' ItemHost (status and
// log changes, popups, the sound, the editor, questions).
//
// Main thread only. The item list is borrowed and must outlive the window;
// the window's rows are referenced from the items (FListItem) and cleared
// by RefreshList. The creator runs FormCreate once, then CreateDialogs
// (start-up steps 4 and 6); a handler that needs a dialog creates them too.
#pragma once

#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <set>
#include <string>

#include "engine/Main_Object.h"

class QAction;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QSystemTrayIcon;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TAbout;
class TAddCheckerForm;
class TAntiSpamFilter;
class TConfigIS;
class DesktopNotices;
class TFilterCriteria;
class TGeneralSettings;
class RecoveryWatch;
class TSyncro_List;

class TMainForm : public QMainWindow, public ItemHost {
    Q_OBJECT
public:
    static constexpr int kTimerIntervalMs = 60000;
    // The "Status" column ends this many pixels short of the list's width.
    static constexpr int kStatusColumnSlack = 24;

    explicit TMainForm(TSyncro_List& list, QWidget* parent = nullptr);
    ~TMainForm() override;  // FormDestroy: the tray icon goes; no longer the item host

    // The POP3 listener's start, set by the program before FormCreate: gets
    // the setting ListenerPort and returns "" or the reason it cannot listen.
    std::function<std::string(int port)> startListener;

    // Start-up of the window: title, tray icon, items loaded and shown, hints,
    // listener. An error stops the steps after it (shown in the error box).
    void FormCreate();
    // The other windows, in start-up order; idempotent.
    void CreateDialogs();
    // The first showing: into the tray when MinimizeOnRun is on and a tray
    // exists, else on screen. Errors of the start-up follow in their boxes
    // once the event loop runs, so no box hides behind the splash and the
    // window does not wait for one.
    void ShowAtStart();
    // An error of the start-up for the user: shown after ShowAtStart.
    void ReportAtStart(const QString& text);

    void RefreshList();
    void UpdateCommands();
    void FormResize();
    // Index in the item list of the item whose FListItem is `row`; -1 for none.
    int ItemIndexOfRow(const QTreeWidgetItem* row) const;
    // The selected row, or nullptr.
    QTreeWidgetItem* SelectedRow() const;
    // Whether the window goes to the tray (rather than the task bar) now.
    static bool HidesToTray();
    // The tray icon's badge (messages waiting in all items) and its tooltip
    // (each item's status) as they stand now; status changes ask for it
    // through a short timer, so a long check repaints the icon a few times only.
    void UpdateTray();
    int TrayBadgeCount() const { return trayCount_; }

    // Handlers.
    void ListView1Click();
    void ToolButtonViewWEBGClick();
    void ToolButtonAddClick();
    void AddnewWEBPOPGate1Click(int kind);
    void ToolButtonEditClick();
    void ToolButtonDeleteClick();
    void ToolButtonCheckClick();
    void ToolButtonCheckAllClick();
    void Timer1Timer();
    void Internetconnection1Click();
    void Generalsettings1Click();
    void Antispamfilter1Click();
    void ToolButtonHelpClick();
    void Openemailclient1Click();
    void Openbrowser1Click();
    void CheckNews1Click();
    void Show1Click();
    void Close1Click();
    void TrayActivated(int reason);  // QSystemTrayIcon::ActivationReason

    // ItemHost.
    void StatusChanged(TMainObject& item) override;
    void LogChanged(TMainObject& item) override;
    void ShowPopup(const std::string& text) override;
    void ShowItemPopup(TMainObject& item, const std::string& text) override;
    void NewMessages(TMainObject& item, const NewMail& mail) override;
    void PlayNotifySound() override;
    bool ShowEditor(TMainObject& item, const std::string& caption) override;
    bool Confirm(const std::string& question) override;

    TMainObject* FCurrentItem = nullptr;
    int FSavedLeft = 0;

    // Components.
    QToolBar* ToolBar1 = nullptr;
    QToolButton* ToolButtonViewPOP3C = nullptr;
    QToolButton* ToolButtonViewWEBC = nullptr;
    QToolButton* ToolButtonViewWEBG = nullptr;
    QToolButton* ToolButtonAdd = nullptr;
    QToolButton* ToolButtonEdit = nullptr;
    QToolButton* ToolButtonDelete = nullptr;
    QToolButton* ToolButtonCheck = nullptr;
    QToolButton* ToolButtonCheckAll = nullptr;
    QToolButton* ToolButtonHelp = nullptr;
    QTreeWidget* ListView1 = nullptr;
    QSplitter* Splitter1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QMenu* PopupMenuAdd = nullptr;
    QMenu* TrayMenu = nullptr;
    QSystemTrayIcon* TrayIcon = nullptr;
    DesktopNotices* Notices = nullptr;
    QTimer* Timer1 = nullptr;

    // Menu entries that UpdateCommands steers.
    QAction* EditItem1 = nullptr;
    QAction* DeleteItem1 = nullptr;
    QAction* CheckCurrent1 = nullptr;
    QAction* CheckAll1 = nullptr;

    // The other windows (children of this one), made by CreateDialogs.
    TAddCheckerForm* AddCheckerForm = nullptr;
    TConfigIS* ConfigIS = nullptr;
    TGeneralSettings* GeneralSettings = nullptr;
    TAbout* About = nullptr;
    TFilterCriteria* FilterCriteria = nullptr;
    TAntiSpamFilter* AntiSpamFilter = nullptr;

signals:
    // The window was closed: the program ends.
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildMenus();
    void BuildToolBar();
    QToolButton* AddButton(const char* name, const char* icon, const char* hint);
    // Runs a list command that may throw on saving; the error goes to the box.
    template <typename Command>
    bool RunListCommand(Command command);

    void ShowStartErrors();
    // After a check refused a server's certificate: asks once per server and
    // key whether to trust it, and checks the item again when trusted.
    void OfferTrust(TMainObject& item);
    // Whether notices go to the desktop's notification server now.
    bool UsesDesktopNotices();
    void NoticeAction(const TMainObject* item, const QString& action);

    TSyncro_List& list_;
    RecoveryWatch* recovery_ = nullptr;  // a child; made once the items are loaded
    bool hintsOn_ = false;
    bool refreshing_ = false;  // RefreshList is rebuilding the rows
    QTimer* trayTimer_ = nullptr;
    int trayCount_ = -1;                // the count the icon shows
    bool startShown_ = false;           // ShowAtStart has run
    QStringList startErrors_;           // not yet shown
    std::set<std::string> trustAsked_;  // "host:port pin" already offered this run
};
