/*
 * Lays out the dialog for one filter criterion and carries its three texts in and out as bytes.
 * EditCriterion remembers each text both as given and as shown, and runs the dialog; afterwards
 * the getters compare the edits with what was shown to decide which bytes to return. The mode list
 * stays outside this path, so the caller sets and reads ComboBox1 directly.
 */
#include "ui/AddFilterCriteria.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/QtFormValues.h"

namespace {
constexpr int kClientWidth = 365;
constexpr int kClientHeight = 168;
}  // namespace

TFilterCriteria::TFilterCriteria(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("FilterCriteria"));
    Label4 = PlacedLabel(this, "Label4", QStringLiteral("Search in"), 8, 12, 60, 13);
    ComboBox1 = Placed(new QComboBox(this), "ComboBox1", 72, 8, 65, 21);
    // The order is relied on outside: the anti-spam window selects by index, 0 for ANY and 1 for
    // ALL.
    ComboBox1->addItems({QStringLiteral("ANY"), QStringLiteral("ALL")});
    Label5 =
        PlacedLabel(this, "Label5", QStringLiteral("field where informaion"), 144, 12, 213, 13);
    Label1 = PlacedLabel(this, "Label1", QStringLiteral("From/Sender has"), 8, 44, 108, 13);
    EditFiltFrom = PlacedEdit(this, "EditFiltFrom", 120, 40, 237, 21);
    Label2 = PlacedLabel(this, "Label2", QStringLiteral("Subect/Title has"), 8, 76, 108, 13);
    EditFiltSubj = PlacedEdit(this, "EditFiltSubj", 120, 72, 237, 21);
    Label3 = PlacedLabel(this, "Label3", QStringLiteral("Body has"), 8, 108, 108, 13);
    EditFiltBody = PlacedEdit(this, "EditFiltBody", 120, 104, 237, 21);
    BitBtn1 = PlacedButton(this, "BitBtn1", QStringLiteral("OK"), 200, 136, 75, 25);
    BitBtn1->setDefault(true);
    connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
    BitBtn2 = PlacedButton(this, "BitBtn2", QStringLiteral("Cancel"), 282, 136, 75, 25);
    BitBtn2->setAutoDefault(false);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
    setFixedSize(kClientWidth, kClientHeight);
}

int TFilterCriteria::EditCriterion(const QString& caption, const std::string& from,
                                   const std::string& subject, const std::string& body) {
    setWindowTitle(caption);
    // The pairs are replaced on every call, so one dialog object can serve many criteria in turn.
    from_ = {from, ShownText(from)};
    subject_ = {subject, ShownText(subject)};
    body_ = {body, ShownText(body)};
    EditFiltFrom->setText(from_.text);
    EditFiltSubj->setText(subject_.text);
    EditFiltBody->setText(body_.text);
    EditFiltFrom->setFocus();
    return exec() == QDialog::Accepted ? QDialog::Accepted : QDialog::Rejected;
}

// Bytes that are not UTF-8 (a list written in another code page) survive an
// edit that leaves their field alone.
std::string TFilterCriteria::BytesOf(const QLineEdit& edit, const Shown& shown) {
    // Only the text counts, not whether the user typed: a text changed and then typed back also
    // returns the original bytes.
    if (edit.text() == shown.text) return shown.bytes;
    return TypedText(edit.text());
}

// Meant to be read after EditCriterion was accepted; a cancelled dialog keeps its edited texts
// too, so the result code has to be checked first.
std::string TFilterCriteria::FromText() const { return BytesOf(*EditFiltFrom, from_); }
std::string TFilterCriteria::SubjectText() const { return BytesOf(*EditFiltSubj, subject_); }
std::string TFilterCriteria::BodyText() const { return BytesOf(*EditFiltBody, body_); }
