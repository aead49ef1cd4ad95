/*
 * Builds a fixed-size settings dialog and moves its values to and from one ini section. A
 * non-spontaneous show event loads the widgets, then ApplyProxySwitch brings the proxy rows in
 * line with the check box. From there the widgets hold the edits: OK writes them through OkAction
 * and then closes, while Cancel closes without writing.
 */
#include "ui/Config_IS.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <stdexcept>

#include "support/FormValues.h"
#include "ui/MessageBox.h"
#include "ui/QtFormValues.h"

namespace {
constexpr int kClientWidth = 427;
constexpr int kClientHeight = 198;
// Load and save share this mask, file and section, so a value is read back from where it was
// written.
constexpr FormValueKinds kStored = fvEdit | fvCheckBox;  // 17
constexpr const char* kSettingsFile = "ini\\gvars.ini";
constexpr const char* kSection = "Alternative_Internet_Connection";
}  // namespace

TConfigIS::TConfigIS(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ConfigIS"));
    setWindowTitle(QStringLiteral("Configuration for alternative Internet connection"));
    // Created before the proxy widgets because later siblings stack above it. It spans y 28 to
    // 142, and the last proxy edit ends at 114 + 21 = 135.
    Bevel1 = Placed(new QFrame(this), "Bevel1", 8, 28, 411, 114);
    Bevel1->setFrameShape(QFrame::Box);
    Bevel1->setFrameShadow(QFrame::Sunken);
    CheckBoxThrougthProxy =
        PlacedCheck(this, "CheckBoxThrougthProxy", QStringLiteral(" Use connection through proxy"),
                    12, 6, 240, 17, true);
    Label1 = PlacedLabel(this, "Label1", QStringLiteral("Proxy host"), 16, 40, 100, 13);
    EditProxyHost = PlacedEdit(this, "EditProxyHost", 120, 36, 291, 21);
    Label2 = PlacedLabel(this, "Label2", QStringLiteral("Proxy port"), 16, 66, 100, 13);
    EditProxyPort = PlacedEdit(this, "EditProxyPort", 120, 62, 81, 21);
    Label4 = PlacedLabel(this, "Label4", QStringLiteral("Proxy user"), 16, 92, 100, 13);
    EditProxyUser = PlacedEdit(this, "EditProxyUser", 120, 88, 291, 21);
    Label5 = PlacedLabel(this, "Label5", QStringLiteral("Proxy password"), 16, 118, 100, 13);
    EditProxyPass = PlacedEdit(this, "EditProxyPass", 120, 114, 291, 21);
    // Masks only the display; text() still returns the typed password.
    EditProxyPass->setEchoMode(QLineEdit::Password);
    Label3 = PlacedLabel(this, "Label3", QStringLiteral("Agent name"), 16, 152, 100, 13);
    EditAgentName = PlacedEdit(this, "EditAgentName", 120, 148, 299, 21);
    BitBtnOk = PlacedButton(this, "BitBtnOk", QStringLiteral("OK"), 264, 172, 75, 24);
    BitBtnOk->setDefault(true);
    BitBtnCancel = PlacedButton(this, "BitBtnCancel", QStringLiteral("Cancel"), 344, 172, 75, 24);
    // Without this, Cancel would become the default button on taking focus, and Enter would cancel
    // instead of pressing OK.
    BitBtnCancel->setAutoDefault(false);

    connect(CheckBoxThrougthProxy, &QCheckBox::toggled, this, &TConfigIS::ApplyProxySwitch);
    connect(BitBtnOk, &QPushButton::clicked, this, [this] {
        OkAction();
        accept();
    });
    connect(BitBtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    setFixedSize(kClientWidth, kClientHeight);
}

void TConfigIS::ApplyProxySwitch() {
    const bool on = CheckBoxThrougthProxy->isChecked();
    // The casts give labels and edits the one element type the braced list needs.
    for (QWidget* widget : {static_cast<QWidget*>(Label1), static_cast<QWidget*>(EditProxyHost),
                            static_cast<QWidget*>(Label2), static_cast<QWidget*>(EditProxyPort),
                            static_cast<QWidget*>(Label4), static_cast<QWidget*>(EditProxyUser),
                            static_cast<QWidget*>(Label5), static_cast<QWidget*>(EditProxyPass)}) {
        widget->setEnabled(on);
    }
}

void TConfigIS::showEvent(QShowEvent* event) {
    // Spontaneous show events come from the window system, for instance on restoring a minimised
    // window. Reloading then would overwrite edits not yet saved.
    if (!event->spontaneous()) {
        QtForm form(*this);
        LoadFormValues(form, kSettingsFile, kSection, kStored);
        // Needed although toggled is connected: a loaded state equal to the current one emits no
        // signal.
        ApplyProxySwitch();
    }
    QDialog::showEvent(event);
}

void TConfigIS::OkAction() {
    // A runtime_error from saving ends in a message box here, so it does not pass through Qt's
    // signal delivery.
    try {
        QtForm form(*this);
        SaveFormValues(form, kSettingsFile, kSection, kStored);
    } catch (const std::runtime_error& error) {
        ShowErrorBox(this, ShownText(error.what()));
    }
}
