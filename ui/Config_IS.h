// "Configuration for alternative Internet connection": proxy and agent name,
// section Alternative_Internet_Connection of ini/gvars.ini (edits and check
// boxes). Reloaded from the file on every showing; OK saves and reloads the
// general settings; the proxy password is stored protected.
//
// Main thread only.
#pragma once

#include <QDialog>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

class TConfigIS : public QDialog {
    Q_OBJECT
public:
    explicit TConfigIS(QWidget* parent = nullptr);

    // The proxy fields and their labels are enabled exactly when
    // CheckBoxThrougthProxy is checked; the agent name always is.
    void ApplyProxySwitch();

    QFrame* Bevel1;
    QCheckBox* CheckBoxThrougthProxy;
    QLabel* Label1;
    QLineEdit* EditProxyHost;
    QLabel* Label2;
    QLineEdit* EditProxyPort;
    QLabel* Label4;
    QLineEdit* EditProxyUser;
    QLabel* Label5;
    QLineEdit* EditProxyPass;
    QLabel* Label3;
    QLineEdit* EditAgentName;
    QPushButton* BitBtnOk;
    QPushButton* BitBtnCancel;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OkAction();
};
