// Persistence of dialog controls in INI sections, under the controls' own
// names. Written against an abstract form so the rule is testable without
// windows; the Qt dialogs adapt their direct child widgets to FormControl.
//
// Main thread only (it reloads the general settings after saving).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Which controls' values a form stores: one bit per control kind.
inline constexpr unsigned fvEdit = 1;
inline constexpr unsigned fvRadioGroup = 2;
inline constexpr unsigned fvMemo = 4;
inline constexpr unsigned fvComboBox = 8;
inline constexpr unsigned fvCheckBox = 16;
using FormValueKinds = unsigned;  // a mask of the fv... bits above

enum class ControlKind { Edit, Memo, RadioGroup, ComboBox, CheckBox, Other };

class FormControl {
public:
    virtual ~FormControl() = default;
    virtual std::string Name() const = 0;
    virtual ControlKind Kind() const = 0;
    virtual bool IsPassword() const { return false; }  // an edit that masks its input
    // Edit and memo text (memo lines separated by CR LF).
    virtual std::string Text() const { return {}; }
    virtual void SetText(const std::string& text) {}
    // Radio group / combo box chosen index, -1 for none.
    virtual int Index() const { return -1; }
    virtual void SetIndex(int index) {}
    virtual bool Checked() const { return false; }
    virtual void SetChecked(bool checked) {}
};

class FormWithControls {
public:
    virtual ~FormWithControls() = default;
    // The form's direct child controls in child order (not those in panels
    // or group boxes).
    virtual std::vector<FormControl*> DirectControls() = 0;
};

// fileName is relative to ProgramFolder.
void LoadFormValues(FormWithControls& form, std::string_view fileName, std::string_view section,
                    FormValueKinds kinds);
// Writes the admitted controls, then LoadGlobalSettings(). Throws
// std::runtime_error("Unable to write to <full path>") when the file cannot
// be written; then nothing of it changed and the settings are not reloaded.
// Password edits are stored protected (ProtectSecret) and read back with
// UnprotectSecret, so a plain value written by hand still loads. A memo's
// line breaks (CR LF, or a lone CR or LF) are stored as "|".
void SaveFormValues(FormWithControls& form, std::string_view fileName, std::string_view section,
                    FormValueKinds kinds);
