/*
 * These tests drive the spam filter window through its widgets and check the rows, the list held
 * in memory, the files on disk and the message boxes. A test first writes spamlist.ini, and
 * gvars.ini where the mark matters, then calls Open(), because the window shows what those files
 * held when it loaded them. The window is built on the fixture's own criterion dialog, so a test
 * can fill or read that dialog directly. What happens inside a modal dialog is handed to WhenModal
 * before the call that opens it, and results are compared once that call returns. Message boxes
 * are collected in boxes_, and Answer() sets the reply to a question.
 */
#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>
#include <memory>

#include "platform/IniFile.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/AddFilterCriteria.h"
#include "ui/AnFilter.h"

namespace {

class AntiSpamTest : public DialogTest {
protected:
    void PutList(const std::string& bytes) { folder_.WriteFile("ini/spamlist.ini", bytes); }
    std::string List() { return folder_.ReadFile("ini/spamlist.ini"); }
    // The window as the program creates it, shown as the main window shows it.
    TAntiSpamFilter& Open() {
        window_ = std::make_unique<TAntiSpamFilter>(criteria_);
        window_->show();
        return *window_;
    }
    // Gives the four column texts of a row. A row that does not exist gives an empty vector, so a
    // comparison fails with a readable difference instead of crashing on a null item.
    std::vector<std::string> Row(int i) {
        QTreeWidgetItem* item = window_->ListView1->topLevelItem(i);
        if (item == nullptr) return {};
        return {Bytes(item->text(0)), Bytes(item->text(1)), Bytes(item->text(2)),
                Bytes(item->text(3))};
    }
    void Select(int i) { window_->ListView1->setCurrentItem(window_->ListView1->topLevelItem(i)); }

    // Declared before window_ so that it is destroyed after it: the window is constructed with
    // this dialog and must not outlive it.
    TFilterCriteria criteria_;
    std::unique_ptr<TAntiSpamFilter> window_;
};

// A fresh installation's settings file carries the mark the dialog shows.
TEST_F(AntiSpamTest, TheInstalledSettingsShowTheSpamMark) {
    // The copy must overwrite, since copy_file throws when the target is already there.
    for (const char* file : {"gvars.ini", "spamlist.ini"})
        std::filesystem::copy_file(std::string(QB_SOURCE_DIR "/data/ini/") + file,
                                   folder_.Path() + "ini/" + file,
                                   std::filesystem::copy_options::overwrite_existing);
    TAntiSpamFilter& window = Open();
    EXPECT_EQ(window.EditSpamInfoMess->text(), QStringLiteral("[SPAM]"));
    EXPECT_EQ(GlobalSettings()->SpamInfoMess, "[SPAM]");
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(AntiSpamTest, RowsShowTheColumnsOfEachLine) {
    // Three kinds of line end in one file: CR LF, a lone LF, and CR CR LF. In the last, the first
    // CR ends "plain text" and the CR LF after it ends an empty line, which is why three visible
    // lines give four rows.
    PutList("&\ta\tb\tc\r\n|\tlottery\t\t\nplain text\r\r\n");
    TAntiSpamFilter& w = Open();
    ASSERT_EQ(w.ListView1->topLevelItemCount(), 4);
    EXPECT_EQ(Row(0), (std::vector<std::string>{"ALL", "a", "b", "c"}));
    EXPECT_EQ(Row(1), (std::vector<std::string>{"ANY", "lottery", "", ""}));
    EXPECT_EQ(Row(2), (std::vector<std::string>{"???", "", "", "plain text"}));
    EXPECT_EQ(Row(3), (std::vector<std::string>{"???", "", "", ""}));
    QTreeWidgetItem* header = w.ListView1->headerItem();
    EXPECT_EQ(header->text(0), QStringLiteral("  "));
    EXPECT_EQ(header->text(1), QStringLiteral("From"));
    EXPECT_EQ(header->text(2), QStringLiteral("Subject"));
    EXPECT_EQ(header->text(3), QStringLiteral("Body"));
    // Lines that are no criterion are written back unchanged, with CR LF.
    w.BitBtn1->click();
    EXPECT_EQ(List(), "&\ta\tb\tc\r\n|\tlottery\t\t\r\nplain text\r\n\r\n");
}

TEST_F(AntiSpamTest, ResizingSharesTheListWidth) {
    PutList("");
    TAntiSpamFilter& w = Open();
    // The first column stays at 50, and the other three share the width less 74: (374 - 74) / 3 =
    // 100.
    w.resize(374, 300);
    ASSERT_EQ(w.ListView1->width(), 374);
    EXPECT_EQ(w.ListView1->columnWidth(0), 50);
    EXPECT_EQ(w.ListView1->columnWidth(1), 100);
    EXPECT_EQ(w.ListView1->columnWidth(2), 100);
    EXPECT_EQ(w.ListView1->columnWidth(3), 100);
    w.resize(500, 300);
    // After widening, each text column gets 426 / 3 = 142.
    EXPECT_EQ(w.ListView1->columnWidth(1), (500 - 74) / 3);
}

TEST_F(AntiSpamTest, EditingAnAllCriterionUnchangedWritesTheSameLine) {
    // The criterion to edit is the second line, so writing the result back to the wrong index
    // would show in SpamList.
    PutList("|\tfirst\t\t\r\n&\ta\tb\tc\r\n");
    TAntiSpamFilter& w = Open();
    EXPECT_FALSE(w.EditCurrent1->isEnabled());
    Select(1);
    EXPECT_TRUE(w.EditCurrent1->isEnabled());
    EXPECT_TRUE(w.DeleteCurrent1->isEnabled());
    int mode = -1;
    QString caption, from, subject, body;
    // Registered before the trigger, which returns only after the dialog has closed. The handler
    // copies the fields while the dialog is open, then presses OK without changing them.
    WhenModal([&] {
        mode = criteria_.ComboBox1->currentIndex();
        caption = criteria_.windowTitle();
        from = criteria_.EditFiltFrom->text();
        subject = criteria_.EditFiltSubj->text();
        body = criteria_.EditFiltBody->text();
        criteria_.BitBtn1->click();
    });
    w.EditCurrent1->trigger();
    // Index 1 of the mode box stands for "&" (ALL), index 0 for "|" (ANY).
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(caption, QStringLiteral("Edit filter critria"));
    EXPECT_EQ(from, QStringLiteral("a"));
    EXPECT_EQ(subject, QStringLiteral("b"));
    EXPECT_EQ(body, QStringLiteral("c"));
    EXPECT_EQ(w.SpamList, (std::vector<std::string>{"|\tfirst\t\t", "&\ta\tb\tc"}));
    EXPECT_FALSE(w.EditCurrent1->isEnabled());  // the rebuild dropped the selection
}

TEST_F(AntiSpamTest, EditingKeepsThePlaceAndBytesOfOtherCodePages) {
    PutList("|\t\xEF\xF0\xE8\xE7\t\t\r\n|\tsecond\t\t\r\n");  // "приз" in Windows-1251
    TAntiSpamFilter& w = Open();
    EXPECT_EQ(w.ListView1->topLevelItem(0)->text(1), QString::fromUtf8("приз"));
    Select(0);
    // Changes the mode and the Body but leaves From alone, so that the next check can tell edited
    // fields from untouched ones.
    WhenModal([&] {
        criteria_.ComboBox1->setCurrentIndex(1);
        criteria_.EditFiltBody->setText(QString::fromUtf8("ещё"));
        criteria_.BitBtn1->click();
    });
    w.EditCurrent();
    // The untouched From keeps its four Windows-1251 bytes, while the newly typed Body is stored
    // as UTF-8, so one line may hold two encodings. Converting the whole line on save would alter
    // text the user never edited.
    EXPECT_EQ(w.SpamList[0], "&\t\xEF\xF0\xE8\xE7\t\t\xD0\xB5\xD1\x89\xD1\x91");
    EXPECT_EQ(w.SpamList[1], "|\tsecond\t\t");
}

TEST_F(AntiSpamTest, CreatingWithEmptyTextsAddsAModeOnlyRow) {
    PutList("");
    TAntiSpamFilter& w = Open();
    criteria_.ComboBox1->setCurrentIndex(1);  // the dialog must reset it to ANY
    // The same dialog object serves both creating and editing, so text left from an earlier use
    // would slip into the new criterion if creating did not clear it.
    criteria_.EditFiltFrom->setText(QStringLiteral("stale"));
    QString caption;
    int mode = -1;
    WhenModal([&] {
        caption = criteria_.windowTitle();
        mode = criteria_.ComboBox1->currentIndex();
        EXPECT_EQ(criteria_.EditFiltFrom->text(), QString());
        criteria_.BitBtn1->click();
    });
    w.CreateNew1->trigger();
    EXPECT_EQ(caption, QStringLiteral("Create new filter critria"));
    EXPECT_EQ(mode, 0);
    ASSERT_EQ(w.ListView1->topLevelItemCount(), 1);
    EXPECT_EQ(Row(0), (std::vector<std::string>{"ANY", "", "", ""}));
    w.BitBtn1->click();
    // Empty fields still write their tabs: the mode sign and three tabs keep the four columns in
    // place.
    EXPECT_EQ(List(), "|\t\t\t\r\n");
}

TEST_F(AntiSpamTest, CancelledCriterionDialogAddsNothing) {
    PutList("|\tx\t\t\r\n");
    TAntiSpamFilter& w = Open();
    WhenModal([&] {
        criteria_.EditFiltFrom->setText(QStringLiteral("new"));
        criteria_.BitBtn2->click();
    });
    w.CreateNew();
    // The text typed before Cancel never reaches the list, and the line already there is
    // unchanged.
    EXPECT_EQ(w.SpamList, (std::vector<std::string>{"|\tx\t\t"}));
}

TEST_F(AntiSpamTest, DeletingTheOnlyRowAsksAndOkWritesAnEmptyFile) {
    PutList("&\ta\tb\tc\r\n");
    TAntiSpamFilter& w = Open();
    w.DeleteCurrent();  // no selection: no question, nothing removed
    EXPECT_TRUE(boxes_.empty());
    Select(0);
    // The question is first declined, which must leave the row in place; the second round accepts
    // it.
    Answer(false);
    w.DeleteCurrent1->trigger();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], QStringLiteral("Are you sure?"));
    EXPECT_EQ(w.ListView1->topLevelItemCount(), 1);
    Answer(true);
    // Selecting the row again means the second delete does not depend on the selection surviving
    // the declined question.
    Select(0);
    w.DeleteCurrent1->trigger();
    EXPECT_EQ(w.ListView1->topLevelItemCount(), 0);
    EXPECT_TRUE(w.SpamList.empty());
    EXPECT_EQ(List(), "&\ta\tb\tc\r\n");  // only OK writes
    w.BitBtn1->click();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(List(), "");
}

TEST_F(AntiSpamTest, CancelAndEscapeDropChangesTheCloseBoxKeepsThem) {
    PutList("|\tkeep\t\t\r\n");
    folder_.WriteFile("ini/gvars.ini", "[General_Settings]\r\nEditSpamInfoMess=[JUNK]\r\n");
    TAntiSpamFilter& w = Open();
    EXPECT_EQ(w.EditSpamInfoMess->text(), QStringLiteral("[JUNK]"));
    EXPECT_EQ(GlobalSettings()->SpamInfoMess, "[JUNK]");

    // Changes the list in memory only, so that what each way of closing does to it can be read
    // straight from SpamList.
    w.SpamList.push_back("|\tadded\t\t");
    w.EditSpamInfoMess->setText(QStringLiteral("[X]"));
    w.close();  // the frame's close box
    EXPECT_EQ(w.SpamList.size(), 2u);
    EXPECT_EQ(w.EditSpamInfoMess->text(), QStringLiteral("[X]"));

    w.show();
    // sendEvent delivers the key at once, so the result can be checked without running the event
    // loop and without the window having keyboard focus.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&w, &escape);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(w.SpamList, (std::vector<std::string>{"|\tkeep\t\t"}));
    EXPECT_EQ(w.EditSpamInfoMess->text(), QStringLiteral("[JUNK]"));

    w.show();
    // Empties both the memory and the rows. Cancel must then bring the line back from the file,
    // which was not written in between.
    w.SpamList.clear();
    w.ShowSpamList();
    w.BitBtn2->click();
    EXPECT_EQ(w.SpamList.size(), 1u);
    EXPECT_EQ(List(), "|\tkeep\t\t\r\n");
}

TEST_F(AntiSpamTest, OkStoresTheMarkAndReloadsTheSettings) {
    PutList("");
    TAntiSpamFilter& w = Open();
    EXPECT_EQ(w.EditSpamInfoMess->text(), QString());  // a missing key shows empty
    w.EditSpamInfoMess->setText(QStringLiteral("{spam}"));
    w.BitBtn1->click();
    // Opens the file afresh to see what reached the disk. The default "?" tells a missing key from
    // one stored empty.
    EXPECT_EQ(IniFile(folder_.Path() + "ini/gvars.ini")
                  .ReadString("General_Settings", "EditSpamInfoMess", "?"),
              "{spam}");
    EXPECT_EQ(GlobalSettings()->SpamInfoMess, "{spam}");
}

TEST_F(AntiSpamTest, MissingListFileIsReportedAndTheMarkIsNotLoaded) {
    // No list file is written here, only the settings with a mark of their own.
    folder_.WriteFile("ini/gvars.ini", "[General_Settings]\r\nEditSpamInfoMess=[JUNK]\r\n");
    TAntiSpamFilter& w = Open();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(Bytes(boxes_[0]), "Cannot open file " + folder_.Path() + "ini/spamlist.ini");
    EXPECT_EQ(w.EditSpamInfoMess->text(), QString());
    // Loading ends at the missing list, before the settings are read, so the "[JUNK]" of gvars.ini
    // reaches neither the edit box nor the global settings.
    EXPECT_EQ(GlobalSettings()->SpamInfoMess, "[SPAM]");
    // Cancel reports it again and still closes.
    w.BitBtn2->click();
    EXPECT_EQ(boxes_.size(), 2u);
    EXPECT_FALSE(w.isVisible());
}

TEST_F(AntiSpamTest, UnwritableListIsReportedTheMarkNotSavedAndTheWindowCloses) {
    PutList("|\ta\t\t\r\n");
    TAntiSpamFilter& w = Open();
    // Removed only after Open(), which needs the list. With the folder gone the file cannot be
    // created, even for a user whom file permissions would not stop.
    std::filesystem::remove_all(folder_.Path() + "ini");
    w.EditSpamInfoMess->setText(QStringLiteral("[new]"));
    w.BitBtn1->click();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(Bytes(boxes_[0]), "Cannot create file " + folder_.Path() + "ini/spamlist.ini");
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(GlobalSettings()->SpamInfoMess, "");  // as loaded: the key was missing
}

}  // namespace
