/*
 * Checks how IniFile parses, converts, edits and saves ini text, using one file in a temporary
 * folder made for each test. Most tests put raw bytes there, build an IniFile on the path and
 * compare what it returns. Edits show up in Text() at once, but reach the disk through Save(), so
 * the write tests call that before they look at the file.
 */
#include "platform/IniFile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "platform/Files.h"

namespace {

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qb-ini-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        path_ = folder_ + "/test.ini";
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    void Put(const std::string& text) { WriteFileAtomic(path_, text); }

    std::string folder_;
    std::string path_;
};

TEST_F(IniFileTest, ReadsAnyLineEndAndIgnoresCase) {
    // Mixes all three line ends: CR LF after "A=1", a lone LF after "[Two]" and a lone CR after
    // "C=x=y".
    Put("[One]\r\nA=1\r\n[Two]\nb=two words \nC=x=y\r[THREE]\rKey=\r\n");
    IniFile ini(path_);
    EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"One", "Two", "THREE"}));
    EXPECT_EQ(ini.ReadString("one", "a", "d"), "1");
    EXPECT_EQ(ini.ReadString("TWO", "B", "d"), "two words ");  // rest of the line, blank kept
    EXPECT_EQ(ini.ReadString("two", "c", "d"), "x=y");         // only the first "=" splits
    EXPECT_EQ(ini.ReadString("three", "key", "d"), "");        // present but empty: not the default
    EXPECT_EQ(ini.ReadString("three", "missing", "d"), "d");
    EXPECT_EQ(ini.ReadString("nosuch", "a", "d"), "d");
    EXPECT_EQ(ini.Keys("two"), (std::vector<std::string>{"b", "C"}));
    EXPECT_TRUE(ini.ValueExists("ONE", "A"));
    EXPECT_FALSE(ini.ValueExists("Two", "A"));  // keys belong to their own section
}

TEST_F(IniFileTest, MissingFileReadsEmpty) {
    IniFile ini(folder_ + "/none.ini");
    EXPECT_TRUE(ini.Sections().empty());
    EXPECT_EQ(ini.ReadInteger("S", "K", 7), 7);
    EXPECT_EQ(ini.Text(), "");
}

TEST_F(IniFileTest, NumbersAndBooleans) {
    // Text that is no whole number, or one outside int32_t, yields the caller's default:
    // 2147483647 is read, 2147483648 gives -5. Blanks around the number and a single sign are
    // accepted, "+-1" is not. Of these values only 0 reads as false.
    struct Row {
        const char* value;
        int32_t integer;  // with default -5
        bool boolean;     // with default true
    };
    const Row rows[] = {
        {"12", 12, true},         {"-3", -3, true},
        {" 42 ", 42, true},       {"+8", 8, true},
        {"0", 0, false},          {"2", 2, true},
        {"abc", -5, true},        {"12abc", -5, true},
        {"", -5, true},           {"2147483647", 2147483647, true},
        {"2147483648", -5, true}, {"-2147483648", INT32_MIN, true},
        {"+-1", -5, true},
    };
    for (const Row& row : rows) {
        Put(std::string("[S]\r\nK=") + row.value + "\r\n");
        // Built after the Put for every row, so no row depends on an open IniFile noticing that
        // its file changed.
        IniFile ini(path_);
        EXPECT_EQ(ini.ReadInteger("S", "K", -5), row.integer) << "value '" << row.value << "'";
        EXPECT_EQ(ini.ReadBool("S", "K", true), row.boolean) << "value '" << row.value << "'";
    }
    Put("[S]\r\nK=0\r\n");
    EXPECT_FALSE(IniFile(path_).ReadBool("S", "K", true));
}

TEST_F(IniFileTest, WritingKeepsEverythingElse) {
    Put("; comment first\n[A]\nx=1\nKeep=me\n\n[B]\ny=2\n");
    IniFile ini(path_);
    ini.WriteString("a", "X", "changed");  // existing key, other case: spelling kept
    ini.WriteInteger("A", "New", -4);      // new key goes before the blank line
    ini.WriteBool("C", "Flag", true);      // new section at the end
    // A line break inside a value would start a new line in the file, so CR and LF each become a
    // blank, hence the two blanks in "one  two".
    ini.WriteString("B", "line", "one\r\ntwo");
    ini.Save();
    // The input had bare LF ends; saving turns them all into CR LF, and the comment and blank line
    // stay in place.
    EXPECT_EQ(*ReadWholeFile(path_),
              "; comment first\r\n[A]\r\nx=changed\r\nKeep=me\r\nNew=-4\r\n\r\n"
              "[B]\r\ny=2\r\nline=one  two\r\n[C]\r\nFlag=1\r\n");

    // A second object parses the saved bytes, which shows that the edits survive a round trip and
    // that Text() equals what a reload gives.
    IniFile again(path_);
    EXPECT_EQ(again.ReadString("A", "x", ""), "changed");
    EXPECT_EQ(again.ReadInteger("a", "new", 0), -4);
    EXPECT_TRUE(again.ReadBool("c", "flag", false));
    EXPECT_EQ(again.Text(), ini.Text());
}

TEST_F(IniFileTest, EraseSectionRemovesItsLinesOnly) {
    // The section occurs twice, as "[A]" and "[a]". Both go, since names match without regard to
    // case, and the "[B]" between them stays.
    Put("[A]\r\nx=1\r\n[B]\r\ny=2\r\n[a]\r\nz=3\r\n");
    IniFile ini(path_);
    ini.EraseSection("A");
    EXPECT_EQ(ini.Text(), "[B]\r\ny=2\r\n");
}

TEST_F(IniFileTest, SaveReplacesAtomicallyAndReportsFailure) {
    Put("[A]\r\nx=1\r\n");
    // Set outright, because the mode of a newly created file would depend on the umask.
    chmod(path_.c_str(), 0640);
    IniFile ini(path_);
    ini.WriteString("A", "x", "2");
    ini.Save();
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the old file's mode carries over
    size_t entries = 0;
    for (auto& e : std::filesystem::directory_iterator(folder_)) entries += e.exists();
    EXPECT_EQ(entries, 1u);  // no temporary file left behind

    // Neither opening a path in a missing folder nor editing in memory may throw; the error
    // belongs to Save(), so only that call stands inside the try.
    IniFile lost(folder_ + "/missing/x.ini");
    lost.WriteString("A", "x", "1");
    try {
        lost.Save();
        FAIL() << "Save into a missing folder must throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), ("Unable to write to " + folder_ + "/missing/x.ini").c_str());
    }
}

}  // namespace
