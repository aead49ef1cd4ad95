/*
 * Checks the spam list in both directions: three texts and a mode become one line of a mark and
 * tab-separated texts, and a line is split back into columns for display. Whole texts are cut into
 * lines and joined again, first in memory and then through ini/spamlist.ini in the fixture's
 * temporary folder. The pure functions are mostly driven by tables of cases. File errors come back
 * as text, and an empty text from a write means success.
 */
#include "support/SpamList.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/SupportTestFolder.h"

namespace {

struct FormatCase {
    const char* name;
    // An index as a list box would give it: 0 makes "|", 1 makes "&", and the others tried make no
    // line.
    int mode;
    const char* from;
    const char* subject;
    const char* body;
    std::string line;
};

class FormatCriterionTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatCriterionTest, BuildsTheLine) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(FormatCriterion(c.mode, c.from, c.subject, c.body), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatCriterionTest,
    ::testing::Values(FormatCase{"AnyFromOnly", 0, "lottery", "", "", "|\tlottery\t\t"},
                      FormatCase{"AllThreeTexts", 1, "a", "b", "c", "&\ta\tb\tc"},
                      FormatCase{"ThreeEmptyTexts", 1, "", "", "", "&\t\t\t"},
                      FormatCase{"IndexTwoIsNoCriterion", 2, "a", "b", "c", ""},
                      FormatCase{"NoChoiceIsNoCriterion", -1, "a", "", "", ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CriterionLine, EqualsFormatCriterionOfTheSameMode) {
    // Tabs inside a text are passed on as they are, so splitting this line again would give the
    // subject "y" and the body "z\tw".
    EXPECT_EQ(CriterionLine({SpamMode::All, "x", "y\tz", "w"}), "&\tx\ty\tz\tw");
    EXPECT_EQ(CriterionLine({}), "|\t\t\t");
}

struct SplitCase {
    const char* name;
    std::string line;
    SpamRow row;
};

class SplitSpamLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitSpamLineTest, GivesTheColumns) {
    const SplitCase& c = GetParam();
    SpamRow row = SplitSpamLine(c.line);
    EXPECT_EQ(row.mode, c.row.mode);
    EXPECT_EQ(row.from, c.row.from);
    EXPECT_EQ(row.subject, c.row.subject);
    EXPECT_EQ(row.body, c.row.body);
}

// The mark comes from the first character, even when no tab follows. Fields are then cut off from
// the left at up to three tabs, and what remains is the body: with two tabs, "&\ta\tb" has a
// sender and a body but no subject.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitSpamLineTest,
    ::testing::Values(SplitCase{"All", "&\ta\tb\tc", {"ALL", "a", "b", "c"}},
                      SplitCase{"AnyEmptyTexts", "|\t\t\t", {"ANY", "", "", ""}},
                      SplitCase{"EmptyLine", "", {"???", "", "", ""}},
                      SplitCase{
                          "OtherMarkAndTabsInBody", "x\ta\tb\tc\td", {"???", "a", "b", "c\td"}},
                      SplitCase{"NoTabIsAllBody", "no tabs", {"???", "", "", "no tabs"}},
                      SplitCase{"OneTabOnly", "|\tonly", {"ANY", "", "", "only"}},
                      SplitCase{"TwoTabsOnly", "&\ta\tb", {"ALL", "a", "", "b"}},
                      SplitCase{"MarkAlone", "|", {"ANY", "", "", "|"}}),
    [](const auto& row) { return std::string(row.param.name); });

struct LinesCase {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
};

class SpamListLinesTest : public ::testing::TestWithParam<LinesCase> {};

TEST_P(SpamListLinesTest, SplitsAtEveryLineEnd) {
    EXPECT_EQ(SpamListLines(GetParam().text), GetParam().lines);
}

// A line end closes a line and does not open another, so "a\r\nb\r\n" gives two lines, not three.
// The NUL case passes its length because a string built from the bare literal would stop at the
// NUL by itself, and the function would not be tested.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpamListLinesTest,
    ::testing::Values(LinesCase{"CrLf", "a\r\nb\r\n", {"a", "b"}},
                      LinesCase{"LfOnly", "a\nb\n", {"a", "b"}},
                      LinesCase{"CrOnly", "a\rb\r", {"a", "b"}},
                      LinesCase{"Mixed", "a\r\nb\nc\rd", {"a", "b", "c", "d"}},
                      LinesCase{"LastLineWithoutEnd", "a\r\nb", {"a", "b"}},
                      LinesCase{"EmptyLinesKept", "a\r\n\r\n\nb\r\n", {"a", "", "", "b"}},
                      LinesCase{"LfCrIsTwoEnds", "a\n\rb", {"a", "", "b"}},
                      LinesCase{"NulEndsText", std::string("a\r\nb\0c\r\nd\r\n", 12), {"a", "b"}},
                      LinesCase{"Empty", "", {}}, LinesCase{"OneEmptyLine", "\r\n", {""}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(SpamListText, EveryLineEndsInCrLf) {
    EXPECT_EQ(SpamListText({}), "");
    EXPECT_EQ(SpamListText({"", "|\t\t\t"}), "\r\n|\t\t\t\r\n");
}

class SpamListFileTest : public SupportTestFolder {};

TEST_F(SpamListFileTest, LfOnlyFileWithoutFinalEndComesBackWithCrLf) {
    WriteFileAtomic(folder_ + "ini/spamlist.ini", "&\ta\tb\tc\n|\tx\t\t");
    SpamListRead read = ReadSpamListFile();
    ASSERT_TRUE(read.lines.has_value()) << read.error;
    EXPECT_EQ(*read.lines, (std::vector<std::string>{"&\ta\tb\tc", "|\tx\t\t"}));
    EXPECT_EQ(WriteSpamListFile(*read.lines), "");
    EXPECT_EQ(Read("ini/spamlist.ini"), "&\ta\tb\tc\r\n|\tx\t\t\r\n");
}

TEST_F(SpamListFileTest, EmptyListIsAnEmptyFile) {
    WriteFileAtomic(folder_ + "ini/spamlist.ini", "|\told\t\t\r\n");
    EXPECT_EQ(WriteSpamListFile({}), "");
    EXPECT_EQ(Read("ini/spamlist.ini"), "");
    SpamListRead read = ReadSpamListFile();
    // An empty file is a list without lines, while a missing file gives no list at all.
    ASSERT_TRUE(read.lines.has_value());
    EXPECT_TRUE(read.lines->empty());
}

TEST_F(SpamListFileTest, MissingFileNamesItsFullPath) {
    SpamListRead read = ReadSpamListFile();
    EXPECT_FALSE(read.lines.has_value());
    EXPECT_EQ(read.error, "Cannot open file " + folder_ + "ini/spamlist.ini");
}

TEST_F(SpamListFileTest, UnwritableFolderNamesItsFullPath) {
    // Removing the folder makes the write fail for every user; permission bits would not stop
    // root.
    std::filesystem::remove_all(folder_ + "ini");
    EXPECT_EQ(WriteSpamListFile({"|\ta\t\t"}),
              "Cannot create file " + folder_ + "ini/spamlist.ini");
}

}  // namespace
