/*
 * Drives the one editor dialog that all checkers and gates share, and checks what it shows for
 * each kind of item and what it copies back. Prepare clears the controls and shows those whose tag
 * has the kind's bit; ShowItemEditor then fills them from the item, runs the dialog and writes to
 * the item when BitBtn1 closes it. That call blocks, so a test first hands its clicks and edits to
 * WhenModal, keeps what it saw in locals and checks them afterwards. Items get their EndItem
 * before they are destroyed.
 */
#include "ui/add_chacker.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <set>

#include "engine/IMAPChecker_Object.h"
#include "engine/Main_Object.h"
#include "gate/WEBChecker_Object.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/QtFormValues.h"

namespace {

struct PrepareCase {
    const char* name;
    int kind;
    int height;
    std::set<std::string> shown;   // must be visible
    std::set<std::string> hidden;  // must be hidden
};

class PrepareTest : public DialogTest, public ::testing::WithParamInterface<PrepareCase> {};

TEST_P(PrepareTest, ShowsTheKindsControlsAndSizesToThem) {
    const PrepareCase& c = GetParam();
    TAddCheckerForm form;
    form.Prepare(QStringLiteral("Edit thing"), c.kind);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Edit thing"));
    EXPECT_EQ(form.height(), c.height);
    EXPECT_EQ(form.width(), 531);
    std::set<std::string> seen;
    // children() gives direct children of all sorts. Objects that are no widgets, and child
    // windows such as a menu, have no place in the layout and are skipped.
    for (QObject* child : form.children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget == nullptr || widget->isWindow()) continue;
        const std::string name = widget->objectName().toStdString();
        seen.insert(name);
        // The form is not shown here, so isVisible would be false for every control. isHidden
        // tells whether the control itself was hidden, which is what Prepare decides.
        EXPECT_EQ(widget->isHidden(), (TAddCheckerForm::Tag(*widget) & c.kind) == 0) << name;
        // The check above trusts the tag. The names in the table are written out separately, so a
        // control with a wrong tag still fails.
        if (c.shown.count(name)) {
            EXPECT_FALSE(widget->isHidden()) << name;
        }
        if (c.hidden.count(name)) {
            EXPECT_TRUE(widget->isHidden()) << name;
        }
    }
    // A misspelt or renamed control would match nothing in the loop and pass unnoticed without
    // this.
    for (const std::string& name : c.shown) EXPECT_TRUE(seen.count(name)) << name;
    for (const std::string& name : c.hidden) EXPECT_TRUE(seen.count(name)) << name;
}

// Kinds are single bits, and a control used by several kinds carries the bit of each. Edit_Port
// belongs to 1 and 8, together 9: 9 & 8 is not zero, so the last row shows it, while 9 & 2 and 9 &
// 4 are zero and hide it.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PrepareTest,
    ::testing::Values(PrepareCase{"Pop3Checker",
                                  1,
                                  155,
                                  {"Edit_Port", "Label5", "ExtendedChecking", "CheckBoxNotifyIfNew",
                                   "CheckBoxPopUpWaited", "Edit_User", "Edit_Pass", "Edit_Period",
                                   "CheckBoxSuspendedService", "BitBtn1", "BitBtn2"},
                                  {"CorrectMemo", "Label8", "Label9", "CloneComboBox",
                                   "RadioGroupConnect", "Panel1", "EditServiceID", "Label11",
                                   "CheckBoxDeleteOnServer", "EditFolders", "LabelFolders"}},
                      PrepareCase{"WebChecker",
                                  2,
                                  223,
                                  {"Edit_User", "Edit_Pass", "Edit_Period", "CorrectMemo",
                                   "CloneComboBox", "RadioGroupConnect", "Panel1"},
                                  {"Edit_Port", "ExtendedChecking", "CheckBoxNotifyIfNew",
                                   "EditServiceID", "CheckBoxDeleteOnServer"}},
                      PrepareCase{"Gate",
                                  4,
                                  223,
                                  {"EditServiceID", "Label11", "CheckBoxDeleteOnServer",
                                   "CorrectMemo", "CloneComboBox", "RadioGroupConnect", "Panel1"},
                                  {"Edit_User", "Label2", "Edit_Pass", "Label3", "Edit_Period",
                                   "Label6", "Label7", "Edit_Port", "ExtendedChecking",
                                   "CheckBoxNotifyIfNew", "CheckBoxPopUpWaited", "EditFolders"}},
                      // The POP3 checker's controls and the folders below them (bottom 173).
                      PrepareCase{
                          "TIMAPChecker",
                          8,
                          181,
                          {"Edit_Port", "Label5", "ExtendedChecking", "CheckBoxNotifyIfNew",
                           "CheckBoxPopUpWaited", "Edit_User", "Edit_Pass", "Edit_Period",
                           "CheckBoxSuspendedService", "EditFolders", "LabelFolders", "BitBtn1"},
                          {"CorrectMemo", "CloneComboBox", "RadioGroupConnect", "Panel1",
                           "EditServiceID", "CheckBoxDeleteOnServer"}}),
    [](const auto& row) { return std::string(row.param.name); });

class EditorTest : public DialogTest {
protected:
    // The clone menu is built by Prepare, so a test has to write this file before calling it.
    void PutClones(const std::string& text) { folder_.WriteFile("ini/gclones.ini", text); }
    // value() gives a null pointer for an index past the end, so tests assert the number of
    // entries before they trigger one.
    QAction* Entry(int i) { return form_.PopupMenuClone->actions().value(i); }
    TAddCheckerForm form_;
};

TEST_F(EditorTest, PreparingClearsWhatTheLastItemLeft) {
    form_.Prepare(QStringLiteral("Edit WEB checker"), 2);
    form_.Edit_Desc->setText(QStringLiteral("old"));
    form_.EditServiceID->setText(QStringLiteral("id"));
    form_.CorrectMemo->setPlainText(QStringLiteral("a\nb"));
    form_.CloneComboBox->setCurrentIndex(1);
    form_.RadioGroupConnect->SetItemIndex(1);
    form_.CheckBoxDeleteOnServer->setChecked(true);
    // The second kind hides most of the controls changed above. They must be cleared all the same,
    // or their contents would turn up when a later item shows them.
    form_.Prepare(QStringLiteral("Edit POP3 checker"), 1);
    EXPECT_EQ(form_.Edit_Desc->text(), QString());
    EXPECT_EQ(form_.EditServiceID->text(), QString());
    EXPECT_EQ(form_.Edit_Port->text(), QString());  // the design's "110" goes too
    EXPECT_EQ(form_.CorrectMemo->toPlainText(), QString());
    EXPECT_EQ(form_.CloneComboBox->currentIndex(), 0);
    EXPECT_EQ(form_.RadioGroupConnect->ItemIndex(), 0);
    EXPECT_FALSE(form_.CheckBoxDeleteOnServer->isChecked());
}

TEST_F(EditorTest, CloneMenuListsNamedTemplatesAndReadsTheExactSection) {
    // Four names are announced, but the second is empty and the third is absent, which leaves two
    // entries. The section [MailCo] is a decoy: it would be read if the "&" were dropped from the
    // name on its way through the menu.
    PutClones(
        "[Clones_Info]\r\nClonesCount=4\r\nClone_Name_1=Mail&Co\r\nClone_Name_2=\r\n"
        "Clone_Name_4=Plain\r\n"
        "[MailCo]\r\nEdit_Desc=wrong section\r\n"
        "[Mail&Co]\r\nEdit_Desc=From template\r\nEdit_Host=http://mail.example/\r\n"
        "Edit_Pass=secret\r\nCorrectMemo=one|two\r\nCloneComboBox=1\r\nRadioGroupConnect=1\r\n"
        "CheckBoxDeleteOnServer=1\r\nEditServiceID=svc\r\n");
    form_.Prepare(QStringLiteral("Add WEB-POP3 gate"), 4);
    ASSERT_EQ(form_.PopupMenuClone->actions().size(), 2);
    // A single "&" in a menu text marks the shortcut letter and is not drawn, so it is doubled.
    // The text of the entry is therefore not the section's name.
    EXPECT_EQ(Entry(0)->text(), QStringLiteral("Mail&&Co"));  // shown as "Mail&Co"
    EXPECT_EQ(Entry(1)->text(), QStringLiteral("Plain"));

    form_.Edit_User->setText(QStringLiteral("typed before"));
    form_.CheckBoxSuspendedService->setChecked(true);
    Entry(0)->trigger();
    EXPECT_EQ(form_.Edit_Desc->text(), QStringLiteral("From template"));
    EXPECT_EQ(form_.Edit_Host->text(), QStringLiteral("http://mail.example/"));
    EXPECT_EQ(form_.Edit_Pass->text(), QStringLiteral("secret"));
    EXPECT_EQ(form_.EditServiceID->text(), QStringLiteral("svc"));
    // A value in the file is a single line, so "|" stands for the line breaks of the memo.
    EXPECT_EQ(form_.CorrectMemo->toPlainText(), QStringLiteral("one\ntwo"));
    EXPECT_EQ(form_.CloneComboBox->currentIndex(), 1);
    EXPECT_EQ(form_.RadioGroupConnect->ItemIndex(), 1);
    EXPECT_TRUE(form_.CheckBoxDeleteOnServer->isChecked());
    // Keys the template lacks take the defaults, hidden controls included.
    EXPECT_EQ(form_.Edit_User->text(), QString());
    EXPECT_FALSE(form_.CheckBoxSuspendedService->isChecked());
    EXPECT_EQ(form_.Edit_Port->text(), QString());
}

TEST_F(EditorTest, TemplateWithoutSectionEmptiesEveryControl) {
    PutClones("[Clones_Info]\r\nClonesCount=1\r\nClone_Name_1=Nowhere\r\n");
    form_.Prepare(QStringLiteral("Add WEB checker"), 2);
    form_.Edit_Desc->setText(QStringLiteral("typed"));
    form_.CorrectMemo->setPlainText(QStringLiteral("x"));
    form_.CheckBoxSuspendedService->setChecked(true);
    ASSERT_EQ(form_.PopupMenuClone->actions().size(), 1);
    Entry(0)->trigger();
    EXPECT_EQ(form_.Edit_Desc->text(), QString());
    EXPECT_EQ(form_.CorrectMemo->toPlainText(), QString());
    EXPECT_FALSE(form_.CheckBoxSuspendedService->isChecked());
    // Without a stored index nothing is chosen, which is -1. This differs from Prepare, which sets
    // both choices to 0.
    EXPECT_EQ(form_.CloneComboBox->currentIndex(), -1);
    EXPECT_EQ(form_.RadioGroupConnect->ItemIndex(), -1);
}

TEST_F(EditorTest, NoTemplateFileOrCountGivesAnEmptyMenu) {
    form_.Prepare(QStringLiteral("Add WEB checker"), 2);
    EXPECT_TRUE(form_.PopupMenuClone->actions().isEmpty());
    // The count sets the limit: a name beyond it gets no entry even though it is in the file.
    PutClones("[Clones_Info]\r\nClonesCount=0\r\nClone_Name_1=Hidden\r\n");
    form_.Prepare(QStringLiteral("Add WEB checker"), 2);
    EXPECT_TRUE(form_.PopupMenuClone->actions().isEmpty());
}

// The POP3 checker's binding, through the modal dialog.
class Pop3EditorTest : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        item_.SetDefaults();
    }
    void TearDown() override {
        // The item is ended while it and the dialog test's surroundings are still whole; the base
        // class is taken down after it.
        item_.EndItem();
        EditorTest::TearDown();
    }
    TPOP3Checker item_;
};

TEST_F(Pop3EditorTest, OkCopiesTheFieldsAndDefaultsBadNumbers) {
    item_.FDescription = "Home";
    item_.FHost = "pop.example";
    item_.FPort = 995;
    item_.FPeriod = 25;
    item_.FUserName = "joe";
    item_.FPassword = "pw";
    item_.FPopupWaited = true;
    QString shownPort, shownPeriod, shownDesc;
    bool shownPopup = false;
    // This runs while ShowItemEditor below is waiting in the dialog, so it has to be set up first.
    // It reads what the item put into the controls, then edits them. Host, user name and the
    // pop-up box are left alone and must come back unchanged.
    WhenModal([&] {
        shownDesc = form_.Edit_Desc->text();
        shownPort = form_.Edit_Port->text();
        shownPeriod = form_.Edit_Period->text();
        shownPopup = form_.CheckBoxPopUpWaited->isChecked();
        form_.Edit_Desc->setText(QStringLiteral("Work"));
        form_.Edit_Port->setText(QStringLiteral("pop"));
        form_.Edit_Period->setText(QString());
        form_.Edit_Pass->setText(QStringLiteral("new pw"));
        form_.CheckBoxSuspendedService->setChecked(true);
        form_.CheckBoxNotifyIfNew->setChecked(true);
        form_.ExtendedChecking->setChecked(true);
        form_.BitBtn1->click();
    });
    ASSERT_TRUE(ShowItemEditor(form_, item_, "Edit POP3 checker"));
    EXPECT_EQ(form_.windowTitle(), QStringLiteral("Edit POP3 checker"));
    EXPECT_EQ(shownDesc, QStringLiteral("Home"));
    EXPECT_EQ(shownPort, QStringLiteral("995"));
    EXPECT_EQ(shownPeriod, QStringLiteral("25"));
    EXPECT_TRUE(shownPopup);
    EXPECT_EQ(item_.FDescription, "Work");
    EXPECT_EQ(item_.FHost, "pop.example");
    EXPECT_EQ(item_.FPort, 110);
    EXPECT_EQ(item_.FPeriod.load(), 10);
    // OK also restarts the countdown from the new period, here the default that replaced the empty
    // text.
    EXPECT_EQ(item_.Countdown(), 10);
    EXPECT_EQ(item_.FUserName, "joe");
    EXPECT_EQ(item_.FPassword, "new pw");
    EXPECT_TRUE(item_.FDeactivated);
    // The box is named for notifying, but the field it sets is FNotifySound.
    EXPECT_TRUE(item_.FNotifySound);
    EXPECT_TRUE(item_.FPopupWaited);
    EXPECT_TRUE(item_.FExtendedChecking);
    // The replaced port is named; the emptied period quietly takes its default.
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], QStringLiteral("\"pop\" is not a number for \"POP3 port\": 110 is used."));
}

// A number typed wrong is replaced by the kind's default, and the user is told
// which field, what was typed and what is used.
TEST_F(Pop3EditorTest, WrongNumbersAreNamedInOneBox) {
    WhenModal([&] {
        form_.Edit_Port->setText(QStringLiteral("port?"));
        form_.Edit_Period->setText(QStringLiteral("5 min"));
        form_.BitBtn1->click();
    });
    ASSERT_TRUE(ShowItemEditor(form_, item_, "Edit POP3 checker"));
    EXPECT_EQ(item_.FPort, 110);
    EXPECT_EQ(item_.FPeriod.load(), 10);
    // The whole text has to be a number: "5 min" is not read as 5. Both complaints are gathered
    // into one box, one line each, with the port first.
    EXPECT_EQ(boxes_, std::vector<QString>{QStringLiteral(
                          "\"port?\" is not a number for \"POP3 port\": 110 is used.\n"
                          "\"5 min\" is not a number for \"Check every\": 10 is used.")});

    // The boxes pile up over a test, so the earlier one is removed before the next count. The web
    // checker has no port, and its empty, hidden port field must cause no complaint.
    boxes_.clear();
    TWEBChecker web;
    WhenModal([&] {
        form_.Edit_Period->setText(QStringLiteral("l5"));
        form_.BitBtn1->click();
    });
    ASSERT_TRUE(ShowItemEditor(form_, web, "Edit WEB checker"));
    EXPECT_EQ(web.FPeriod.load(), 10);
    EXPECT_EQ(boxes_, std::vector<QString>{QStringLiteral(
                          "\"l5\" is not a number for \"Check every\": 10 is used.")});
    web.EndItem();
}

// The connection choices keep their captions; their tool-tips say what each
// does here.
TEST_F(EditorTest, ConnectionChoicesSayWhatTheyDoOnLinux) {
    const QList<QRadioButton*> buttons = form_.RadioGroupConnect->findChildren<QRadioButton*>();
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(form_.RadioGroupConnect->Items(),
              (QStringList{QStringLiteral("Internet Explorer"),
                           QStringLiteral("Alternative connection")}));
    // Buttons are told apart by caption, so the order in which they are found does not matter.
    for (QRadioButton* button : buttons) {
        if (button->text() == QStringLiteral("Internet Explorer")) {
            EXPECT_TRUE(button->toolTip().contains(QStringLiteral("libcurl")))
                << button->toolTip().toStdString();
        } else {
            EXPECT_TRUE(button->toolTip().contains(QStringLiteral("Alternative connection")));
        }
    }
}

// Tab in the correction list moves on; the list's text keeps no TAB.
TEST_F(EditorTest, TabInTheCorrectionListMovesToTheNextField) {
    form_.Prepare(QStringLiteral("Edit WEB checker"), kKindWebChecker);
    // A control can't take the keyboard focus until its window is shown, and processEvents lets
    // the window system's events arrive before the focus is tested.
    form_.show();
    form_.CorrectMemo->setPlainText(QStringLiteral("INBOX=Posteingang"));
    form_.CorrectMemo->setFocus();
    QCoreApplication::processEvents();
    // Without this the last check could pass simply because the memo had no focus to lose.
    ASSERT_TRUE(form_.CorrectMemo->hasFocus());
    QTest::keyClick(form_.CorrectMemo, Qt::Key_Tab);
    SaveWindowPicture(form_, "editor-after-tab-in-correction-list");
    // A plain text edit inserts a TAB by default, so unchanged text shows that the key was used
    // for moving on.
    EXPECT_EQ(form_.CorrectMemo->toPlainText(), QStringLiteral("INBOX=Posteingang"));
    EXPECT_FALSE(form_.CorrectMemo->hasFocus());
    form_.hide();
}

TEST_F(Pop3EditorTest, NumbersWithBlanksAndSignsRead) {
    WhenModal([&] {
        form_.Edit_Port->setText(QStringLiteral(" 2110 "));
        // Blanks around a number and a leading plus are accepted, so neither field falls back to
        // its default of 110 or 10.
        form_.Edit_Period->setText(QStringLiteral("+5"));
        form_.BitBtn1->click();
    });
    ASSERT_TRUE(ShowItemEditor(form_, item_, "Edit POP3 checker"));
    EXPECT_EQ(item_.FPort, 2110);
    EXPECT_EQ(item_.FPeriod.load(), 5);
}

TEST_F(Pop3EditorTest, CancelChangesNothing) {
    item_.FDescription = "Home";
    // A value other than the period makes a restart visible: OK would set the countdown to the
    // period, while Cancel has to leave 3.
    item_.SetCountdown(3);
    WhenModal([&] {
        form_.Edit_Desc->setText(QStringLiteral("changed"));
        form_.CheckBoxSuspendedService->setChecked(true);
        form_.BitBtn2->click();
    });
    EXPECT_FALSE(ShowItemEditor(form_, item_, "Edit POP3 checker"));
    EXPECT_EQ(item_.FDescription, "Home");
    EXPECT_FALSE(item_.FDeactivated);
    EXPECT_EQ(item_.Countdown(), 3);
}

TEST_F(Pop3EditorTest, SecondItemStartsFromClearedControls) {
    TPOP3Checker second;
    second.SetDefaults();
    second.FDescription = "Second";
    item_.FDescription = "First";
    item_.FUserName = "first user";
    WhenModal([&] {
        // Text in hidden controls is not copied into a POP3 checker, but it stays in the shared
        // form until the next Prepare clears it.
        form_.EditServiceID->setText(QStringLiteral("left over"));  // hidden for this kind
        form_.CorrectMemo->setPlainText(QStringLiteral("left over"));
        form_.BitBtn1->click();
    });
    ASSERT_TRUE(ShowItemEditor(form_, item_, "Edit POP3 checker"));
    QString user, serviceId, memo;
    WhenModal([&] {
        user = form_.Edit_User->text();
        serviceId = form_.EditServiceID->text();
        memo = form_.CorrectMemo->toPlainText();
        form_.BitBtn1->click();
    });
    // The second item has no user name, so "first user" would show here if filling skipped empty
    // values.
    ASSERT_TRUE(ShowItemEditor(form_, second, "Edit POP3 checker"));
    EXPECT_EQ(user, QString());
    EXPECT_EQ(serviceId, QString());
    EXPECT_EQ(memo, QString());
    EXPECT_EQ(second.FDescription, "Second");
    EXPECT_EQ(second.FUserName, "");
    second.EndItem();
}

TEST_F(EditorTest, ImapCheckerBindingKeepsItsFoldersAndItsOwnPortDefault) {
    TIMAPChecker item;
    item.FDescription = "Mail";
    // The two escaped bytes are one letter in UTF-8, the encoding of the item's texts. Reading
    // them as Latin-1 would show two letters in the field instead.
    item.folders_ = "INBOX, Entw\xC3\xBCrfe";
    QString shownPort, shownFolders, portLabel;
    WhenModal([&] {
        shownPort = form_.Edit_Port->text();
        shownFolders = form_.EditFolders->text();
        portLabel = form_.Label5->text();
        form_.EditFolders->setText(QStringLiteral("INBOX, Lists/Qt"));
        form_.Edit_Port->setText(QStringLiteral("imap"));
        form_.BitBtn1->click();
    });
    ASSERT_TRUE(ShowItemEditor(form_, item, "Edit IMAP checker"));
    EXPECT_EQ(form_.windowTitle(), QStringLiteral("Edit IMAP checker"));
    EXPECT_EQ(shownPort, QStringLiteral("143"));
    EXPECT_EQ(shownFolders, QString::fromUtf8("INBOX, Entw\xC3\xBCrfe"));
    EXPECT_EQ(portLabel, QStringLiteral("IMAP port"));
    EXPECT_EQ(item.folders_, "INBOX, Lists/Qt");
    EXPECT_EQ(item.FPort, 143);  // no number: the IMAP default, not POP3's

    // The POP3 checker's editor right after shows its own label again.
    TPOP3Checker pop;
    // The caption of Label5 depends on the kind but lives in the shared form, so each kind has to
    // set it. Cancel is enough here, as nothing is to be copied.
    WhenModal([&] {
        portLabel = form_.Label5->text();
        form_.BitBtn2->click();
    });
    EXPECT_FALSE(ShowItemEditor(form_, pop, "Edit POP3 checker"));
    EXPECT_EQ(portLabel, QStringLiteral("POP3 port"));
    pop.EndItem();
    item.EndItem();
}

// A kind whose binding is not here yet.
class OtherKind : public TMainObject {
public:
    explicit OtherKind(int32_t kind) { FKind = kind; }
    // Ending the item here spares the loop below a call of its own.
    ~OtherKind() override { EndItem(); }
};

TEST_F(EditorTest, KindsWithoutBindingAreNotShown) {
    // Objects that carry a kind marker but are not of that kind's class.
    for (int32_t kind : {kKindBase, kKindWebChecker, kKindWebPop3Gate, kKindImapChecker}) {
        OtherKind item(kind);
        EXPECT_FALSE(ShowItemEditor(form_, item, "Edit thing")) << kind;
        EXPECT_FALSE(form_.isVisible()) << kind;
    }
}

TEST_F(EditorTest, WebCheckerBinding) {
    TWEBChecker item;
    item.FDescription = "Webmail";
    item.FHost = "http://mail.example/login";
    item.FLayout = 1;
    // The item keeps CR LF between lines and the memo uses LF, so the text is converted on the way
    // in and again on the way out.
    item.FCorrectionList = "var_a=1\r\nvar_b=2";
    item.FConnectionKind = 0;
    item.FPeriod = 20;
    item.FUserName = "ann";
    item.FPassword = "pw";
    QString shownMemo, shownPeriod;
    // The start values are ones the dialog must not give: -1 would already mean that nothing is
    // chosen, so -2 is used. A callback that did not run would then fail the checks.
    int shownLayout = -2, shownKind = -2;
    bool portShown = true;
    WhenModal([&] {
        shownMemo = form_.CorrectMemo->toPlainText();
        shownPeriod = form_.Edit_Period->text();
        shownLayout = form_.CloneComboBox->currentIndex();
        shownKind = form_.RadioGroupConnect->ItemIndex();
        portShown = form_.Edit_Port->isVisible();
        form_.Edit_Period->setText(QStringLiteral("abc"));
        form_.CorrectMemo->setPlainText(QStringLiteral("var_c=3\nvar_d=4"));
        form_.RadioGroupConnect->SetItemIndex(1);
        form_.CloneComboBox->setCurrentIndex(0);
        form_.BitBtn1->click();
    });
    ASSERT_TRUE(ShowItemEditor(form_, item, "Edit WEB checker"));
    EXPECT_EQ(form_.height(), 223);
    EXPECT_FALSE(portShown);
    EXPECT_EQ(shownMemo, QStringLiteral("var_a=1\nvar_b=2"));
    EXPECT_EQ(shownPeriod, QStringLiteral("20"));
    EXPECT_EQ(shownLayout, 1);
    EXPECT_EQ(shownKind, 0);
    // The bad text gives the default of 10, not the 20 the item had before.
    EXPECT_EQ(item.FPeriod, 10);  // not a number
    EXPECT_EQ(item.Countdown(), 10);
    EXPECT_EQ(item.FCorrectionList, "var_c=3\r\nvar_d=4");
    EXPECT_EQ(item.FConnectionKind, 1);
    EXPECT_EQ(item.FLayout, 0);
    EXPECT_EQ(item.FUserName, "ann");
    item.EndItem();
}

TEST_F(EditorTest, GateBindingUsesServiceIdAndDeleteFlag) {
    TWEBPOP3Gate item;
    item.SetServiceID("mybox");
    item.SetDeleteOnServer(false);
    QString shownId;
    // Each flag starts as the opposite of what is expected, so the callback has to set it.
    // isVisible can be used there because the dialog is open.
    bool passShown = true, periodShown = true, idShown = false;
    WhenModal([&] {
        shownId = form_.EditServiceID->text();
        passShown = form_.Edit_Pass->isVisible();
        periodShown = form_.Edit_Period->isVisible();
        idShown = form_.EditServiceID->isVisible();
        form_.EditServiceID->setText(QStringLiteral("other"));
        form_.CheckBoxDeleteOnServer->setChecked(true);
        form_.BitBtn1->click();
    });
    ASSERT_TRUE(ShowItemEditor(form_, item, "Add WEB-POP3 gate"));
    EXPECT_EQ(shownId, QStringLiteral("mybox"));
    EXPECT_FALSE(passShown);
    EXPECT_FALSE(periodShown);
    EXPECT_TRUE(idShown);
    EXPECT_EQ(item.GetServiceID(), "other");
    EXPECT_TRUE(item.DeleteOnServer());
    item.EndItem();
}

}  // namespace
