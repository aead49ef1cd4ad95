// The main window's layout, rows, commands and tray rules.
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "MainWindowFixture.h"

namespace {

// Runs a real TMainForm over the fixture's list_ and checks its fixed texts, its rows, the log
// pane, the commands and the window's behaviour without a tray. Tests that need rows append their
// items first, then make the form and call RefreshList, which builds the rows and links each shown
// item to its own through FListItem. Clicks and keys choose FCurrentItem, whose log fills Memo1
// and whose presence enables the commands for a single item. Where a status or log set by a
// running item must show up, SetItemHost(&form) is called before the item runs, and the test pumps
// events until the text arrives.
TEST_F(MainWindowTest, ComponentsCarryTheirTextsAndTags) {
    TMainForm& form = MakeForm();
    EXPECT_EQ(form.windowTitle(), "Quillbox 4.01 (AI)");
    EXPECT_EQ(form.Timer1->interval(), 60000);
    EXPECT_TRUE(form.Timer1->isActive());
    ASSERT_EQ(form.ListView1->columnCount(), 3);
    const QTreeWidgetItem* header = form.ListView1->headerItem();
    EXPECT_EQ(header->text(0), "Service");
    EXPECT_EQ(header->text(1), "Description");
    EXPECT_EQ(header->text(2), "Status");
    EXPECT_EQ(form.ListView1->columnWidth(0), 120);
    EXPECT_EQ(form.ListView1->columnWidth(1), 200);

    // One expected toolbar button. The tag does double duty: a value other than 0 also says that
    // the button must be checkable.
    struct Button {
        QToolButton* button;
        const char* name;
        const char* hint;
        int tag;  // 0: not a view toggle
    };
    for (const Button& b :
         {Button{form.ToolButtonViewPOP3C, "ToolButtonViewPOP3C",
                 "Show/Hide group of POP3 checkers", 1},
          Button{form.ToolButtonViewWEBC, "ToolButtonViewWEBC", "Show/Hide group of WEB checkers",
                 2},
          Button{form.ToolButtonViewWEBG, "ToolButtonViewWEBG", "Show/Hide group of WEB-POP3 gates",
                 4},
          Button{form.ToolButtonAdd, "ToolButtonAdd", "Add net item in list", 0},
          Button{form.ToolButtonEdit, "ToolButtonEdit", "Edit selected item", 0},
          Button{form.ToolButtonDelete, "ToolButtonDelete", "Delete selected item", 0},
          Button{form.ToolButtonCheck, "ToolButtonCheck", "Check current", 0},
          Button{form.ToolButtonCheckAll, "ToolButtonCheckAll", "Check all", 0},
          Button{form.ToolButtonHelp, "ToolButtonHelp", "About", 0}}) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(b.button->objectName(), b.name);
        EXPECT_EQ(b.button->toolTip(), b.hint);
        EXPECT_EQ(b.button->isCheckable(), b.tag != 0);
        // The three toggles start pressed, so a new window hides no kind of item. Their icons must
        // exist because the rows show the same pictures.
        if (b.tag) {
            EXPECT_TRUE(b.button->isChecked());
            EXPECT_EQ(b.button->property("tag").toInt(), b.tag);
            EXPECT_FALSE(b.button->icon().isNull());
        }
    }
    EXPECT_EQ(form.ToolButtonAdd->menu(), form.PopupMenuAdd);

    // Every menu with its entries, accelerator marks included ("-" a separator).
    auto texts = [](const QMenu* menu) {
        QStringList out;
        for (const QAction* a : menu->actions()) {
            QString t = a->isSeparator() ? QStringLiteral("-") : a->text();
            // Only an action that carries data gets a number, so a lost or added tag changes the
            // text: "Show &POP3 Checkers" with data 1 becomes "Show &POP3 Checkers #1", while
            // "E&xit" stays bare.
            if (a->data().isValid()) t += QStringLiteral(" #") + QString::number(a->data().toInt());
            out << t;
        }
        return out.join(QStringLiteral("|"));
    };
    QStringList menus;
    // The lambda dereferences the menu it is given, so each entry of the menu bar must own a
    // submenu.
    for (const QAction* top : form.menuBar()->actions())
        menus << top->text() + QStringLiteral(": ") + texts(top->menu());
    // Compared as one string, so a wrong order, a missing separator or an extra entry fails as
    // well. The numbers of the show entries, 1, 2 and 4, equal the tags of the toolbar toggles;
    // the IMAP kind, 8, can be added but has no show entry.
    EXPECT_EQ(menus.join(QStringLiteral("\n")).toStdString(),
              "&List: Show &POP3 Checkers #1|Show &WEB Checkers #2|Show WEB-POP &Gates #4|-|E&xit\n"
              "&Edit: Add new &POP3 Checker ... #1|Add new &WEB Checker ... #2|"
              "Add new WEB-POP &Gate ... #4|Add new &IMAP Checker ... #8|-|&Edit item ...|-|"
              "&Delete item\n"
              "&Check: &Check current checker|Check &all checkers\n"
              "&Options: Alternative &connection ...|&General settings ...|&Anti-spam filter ...|-|"
              "Start default e-mail client|Start default browser\n"
              "&Help: About ...|-|Check News");
    EXPECT_EQ(texts(form.PopupMenuAdd).toStdString(),
              "Add new POP3 Checker #1|Add new WEB Checker #2|Add new WEB-POP Gate #4|"
              "Add new IMAP Checker #8");
    EXPECT_EQ(texts(form.TrayMenu).toStdString(),
              "Show main window|-|Open e-mail client|Open browser|-|Close");
}

// Covers the mapping between rows and list items while groups are hidden, and shows that a check
// of everything goes by the list and not by the rows. The base item and the deactivated one are
// there as exceptions: the first runs without ever having a row, the second has a row but never
// counts a run.
TEST_F(MainWindowTest, ViewTogglesChooseTheRowsAndCheckAllStillReachesEveryItem) {
    CountingItem& pop3 = AddCounting(kKindPop3Checker, "box");
    CountingItem& web = AddCounting(kKindWebChecker, "site");
    CountingItem& gate = AddCounting(kKindWebPop3Gate, "gate");
    CountingItem& base = AddCounting(kKindBase, "base");
    CountingItem& off = AddCounting(kKindPop3Checker, "off");
    off.SetDeactivated(true);
    TMainForm& form = MakeForm();
    form.RefreshList();

    ASSERT_EQ(form.ListView1->topLevelItemCount(), 4);  // the base item never has a row
    struct Row {
        const char* service;
        const char* description;
        QToolButton* picture;
    };
    const Row rows[] = {{"POP3 checker", "box", form.ToolButtonViewPOP3C},
                        {"WEB checker", "site", form.ToolButtonViewWEBC},
                        {"WEB-POP3 gate", "gate", form.ToolButtonViewWEBG},
                        {"POP3 checker", "off", form.ToolButtonViewPOP3C}};
    for (int i = 0; i < 4; ++i) {
        QTreeWidgetItem* row = form.ListView1->topLevelItem(i);
        EXPECT_EQ(row->text(0), rows[i].service);
        EXPECT_EQ(row->text(1), rows[i].description);
        // Equal cache keys mean that the row holds a copy of the button's own icon, not a second
        // one that merely looks alike.
        EXPECT_EQ(row->icon(0).cacheKey(), rows[i].picture->icon().cacheKey());
    }
    EXPECT_EQ(form.ListView1->topLevelItem(3)->text(2), "-- DEACTIVATED --");
    EXPECT_EQ(base.FListItem, nullptr);
    // Row and list index agree here only because the base item, which has no row, stands at index
    // 3, behind the gate at 2. The row of "off" is number 3 but its item is number 4.
    EXPECT_EQ(form.ItemIndexOfRow(form.ListView1->topLevelItem(2)), 2);
    EXPECT_EQ(form.ItemIndexOfRow(nullptr), -1);

    // Takes away the rows of items 0 and 4. The web item moves up to row 0 but keeps list index 1,
    // so a row number must not be used as an index into the list.
    form.ToolButtonViewPOP3C->click();  // up
    ASSERT_EQ(form.ListView1->topLevelItemCount(), 2);
    EXPECT_EQ(pop3.FListItem, nullptr);
    EXPECT_EQ(form.ItemIndexOfRow(form.ListView1->topLevelItem(0)), 1);

    form.ToolButtonViewWEBC->click();
    form.ToolButtonViewWEBG->click();
    EXPECT_EQ(form.ListView1->topLevelItemCount(), 0);
    // The rows are gone, so an item that kept its FListItem would point at a deleted row.
    for (int i = 0; i < list_.Count(); ++i) EXPECT_EQ(list_.Items(i).FListItem, nullptr);
    // Checking everything needs neither a row nor a selection; checking the current item needs
    // one.
    EXPECT_TRUE(form.ToolButtonCheckAll->isEnabled());
    EXPECT_FALSE(form.ToolButtonCheck->isEnabled());

    form.ToolButtonCheckAll->click();
    for (CountingItem* item : {&pop3, &web, &gate, &base})
        EXPECT_TRUE(PumpUntil([&] { return item->runs == 1; })) << item->FDescription;
    // Waiting for idle first makes the zero final; read at once, it could just mean that the item
    // had not woken yet.
    ASSERT_TRUE(off.WaitIdle(5000));
    EXPECT_EQ(off.runs, 0);
    EXPECT_EQ(off.Status(), "-- DEACTIVATED --");
}

// Follows one selection through its life: chosen by a click, dropped by a click on empty space,
// and dropped again by a rebuild of the rows.
TEST_F(MainWindowTest, ClickingARowFollowsItsLogAndEmptySpaceLetsGo) {
    CountingItem& a = AddCounting(kKindPop3Checker, "a");
    AddCounting(kKindWebChecker, "b");
    a.SetLog("first\r\nsecond\r\n");
    TMainForm& form = MakeForm();
    form.RefreshList();
    form.show();
    // Lets the shown window lay itself out, since the click helpers aim by the list's geometry.
    QCoreApplication::processEvents();
    // The six commands that act on one item, as toolbar buttons and as menu entries, read together
    // so that a button and its menu twin cannot drift apart unnoticed.
    auto commands = [&] {
        return std::vector<bool>{
            form.ToolButtonEdit->isEnabled(),  form.ToolButtonDelete->isEnabled(),
            form.ToolButtonCheck->isEnabled(), form.EditItem1->isEnabled(),
            form.DeleteItem1->isEnabled(),     form.CheckCurrent1->isEnabled()};
    };
    EXPECT_EQ(commands(), std::vector<bool>(6, false));
    EXPECT_TRUE(form.CheckAll1->isEnabled());

    ClickRow(0);
    EXPECT_EQ(form.FCurrentItem, &a);
    // The pane turns each CR LF into a line break, and the one at the end of the log leaves an
    // empty last line, hence the final \n.
    EXPECT_EQ(form.Memo1->toPlainText(), "first\nsecond\n");
    EXPECT_EQ(commands(), std::vector<bool>(6, true));

    ClickEmpty();
    EXPECT_EQ(form.FCurrentItem, nullptr);
    EXPECT_EQ(form.Memo1->toPlainText(), "");
    EXPECT_EQ(commands(), std::vector<bool>(6, false));
    EXPECT_EQ(form.SelectedRow(), nullptr);

    // A rebuild lets go of the item but keeps the pane's text.
    ClickRow(0);
    form.RefreshList();
    EXPECT_EQ(form.FCurrentItem, nullptr);
    EXPECT_EQ(form.Memo1->toPlainText(), "first\nsecond\n");
    // With no current item the pane has nothing to follow, so the new text must stay out of it.
    a.SetLog("changed");
    QCoreApplication::processEvents();
    EXPECT_EQ(form.Memo1->toPlainText(), "first\nsecond\n");
}

TEST_F(MainWindowTest, TheKeyboardMovesTheLogPaneEditsAndDeletes) {
    auto pop3 = TSyncro_List::CreateItem(kKindPop3Checker);
    pop3->FDescription = "first";
    pop3->SetLog("log of first\r\n");
    // Taken before the move, which leaves pop3 empty. The list then owns the item, so this
    // reference is good only until the row is deleted below.
    TMainObject& first = *pop3;
    list_.Append(std::move(pop3));
    CountingItem& second = AddCounting(kKindWebChecker, "second");
    second.SetLog("log of second\r\n");
    TMainForm& form = MakeForm();
    SetItemHost(&form);
    form.RefreshList();
    form.show();
    form.ListView1->setFocus();
    QCoreApplication::processEvents();

    ClickRow(0);
    ASSERT_EQ(form.FCurrentItem, &first);
    QTest::keyClick(form.ListView1, Qt::Key_Down);
    SaveWindowPicture(form, "main-log-follows-keyboard");
    EXPECT_EQ(form.FCurrentItem, &second);
    EXPECT_EQ(form.Memo1->toPlainText(), "log of second\n");
    QTest::keyClick(form.ListView1, Qt::Key_Up);
    EXPECT_EQ(form.FCurrentItem, &first);
    EXPECT_EQ(form.Memo1->toPlainText(), "log of first\n");

    // Enter opens the selected row's editor.
    QString editorTitle;
    // Must be set up before Enter is pressed: the editor is modal, and keyClick does not return
    // until this step has closed it.
    WhenModal([&] {
        editorTitle = QApplication::activeModalWidget()->windowTitle();
        QApplication::activeModalWidget()->close();
    });
    QTest::keyClick(form.ListView1, Qt::Key_Return);
    EXPECT_EQ(editorTitle, "Edit POP3 checker");

    // Delete asks the list's question and, answered Yes, removes the row.
    QTest::keyClick(form.ListView1, Qt::Key_Delete);
    // The fixture answers message boxes by itself and keeps their texts in boxes_, so a size of 1
    // means that exactly one question was asked.
    EXPECT_EQ(boxes_.size(), 1u);
    ASSERT_EQ(list_.Count(), 1);
    EXPECT_EQ(&list_.Items(0), &second);
    EXPECT_EQ(form.ListView1->topLevelItemCount(), 1);
}

TEST_F(MainWindowTest, WorkerStatusAndLogReachTheRowAndThePane) {
    CountingItem& a = AddCounting(kKindPop3Checker, "a");
    CountingItem& b = AddCounting(kKindPop3Checker, "b");
    TMainForm& form = MakeForm();
    SetItemHost(&form);
    form.RefreshList();
    form.show();
    QCoreApplication::processEvents();

    ClickRow(0);
    form.ToolButtonCheck->click();
    // The item sets its log before its status, yet row and pane are each waited for, so the test
    // does not depend on the order in which they are updated.
    ASSERT_TRUE(PumpUntil([&] { return form.ListView1->topLevelItem(0)->text(2) == "checked 1"; }));
    EXPECT_TRUE(PumpUntil([&] { return form.Memo1->toPlainText() == "run 1\nsecond line\n"; }));
    EXPECT_EQ(b.runs, 0);

    // Another item's log does not reach the pane; its status reaches its own row.
    b.Resume();
    // Resume wakes b directly, without selecting it, so a stays the current item.
    ASSERT_TRUE(PumpUntil([&] { return form.ListView1->topLevelItem(1)->text(2) == "checked 1"; }));
    EXPECT_EQ(form.Memo1->toPlainText(), "run 1\nsecond line\n");
    EXPECT_EQ(form.ListView1->topLevelItem(0)->text(2), "checked 1");
    EXPECT_EQ(a.runs, 1);
}

TEST_F(MainWindowTest, CheckCurrentOnADeactivatedItemChangesNothing) {
    CountingItem& off = AddCounting(kKindPop3Checker, "off");
    off.SetDeactivated(true);
    TMainForm& form = MakeForm();
    SetItemHost(&form);
    form.RefreshList();
    form.show();
    QCoreApplication::processEvents();
    ClickRow(0);
    form.ToolButtonCheck->click();
    // The item must be idle and its pending events handled before the checks, or a late run or
    // status could slip in after them.
    ASSERT_TRUE(off.WaitIdle(5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(off.runs, 0);
    EXPECT_EQ(form.ListView1->topLevelItem(0)->text(2), "-- DEACTIVATED --");
}

// The first two columns stay at 120 and 200 and the third takes the rest less 24: a width of 533
// leaves 189, 800 leaves 456 and 420 leaves 76.
TEST_F(MainWindowTest, StatusColumnFillsTheListLess24Pixels) {
    TMainForm& form = MakeForm();
    form.show();
    for (int width : {533, 800, 420}) {
        form.resize(width, 320);
        QCoreApplication::processEvents();
        SCOPED_TRACE(width);
        EXPECT_EQ(form.ListView1->width(), width);  // no border, the list spans the window
        EXPECT_EQ(form.ListView1->columnWidth(2), form.ListView1->width() - 120 - 200 - 24);
    }
}

TEST_F(MainWindowTest, WithoutATrayMinimizeOnRunNeverHidesTheWindow) {
    TestApp();
    if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "this desktop has a tray";
    SettingsRecord settings;
    // Asks for hiding at start, so the window can stay visible only because HidesToTray also takes
    // the missing tray into account.
    settings.MinimizeOnRun = true;
    SetGlobalSettings(settings);
    TMainForm& form = MakeForm();
    // Called by hand because MakeForm only constructs the form.
    form.FormCreate();
    EXPECT_EQ(form.TrayIcon->toolTip(), "Quillbox IV");
    EXPECT_FALSE(TMainForm::HidesToTray());
    form.ShowAtStart();
    EXPECT_TRUE(form.isVisible());

    form.showMinimized();
    Spin(100);                      // time for a hide to happen, were it to
    EXPECT_TRUE(form.isVisible());  // minimised as usual, still on the task bar
}

}  // namespace
