/*
 * Carries the values of a form's controls to and from one section of an INI file, with each
 * control's name as the key. Loading and saving walk the same direct controls and pass them
 * through the same filter, so a call with the same kinds covers the same keys both ways. Line
 * breaks and passwords are converted on the way, and the two directions have to stay each other's
 * counterpart.
 */
#include "support/FormValues.h"

#include <stdexcept>

#include "platform/IniFile.h"
#include "platform/Secrets.h"
#include "support/Str_Utilites.h"

namespace {

constexpr char kMemoLineBreak = '|';

// The first rule of the chain that takes the control, or Other for none.
ControlKind Admitted(const FormControl& control, FormValueKinds kinds) {
    // A kind passes only when its bit is set in `kinds`. The others become Other, which both
    // switches skip: loading leaves such a control alone and saving writes no key for it.
    ControlKind kind = control.Kind();
    if ((kinds & fvEdit) && kind == ControlKind::Edit) return kind;
    if ((kinds & fvMemo) && kind == ControlKind::Memo) return kind;
    if ((kinds & fvRadioGroup) && kind == ControlKind::RadioGroup) return kind;
    if ((kinds & fvComboBox) && kind == ControlKind::ComboBox) return kind;
    if ((kinds & fvCheckBox) && kind == ControlKind::CheckBox) return kind;
    return ControlKind::Other;
}

std::string MemoFromFile(std::string_view value) {
    std::string text;
    for (char c : value) {
        if (c == kMemoLineBreak) {
            text += "\r\n";
        } else {
            text += c;
        }
    }
    return text;
}

// CR LF is the memo's line break; a lone CR or LF counts as one too, since the
// file could not hold it otherwise.
std::string MemoToFile(std::string_view text) {
    std::string value;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            // Steps over the LF of a pair so that it counts once: "a\r\nb\r" gives "a|b|". The
            // length test keeps a CR at the very end from reading past the text.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            value += kMemoLineBreak;
        } else {
            value += text[i];
        }
    }
    return value;
}

}  // namespace

// A missing key does not keep the control's present value: texts become empty, an index becomes -1
// and a check box is cleared.
void LoadFormValues(FormWithControls& form, std::string_view fileName, std::string_view section,
                    FormValueKinds kinds) {
    IniFile ini(ProgramPath(fileName));
    for (FormControl* control : form.DirectControls()) {
        std::string name = control->Name();
        switch (Admitted(*control, kinds)) {
            case ControlKind::Edit: {
                std::string text = ini.ReadString(section, name, "");
                // Must mirror SaveFormValues(), which stores password fields through
                // ProtectSecret().
                control->SetText(control->IsPassword() ? UnprotectSecret(text) : text);
                break;
            }
            case ControlKind::Memo:
                control->SetText(MemoFromFile(ini.ReadString(section, name, "")));
                break;
            case ControlKind::RadioGroup:
            case ControlKind::ComboBox:
                control->SetIndex(ini.ReadInteger(section, name, -1));
                break;
            case ControlKind::CheckBox:
                control->SetChecked(ini.ReadBool(section, name, false));
                break;
            case ControlKind::Other: break;
        }
    }
}

// The Write calls only collect values in `ini`; the file itself changes at Save().
void SaveFormValues(FormWithControls& form, std::string_view fileName, std::string_view section,
                    FormValueKinds kinds) {
    // The whole file is written at once, so a failure leaves the old file as it was.
    IniFile ini(ProgramPath(fileName));
    for (FormControl* control : form.DirectControls()) {
        std::string name = control->Name();
        switch (Admitted(*control, kinds)) {
            case ControlKind::Edit:
                ini.WriteString(
                    section, name,
                    control->IsPassword() ? ProtectSecret(control->Text()) : control->Text());
                break;
            case ControlKind::Memo:
                ini.WriteString(section, name, MemoToFile(control->Text()));
                break;
            case ControlKind::RadioGroup:
            case ControlKind::ComboBox: ini.WriteInteger(section, name, control->Index()); break;
            case ControlKind::CheckBox: ini.WriteBool(section, name, control->Checked()); break;
            case ControlKind::Other: break;
        }
    }
    ini.Save();  // throws "Unable to write to <full path>"
    // Comes after Save() so that it finds the new values in the file; when Save() throws, it is
    // not reached.
    LoadGlobalSettings();
}
