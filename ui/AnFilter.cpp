/*
 * Shows the spam list as a table and lets the user add, change and delete its lines through the
 * shared criterion dialog. The SpamList member is the working copy: commands change it in memory
 * and redraw the table from it, OkAction writes it to the file, and CancelAction reads the file
 * again. Table rows and SpamList share their positions, so each change must be followed by
 * ShowSpamList. The subject mark is kept apart from the list, in the settings file.
 */
#include "ui/AnFilter.h"

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <stdexcept>

#include "support/FormValues.h"
#include "support/SpamList.h"
#include "support/Str_Utilites.h"
#include "ui/AddFilterCriteria.h"
#include "ui/MessageBox.h"
#include "ui/QtFormValues.h"

namespace {

constexpr int kInitialWidth = 435;
constexpr int kInitialHeight = 338;
constexpr int kModeColumnWidth = 50;
constexpr int kColumnsReserve = 74;  // the mode column and the list's frame and scroll room
constexpr int kBottomArea = 72;      // below the list: the mark and the buttons
// Both indexes must match the order in which TFilterCriteria fills ComboBox1.
constexpr int kModeAll = 1;          // index of "ALL" in the criterion dialog's mode list
constexpr int kModeAny = 0;

constexpr const char* kSettingsFile = "ini\\gvars.ini";
constexpr const char* kSection = "General_Settings";

}  // namespace

// The criterion dialog is held by reference and not owned, so it must outlive this window.
TAntiSpamFilter::TAntiSpamFilter(TFilterCriteria& criteria, QWidget* parent)
    : QDialog(parent), criteria_(criteria) {
    setObjectName(QStringLiteral("AntiSpamFilter"));
    setWindowTitle(QStringLiteral("Anti-spam Filter"));

    ListView1 = new QTreeWidget(this);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setColumnCount(4);
    ListView1->setHeaderLabels({QStringLiteral("  "), QStringLiteral("From"),
                                QStringLiteral("Subject"), QStringLiteral("Body")});
    ListView1->setRootIsDecorated(false);
    ListView1->setItemsExpandable(false);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->header()->setStretchLastSection(false);
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);

    Label1 = new QLabel(QStringLiteral("Add this string in subject of spam messages"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    SetBold(*Label1);
    EditSpamInfoMess = new QLineEdit(this);
    EditSpamInfoMess->setObjectName(QStringLiteral("EditSpamInfoMess"));
    BitBtn1 = new QPushButton(QStringLiteral("OK"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(QStringLiteral("Cancel"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setAutoDefault(false);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    CreateNew1 = PopupMenu1->addAction(QStringLiteral("Create new"));
    EditCurrent1 = PopupMenu1->addAction(QStringLiteral("Edit current"));
    PopupMenu1->addSeparator();
    DeleteCurrent1 = PopupMenu1->addAction(QStringLiteral("Delete current"));

    connect(CreateNew1, &QAction::triggered, this, &TAntiSpamFilter::CreateNew);
    connect(EditCurrent1, &QAction::triggered, this, &TAntiSpamFilter::EditCurrent);
    connect(DeleteCurrent1, &QAction::triggered, this, &TAntiSpamFilter::DeleteCurrent);
    connect(ListView1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        UpdateCommands();
        PopupMenu1->popup(ListView1->viewport()->mapToGlobal(at));
    });
    // A double click reaches EditCurrent directly, past the enabled state of the menu command;
    // EditCurrent therefore checks the selection itself.
    connect(ListView1, &QTreeWidget::itemDoubleClicked, this, [this] { EditCurrent(); });
    connect(ListView1, &QTreeWidget::itemSelectionChanged, this, &TAntiSpamFilter::UpdateCommands);
    connect(BitBtn1, &QPushButton::clicked, this, [this] {
        OkAction();
        accept();
    });
    connect(BitBtn2, &QPushButton::clicked, this, [this] {
        CancelAction();
        reject();
    });

    resize(kInitialWidth, kInitialHeight);
    // Cancelling means going back to what is stored, which is also the right first filling. It has
    // to come last, since it fills the table, the edit and the menu states created above.
    CancelAction();
}

void TAntiSpamFilter::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    const int w = width();
    const int h = height();
    // At the initial 435 by 338 the list gets a height of 338 - 72 = 266 and the mark and buttons
    // share the strip below.
    ListView1->setGeometry(0, 0, w, std::max(0, h - kBottomArea));
    // QRect::bottom() is the last row inside the rectangle, 265 for a height of 266, hence the
    // added 1.
    const int listBottom = ListView1->geometry().bottom() + 1;
    Label1->setGeometry(8, listBottom + 8, 180, 26);
    EditSpamInfoMess->setGeometry(192, listBottom + 10, std::max(40, w - 192 - 8), 21);
    BitBtn2->setGeometry(w - 83, h - 33, 75, 25);
    BitBtn1->setGeometry(w - 166, h - 33, 75, 25);

    ListView1->setColumnWidth(0, kModeColumnWidth);
    // The three text columns share the rest evenly: at a width of 435 each gets (435 - 74) / 3 =
    // 120.
    const int other = (ListView1->width() - kColumnsReserve) / 3;
    for (int column = 1; column <= 3; ++column) ListView1->setColumnWidth(column, other);
}

void TAntiSpamFilter::keyPressEvent(QKeyEvent* event) {
    // Escape is the Cancel button, list reload included; the close box is not.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // click() runs the button's handler, CancelAction and then reject(), whereas the base
        // class would only reject.
        BitBtn2->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Replaces SpamList only after a successful read. On failure the error is shown, and both the list
// in memory and the table stay as they were.
bool TAntiSpamFilter::LoadSpamList() {
    SpamListRead read = ReadSpamListFile();
    if (!read.lines) {
        ShowErrorBox(this, ShownText(read.error));
        return false;
    }
    SpamList = std::move(*read.lines);
    ShowSpamList();
    return true;
}

// Writes the whole list, not just the changes. When writing fails SpamList is kept, so no edit is
// lost from memory.
bool TAntiSpamFilter::SaveSpamList() {
    std::string error = WriteSpamListFile(SpamList);
    if (!error.empty()) {
        ShowErrorBox(this, ShownText(error));
        return false;
    }
    ShowSpamList();
    return true;
}

// Makes one row per line, in order and without skipping any; SelectedPosition depends on that to
// turn a row number into an index of SpamList.
void TAntiSpamFilter::ShowSpamList() {
    ListView1->clear();
    for (const std::string& line : SpamList) {
        SpamRow row = SplitSpamLine(line);
        auto* item = new QTreeWidgetItem(ListView1);
        item->setText(0, ShownText(row.mode));
        item->setText(1, ShownText(row.from));
        item->setText(2, ShownText(row.subject));
        item->setText(3, ShownText(row.body));
    }
    // Nothing is selected after a redraw, so Edit and Delete are off until the user picks a row
    // again.
    ListView1->setCurrentItem(nullptr);
    ListView1->clearSelection();
    UpdateCommands();
}

// Index into SpamList of the selected row, or -1 when there is none. The bound check covers a
// table that is out of step with the list: row 2 with only two lines left gives -1.
int TAntiSpamFilter::SelectedPosition() const {
    QList<QTreeWidgetItem*> selected = ListView1->selectedItems();
    if (selected.isEmpty()) return -1;
    int position = ListView1->indexOfTopLevelItem(selected.front());
    return position >= 0 && position < static_cast<int>(SpamList.size()) ? position : -1;
}

void TAntiSpamFilter::UpdateCommands() {
    const bool selected = SelectedPosition() >= 0;
    EditCurrent1->setEnabled(selected);
    DeleteCurrent1->setEnabled(selected);
}

void TAntiSpamFilter::CreateNew() {
    // EditCriterion leaves the mode alone, so without this line the mode of the previous criterion
    // would still be chosen.
    criteria_.ComboBox1->setCurrentIndex(kModeAny);
    if (criteria_.EditCriterion(QStringLiteral("Create new filter critria"), {}, {}, {}) !=
        QDialog::Accepted) {
        return;
    }
    std::string line = FormatCriterion(criteria_.ComboBox1->currentIndex(), criteria_.FromText(),
                                       criteria_.SubjectText(), criteria_.BodyText());
    // An empty result stands for no criterion, and nothing is added. A new line goes to the end
    // and stays in memory until OK is pressed.
    if (!line.empty()) SpamList.push_back(std::move(line));
    ShowSpamList();
}

void TAntiSpamFilter::EditCurrent() {
    const int position = SelectedPosition();
    if (position < 0) return;
    SpamRow row = SplitSpamLine(SpamList[position]);
    // Any mode other than exactly "ALL" is offered as ANY, and is written that way if the user
    // accepts.
    criteria_.ComboBox1->setCurrentIndex(row.mode == "ALL" ? kModeAll : kModeAny);
    if (criteria_.EditCriterion(QStringLiteral("Edit filter critria"), row.from, row.subject,
                                row.body) != QDialog::Accepted) {
        return;
    }
    std::string line = FormatCriterion(criteria_.ComboBox1->currentIndex(), criteria_.FromText(),
                                       criteria_.SubjectText(), criteria_.BodyText());
    // An empty result keeps the old line; removing one is left to DeleteCurrent.
    if (!line.empty()) SpamList[position] = std::move(line);
    ShowSpamList();
}

void TAntiSpamFilter::DeleteCurrent() {
    const int position = SelectedPosition();
    if (position < 0) return;
    if (!AskYesNo(this, QStringLiteral("Are you sure?"))) return;
    // The position was taken before the question, which is modal, so it still names the row the
    // user chose.
    SpamList.erase(SpamList.begin() + position);
    ShowSpamList();
}

void TAntiSpamFilter::CancelAction() {
    // When the list cannot be read, the mark in the edit and the global settings are left
    // untouched as well.
    if (!LoadSpamList()) return;
    QtForm form(*this);
    LoadFormValues(form, kSettingsFile, kSection, fvEdit);
    SettingsRecord settings = *GlobalSettings();
    // Takes the mark from the edit that LoadFormValues has just filled, so the order matters. The
    // settings are copied, changed in this one field and set as a whole, which preserves the other
    // fields.
    settings.SpamInfoMess = TypedText(EditSpamInfoMess->text());
    SetGlobalSettings(std::move(settings));
}

void TAntiSpamFilter::OkAction() {
    // The list is written first; if that fails, the settings file is not touched.
    if (!SaveSpamList()) return;
    try {
        QtForm form(*this);
        // A failure here is reported on its own, with the list already written. The exception is
        // caught because it must not escape through Qt's event handling.
        SaveFormValues(form, kSettingsFile, kSection, fvEdit);
    } catch (const std::runtime_error& error) {
        ShowErrorBox(this, ShownText(error.what()));
    }
}
