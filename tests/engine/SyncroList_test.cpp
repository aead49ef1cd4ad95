/*
 * Checks that the item list survives the trip through ini/poplist.ini: loading, saving, adding,
 * deleting and meeting damaged bytes. Small builders assemble the file by hand, a test writes it
 * to a scratch folder, and LoadItems on the fixture's list reads it. Tests that change the list
 * then load the file into a second list, so they judge what reached the disk and not just memory.
 * The harness's host stands in for the user, with flags set beforehand to accept or cancel the
 * editor and to answer questions.
 */
#include "engine/SyncroList.h"

#include <gtest/gtest.h>
#include <filesystem>

#include "engine/IMAPChecker_Object.h"
#include "engine/ListStream.h"
#include "tests/fixtures/ItemHarness.h"

namespace {

// Encodes through ListWriter, so hand-built files share its integer layout.
std::string Int(int32_t v) {
    ListWriter w;
    w.WriteInt(v);
    return w.Bytes();
}
// A length and then the raw bytes, with no terminator. The length counts bytes, so a two-byte
// UTF-8 letter adds two.
std::string Str(const std::string& s) { return Int(static_cast<int32_t>(s.size())) + s; }
std::string Byte(uint8_t b) { return std::string(1, static_cast<char>(b)); }

// A POP3 checker record as the file holds it, with a plain password.
std::string Pop3Record(const std::string& desc, bool deactivated = false,
                       const std::string& password = "secret") {
    // The order of these fields is the file format. The kind number is left out, so callers put
    // Int(kind) in front. The two closing flags differ, 1 then 0, so reading them swapped would
    // show.
    return Byte(deactivated) + Str(desc) + Str("pop.example.org") + Byte(1) + Str("joe") +
           Str(password) + Int(15) + Int(1110) + Byte(1) + Byte(0);
}

class SyncroListTest : public ::testing::Test {
protected:
    ScratchFolder folder;
    EngineHarness harness;
    TSyncro_List list;

    std::string FileBytes() const { return folder.ReadFile("ini/poplist.ini"); }
    void WriteList(const std::string& bytes) const { folder.WriteFile("ini/poplist.ini", bytes); }
};

TEST_F(SyncroListTest, NoFileIsAnEmptyListAndCountZeroLoadsEmpty) {
    EXPECT_TRUE(list.LoadItems().ok);
    EXPECT_EQ(list.Count(), 0);
    WriteList(Int(0));
    EXPECT_TRUE(list.LoadItems().ok);
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(SyncroListTest, ZeroByteFileIsAnEmptyListButAShortCountIsDamage) {
    WriteList("");
    const ListLoadResult empty = list.LoadItems();
    EXPECT_TRUE(empty.ok) << empty.message;
    EXPECT_EQ(list.Count(), 0);
    // Three zero bytes are too few for a count; they must not pass for the valid count 0.
    WriteList(std::string(3, '\0'));
    EXPECT_FALSE(list.LoadItems().ok);
}

TEST_F(SyncroListTest, ReadsTheRecordsOfEveryKindInOrder) {
    // The file starts with the item count, and a kind number precedes each record. Kind 0 is
    // shorter than a POP3 record: a flag and two strings. The POP3 record after it is read
    // correctly only if exactly that much was consumed.
    WriteList(Int(3) + Int(1) + Pop3Record("first") + Int(0) + Byte(0) + Str("base") + Str("h") +
              Int(1) + Pop3Record("third", true));
    ASSERT_TRUE(list.LoadItems().ok);
    ASSERT_EQ(list.Count(), 3);
    // The cast to a reference throws if the loader built another class, so a wrong kind fails the
    // test here.
    auto& first = dynamic_cast<TPOP3Checker&>(list.Items(0));
    EXPECT_EQ(first.FDescription, "first");
    EXPECT_EQ(first.FHost, "pop.example.org");
    EXPECT_TRUE(first.FExtendedChecking);
    EXPECT_EQ(first.FUserName, "joe");
    EXPECT_EQ(first.FPassword, "secret");  // a plain stored password still reads
    EXPECT_EQ(first.FPeriod, 15);
    // The countdown starts at the full period after loading.
    EXPECT_EQ(first.Countdown(), 15);
    EXPECT_EQ(first.FPort, 1110);
    EXPECT_TRUE(first.FNotifySound);
    EXPECT_FALSE(first.FPopupWaited);
    EXPECT_EQ(first.Status(), "");
    EXPECT_EQ(list.Items(1).Kind(), kKindBase);
    EXPECT_EQ(list.Items(1).FDescription, "base");
    EXPECT_EQ(list.Items(2).Status(), "-- DEACTIVATED --");
}

TEST_F(SyncroListTest, AnImapCheckerIsThePop3RecordAndItsFolders) {
    // Between two POP3 items, so that a wrong record length shows in the third.
    WriteList(Int(3) + Int(1) + Pop3Record("first") + Int(8) + Pop3Record("imap") +
              Str("INBOX, Entw\xC3\xBCrfe") + Int(1) + Pop3Record("third"));
    ASSERT_TRUE(list.LoadItems().ok);
    ASSERT_EQ(list.Count(), 3);
    auto& imap = dynamic_cast<TIMAPChecker&>(list.Items(1));
    EXPECT_EQ(imap.Kind(), kKindImapChecker);
    EXPECT_EQ(imap.FDescription, "imap");
    EXPECT_EQ(imap.FPort, 1110);
    EXPECT_EQ(imap.FPassword, "secret");
    EXPECT_EQ(imap.folders_, "INBOX, Entw\xC3\xBCrfe");
    EXPECT_EQ(list.Items(2).FDescription, "third");

    // Written back: the IMAP record is read field by field as a POP3 record
    // followed by one string, and the next record starts right after it.
    list.SaveItems();
    const std::string saved = FileBytes();
    ListReader r(saved);
    // Captures the reader by reference, so each call moves on by one record. The kind number must
    // already have been read.
    auto pop3Fields = [&r] {
        r.ReadByte();
        const std::string description = r.ReadString();
        r.ReadString();
        r.ReadByte();
        r.ReadString();
        r.ReadString();  // the protected password
        r.ReadInt();
        r.ReadInt();
        r.ReadByte();
        r.ReadByte();
        return description;
    };
    EXPECT_EQ(r.ReadInt(), 3);
    EXPECT_EQ(r.ReadInt(), 1);
    EXPECT_EQ(pop3Fields(), "first");
    EXPECT_EQ(r.ReadInt(), 8);
    EXPECT_EQ(pop3Fields(), "imap");
    EXPECT_EQ(r.ReadString(), "INBOX, Entw\xC3\xBCrfe");
    EXPECT_EQ(r.ReadInt(), 1);
    EXPECT_EQ(pop3Fields(), "third");
    // Nothing may follow the last record; a stray extra field would otherwise go unnoticed.
    EXPECT_TRUE(r.AtEnd());
    TSyncro_List again;
    ASSERT_TRUE(again.LoadItems().ok);
    EXPECT_EQ(dynamic_cast<TIMAPChecker&>(again.Items(1)).FPassword, "secret");
}

TEST_F(SyncroListTest, SaveThenLoadRoundTripsAndProtectsThePassword) {
    // The second item is a deactivated kind 0 record whose last string is empty, so a zero length
    // has to survive the round trip too.
    WriteList(Int(2) + Int(1) + Pop3Record("a") + Int(0) + Byte(1) + Str("b") + Str(""));
    ASSERT_TRUE(list.LoadItems().ok);
    list.SaveItems();
    const std::string saved = FileBytes();
    EXPECT_EQ(saved.find("secret"), std::string::npos) << "password stored in the clear";

    TSyncro_List again;
    ASSERT_TRUE(again.LoadItems().ok);
    ASSERT_EQ(again.Count(), 2);
    EXPECT_EQ(dynamic_cast<TPOP3Checker&>(again.Items(0)).FPassword, "secret");
    EXPECT_TRUE(again.Items(1).FDeactivated);
    // Saving what was loaded gives the same bytes again (apart from fresh nonces).
    EXPECT_EQ(EncodeItemList(again).size(), saved.size());
}

TEST_F(SyncroListTest, AddCancelledLeavesListAndFileAloneAddAcceptedSaves) {
    WriteList(Int(1) + Int(1) + Pop3Record("kept"));
    ASSERT_TRUE(list.LoadItems().ok);
    const std::string before = FileBytes();
    harness.host.acceptEditor = false;
    EXPECT_FALSE(list.AddItem(kKindPop3Checker));
    EXPECT_EQ(list.Count(), 1);
    // The file still holds the plain password written above. A save would have replaced it with
    // the protected form, so equal bytes prove that none took place.
    EXPECT_EQ(FileBytes(), before);
    ASSERT_EQ(harness.host.editorCaptions.size(), 1u);
    EXPECT_EQ(harness.host.editorCaptions[0], "Add POP3 checker");

    harness.host.acceptEditor = true;
    EXPECT_TRUE(list.AddItem(kKindPop3Checker));
    EXPECT_EQ(list.Count(), 2);
    // Refused although the host would accept an editor; the count of 2 read back below shows that
    // nothing was added.
    EXPECT_FALSE(list.AddItem(3));  // no such kind
    TSyncro_List reread;
    ASSERT_TRUE(reread.LoadItems().ok);
    EXPECT_EQ(reread.Count(), 2);
}

TEST_F(SyncroListTest, DeleteAsksAndKeepsTheOthersInOrder) {
    WriteList(Int(3) + Int(1) + Pop3Record("one") + Int(1) + Pop3Record("two") + Int(1) +
              Pop3Record("three"));
    ASSERT_TRUE(list.LoadItems().ok);
    harness.host.answerYes = false;
    EXPECT_FALSE(list.DeleteItem(1));
    EXPECT_EQ(list.Count(), 3);
    harness.host.answerYes = true;
    // Indexes start at 0, so this is "two". The refused attempt asked as well, which makes two
    // questions in all.
    EXPECT_TRUE(list.DeleteItem(1));
    ASSERT_EQ(harness.host.questions.size(), 2u);
    EXPECT_EQ(harness.host.questions[1], "Delete \"two\" service from list?");
    TSyncro_List reread;
    ASSERT_TRUE(reread.LoadItems().ok);
    ASSERT_EQ(reread.Count(), 2);
    EXPECT_EQ(reread.Items(0).FDescription, "one");
    EXPECT_EQ(reread.Items(1).FDescription, "three");

    // Deleting moves the rest down, so index 0 is "one" first and "three" the second time.
    EXPECT_TRUE(reread.DeleteItem(0));
    EXPECT_TRUE(reread.DeleteItem(0));
    EXPECT_EQ(FileBytes(), Int(0));  // the last delete leaves the bare count
}

struct DamageCase {
    const char* name;
    std::string bytes;
    // A std::string because the encoded numbers contain zero bytes, which would end a C string
    // early.
    int itemsKept;
    const char* mentions;
};
// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class SyncroListDamage : public SyncroListTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(SyncroListDamage, KeepsTheItemsBeforeTheDamageAndSaysWhere) {
    const DamageCase& c = GetParam();
    WriteList(c.bytes);
    ListLoadResult result = list.LoadItems();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(list.Count(), c.itemsKept);
    EXPECT_NE(result.message.find("poplist.ini"), std::string::npos) << result.message;
    EXPECT_NE(result.message.find(c.mentions), std::string::npos) << result.message;
}

// A kind number and its record without the file's count, so each case can claim a count that does
// not match.
const std::string kGood = Int(1) + Pop3Record("good");

// Messages number items from 1. With count 3 and one record, the first item is kept and item 2 is
// blamed, but a count of 2000000000 is rejected outright and keeps nothing. RecordCutShort loses
// both closing flags and the last byte of the port. TruncatedCount passes its length, 2, because
// the literal contains a zero byte.
INSTANTIATE_TEST_SUITE_P(
    Files, SyncroListDamage,
    ::testing::Values(
        DamageCase{"UnknownKind", Int(2) + kGood + Int(3) + Pop3Record("x"), 1, "item 2"},
        DamageCase{"CountPastTheEnd", Int(3) + kGood, 1, "item 2"},
        DamageCase{"StringPastTheEnd", Int(2) + kGood + Int(1) + Byte(0) + Int(1000) + "ab", 1,
                   "item 2"},
        DamageCase{"NegativeStringLength", Int(1) + Int(1) + Byte(0) + Int(-5), 0, "item 1"},
        DamageCase{"AbsurdStringLength", Int(1) + Int(1) + Byte(0) + Int(0x7fffffff), 0, "item 1"},
        DamageCase{"RecordCutShort", Int(1) + kGood.substr(0, kGood.size() - 3), 0, "item 1"},
        DamageCase{"AbsurdCount", Int(2000000000) + kGood, 0, "2000000000"},
        DamageCase{"TruncatedCount", std::string("\x01\x00", 2), 0, "damaged"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(SyncroListTest, UnwritableFolderKeepsTheChangeInMemory) {
    WriteList(Int(1) + Int(1) + Pop3Record("one"));
    ASSERT_TRUE(list.LoadItems().ok);
    // A file in the place of the folder fails even for root.
    std::filesystem::remove_all(folder.Path() + "ini");
    folder.WriteFile("ini", "not a folder");
    harness.host.acceptEditor = true;
    try {
        // The item joins the list before the save throws, which is why the count below is 2.
        list.AddItem(kKindPop3Checker);
        ADD_FAILURE() << "the save did not fail";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot create file"), std::string::npos);
    }
    std::filesystem::remove(folder.Path() + "ini");
    // The new folder is empty, so what is reread below can only come from the second save.
    std::filesystem::create_directory(folder.Path() + "ini");
    EXPECT_EQ(list.Count(), 2);
    list.SaveItems();  // the next save that succeeds writes it
    TSyncro_List reread;
    ASSERT_TRUE(reread.LoadItems().ok);
    EXPECT_EQ(reread.Count(), 2);
}

}  // namespace
