// The Qt side of form persistence: QtForm presents a widget's direct child
// widgets to LoadFormValues/SaveFormValues (support/FormValues.h) under their
// object names, and RadioGroup is the radio-group control those rules know.
//
// Kinds: QLineEdit = Edit (a password edit when its echo mode is Password),
// QPlainTextEdit / QTextEdit = Memo, RadioGroup = RadioGroup, QComboBox =
// ComboBox, QCheckBox = CheckBox; any other widget is skipped. Widgets inside
// a group box, panel or tool bar are not direct children and are not visited.
// Texts cross as bytes: shown through DisplayUtf8, read back as UTF-8.
// Also the small builders the dialogs share: controls named after their
// settings keys and placed in pixels, labels and check boxes in bold.
//
// Main thread only.
#pragma once

#include <QGroupBox>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "support/FormValues.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

QString ShownText(const std::string& bytes);  // bytes as the user sees them (DisplayUtf8)
std::string TypedText(const QString& text);   // what the user typed, as UTF-8
// Memo texts: lines end in CR LF in the item, in "\n" in the widget.
std::string MemoBytes(const QString& text);
QString MemoShownText(const std::string& bytes);

// The dynamic property "tag": the editor's kind bits of a control.
inline constexpr const char* kTagProperty = "tag";

void SetBold(QWidget& widget);
// Names `widget` (its settings key) and places it in its parent, in pixels.
template <class W>
W* Placed(W* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}
// Each names the new child of `parent` (its settings key) and places it.
QLabel* PlacedLabel(QWidget* parent, const char* name, const QString& caption, int left, int top,
                    int width, int height, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter);
QLineEdit* PlacedEdit(QWidget* parent, const char* name, int left, int top, int width, int height);
// `captionLeft`: the caption stands left of the box.
QCheckBox* PlacedCheck(QWidget* parent, const char* name, const QString& caption, int left, int top,
                       int width, int height, bool captionLeft);
// A push button; `clicked` is the caller's to connect.
QPushButton* PlacedButton(QWidget* parent, const char* name, const QString& caption, int left,
                          int top, int width, int height);

// A captioned frame of exclusive radio buttons, one per item, stacked from
// the top. The chosen index is 0-based, -1 when no button is chosen.
class RadioGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit RadioGroup(QWidget* parent = nullptr);

    void SetItems(const QStringList& items);  // replaces the buttons; nothing chosen
    QStringList Items() const;
    int ItemIndex() const;
    // An index outside the items (-1 included) leaves no button chosen.
    void SetItemIndex(int index);
    // The tool-tip of one item's button (nothing for an index outside the items).
    void SetItemToolTip(int index, const QString& tip);

signals:
    void ItemIndexChanged(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlaceButtons();
    QButtonGroup* group_;
    std::vector<QRadioButton*> buttons_;
};

// Borrows `form` for its own lifetime; build one per load or save.
class QtForm : public FormWithControls {
public:
    explicit QtForm(QWidget& form);
    ~QtForm() override;
    std::vector<FormControl*> DirectControls() override;

private:
    QWidget& form_;
    std::vector<std::unique_ptr<FormControl>> controls_;
};
