/*
 * Adapts Qt widgets to the toolkit-neutral FormControl interface, and supplies the placing helpers
 * and the radio group that the forms are built from. QtForm::DirectControls walks a form's
 * children and has ControlOf wrap each in the adapter for its type; form code then reads and
 * writes text, indexes and check marks through those adapters. Text crosses as bytes: ShownText
 * and TypedText convert single lines, and the memo pair adds the line-end change on top of them.
 * Adapters refer to their widgets without owning them, so the widgets must outlive them.
 */
#include "ui/QtFormValues.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <algorithm>

#include "platform/DisplayText.h"

namespace {

constexpr int kFrameInset = 8;      // from the group box's frame to its buttons
constexpr int kCaptionHeight = 16;  // room for the caption above the first button

class WidgetControl : public FormControl {
public:
    explicit WidgetControl(QWidget& widget) : widget_(widget) {}
    // The object name is a control's identity for the form code, so renaming a widget changes what
    // it is known by there.
    std::string Name() const override { return widget_.objectName().toStdString(); }

protected:
    QWidget& widget_;
};

class EditControl : public WidgetControl {
public:
    explicit EditControl(QLineEdit& edit) : WidgetControl(edit), edit_(edit) {}
    ControlKind Kind() const override { return ControlKind::Edit; }
    bool IsPassword() const override { return edit_.echoMode() == QLineEdit::Password; }
    // The bytes are the UTF-8 form of the text, whatever encoding SetText was given.
    std::string Text() const override { return TypedText(edit_.text()); }
    void SetText(const std::string& text) override { edit_.setText(ShownText(text)); }

private:
    QLineEdit& edit_;
};

class PlainMemoControl : public WidgetControl {
public:
    explicit PlainMemoControl(QPlainTextEdit& memo) : WidgetControl(memo), memo_(memo) {}
    ControlKind Kind() const override { return ControlKind::Memo; }
    std::string Text() const override { return MemoBytes(memo_.toPlainText()); }
    void SetText(const std::string& text) override { memo_.setPlainText(MemoShownText(text)); }

private:
    QPlainTextEdit& memo_;
};

// QTextEdit and QPlainTextEdit have no common base with these text calls, hence two alike
// adapters. Only plain text passes through this one; formatting is not carried.
class RichMemoControl : public WidgetControl {
public:
    explicit RichMemoControl(QTextEdit& memo) : WidgetControl(memo), memo_(memo) {}
    ControlKind Kind() const override { return ControlKind::Memo; }
    std::string Text() const override { return MemoBytes(memo_.toPlainText()); }
    void SetText(const std::string& text) override { memo_.setPlainText(MemoShownText(text)); }

private:
    QTextEdit& memo_;
};

class RadioGroupControl : public WidgetControl {
public:
    explicit RadioGroupControl(RadioGroup& group) : WidgetControl(group), group_(group) {}
    ControlKind Kind() const override { return ControlKind::RadioGroup; }
    // Gives -1 while no button is on, and SetIndex takes -1 back to clear the choice.
    int Index() const override { return group_.ItemIndex(); }
    void SetIndex(int index) override { group_.SetItemIndex(index); }

private:
    RadioGroup& group_;
};

class ComboControl : public WidgetControl {
public:
    explicit ComboControl(QComboBox& combo) : WidgetControl(combo), combo_(combo) {}
    ControlKind Kind() const override { return ControlKind::ComboBox; }
    int Index() const override { return combo_.currentIndex(); }
    // An index outside the items shows no item, as -1 does.
    void SetIndex(int index) override {
        // With three items, 0 to 2 are selected as given, while 3 or -5 becomes -1.
        combo_.setCurrentIndex(index >= 0 && index < combo_.count() ? index : -1);
    }

private:
    QComboBox& combo_;
};

class CheckControl : public WidgetControl {
public:
    explicit CheckControl(QCheckBox& box) : WidgetControl(box), box_(box) {}
    ControlKind Kind() const override { return ControlKind::CheckBox; }
    bool Checked() const override { return box_.isChecked(); }
    void SetChecked(bool checked) override { box_.setChecked(checked); }

private:
    QCheckBox& box_;
};

class OtherControl : public WidgetControl {
public:
    using WidgetControl::WidgetControl;
    ControlKind Kind() const override { return ControlKind::Other; }
};

// The first matching cast decides, and subclasses match as well. A widget of no listed type still
// gets an adapter, of kind Other, so the result is never null.
std::unique_ptr<FormControl> ControlOf(QWidget& widget) {
    if (auto* edit = qobject_cast<QLineEdit*>(&widget)) return std::make_unique<EditControl>(*edit);
    if (auto* memo = qobject_cast<QPlainTextEdit*>(&widget)) {
        return std::make_unique<PlainMemoControl>(*memo);
    }
    if (auto* memo = qobject_cast<QTextEdit*>(&widget)) {
        return std::make_unique<RichMemoControl>(*memo);
    }
    if (auto* group = qobject_cast<RadioGroup*>(&widget)) {
        return std::make_unique<RadioGroupControl>(*group);
    }
    if (auto* combo = qobject_cast<QComboBox*>(&widget)) {
        return std::make_unique<ComboControl>(*combo);
    }
    if (auto* box = qobject_cast<QCheckBox*>(&widget)) return std::make_unique<CheckControl>(*box);
    return std::make_unique<OtherControl>(widget);
}

}  // namespace

// Memo lines travel as CR LF; the widget keeps "\n".
std::string MemoBytes(const QString& text) {
    // "a\nb" becomes "a\r\nb", four bytes. Going byte by byte is sound in UTF-8, where the value
    // of '\n' never occurs inside a longer character.
    std::string bytes;
    for (char c : TypedText(text)) {
        if (c == '\n') {
            bytes += "\r\n";
        } else {
            bytes += c;
        }
    }
    return bytes;
}
QString MemoShownText(const std::string& bytes) {
    QString text = ShownText(bytes);
    // Pairs go first: were a lone CR replaced before them, "a\r\nb" would turn into "a\n\nb", with
    // an extra blank line.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QString ShownText(const std::string& bytes) { return QString::fromUtf8(DisplayUtf8(bytes)); }
std::string TypedText(const QString& text) { return text.toUtf8().toStdString(); }

void SetBold(QWidget& widget) {
    QFont font = widget.font();
    font.setBold(true);
    widget.setFont(font);
}

namespace {

// The designed widths fit the narrow face they were drawn with; where our
// font needs more, a caption grows away from the control it belongs to
// (leftwards when it is anchored at its right edge), never cut short.
void WidenToFit(QWidget& widget, bool anchoredRight) {
    // For a widget at left 16 and width 112 that needs 120, right() is 127, as QRect counts the
    // last pixel inside. Anchored right, left becomes 128 - 120 = 8 and the edge stays at 128;
    // otherwise left stays 16 and the width becomes 120. Leftward growth stops at the parent's
    // edge, 0.
    const QRect r = widget.geometry();
    const int needed = widget.sizeHint().width();
    if (needed <= r.width()) return;
    const int left = anchoredRight ? std::max(0, r.right() + 1 - needed) : r.left();
    widget.setGeometry(left, r.top(), anchoredRight ? r.right() + 1 - left : needed, r.height());
}

}  // namespace

QLabel* PlacedLabel(QWidget* parent, const char* name, const QString& caption, int left, int top,
                    int width, int height, Qt::Alignment align) {
    auto* label = Placed(new QLabel(caption, parent), name, left, top, width, height);
    // Bold must be set before WidenToFit, whose size hint depends on the font.
    SetBold(*label);
    label->setAlignment(align);
    WidenToFit(*label, (align & Qt::AlignRight) != 0);
    return label;
}

QLineEdit* PlacedEdit(QWidget* parent, const char* name, int left, int top, int width, int height) {
    return Placed(new QLineEdit(parent), name, left, top, width, height);
}

QCheckBox* PlacedCheck(QWidget* parent, const char* name, const QString& caption, int left, int top,
                       int width, int height, bool captionLeft) {
    auto* box = Placed(new QCheckBox(caption, parent), name, left, top, width, height);
    SetBold(*box);
    // Right-to-left layout puts the box to the right of its caption, so the right edge is the one
    // that must stay in place.
    if (captionLeft) box->setLayoutDirection(Qt::RightToLeft);
    WidenToFit(*box, captionLeft);
    return box;
}

QPushButton* PlacedButton(QWidget* parent, const char* name, const QString& caption, int left,
                          int top, int width, int height) {
    return Placed(new QPushButton(caption, parent), name, left, top, width, height);
}

// ---- RadioGroup ------------------------------------------------------------

RadioGroup::RadioGroup(QWidget* parent) : QGroupBox(parent), group_(new QButtonGroup(this)) {
    group_->setExclusive(true);
    // A change of choice toggles two buttons, one off and one on. Passing on only the second gives
    // one signal: going from item 0 to 2 emits just 2.
    connect(group_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) emit ItemIndexChanged(id);
    });
}

// Replaces the buttons and leaves none checked, so ItemIndex() is -1 until a choice is made.
void RadioGroup::SetItems(const QStringList& items) {
    for (QRadioButton* button : buttons_) {
        group_->removeButton(button);
        delete button;
    }
    buttons_.clear();
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        // The id equals the position in buttons_; ItemIndex and the toggle signal rely on that.
        group_->addButton(button, i);
        buttons_.push_back(button);
        // A child added to a parent already on screen stays hidden until shown.
        button->show();
    }
    PlaceButtons();
}

QStringList RadioGroup::Items() const {
    QStringList items;
    for (const QRadioButton* button : buttons_) items << button->text();
    return items;
}

int RadioGroup::ItemIndex() const { return group_->checkedId(); }

void RadioGroup::SetItemToolTip(int index, const QString& tip) {
    if (index >= 0 && index < static_cast<int>(buttons_.size())) buttons_[index]->setToolTip(tip);
}

void RadioGroup::SetItemIndex(int index) {
    // Turning a button on makes the exclusive group turn the old one off, and the toggle handler
    // emits the signal. Choosing the item already on emits nothing.
    if (index >= 0 && index < static_cast<int>(buttons_.size())) {
        buttons_[index]->setChecked(true);
        return;
    }
    // An exclusive group keeps one button on; let go of it for a moment.
    group_->setExclusive(false);
    for (QRadioButton* button : buttons_) button->setChecked(false);
    group_->setExclusive(true);
    // The handler ignores buttons going off, so clearing is announced by hand, even if nothing was
    // on.
    emit ItemIndexChanged(-1);
}

void RadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    // No layout manages the buttons, so each resize must place them again.
    PlaceButtons();
}

// The buttons share the height below the caption evenly, one per row.
void RadioGroup::PlaceButtons() {
    // Also keeps the division by count below from dividing by zero.
    if (buttons_.empty()) return;
    int count = static_cast<int>(buttons_.size());
    int room = std::max(0, height() - kCaptionHeight - kFrameInset);
    // At height 104 with four buttons, room is 104 - 16 - 8 = 80 and row is 20, giving tops 16,
    // 36, 56 and 76. A remainder of the division stays free at the bottom; in a group too low for
    // its items each row still gets one pixel.
    int row = std::max(1, room / count);
    for (int i = 0; i < count; ++i) {
        buttons_[i]->setGeometry(kFrameInset, kCaptionHeight + i * row,
                                 std::max(0, width() - 2 * kFrameInset), row);
    }
}

// ---- QtForm ----------------------------------------------------------------

QtForm::QtForm(QWidget& form) : form_(form) {}
QtForm::~QtForm() = default;

// The pointers returned belong to controls_: they are valid until the next call, which clears it,
// or until the QtForm is gone.
std::vector<FormControl*> QtForm::DirectControls() {
    controls_.clear();
    for (QObject* child : form_.children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        // Child dialogs are windows with contents of their own, and other children may not be
        // widgets at all. Widgets nested deeper are not visited.
        if (widget == nullptr || widget->isWindow()) continue;
        controls_.push_back(ControlOf(*widget));
    }
    std::vector<FormControl*> result;
    result.reserve(controls_.size());
    for (auto& control : controls_) result.push_back(control.get());
    return result;
}
