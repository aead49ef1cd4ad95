/*
 * Builds the main window and joins the user's commands, the borrowed item list and the screen. The
 * constructor makes the widgets and connections; FormCreate then makes the window the item host,
 * loads the items and fills the rows, and ShowAtStart puts the window on screen or leaves it
 * hidden. A row command goes from button, menu or key to a handler that finds the item behind the
 * selected row and calls the list or the item. What the items do comes back through the ItemHost
 * overrides, which update the status cell, log pane, tray icon and notices. The link between the
 * two sides is FListItem, which RefreshList rewrites for the whole list, so a row pointer must not
 * be kept across a refresh.
 */
#include "ui/main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <stdexcept>

#include "engine/SyncroList.h"
#include "gate/RecoveryWatch.h"
#include "support/OpenCommand.h"
#include "support/ServerTrust.h"
#include "support/Str_Utilites.h"
#include "ui/AboutForm.h"
#include "ui/AddFilterCriteria.h"
#include "ui/AnFilter.h"
#include "ui/Config_IS.h"
#include "ui/DesktopNotices.h"
#include "ui/General_Set.h"
#include "ui/InfoForm.h"
#include "ui/LogindWatch.h"
#include "ui/MessageBox.h"
#include "ui/News.h"
#include "ui/QtText.h"
#include "ui/Sound.h"
#include "ui/TrayBadge.h"
#include "ui/TrustDialog.h"
#include "ui/add_chacker.h"

// A row of the item list, as the items hold it (FListItem): only rows this
// window made fit there.
class ListRow : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
};

namespace {

// Designed sizes.
constexpr int kClientWidth = 533;
// Counts the toolbar, the list and the log pane but not the menu bar, whose height the constructor
// adds.
constexpr int kClientHeight = 254;
constexpr int kMinWidth = 175;
constexpr int kMinHeight = 300;
constexpr int kButtonWidth = 25;
constexpr int kLogPaneHeight = 110;
constexpr int kServiceColumn = 120;
constexpr int kDescriptionColumn = 200;
constexpr int kStatusColumn = 150;

// Name of the dynamic property in which a group toggle keeps its item kind.
constexpr char kTagProperty[] = "tag";
constexpr int kTrayUpdateMs = 300;
constexpr int kTrayIconSize = 64;

// The list view's columns.
constexpr int kColService = 0;
constexpr int kColDescription = 1;
constexpr int kColStatus = 2;

// An object without the property yields an invalid QVariant, which reads as 0 and so adds no bit
// to the mask in RefreshList.
int TagOf(const QObject* object) { return object->property(kTagProperty).toInt(); }

}  // namespace

// The build order matters. The toolbar comes first, because BuildMenus hangs the add menu on
// ToolButtonAdd. Its buttons have their event filter before ListView1 exists, which is why
// eventFilter tests that pointer. UpdateCommands comes last, as it touches both the buttons and
// the menu actions. The list is not loaded here; that waits for FormCreate.
TMainForm::TMainForm(TSyncro_List& list, QWidget* parent) : QMainWindow(parent), list_(list) {
    InitUiResources();
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Quillbox 4.01 (AI)"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/quillbox.svg")));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    setMinimumSize(kMinWidth, kMinHeight);

    BuildToolBar();

    ListView1 = new QTreeWidget(this);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setColumnCount(3);
    ListView1->setHeaderLabels(
        {QStringLiteral("Service"), QStringLiteral("Description"), QStringLiteral("Status")});
    ListView1->setColumnWidth(kColService, kServiceColumn);
    ListView1->setColumnWidth(kColDescription, kDescriptionColumn);
    ListView1->setColumnWidth(kColStatus, kStatusColumn);
    ListView1->header()->setStretchLastSection(false);
    ListView1->setRootIsDecorated(false);
    ListView1->setItemsExpandable(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);  // no in-place editing
    ListView1->setFrameShape(QFrame::NoFrame);
    ListView1->setIconSize(QSize(16, 16));
    ListView1->setStyleSheet(QStringLiteral("QTreeWidget { background: silver; }"));
    // Two filters are needed: mouse events of an item view arrive at its viewport, while key
    // presses and resizes arrive at the view itself.
    ListView1->viewport()->installEventFilter(this);
    ListView1->installEventFilter(this);
    // The handler ignores which item was double-clicked and edits the selected row, which the
    // first press of the double click has already selected.
    connect(ListView1, &QTreeWidget::itemDoubleClicked, this, [this] { ToolButtonEditClick(); });
    // The log pane follows the selected row however it moved (mouse or
    // keys); a rebuild of the rows lets go of it without emptying the pane.
    connect(ListView1, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (refreshing_) {
            UpdateCommands();
        } else {
            ListView1Click();
        }
    });

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setFrameShape(QFrame::NoFrame);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);

    Splitter1 = new QSplitter(Qt::Vertical, this);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->addWidget(ListView1);
    Splitter1->addWidget(Memo1);
    Splitter1->setChildrenCollapsible(false);
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    setCentralWidget(Splitter1);

    BuildMenus();

    TrayIcon = new QSystemTrayIcon(windowIcon(), this);
    TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    TrayIcon->setContextMenu(nullptr);  // the menu comes on either button, below
    connect(TrayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { TrayActivated(reason); });

    Notices = new DesktopNotices(this);
    connect(Notices, &DesktopNotices::actionInvoked, this,
            [this](const TMainObject* item, const QString& action) { NoticeAction(item, action); });

    trayTimer_ = new QTimer(this);
    trayTimer_->setSingleShot(true);
    trayTimer_->setInterval(kTrayUpdateMs);
    connect(trayTimer_, &QTimer::timeout, this, [this] { UpdateTray(); });

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kTimerIntervalMs);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    // Runs from construction on, before the items are loaded; a tick over an empty list does
    // nothing.
    Timer1->start();

    // The size hint is used because the menu bar has not been laid out yet, so its real height is
    // not known here.
    const int chrome = menuBar()->sizeHint().height();
    resize(kClientWidth, kClientHeight + chrome);
    // The splitter treats these as relative weights and shares out the space it really has. With a
    // toolbar 26 pixels high the list asks for 254 - 26 - 110 = 118 and the log pane for 110.
    Splitter1->setSizes(
        {kClientHeight - ToolBar1->sizeHint().height() - kLogPaneHeight, kLogPaneHeight});
    // There is no row yet, so this starts the edit, delete and check-current commands disabled.
    UpdateCommands();
}

// The items outlive this window, so their row pointers are cleared before the tree and its rows
// go. The item host is reset just when it is still this window, so that a host set in the meantime
// stays in place.
TMainForm::~TMainForm() {
    if (&GetItemHost() == this) SetItemHost(nullptr);
    TrayIcon->hide();
    for (int i = 0; i < list_.Count(); ++i) list_.Items(i).FListItem = nullptr;
}

// Makes a button that the toolbar owns, so ToolBar1 must exist first. The icon name becomes a
// resource path: "add" gives ":/icons/add.svg". The event filter lets the window swallow the
// button's tool tip while hints are off.
QToolButton* TMainForm::AddButton(const char* name, const char* icon, const char* hint) {
    auto* button = new QToolButton(ToolBar1);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(
        QIcon(QStringLiteral(":/icons/") + QString::fromLatin1(icon) + QStringLiteral(".svg")));
    button->setToolTip(QString::fromLatin1(hint));
    button->setAutoRaise(true);  // flat
    button->setMinimumWidth(kButtonWidth);
    button->installEventFilter(this);
    ToolBar1->addWidget(button);
    return button;
}

void TMainForm::BuildToolBar() {
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setIconSize(QSize(16, 16));
    // The default context menu of a QMainWindow lists this action; hiding it keeps the user from
    // switching the toolbar off there.
    ToolBar1->toggleViewAction()->setVisible(false);
    addToolBar(Qt::TopToolBarArea, ToolBar1);

    // One row of the table below. It points at the member that is to receive the button, so the
    // loop can fill three different fields.
    struct Toggle {
        QToolButton** button;
        const char* name;
        const char* icon;
        const char* hint;
        int tag;
    };
    for (const Toggle& t : {Toggle{&ToolButtonViewPOP3C, "ToolButtonViewPOP3C", "pop3",
                                   "Show/Hide group of POP3 checkers", kKindPop3Checker},
                            Toggle{&ToolButtonViewWEBC, "ToolButtonViewWEBC", "web",
                                   "Show/Hide group of WEB checkers", kKindWebChecker},
                            Toggle{&ToolButtonViewWEBG, "ToolButtonViewWEBG", "gate",
                                   "Show/Hide group of WEB-POP3 gates", kKindWebPop3Gate}}) {
        QToolButton* b = AddButton(t.name, t.icon, t.hint);
        // The kind doubles as a bit: RefreshList ORs the tags of the checked toggles into its
        // mask.
        b->setProperty(kTagProperty, t.tag);
        b->setCheckable(true);
        // Setting the state from code emits toggled but not clicked, so no refresh runs here,
        // where ListView1 does not exist yet.
        b->setChecked(true);
        // The toggle's state has changed by the time the click arrives.
        connect(b, &QToolButton::clicked, this, [this] { ToolButtonViewWEBGClick(); });
        *t.button = b;
    }
    ToolBar1->addSeparator();
    ToolButtonAdd = AddButton("ToolButtonAdd", "add", "Add net item in list");
    // The arrow part opens the menu without help. A click on the button itself arrives as clicked,
    // and ToolButtonAddClick opens the same menu, which BuildMenus attaches.
    ToolButtonAdd->setPopupMode(QToolButton::MenuButtonPopup);
    connect(ToolButtonAdd, &QToolButton::clicked, this, [this] { ToolButtonAddClick(); });
    ToolButtonEdit = AddButton("ToolButtonEdit", "edit", "Edit selected item");
    connect(ToolButtonEdit, &QToolButton::clicked, this, [this] { ToolButtonEditClick(); });
    ToolButtonDelete = AddButton("ToolButtonDelete", "delete", "Delete selected item");
    connect(ToolButtonDelete, &QToolButton::clicked, this, [this] { ToolButtonDeleteClick(); });
    ToolBar1->addSeparator();
    ToolButtonCheck = AddButton("ToolButtonCheck", "check", "Check current");
    connect(ToolButtonCheck, &QToolButton::clicked, this, [this] { ToolButtonCheckClick(); });
    ToolButtonCheckAll = AddButton("ToolButtonCheckAll", "checkall", "Check all");
    ToolButtonCheckAll->setEnabled(false);  // as designed; UpdateCommands enables it
    connect(ToolButtonCheckAll, &QToolButton::clicked, this, [this] { ToolButtonCheckAllClick(); });
    ToolBar1->addSeparator();
    ToolButtonHelp = AddButton("ToolButtonHelp", "about", "About");
    connect(ToolButtonHelp, &QToolButton::clicked, this, [this] { ToolButtonHelpClick(); });
}

void TMainForm::BuildMenus() {
    // Adds one entry and wires it up. A tag of 0 stores no data and an empty key sequence sets no
    // shortcut. This window is the context of the connection, so the handler cannot run once the
    // window is gone. The action is returned for those entries that UpdateCommands has to reach
    // later.
    auto entry = [this](QMenu* menu, const char* text, auto handler, int tag = 0,
                        QKeySequence keys = {}) {
        QAction* action = menu->addAction(QString::fromLatin1(text));
        if (tag) action->setData(tag);
        if (!keys.isEmpty()) action->setShortcut(keys);
        connect(action, &QAction::triggered, this, handler);
        return action;
    };
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));

    QMenu* listMenu = bar->addMenu(QStringLiteral("&List"));
    entry(
        listMenu, "Show &POP3 Checkers", [this] { Show1Click(); }, kKindPop3Checker);
    entry(
        listMenu, "Show &WEB Checkers", [this] { Show1Click(); }, kKindWebChecker);
    entry(
        listMenu, "Show WEB-POP &Gates", [this] { Show1Click(); }, kKindWebPop3Gate);
    listMenu->addSeparator();
    entry(listMenu, "E&xit", [this] { Close1Click(); });

    QMenu* editMenu = bar->addMenu(QStringLiteral("&Edit"));
    // The lambda needs its own copy, kind = kind: C++17 does not let it capture a structured
    // binding by name, and a reference would be dead by the time the entry is clicked.
    for (auto [text, kind] : {std::pair{"Add new &POP3 Checker ...", kKindPop3Checker},
                              std::pair{"Add new &WEB Checker ...", kKindWebChecker},
                              std::pair{"Add new WEB-POP &Gate ...", kKindWebPop3Gate},
                              std::pair{"Add new &IMAP Checker ...", kKindImapChecker}})
        entry(
            editMenu, text, [this, kind = kind] { AddnewWEBPOPGate1Click(kind); }, kind);
    editMenu->addSeparator();
    EditItem1 = entry(editMenu, "&Edit item ...", [this] { ToolButtonEditClick(); });
    editMenu->addSeparator();
    DeleteItem1 = entry(editMenu, "&Delete item", [this] { ToolButtonDeleteClick(); });

    QMenu* checkMenu = bar->addMenu(QStringLiteral("&Check"));
    CheckCurrent1 = entry(checkMenu, "&Check current checker", [this] { ToolButtonCheckClick(); });
    CheckAll1 = entry(checkMenu, "Check &all checkers", [this] { ToolButtonCheckAllClick(); });

    QMenu* optionsMenu = bar->addMenu(QStringLiteral("&Options"));
    entry(optionsMenu, "Alternative &connection ...", [this] { Internetconnection1Click(); });
    entry(optionsMenu, "&General settings ...", [this] { Generalsettings1Click(); });
    entry(optionsMenu, "&Anti-spam filter ...", [this] { Antispamfilter1Click(); });
    optionsMenu->addSeparator();
    entry(optionsMenu, "Start default e-mail client", [this] { Openemailclient1Click(); });
    entry(optionsMenu, "Start default browser", [this] { Openbrowser1Click(); });

    QMenu* helpMenu = bar->addMenu(QStringLiteral("&Help"));
    entry(helpMenu, "About ...", [this] { ToolButtonHelpClick(); });
    helpMenu->addSeparator();
    entry(helpMenu, "Check News", [this] { CheckNews1Click(); });

    PopupMenuAdd = new QMenu(this);
    PopupMenuAdd->setObjectName(QStringLiteral("PopupMenuAdd"));
    for (auto [text, kind] : {std::pair{"Add new POP3 Checker", kKindPop3Checker},
                              std::pair{"Add new WEB Checker", kKindWebChecker},
                              std::pair{"Add new WEB-POP Gate", kKindWebPop3Gate},
                              std::pair{"Add new IMAP Checker", kKindImapChecker}})
        entry(
            PopupMenuAdd, text, [this, kind = kind] { AddnewWEBPOPGate1Click(kind); }, kind);
    ToolButtonAdd->setMenu(PopupMenuAdd);

    TrayMenu = new QMenu(this);
    TrayMenu->setObjectName(QStringLiteral("TrayMenu"));
    entry(TrayMenu, "Show main window", [this] { Show1Click(); });
    TrayMenu->addSeparator();
    entry(TrayMenu, "Open e-mail client", [this] { Openemailclient1Click(); });
    entry(TrayMenu, "Open browser", [this] { Openbrowser1Click(); });
    TrayMenu->addSeparator();
    entry(TrayMenu, "Close", [this] { Close1Click(); });
}

// ---- Start-up ---------------------------------------------------------------

void TMainForm::FormCreate() {
    // Each failing step queues its error and returns. After a failed load there are thus no rows,
    // no recovery watch and no listener, and hints stay off; after a failed listener the rows and
    // the watch are already in place.
    QApplication::setApplicationName(QStringLiteral("Quillbox IV AI"));
    // Set before the load, so anything an item reports from then on reaches this window.
    SetItemHost(this);

    TrayIcon->setToolTip(QStringLiteral("Quillbox IV"));
    TrayIcon->show();  // stays invisible on a desktop without a tray

    if (ListLoadResult loaded = list_.LoadItems(); !loaded.ok) {
        ReportAtStart(ToDisplay(loaded.message));
        return;
    }
    RefreshList();
    UpdateTray();
    // Back from suspend or a network outage: every item checks at once.
    if (!recovery_) {
        // recovery_ stands for both watchers: if FormCreate runs again and finds it set, neither
        // is made a second time, and one wake-up does not start the checks twice.
        recovery_ = new RecoveryWatch([this] { list_.CheckAllNow(true); }, this);
        new LogindWatch([this] { list_.CheckAllNow(true); }, this);
    }
    // A copy taken once. eventFilter reads this copy, so a later change of ShowHints does not
    // affect the tool tips until FormCreate runs again.
    hintsOn_ = GlobalSettings()->ShowHints;

    // The callback is optional, and calling an empty std::function would throw
    // std::bad_function_call.
    if (startListener) {
        if (std::string error = startListener(GlobalSettings()->ListenerPort); !error.empty()) {
            ReportAtStart(ToDisplay(error));
            return;
        }
    }
    FSavedLeft = x();
}

// AddCheckerForm stands for the whole set: once it is made, the call does nothing. FilterCriteria
// must come before AntiSpamFilter, whose constructor takes a reference to it.
void TMainForm::CreateDialogs() {
    if (AddCheckerForm) return;
    AddCheckerForm = new TAddCheckerForm(this);
    ConfigIS = new TConfigIS(this);
    GeneralSettings = new TGeneralSettings(this);
    About = new TAbout(this);
    FilterCriteria = new TFilterCriteria(this);
    AntiSpamFilter = new TAntiSpamFilter(*FilterCriteria, this);
}

// The tray must exist as well as the setting be on, or the window would be hidden with no icon to
// bring it back. The setting is read at each call, so a change counts from the next one.
bool TMainForm::HidesToTray() {
    return GlobalSettings()->MinimizeOnRun && QSystemTrayIcon::isSystemTrayAvailable();
}

void TMainForm::ShowAtStart() {
    // Hidden from the first moment, so the window never flashes on screen;
    // the first "Show main window" brings it up at its designed place.
    if (!HidesToTray()) show();
    // Set before the queue is tested: errors reported up to now are shown by the timer below,
    // later ones start a timer of their own in ReportAtStart.
    startShown_ = true;
    if (!startErrors_.isEmpty()) QTimer::singleShot(0, this, [this] { ShowStartErrors(); });
}

// Before ShowAtStart the text just waits. Afterwards the report that makes the queue one long
// schedules the showing. Two errors in a row give sizes 1 and 2, so one timer starts and its
// single run shows both.
void TMainForm::ReportAtStart(const QString& text) {
    startErrors_ << text;
    if (startShown_ && startErrors_.size() == 1)
        QTimer::singleShot(0, this, [this] { ShowStartErrors(); });
}

void TMainForm::ShowStartErrors() {
    // Once the splash is gone and the window is up: each box centred over the
    // window (or the screen while the window is in the tray), in front.
    while (!startErrors_.isEmpty()) {
        // Taken off the queue before its box opens, so if this method is entered again while the
        // box is up, the same error is not shown twice.
        const QString text = startErrors_.takeFirst();
        ShowErrorBox(isVisible() ? this : nullptr, text);
    }
}

// ---- Rows -------------------------------------------------------------------

void TMainForm::RefreshList() {
    // While this is set, a selection change caused by the rebuild updates the commands and nothing
    // else. The clear deletes the rows, yet the items still point at them until the loop resets
    // each FListItem, so nothing in between may use those pointers.
    refreshing_ = true;
    ListView1->clear();
    // The log pane keeps its old text but belongs to no item from here on. This also drops a
    // pointer that may refer to an item just deleted.
    FCurrentItem = nullptr;
    // One bit for each group whose toggle is down. With POP3 and WEB down and the gates up, a
    // gate's kind gives 0 against the mask and is skipped, while an IMAP checker is tested with
    // the POP3 bit and stays.
    int mask = 0;
    for (QToolButton* toggle : {ToolButtonViewPOP3C, ToolButtonViewWEBC, ToolButtonViewWEBG})
        if (toggle->isChecked()) mask |= TagOf(toggle);
    for (int i = 0; i < list_.Count(); ++i) {
        TMainObject& item = list_.Items(i);
        // Reset for hidden items too, so StatusChanged finds no row for them and ItemIndexOfRow
        // cannot match them.
        item.FListItem = nullptr;
        // IMAP checkers show and hide with the POP3 checkers' group.
        const int group = item.Kind() == kKindImapChecker ? kKindPop3Checker : item.Kind();
        if ((group & mask) == 0) continue;
        // The constructor appends the row to the tree, which then owns it. Rows follow the list's
        // order but not its numbering: with items POP3, gate, POP3 and gates hidden, the second
        // row is item 2. That is why the handlers go through ItemIndexOfRow.
        auto* row = new ListRow(ListView1);
        item.FListItem = row;
        row->setText(kColDescription, ToDisplay(item.FDescription));
        row->setText(kColStatus, ToDisplay(item.Status()));
        // A kind that the switch does not know keeps an empty caption and gets no icon.
        const char* caption = "";
        QToolButton* picture = nullptr;
        switch (item.Kind()) {
            case kKindPop3Checker:
                caption = "POP3 checker";
                picture = ToolButtonViewPOP3C;
                break;
            case kKindImapChecker:
                caption = "IMAP checker";
                picture = ToolButtonViewPOP3C;
                break;
            case kKindWebChecker:
                caption = "WEB checker";
                picture = ToolButtonViewWEBC;
                break;
            case kKindWebPop3Gate:
                caption = "WEB-POP3 gate";
                picture = ToolButtonViewWEBG;
                break;
            default: break;
        }
        row->setText(kColService, QString::fromLatin1(caption));
        if (picture) row->setIcon(kColService, picture->icon());
    }
    refreshing_ = false;
    // New rows start unselected, so this disables the row commands until the user picks a row
    // again.
    UpdateCommands();
}

void TMainForm::UpdateCommands() {
    const bool selected = SelectedRow() != nullptr;
    for (QToolButton* b : {ToolButtonEdit, ToolButtonDelete, ToolButtonCheck})
        b->setEnabled(selected);
    for (QAction* a : {EditItem1, DeleteItem1, CheckCurrent1}) a->setEnabled(selected);
    // Does not depend on the selection; with no items the handler's loop has nothing to do.
    ToolButtonCheckAll->setEnabled(true);
    CheckAll1->setEnabled(true);
}

// Gives the status column what the other two leave, using their present widths, which the user may
// have dragged. A list 533 wide with the designed columns leaves 533 - 120 - 200 - 24 = 189.
void TMainForm::FormResize() {
    const int rest = ListView1->width() - ListView1->columnWidth(kColService) -
                     ListView1->columnWidth(kColDescription) - kStatusColumnSlack;
    ListView1->setColumnWidth(kColStatus, rest);
}

int TMainForm::ItemIndexOfRow(const QTreeWidgetItem* row) const {
    // Needed for more than speed: hidden items have a null FListItem, so a null row would match
    // the first of them and a command would act on an item the user cannot see.
    if (!row) return -1;
    for (int i = 0; i < list_.Count(); ++i)
        if (list_.Items(i).FListItem == row) return i;
    return -1;
}

// The view allows a single selection, so the first entry is the only one there can be.
QTreeWidgetItem* TMainForm::SelectedRow() const {
    const QList<QTreeWidgetItem*> rows = ListView1->selectedItems();
    return rows.isEmpty() ? nullptr : rows.front();
}

// ---- Handlers ---------------------------------------------------------------

void TMainForm::ListView1Click() {
    // Makes the selected row's item the one whose log is shown, and remembers it so that
    // LogChanged can keep the pane current. With no row selected the pane stays empty.
    UpdateCommands();
    Memo1->clear();
    const int index = ItemIndexOfRow(SelectedRow());
    if (index >= 0) {
        FCurrentItem = &list_.Items(index);
        Memo1->setPlainText(ToDisplayLines(FCurrentItem->Log()));
    } else {
        FCurrentItem = nullptr;
    }
}

void TMainForm::ToolButtonViewWEBGClick() { RefreshList(); }

// showMenu does not return until the menu is closed; the chosen entry runs its own handler.
void TMainForm::ToolButtonAddClick() { ToolButtonAdd->showMenu(); }

// Returns what the command returned, which the edit and delete handlers take as the sign to
// rebuild the rows.
template <typename Command>
bool TMainForm::RunListCommand(Command command) {
    CreateDialogs();
    try {
        return command();
    } catch (const std::exception& e) {
        // The change is made in memory; only the file could not be written.
        ShowErrorBox(this, ToDisplay(e.what()));
        // Counts as done, so that the caller refreshes and the rows match the list in memory.
        return true;
    }
}

void TMainForm::AddnewWEBPOPGate1Click(int kind) {
    RunListCommand([&] { return list_.AddItem(kind); });
    RefreshList();  // also after a cancelled editor
}

// Reached from the toolbar, the menu, a double click and the Enter keys; without a selected row it
// does nothing. On false the rows and the selection stay as they are, while a refresh drops the
// selection.
void TMainForm::ToolButtonEditClick() {
    const int index = ItemIndexOfRow(SelectedRow());
    if (index < 0) return;
    if (RunListCommand([&] { return list_.EditItem(index); })) RefreshList();
}

void TMainForm::ToolButtonDeleteClick() {
    const int index = ItemIndexOfRow(SelectedRow());
    if (index < 0) return;
    // FCurrentItem may still hold the address of the deleted item until RefreshList sets it to
    // null, so it must not be dereferenced in between.
    if (RunListCommand([&] { return list_.DeleteItem(index); })) RefreshList();
}

void TMainForm::ToolButtonCheckClick() {
    const int index = ItemIndexOfRow(SelectedRow());
    if (index >= 0) list_.Items(index).Resume();
}

void TMainForm::ToolButtonCheckAllClick() {
    // Deactivated items too: they suspend again at once.
    for (int i = 0; i < list_.Count(); ++i) list_.Items(i).Resume();
}

// The group toggles hide rows, not items: those without a row are ticked as well.
void TMainForm::Timer1Timer() {
    for (int i = 0; i < list_.Count(); ++i) list_.Items(i).Tick();
}

void TMainForm::Internetconnection1Click() {
    CreateDialogs();
    // exec runs its own event loop, so the timers and the items' callbacks go on while a dialog is
    // open. The same holds for the three dialogs below.
    ConfigIS->exec();
}

void TMainForm::Generalsettings1Click() {
    CreateDialogs();
    GeneralSettings->exec();
}

void TMainForm::Antispamfilter1Click() {
    CreateDialogs();
    AntiSpamFilter->exec();
}

void TMainForm::ToolButtonHelpClick() {
    CreateDialogs();
    About->exec();
}

void TMainForm::Openemailclient1Click() {
    // The tray menu and a notice can lead here while the window is hidden, so it is the box's
    // parent just when it is visible.
    if (OpenStart start = StartOpenCommand("mailto"); !start.started)
        ShowNoticeBox(isVisible() ? this : nullptr, ToDisplay(start.reason));
}

void TMainForm::Openbrowser1Click() {
    if (OpenStart start = StartOpenCommand("htmlfile"); !start.started)
        ShowNoticeBox(isVisible() ? this : nullptr, ToDisplay(start.reason));
}

// FCurrentItem is left alone, so the next log change of that item puts its log back into the pane.
void TMainForm::CheckNews1Click() { CheckNews(*Memo1, this); }

void TMainForm::Show1Click() {
    // Clears this one flag and keeps the others, so a maximized window comes back maximized.
    // Without it, show() would leave a minimized window minimized.
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void TMainForm::Close1Click() { close(); }

void TMainForm::TrayActivated(int reason) {
    // Either button opens the menu; a double click does nothing.
    if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context)
        TrayMenu->popup(QCursor::pos());
}

// ---- Item host ----------------------------------------------------------------

void TMainForm::StatusChanged(TMainObject& item) {
    // An item whose group is hidden has no row, but its change still counts for the tray.
    if (ListRow* row = item.FListItem) row->setText(kColStatus, ToDisplay(item.Status()));
    // A running timer is not restarted, so a steady stream of changes cannot put the update off:
    // changes at 0, 100 and 250 ms give one update at about 300 ms.
    if (!trayTimer_->isActive()) trayTimer_->start();
    // Comes last because it can wait for the user's answer; the row and the tray timer are already
    // dealt with by then.
    OfferTrust(item);
}

void TMainForm::OfferTrust(TMainObject& item) {
    // The cast gives null for an item of another class. The rfind call with position 0 tests
    // whether the status begins with this text, so the wording here has to match the status that
    // the checker sets.
    auto* checker = dynamic_cast<TPOP3Checker*>(&item);
    if (!checker ||
        item.Status().rfind("ERROR: Can't connect to host (certificate not trusted", 0) != 0)
        return;
    // Held by value, so the host, port and certificate asked about stay the same while the
    // question is open, even if another check ends meanwhile.
    const TPOP3Checker::ConnectOutcome outcome = checker->LastConnect();
    const auto& cert = outcome.result.certificate();
    // The status text alone does not decide: the recorded failure must agree with it, and there
    // must be a certificate before it is dereferenced below.
    if (outcome.result.failure() != NetFailure::CertificateUntrusted || !cert) return;
    // Server and key together form the entry. Two items on the same server lead to one question,
    // while a changed key makes a new entry and is asked about again.
    const std::string asked = ServerTrustKey(outcome.host, outcome.port) + " " + cert->publicKeyPin;
    // Recorded before the question, so a refusal counts too, and a status change that arrives
    // while the box is open does not open a second one.
    if (!trustAsked_.insert(asked).second) return;
    if (!AskTrustCertificate(this, outcome.host, outcome.port, *cert)) return;
    // Checked again now: the failed check is ending (a resume during it
    // would be lost); should it not have ended yet, the next minute's tick.
    checker->SetCountdown(0);
    item.WaitIdle(2000);
    item.Resume();
}

void TMainForm::UpdateTray() {
    int waiting = 0;
    std::vector<std::pair<std::string, std::string>> statuses;
    for (int i = 0; i < list_.Count(); ++i) {
        const TMainObject& item = list_.Items(i);
        // A negative count adds nothing: 3, -1 and 2 give 5, not 4.
        waiting += std::max(0, item.WaitingMessages());
        statuses.emplace_back(item.FDescription, item.Status());
    }
    TrayIcon->setToolTip(TrayToolTip(waiting, statuses));
    // The icon is redrawn just when the total changes. trayCount_ starts at -1, so the first run
    // sets the icon even with no messages waiting.
    if (waiting != trayCount_) {
        trayCount_ = waiting;
        // Drawn from the plain window icon, not from the tray's present one, so an old badge is
        // not painted over.
        TrayIcon->setIcon(BadgedIcon(windowIcon(), waiting, kTrayIconSize));
    }
}

void TMainForm::LogChanged(TMainObject& item) {
    // After a refresh FCurrentItem is null and matches no item, so log changes leave the pane
    // alone until a row is selected.
    if (&item == FCurrentItem) Memo1->setPlainText(ToDisplayLines(item.Log()));
}

// The :: is needed because the member's name hides the free function inside the class.
void TMainForm::ShowPopup(const std::string& text) { ::ShowPopup(this, text); }

// Decided anew for each notice, so a change of PopupWindows or of the notification server applies
// from the next one.
bool TMainForm::UsesDesktopNotices() {
    return !GlobalSettings()->PopupWindows && Notices->Available();
}

namespace {
// A header text as the log fitted it: without the padding blanks.
QString NoticeText(const std::string& bytes) { return ToDisplay(bytes).trimmed(); }
}  // namespace

void TMainForm::ShowItemPopup(TMainObject& item, const std::string& text) {
    if (UsesDesktopNotices()) {
        // The popup's first line is the notice's summary, the rest its body.
        QStringList lines = ToDisplayLines(text).split(QLatin1Char('\n'));
        // split returns at least one entry, even for an empty text, so there is something to take.
        const QString summary = lines.takeFirst();
        while (!lines.isEmpty() && lines.front().isEmpty()) lines.removeFirst();
        // For an item described as "Work", the text "Alarm", an empty line and "  From: a" become
        // the summary "Alarm" and the body lines "From: a" and "(Work)".
        for (QString& line : lines) line = line.trimmed();
        lines << QStringLiteral("(%1)").arg(ToDisplay(item.FDescription));
        // If the notice cannot be shown, control falls through to the popup, which gets the
        // original text and not the trimmed lines.
        if (Notices->Show(&item, summary, lines.join(QLatin1Char('\n')))) return;
    }
    ::ShowPopup(this, text);
}

// Unlike ShowItemPopup, this ignores the result of Show: a notice that fails is not replaced by a
// popup.
void TMainForm::NewMessages(TMainObject& item, const NewMail& mail) {
    // New mail has no window of its own: the sound tells it where no server runs.
    if (mail.count <= 0 || !UsesDesktopNotices()) return;
    const QString where = ToDisplay(item.FDescription);
    QString summary;
    QStringList body;
    // A single message names its sender and subject on two lines. If its headers are missing, the
    // notice consists of the summary alone.
    if (mail.count == 1) {
        summary = QStringLiteral("New message in %1").arg(where);
        if (!mail.headers.empty()) {
            body << QStringLiteral("From: ") + NoticeText(mail.headers[0].first)
                 << QStringLiteral("Subject: ") + NoticeText(mail.headers[0].second);
        }
    } else {
        // A burst is one notice.
        summary = QStringLiteral("%1 new messages in %2").arg(mail.count).arg(where);
        for (const auto& [from, subject] : mail.headers)
            body << NoticeText(from) + QStringLiteral(": ") + NoticeText(subject);
        // There can be fewer headers than messages: a count of 5 with 3 headers gives three lines
        // and then "...". With no headers the body stays empty, and the summary gives the number.
        if (mail.count > static_cast<int>(mail.headers.size()) && !mail.headers.empty())
            body << QStringLiteral("...");
    }
    (void)Notices->Show(&item, summary, body.join(QLatin1Char('\n')));
}

void TMainForm::NoticeAction(const TMainObject* item, const QString& action) {
    if (action == QLatin1String(DesktopNotices::kOpenClientAction)) {
        Openemailclient1Click();
        return;
    }
    // An action other than the two known ones is ignored. From here on the pointer is just an
    // address to compare; Resume is called on the list's own item once it matches.
    if (action != QLatin1String(DesktopNotices::kCheckNowAction)) return;
    // The item may have been deleted since its notice went out.
    for (int i = 0; i < list_.Count(); ++i)
        if (&list_.Items(i) == item) list_.Items(i).Resume();
}

void TMainForm::PlayNotifySound() {
    // The sound takes its settings from the form, which must therefore exist even if the user has
    // not opened it.
    CreateDialogs();
    ::PlayNotifySound(*GeneralSettings);
}

bool TMainForm::ShowEditor(TMainObject& item, const std::string& caption) {
    CreateDialogs();
    return ShowItemEditor(*AddCheckerForm, item, caption);
}

bool TMainForm::Confirm(const std::string& question) { return AskYesNo(this, ToDisplay(question)); }

// ---- Events -------------------------------------------------------------------

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ToolTip && !hintsOn_ && qobject_cast<QToolButton*>(watched))
        return true;                                                  // hints are off
    if (!ListView1) return QMainWindow::eventFilter(watched, event);  // still being built
    if (watched == ListView1->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // The event was sent to the viewport, so its position is already in the coordinates
            // that itemAt expects.
            if (!ListView1->itemAt(mouse->position().toPoint())) {
                // A click on empty space selects nothing.
                ListView1->clearSelection();
                // clearSelection leaves the current item in place, and the arrow keys would go on
                // from there, so it is cleared as well.
                ListView1->setCurrentItem(nullptr);
            }
        } else if (event->type() == QEvent::MouseButtonRelease) {
            // A click on the row already selected changes no selection and sends no signal; the
            // release still loads that item's log again.
            ListView1Click();
        }
    } else if (watched == ListView1 && event->type() == QEvent::Resize) {
        // The view's geometry is already updated when this event arrives, so FormResize reads the
        // new width.
        FormResize();
    } else if (watched == ListView1 && event->type() == QEvent::KeyPress) {
        // The keyboard's ways to the row commands: Enter edits, Delete deletes
        // (with the list's own question).
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Key_Return is the main key and Key_Enter the one on the keypad. Returning true keeps the
        // view from handling the key as well.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            ToolButtonEditClick();
            return true;
        }
        if (key == Qt::Key_Delete) {
            ToolButtonDeleteClick();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Minimising goes to the tray while MinimizeOnRun is on (read now, so a
    // change in the settings applies at once) and a tray exists.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && HidesToTray()) {
        // Put off to the event loop, so the window is not hidden in the middle of its own state
        // change.
        QTimer::singleShot(0, this, [this] {
            // Cleared before hiding, so the next show() brings the window up on screen. This
            // causes another state change, but isMinimized() is then false and nothing repeats.
            setWindowState(windowState() & ~Qt::WindowMinimized);
            hide();
        });
    }
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // MinimizeOnRun plays no part here: minimising can go to the tray, while closing is accepted
    // without a question.
    event->accept();
    emit closed();
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FormResize();
}
