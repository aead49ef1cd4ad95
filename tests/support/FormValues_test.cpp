/*
 * Exercises saving and loading a dialog's values through an INI file, with fake controls in place
 * of a real window. A test fills a FakeForm, saves it under a kind mask, and then either reads the
 * keys back with IniFile or loads them into a second form. The functions under test reach controls
 * through DirectControls and the FormControl interface, while the tests read the same values from
 * public fields. Tests that use gvars.ini also look at GlobalSettings, because a successful save
 * refreshes those shared settings.
 */
#include "support/FormValues.h"

#include <memory>
#include <stdexcept>

#include "SupportTestFolder.h"
#include "platform/IniFile.h"

namespace {

// The values are public so that a test can set and inspect them directly; name, kind and password
// flag are fixed at construction.
class FakeControl : public FormControl {
public:
    FakeControl(std::string name, ControlKind kind, bool password = false)
        : name_(std::move(name)), kind_(kind), password_(password) {}
    std::string Name() const override { return name_; }
    ControlKind Kind() const override { return kind_; }
    bool IsPassword() const override { return password_; }
    std::string Text() const override { return text; }
    void SetText(const std::string& t) override { text = t; }
    int Index() const override { return index; }
    void SetIndex(int i) override { index = i; }
    bool Checked() const override { return checked; }
    void SetChecked(bool c) override { checked = c; }

    std::string text;
    // -1 stands for "nothing selected", which is also what a load leaves for a missing or
    // unreadable index.
    int index = -1;
    bool checked = false;

private:
    std::string name_;
    ControlKind kind_;
    bool password_;
};

// A dialog with one control of each kind, plus one inside a panel: that one
// is owned by the form but is not among its direct children.
class FakeForm : public FormWithControls {
public:
    // The order of the Add calls matters: DirectControls returns the controls in this order, and
    // the save test expects the keys in the file in the same order.
    FakeForm() {
        edit = Add("EditProxyHost", ControlKind::Edit);
        pass = Add("EditProxyPass", ControlKind::Edit, true);
        memo = Add("MemoNotes", ControlKind::Memo);
        radio = Add("RadioGroupKind", ControlKind::RadioGroup);
        combo = Add("ComboBoxDebugLevel", ControlKind::ComboBox);
        check = Add("CheckBoxThrougthProxy", ControlKind::CheckBox);
        label = Add("LabelHost", ControlKind::Other);
        inPanel_ = std::make_unique<FakeControl>("EditInPanel", ControlKind::Edit);
        inPanel = inPanel_.get();
    }
    // The pointers are borrowed: the form keeps ownership, so they are valid only while it lives.
    std::vector<FormControl*> DirectControls() override {
        std::vector<FormControl*> out;
        for (auto& c : direct_) out.push_back(c.get());
        return out;
    }
    // Gives each control a value that differs from its freshly built state, so that both a
    // restored value and a cleared one can be told from an untouched control.
    void Fill() {
        edit->text = "host";
        pass->text = "pw";
        memo->text = "a\r\nb\r\nc";
        radio->index = 2;
        combo->index = 1;
        check->checked = true;
        label->text = "Host:";
        inPanel->text = "panel";
    }

    FakeControl *edit, *pass, *memo, *radio, *combo, *check, *label, *inPanel;

private:
    // Returns a pointer to the heap object, not to the vector slot, so pointers handed out earlier
    // stay valid when direct_ grows.
    FakeControl* Add(std::string name, ControlKind kind, bool password = false) {
        direct_.push_back(std::make_unique<FakeControl>(std::move(name), kind, password));
        return direct_.back().get();
    }
    std::vector<std::unique_ptr<FakeControl>> direct_;
    std::unique_ptr<FakeControl> inPanel_;
};

constexpr std::string_view kSection = "Alternative_Internet_Connection";

using FormValuesTest = SupportTestFolder;

TEST_F(FormValuesTest, SaveWritesEachKindInItsEncoding) {
    FakeForm form;
    form.Fill();
    // The mask 31 is 1 + 2 + 4 + 8 + 16, which admits all five kinds that can be stored. The
    // backslash path ends up as ini/gvars.ini below the test folder.
    SaveFormValues(form, "ini\\gvars.ini", kSection, 31);
    IniFile ini(folder_ + "ini/gvars.ini");
    EXPECT_EQ(ini.Keys(kSection),
              (std::vector<std::string>{"EditProxyHost", "EditProxyPass", "MemoNotes",
                                        "RadioGroupKind", "ComboBoxDebugLevel",
                                        "CheckBoxThrougthProxy"}));  // no label, no panel child
    EXPECT_EQ(ini.ReadString(kSection, "EditProxyHost", ""), "host");
    // Line breaks cannot stand inside an INI value, so the memo's three lines are joined with
    // bars.
    EXPECT_EQ(ini.ReadString(kSection, "MemoNotes", ""), "a|b|c");
    EXPECT_EQ(ini.ReadString(kSection, "RadioGroupKind", ""), "2");
    EXPECT_EQ(ini.ReadString(kSection, "ComboBoxDebugLevel", ""), "1");
    EXPECT_EQ(ini.ReadString(kSection, "CheckBoxThrougthProxy", ""), "1");
    std::string storedPass = ini.ReadString(kSection, "EditProxyPass", "");
    EXPECT_TRUE(IsProtectedSecret(storedPass)) << storedPass;
    // Searches the raw file text, so the check that the password is not stored in the clear does
    // not depend on how IniFile reads it.
    EXPECT_EQ(Read("ini/gvars.ini").find("=pw\r\n"), std::string::npos);

    // Left unfilled, so the values checked below can only have come from the file.
    FakeForm loaded;
    LoadFormValues(loaded, "ini\\gvars.ini", kSection, 31);
    EXPECT_EQ(loaded.edit->text, "host");
    EXPECT_EQ(loaded.pass->text, "pw");
    EXPECT_EQ(loaded.memo->text, "a\r\nb\r\nc");
    EXPECT_EQ(loaded.radio->index, 2);
    EXPECT_EQ(loaded.combo->index, 1);
    EXPECT_TRUE(loaded.check->checked);
    // The settings were reloaded from the file, the password in the clear.
    EXPECT_EQ(GlobalSettings()->ProxyHost, "host");
    EXPECT_EQ(GlobalSettings()->ProxyPass, "pw");
    EXPECT_TRUE(GlobalSettings()->ThroughProxy);
}

TEST_F(FormValuesTest, MissingKeysEmptyTheForm) {
    PutSettings("[Alternative_Internet_Connection]\r\nUnrelated=1\r\n");
    FakeForm form;
    // Filled first, so the empty values below prove that the load cleared them and did not just
    // leave a new form as it was.
    form.Fill();
    form.edit->text = "110";  // design-time texts go too
    form.pass->text = "log\\tracert.log";
    LoadFormValues(form, "ini\\gvars.ini", kSection, 31);
    EXPECT_EQ(form.edit->text, "");
    EXPECT_EQ(form.pass->text, "");
    EXPECT_EQ(form.memo->text, "");
    EXPECT_EQ(form.radio->index, -1);
    EXPECT_EQ(form.combo->index, -1);
    EXPECT_FALSE(form.check->checked);
    EXPECT_EQ(form.label->text, "Host:");    // not a persisted kind
    EXPECT_EQ(form.inPanel->text, "panel");  // not a direct child
}

TEST_F(FormValuesTest, LoadReadsHandWrittenValues) {
    // Section and key names match in any letter case. A password without protection is taken as it
    // stands, the empty piece in "one||three" becomes an empty line, "abc" is no index and gives
    // -1, and a check value of 2 counts as checked.
    PutSettings(
        "[alternative_internet_connection]\r\nEDITPROXYPASS=plain\r\nMemoNotes=one||three\r\n"
        "ComboBoxDebugLevel=abc\r\nRadioGroupKind=-1\r\nCheckBoxThrougthProxy=2\r\n");
    FakeForm form;
    LoadFormValues(form, "ini\\gvars.ini", kSection, 31);
    EXPECT_EQ(form.pass->text, "plain");
    EXPECT_EQ(form.memo->text, "one\r\n\r\nthree");
    EXPECT_EQ(form.combo->index, -1);
    EXPECT_EQ(form.radio->index, -1);
    EXPECT_TRUE(form.check->checked);
}

TEST_F(FormValuesTest, MaskAdmitsOnlyItsKinds) {
    struct Row {
        const char* name;
        FormValueKinds kinds;
        std::vector<std::string> keys;
    };
    // The masks are sums of kind bits: 17 is 16 (check box) + 1 (edit), and 25 adds 8 (combo box).
    // A password field is of the edit kind, so bit 1 brings both edit keys.
    const Row rows[] = {
        {"anti-spam", 1, {"EditProxyHost", "EditProxyPass"}},
        {"connection", 17, {"EditProxyHost", "EditProxyPass", "CheckBoxThrougthProxy"}},
        {"general",
         25,
         {"EditProxyHost", "EditProxyPass", "ComboBoxDebugLevel", "CheckBoxThrougthProxy"}},
        {"memo and radio", fvMemo | fvRadioGroup, {"MemoNotes", "RadioGroupKind"}},
    };
    for (const Row& row : rows) {
        // Keys written for the previous row would otherwise stay in the file and spoil the
        // comparison of the key list.
        std::filesystem::remove(folder_ + "ini/form.ini");
        FakeForm form;
        form.Fill();
        SaveFormValues(form, "ini\\form.ini", "S", row.kinds);
        EXPECT_EQ(IniFile(folder_ + "ini/form.ini").Keys("S"), row.keys) << row.name;

        // Loading with the same mask leaves the other kinds alone.
        std::filesystem::remove(folder_ + "ini/form.ini");
        // With the file gone, each admitted kind is emptied and the others keep what Fill gave
        // them. For mask 17 the check box is cleared, while the memo keeps its text and the combo
        // box its index 1.
        FakeForm other;
        other.Fill();
        LoadFormValues(other, "ini\\form.ini", "S", row.kinds);
        EXPECT_EQ(other.memo->text.empty(), (row.kinds & fvMemo) != 0) << row.name;
        EXPECT_EQ(other.combo->index == -1, (row.kinds & fvComboBox) != 0) << row.name;
        EXPECT_EQ(other.check->checked, (row.kinds & fvCheckBox) == 0) << row.name;
    }
}

TEST_F(FormValuesTest, SavingKeepsTheRestOfTheFile) {
    PutSettings(
        "[General_Settings]\r\nEditPOP3PortLIstener=1110\r\n"
        "[Alternative_Internet_Connection]\r\nEditAgentName=Mine\r\nEditProxyHost=old\r\n");
    FakeForm form;
    form.Fill();
    // Only the edit keys are rewritten. EditAgentName is in the same section but belongs to no
    // control here, so it must survive, as must the other section.
    SaveFormValues(form, "ini\\gvars.ini", kSection, fvEdit);
    IniFile ini(folder_ + "ini/gvars.ini");
    EXPECT_EQ(ini.ReadString("General_Settings", "EditPOP3PortLIstener", ""), "1110");
    EXPECT_EQ(ini.ReadString(kSection, "EditAgentName", ""), "Mine");
    EXPECT_EQ(ini.ReadString(kSection, "EditProxyHost", ""), "host");
    // Both values come from keys the form did not write, which shows that the settings were
    // reloaded from the whole file.
    EXPECT_EQ(GlobalSettings()->ListenerPort, 1110);
    EXPECT_EQ(GlobalSettings()->AgentName, "Mine");
}

TEST_F(FormValuesTest, LoneLineEndsInAMemoAreLineBreaksToo) {
    FakeForm form;
    // Holds a lone LF, a lone CR and a CRLF pair. Each becomes one bar, the pair not two, and the
    // break at the end leaves a closing bar.
    form.memo->text = "a\nb\rc\r\n";
    SaveFormValues(form, "ini\\gvars.ini", "S", fvMemo);
    EXPECT_EQ(IniFile(folder_ + "ini/gvars.ini").ReadString("S", "MemoNotes", ""), "a|b|c|");
}

TEST_F(FormValuesTest, UnwritableFileChangesNothing) {
    SettingsRecord marker;
    marker.ProxyHost = "before";
    // A reload after the failed save would replace this marker, so finding it again shows that the
    // error came first.
    SetGlobalSettings(marker);
    std::filesystem::remove_all(folder_ + "ini");
    FakeForm form;
    form.Fill();
    try {
        SaveFormValues(form, "ini\\gvars.ini", kSection, 31);
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), ("Unable to write to " + folder_ + "ini/gvars.ini").c_str());
    }
    EXPECT_EQ(GlobalSettings()->ProxyHost, "before");  // not reloaded
    // The save must not create the missing folder on its own.
    EXPECT_FALSE(std::filesystem::exists(folder_ + "ini"));
}

}  // namespace
