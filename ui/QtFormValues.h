// The Qt side of form persistence: QtForm presents a widget's direct child
// widgets to LoadFormValues/SaveFormValues (support/FormValues.h) under their
// object names, and RadioGroup is the radio-group control those rules know.
//
// Kinds: QLineEdit = Edit (a password edit when its echo mode is Password),
// QPlainTextEdit / QTextEdit = Memo, RadioGroup = RadioGroup, QComboBox =
// ComboBox, QCheckBox = CheckBox; any other widget is skipped. Widgets inside
// a group box, panel or tool bar are not direct children and are not visited.
// Texts cross as bytes: shown through DisplayUtf8, read back as UTF-8.
//
// Main thread only.
#pragma once

#include <QGroupBox>
#include <QStringList>
#include <memory>
#include <vector>

#include "support/FormValues.h"

class QButtonGroup;
class QRadioButton;
class QWidget;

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
