/*
 * Edits the settings of a mail item in one reusable dialog that holds the controls of every kind
 * at once and shows those whose tag has the kind's bit. ShowItemEditor picks a binding by kind;
 * the binding calls Prepare, fills the controls, runs the dialog and, on OK, copies the controls
 * back under the item's settings lock. Prepare has to come before the filling, because it clears
 * the controls. Until OK the edits live in the controls alone, so a clone template changes just
 * them and Cancel leaves the item as it was.
 */
#include "ui/add_chacker.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <charconv>
#include <mutex>
#include <optional>

#include "engine/IMAPChecker_Object.h"
#include "engine/Main_Object.h"
#include "gate/WEBChecker_Object.h"
#include "platform/IniFile.h"
#include "support/FormValues.h"
#include "support/Str_Utilites.h"
#include "ui/MessageBox.h"
#include "ui/QtFormValues.h"

namespace {

constexpr int kClientWidth = 531;
constexpr int kBottomMargin = 8;  // below the lowest visible control
// ClonesCount comes from a file edited by hand; a menu longer than this is no use.
constexpr int kMaxClones = 1000;
// Used when a number field is blank or unreadable: the standard POP3 and IMAP ports, and a period
// of 10 minutes.
constexpr int kDefaultPort = 110;
constexpr int kDefaultImapPort = 143;
constexpr int kDefaultPeriod = 10;

constexpr const char* kClonesFile = "ini\\gclones.ini";
constexpr const char* kClonesInfo = "Clones_Info";

// A decimal integer, blanks around it allowed; nothing for anything else.
std::optional<int32_t> ParseInt(const QString& text) {
    std::string bytes = TypedText(text.trimmed());
    const char* begin = bytes.data();
    const char* end = begin + bytes.size();
    // from_chars takes a minus sign but no plus, so a leading plus is skipped here: "+110" gives
    // 110. A lone "+" leaves an empty range and counts as no number.
    if (begin != end && *begin == '+') ++begin;
    int32_t value = 0;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    // The parse must reach the end, or "110x" would pass as 110; a value beyond 32 bits, such as
    // 3000000000, comes back as an error code and is refused too.
    if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
    return value;
}

// Menus take "&" as the accelerator mark; the template names are shown as written.
QString MenuText(const QString& name) {
    QString text = name;
    text.replace(QLatin1Char('&'), QLatin1String("&&"));
    return text;
}

// Hands the control back, so that creating, placing and tagging fit in one expression. A tag is a
// sum of kind bits: 11 = 1 + 2 + 8 belongs to the POP3, WEB and IMAP checkers but not to the gate.
template <class W>
W* Tagged(W* widget, int tag) {
    widget->setProperty(kTagProperty, tag);
    return widget;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* caption, int tag, int left,
                  int top, int width, int height, bool right = false) {
    return Tagged(PlacedLabel(parent, name, QString::fromUtf8(caption), left, top, width, height,
                              (right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter),
                  tag);
}

QCheckBox* MakeCheck(QWidget* parent, const char* name, const char* caption, int tag, int left,
                     int top, int width, int height) {
    return Tagged(
        PlacedCheck(parent, name, QString::fromUtf8(caption), left, top, width, height, true), tag);
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int tag, int left, int top, int width,
                    int height) {
    return Tagged(PlacedEdit(parent, name, left, top, width, height), tag);
}

template <class W>
W* Place(W* widget, const char* name, int tag, int left, int top, int width, int height) {
    return Tagged(Placed(widget, name, left, top, width, height), tag);
}

// The direct controls: child widgets that are not windows of their own (the
// clone menu is one).
std::vector<QWidget*> DirectWidgets(QWidget& form) {
    std::vector<QWidget*> widgets;
    // Only the first level is walked: the tool bar and its button inside Panel1 are left out and
    // appear or vanish with the panel.
    for (QObject* child : form.children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget != nullptr && !widget->isWindow()) widgets.push_back(widget);
    }
    return widgets;
}

// A stored password that cannot be read is asked for again.
void ShowPassword(TAddCheckerForm& form, const TPOP3Checker& item) {
    form.Edit_Pass->setText(ShownText(item.FPassword));
    // Written in both cases because the form is reused; the empty text removes the hint that an
    // earlier item may have left.
    form.Edit_Pass->setPlaceholderText(
        item.PasswordUnreadable()
            ? QStringLiteral("the stored password cannot be read: type it again")
            : QString());
}

// Reads a number field as the kind's binding does (`def` for a text that is no
// integer) and notes a non-empty text that was replaced, so the user hears of
// it: a typo must not silently point a checker at another port.
class NumberFields {
public:
    int32_t Read(const QLabel& label, const QLineEdit& edit, int32_t def) {
        if (std::optional<int32_t> value = ParseInt(edit.text())) return *value;
        if (!edit.text().trimmed().isEmpty()) {
            // The three texts go in with one arg call, so a "%2" typed by the user is not taken
            // for a placeholder. "11O" typed as the POP3 port is reported with that label and the
            // 110 used instead.
            notes_ << QStringLiteral("\"%1\" is not a number for \"%2\": %3 is used.")
                          .arg(edit.text(), label.text().trimmed(), QString::number(def));
        }
        return def;
    }
    // One box for every field replaced, after the dialog has closed.
    void Tell(QWidget* parent) const {
        if (!notes_.isEmpty()) ShowNoticeBox(parent, notes_.join(QLatin1Char('\n')));
    }

private:
    QStringList notes_;
};

// The POP3 checker's binding; the IMAP checker's is the same plus its folders.
bool EditPOP3Checker(TAddCheckerForm& form, TPOP3Checker& item, const std::string& caption) {
    // Null for a plain POP3 checker; this pointer then decides the kind bit, the port's label and
    // default, and whether the folders are handled.
    auto* imap = dynamic_cast<TIMAPChecker*>(&item);
    form.Prepare(ShownText(caption), imap ? kKindImapChecker : kKindPop3Checker);
    form.Label5->setText(imap ? QStringLiteral("IMAP port") : QStringLiteral("POP3 port"));
    if (imap) form.EditFolders->setText(ShownText(imap->folders_));
    form.Edit_Desc->setText(ShownText(item.FDescription));
    form.Edit_Host->setText(ShownText(item.FHost));
    form.Edit_Port->setText(QString::number(item.FPort));
    form.Edit_Period->setText(QString::number(item.FPeriod.load()));
    form.ExtendedChecking->setChecked(item.FExtendedChecking);
    form.Edit_User->setText(ShownText(item.FUserName));
    ShowPassword(form, item);
    form.CheckBoxSuspendedService->setChecked(item.FDeactivated);
    form.CheckBoxPopUpWaited->setChecked(item.FPopupWaited);
    form.CheckBoxNotifyIfNew->setChecked(item.FNotifySound);

    if (form.exec() != QDialog::Accepted) return false;

    item.SetDeactivated(form.CheckBoxSuspendedService->isChecked());
    NumberFields numbers;
    // Taken only after the dialog has closed, so no other user of the lock waits while someone
    // types. It is a unique_lock because it must be released before the end of the function.
    std::unique_lock lock(item.SettingsLock());
    item.FPopupWaited = form.CheckBoxPopUpWaited->isChecked();
    item.FNotifySound = form.CheckBoxNotifyIfNew->isChecked();
    item.FDescription = TypedText(form.Edit_Desc->text());
    item.FHost = TypedText(form.Edit_Host->text());
    item.FExtendedChecking = form.ExtendedChecking->isChecked();
    item.FPort =
        numbers.Read(*form.Label5, *form.Edit_Port, imap ? kDefaultImapPort : kDefaultPort);
    if (imap) imap->folders_ = TypedText(form.EditFolders->text());
    item.FPeriod = numbers.Read(*form.Label6, *form.Edit_Period, kDefaultPeriod);
    item.FUserName = TypedText(form.Edit_User->text());
    item.FPassword = TypedText(form.Edit_Pass->text());
    // Passes on the period just read, so it has to stay below the FPeriod assignment, or the old
    // period would be used.
    item.SetCountdown(item.FPeriod);
    // Released first because Tell may open a message box, and the settings should not stay locked
    // while it is up. The box gets the form's parent, since the dialog itself is hidden by then.
    lock.unlock();
    numbers.Tell(form.parentWidget());
    return true;
}

// What the WEB checker and the gate share: the site and how it is read.
void FillWebControls(TAddCheckerForm& form, const TWEBChecker& item) {
    form.Edit_Desc->setText(ShownText(item.FDescription));
    form.Edit_Host->setText(ShownText(item.FHost));
    // The layout and the connection kind are kept as positions in their lists, so reordering the
    // combo box entries or radio buttons in the constructor would change the meaning of existing
    // items.
    form.CloneComboBox->setCurrentIndex(item.FLayout);
    form.CorrectMemo->setPlainText(MemoShownText(item.FCorrectionList));
    form.RadioGroupConnect->SetItemIndex(item.FConnectionKind);
    form.CheckBoxSuspendedService->setChecked(item.FDeactivated);
}

// Under the item's settings lock.
void ReadWebControls(const TAddCheckerForm& form, TWEBChecker& item) {
    // The suspended box is filled by FillWebControls but not read here: both callers hand it to
    // SetDeactivated before they take the lock.
    item.FDescription = TypedText(form.Edit_Desc->text());
    item.FHost = TypedText(form.Edit_Host->text());
    item.FLayout = form.CloneComboBox->currentIndex();
    item.FCorrectionList = MemoBytes(form.CorrectMemo->toPlainText());
    item.FConnectionKind = form.RadioGroupConnect->ItemIndex();
}

bool EditWEBChecker(TAddCheckerForm& form, TWEBChecker& item, const std::string& caption) {
    form.Prepare(ShownText(caption), kKindWebChecker);
    FillWebControls(form, item);
    form.Edit_Period->setText(QString::number(item.FPeriod.load()));
    form.Edit_User->setText(ShownText(item.FUserName));
    ShowPassword(form, item);

    if (form.exec() != QDialog::Accepted) return false;

    item.SetDeactivated(form.CheckBoxSuspendedService->isChecked());
    NumberFields numbers;
    std::unique_lock lock(item.SettingsLock());
    ReadWebControls(form, item);
    item.FPeriod = numbers.Read(*form.Label6, *form.Edit_Period, kDefaultPeriod);
    item.FUserName = TypedText(form.Edit_User->text());
    item.FPassword = TypedText(form.Edit_Pass->text());
    item.SetCountdown(item.FPeriod);
    lock.unlock();
    numbers.Tell(form.parentWidget());
    return true;
}

bool EditGate(TAddCheckerForm& form, TWEBPOP3Gate& item, const std::string& caption) {
    form.Prepare(ShownText(caption), kKindWebPop3Gate);
    FillWebControls(form, item);
    form.EditServiceID->setText(ShownText(item.GetServiceID()));
    form.CheckBoxDeleteOnServer->setChecked(item.DeleteOnServer());

    if (form.exec() != QDialog::Accepted) return false;

    item.SetDeactivated(form.CheckBoxSuspendedService->isChecked());
    // No number field is read for a gate, so there is no notice to show and the lock can last
    // until the return.
    std::lock_guard lock(item.SettingsLock());
    ReadWebControls(form, item);
    item.SetDeleteOnServer(form.CheckBoxDeleteOnServer->isChecked());
    item.SetServiceID(TypedText(form.EditServiceID->text()));
    // The gate's form shows no period field (the tag of Edit_Period lacks bit 4), so the countdown
    // gets the period the item already had.
    item.SetCountdown(item.FPeriod);
    return true;
}

}  // namespace

// The controls of all kinds are built once and stay; several share a place, such as Edit_User (tag
// 11) and EditServiceID (tag 4) at 96, 56. That works only while tags at one place have no bit in
// common, so check the neighbours before changing a tag or a position.
TAddCheckerForm::TAddCheckerForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("AddCheckerForm"));
    Label4 = MakeLabel(this, "Label4", "Description", 15, 25, 12, 65, 13);
    Edit_Desc = MakeEdit(this, "Edit_Desc", 15, 96, 8, 337, 21);
    Label1 = MakeLabel(this, "Label1", "Host address", 15, 16, 36, 75, 13);
    Edit_Host = MakeEdit(this, "Edit_Host", 15, 96, 32, 337, 21);
    Label2 = MakeLabel(this, "Label2", "User name", 11, 27, 60, 61, 13);
    Edit_User = MakeEdit(this, "Edit_User", 11, 96, 56, 185, 21);
    Label11 = MakeLabel(this, "Label11", "Service ID", 4, 31, 60, 61, 13, true);
    EditServiceID = MakeEdit(this, "EditServiceID", 4, 96, 56, 185, 21);
    Label5 = MakeLabel(this, "Label5", "POP3 port", 9, 313, 59, 59, 13, true);
    Edit_Port = MakeEdit(this, "Edit_Port", 9, 376, 56, 57, 21);
    Edit_Port->setText(QStringLiteral("110"));
    Label3 = MakeLabel(this, "Label3", "Password", 11, 32, 84, 55, 13);
    Edit_Pass = MakeEdit(this, "Edit_Pass", 11, 96, 80, 185, 21);
    Edit_Pass->setEchoMode(QLineEdit::Password);
    Label6 = MakeLabel(this, "Label6", "Check every ", 11, 296, 84, 76, 13, true);
    Edit_Period = MakeEdit(this, "Edit_Period", 11, 376, 80, 57, 21);
    Label7 = MakeLabel(this, "Label7", "min", 11, 440, 84, 20, 13);
    CheckBoxDeleteOnServer =
        MakeCheck(this, "CheckBoxDeleteOnServer", "Delete messages on server", 4, 16, 82, 225, 17);
    Label9 = MakeLabel(this, "Label9", "Adapted for", 6, 19, 108, 67, 13);
    CloneComboBox = Place(new QComboBox(this), "CloneComboBox", 6, 96, 104, 185, 21);
    CloneComboBox->addItems({QStringLiteral("General WEB-Mail"), QStringLiteral("NETADDRESS")});
    ExtendedChecking =
        MakeCheck(this, "ExtendedChecking", "Extended checking", 9, 16, 106, 225, 17);
    CheckBoxSuspendedService =
        MakeCheck(this, "CheckBoxSuspendedService", "Suspended service", 15, 296, 104, 193, 17);
    Label8 = MakeLabel(this, "Label8", "Correction list", 6, 8, 132, 81, 29, true);
    Label8->setWordWrap(true);
    Label8->setAlignment(Qt::AlignRight | Qt::AlignTop);
    CorrectMemo = Place(new QPlainTextEdit(this), "CorrectMemo", 6, 96, 128, 185, 57);
    CorrectMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    // A TAB inside a correction line would damage it; Tab moves on instead.
    CorrectMemo->setTabChangesFocus(true);
    CheckBoxNotifyIfNew = MakeCheck(this, "CheckBoxNotifyIfNew", "Notify by sound when have mail",
                                    9, 16, 130, 225, 17);
    CheckBoxPopUpWaited =
        MakeCheck(this, "CheckBoxPopUpWaited", "PopUp for waited messages", 9, 296, 128, 193, 17);
    // The IMAP checker's folders, below the POP3 checker's controls.
    LabelFolders = MakeLabel(this, "LabelFolders", "Folders", 8, 40, 156, 50, 13, true);
    EditFolders = MakeEdit(this, "EditFolders", 8, 96, 152, 337, 21);
    EditFolders->setPlaceholderText(QStringLiteral("INBOX"));
    RadioGroupConnect = Place(new RadioGroup(this), "RadioGroupConnect", 6, 288, 128, 233, 81);
    RadioGroupConnect->setTitle(QStringLiteral(" Settings for Internet connection as in "));
    SetBold(*RadioGroupConnect);
    RadioGroupConnect->SetItems(
        {QStringLiteral("Internet Explorer"), QStringLiteral("Alternative connection")});
    // The captions are the designed ones; what they mean on Linux:
    RadioGroupConnect->SetItemToolTip(
        0, QStringLiteral("Pages are fetched with the system HTTP library (libcurl), through the "
                          "proxy the environment names (http_proxy, https_proxy)."));
    RadioGroupConnect->SetItemToolTip(
        1, QStringLiteral("Pages are fetched with the program's own HTTP client, through the proxy "
                          "of Options > Alternative connection."));

    auto* panel = Place(new QFrame(this), "Panel1", 6, 8, 192, 97, 23);
    panel->setFrameShape(QFrame::NoFrame);
    Panel1 = panel;
    auto* toolBar = new QToolBar(Panel1);
    toolBar->setObjectName(QStringLiteral("ToolBar1"));
    toolBar->setGeometry(0, 0, 97, 23);
    toolBar->setMovable(false);
    PopupMenuClone = new QMenu(this);
    PopupMenuClone->setObjectName(QStringLiteral("PopupMenuClone"));
    ToolButton1 = new QToolButton(toolBar);
    ToolButton1->setObjectName(QStringLiteral("ToolButton1"));
    ToolButton1->setText(QStringLiteral(" CLONE FROM "));
    ToolButton1->setToolButtonStyle(Qt::ToolButtonTextOnly);
    ToolButton1->setPopupMode(QToolButton::MenuButtonPopup);
    ToolButton1->setMenu(PopupMenuClone);
    toolBar->addWidget(ToolButton1);
    // In this popup mode only the arrow opens the menu by itself; a click on the caption arrives
    // as clicked, and ToolButton1Click opens the same menu.
    connect(ToolButton1, &QToolButton::clicked, this, &TAddCheckerForm::ToolButton1Click);

    BitBtn1 = Place(new QPushButton(QStringLiteral("OK"), this), "BitBtn1", 15, 448, 8, 75, 25);
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    BitBtn2 =
        Place(new QPushButton(QStringLiteral("Cancel"), this), "BitBtn2", 15, 448, 40, 75, 25);
    // Without this, Cancel would become the default button when it gets the focus, and Enter would
    // cancel instead of pressing OK.
    BitBtn2->setAutoDefault(false);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);

    setFixedWidth(kClientWidth);
}

// A missing property reads as an invalid variant and so as 0: Prepare hides an untagged direct
// control for every kind.
int TAddCheckerForm::Tag(const QWidget& control) { return control.property(kTagProperty).toInt(); }

void TAddCheckerForm::ClearControls() {
    // Goes over hidden controls too, so nothing of the previous item, a password for instance,
    // stays behind in a field that the next kind does not show.
    QtForm form(*this);
    for (FormControl* control : form.DirectControls()) {
        switch (control->Kind()) {
            case ControlKind::Edit:
            case ControlKind::Memo: control->SetText({}); break;
            case ControlKind::CheckBox: control->SetChecked(false); break;
            case ControlKind::RadioGroup:
            case ControlKind::ComboBox: control->SetIndex(0); break;
            case ControlKind::Other: break;
        }
    }
}

void TAddCheckerForm::Prepare(const QString& caption, int kindBit) {
    setWindowTitle(caption);
    ClearControls();
    int lowest = 0;
    for (QWidget* control : DirectWidgets(*this)) {
        bool visible = (Tag(*control) & kindBit) != 0;
        control->setVisible(visible);
        // bottom() is top + height - 1, hence the + 1. For a WEB checker Panel1 is lowest: 192 +
        // 23 = 215, and with the margin the dialog becomes 223 high.
        if (visible) lowest = std::max(lowest, control->geometry().bottom() + 1);
    }
    setFixedSize(kClientWidth, lowest + kBottomMargin);

    // Clearing deletes the old entries along with their connections, so the menu does not grow
    // with each opening.
    PopupMenuClone->clear();
    IniFile clones(ProgramPath(kClonesFile));
    int count = std::min(clones.ReadInteger(kClonesInfo, "ClonesCount", 0), kMaxClones);
    for (int i = 1; i <= count; ++i) {
        std::string name = clones.ReadString(kClonesInfo, "Clone_Name_" + std::to_string(i), "");
        // A gap in the numbering is passed over, not taken as the end: with a count of 3 and no
        // Clone_Name_2, entries 1 and 3 appear.
        if (name.empty()) continue;
        QAction* entry = PopupMenuClone->addAction(MenuText(ShownText(name)));
        entry->setData(QByteArray::fromStdString(name));
        // The name is captured as the file gives it, not as the menu shows it: the menu text has
        // "&" doubled and was converted for display, so it might no longer match the section name.
        connect(entry, &QAction::triggered, this, [this, name] { ApplyClone(name); });
    }
    Edit_Desc->setFocus();
}

void TAddCheckerForm::ApplyClone(const std::string& name) {
    QtForm form(*this);
    // Hidden controls may be filled as well; that does not reach the item, since each binding
    // reads back only the controls its kind shows.
    LoadFormValues(form, kClonesFile, name,
                   fvEdit | fvRadioGroup | fvMemo | fvComboBox | fvCheckBox);
}

void TAddCheckerForm::ToolButton1Click() { ToolButton1->showMenu(); }

bool ShowItemEditor(TAddCheckerForm& form, TMainObject& item, const std::string& caption) {
    // The gate converts to TWEBChecker, so a cast alone could not tell the two apart; Kind chooses
    // the binding and the cast confirms the type. A mismatch gives false, the same answer as
    // Cancel.
    switch (item.Kind()) {
        case kKindPop3Checker:
        case kKindImapChecker:
            if (auto* checker = dynamic_cast<TPOP3Checker*>(&item)) {
                return EditPOP3Checker(form, *checker, caption);
            }
            return false;
        case kKindWebChecker:
            if (auto* checker = dynamic_cast<TWEBChecker*>(&item)) {
                return EditWEBChecker(form, *checker, caption);
            }
            return false;
        case kKindWebPop3Gate:
            if (auto* gate = dynamic_cast<TWEBPOP3Gate*>(&item))
                return EditGate(form, *gate, caption);
            return false;
        default: return false;
    }
}
