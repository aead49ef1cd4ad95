// The editor of one anti-spam criterion, opened by the anti-spam window.
// No logic of its own: the caller sets the mode list (ComboBox1: "ANY",
// "ALL") and the texts, shows it and reads them back.
//
// Main thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class TFilterCriteria : public QDialog {
    Q_OBJECT
public:
    explicit TFilterCriteria(QWidget* parent = nullptr);

    // Sets the caption and the three edits (byte texts), shows the dialog
    // modally and returns QDialog::Accepted or QDialog::Rejected.
    int EditCriterion(const QString& caption, const std::string& from, const std::string& subject,
                      const std::string& body);

    // The edits as bytes: a text the user left as it was shown comes back as
    // the bytes it was given, a changed one as UTF-8.
    std::string FromText() const;
    std::string SubjectText() const;
    std::string BodyText() const;

    QLabel* Label4;
    QComboBox* ComboBox1;
    QLabel* Label5;
    QLabel* Label1;
    QLineEdit* EditFiltFrom;
    QLabel* Label2;
    QLineEdit* EditFiltSubj;
    QLabel* Label3;
    QLineEdit* EditFiltBody;
    QPushButton* BitBtn1;  // OK
    QPushButton* BitBtn2;  // Cancel

private:
    struct Shown {
        std::string bytes;
        QString text;
    };
    static std::string BytesOf(const QLineEdit& edit, const Shown& shown);
    Shown from_, subject_, body_;
};
