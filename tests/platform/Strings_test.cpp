// The shared text helpers: which bytes each trim takes, and that case
// changes touch A-Z / a-z only (the neighbours of the letters and bytes of
// UTF-8 sequences stay).
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/Strings.h"

namespace {

using namespace std::string_view_literals;

struct TrimCase {
    const char* name;
    std::string_view text;
    std::string_view blanks;    // TrimBlanks
    std::string_view controls;  // TrimSpaceAndControls
};

class Trims : public testing::TestWithParam<TrimCase> {};

TEST_P(Trims, TakeTheirOwnBytesFromBothEnds) {
    EXPECT_EQ(TrimBlanks(GetParam().text), GetParam().blanks);
    EXPECT_EQ(TrimSpaceAndControls(GetParam().text), GetParam().controls);
}

INSTANTIATE_TEST_SUITE_P(
    Strings, Trims,
    testing::Values(TrimCase{"Empty", "", "", ""}, TrimCase{"OnlyBlanks", " \t \t", "", ""},
                    TrimCase{"InnerKept", " a b\t", "a b", "a b"},
                    TrimCase{"LineEndsOnlyForControls", "\r\n x \r\n", "\r\n x \r\n", "x"},
                    TrimCase{"NulAndUnitSeparator", "\0\x1f y \x1f\0"sv, "\0\x1f y \x1f\0"sv, "y"},
                    // Bytes above 0x7f are text, never trimmed as if negative.
                    TrimCase{"Utf8Kept", " \xc3\xa4 ", "\xc3\xa4", "\xc3\xa4"},
                    TrimCase{"HighBytesAtTheEnds", "\xa0x\xff", "\xa0x\xff", "\xa0x\xff"},
                    TrimCase{"DeleteIsNotAControlHere", "\x7f z \x7f", "\x7f z \x7f",
                             "\x7f z \x7f"}),
    [](const testing::TestParamInfo<TrimCase>& row) { return std::string(row.param.name); });

TEST(Strings, CaseChangesOnlyAsciiLetters) {
    // The bytes just outside A-Z and a-z, and a UTF-8 "Ä" / "ä".
    const std::string_view text = "@AZ[`az{ \xc3\x84\xc3\xa4";
    EXPECT_EQ(ToLowerAscii(text), "@az[`az{ \xc3\x84\xc3\xa4");
    EXPECT_EQ(ToUpperAscii(text), "@AZ[`AZ{ \xc3\x84\xc3\xa4");
    EXPECT_EQ(ToLowerAscii('Q'), 'q');
    EXPECT_EQ(ToUpperAscii('q'), 'Q');
    EXPECT_EQ(ToLowerAscii('\xc4'), '\xc4');
}

TEST(Strings, ComparisonsIgnoreAsciiCaseOnly) {
    EXPECT_TRUE(EqualsNoCaseAscii("Content-Length", "content-LENGTH"));
    EXPECT_TRUE(EqualsNoCaseAscii("", ""));
    EXPECT_FALSE(EqualsNoCaseAscii("abc", "abcd"));
    EXPECT_FALSE(EqualsNoCaseAscii("[", "{"));  // 0x5b and 0x7b are not a case pair
    EXPECT_FALSE(EqualsNoCaseAscii("@", "`"));
    EXPECT_FALSE(EqualsNoCaseAscii("\xc3\x84", "\xc3\xa4"));  // Ä and ä: not ASCII

    EXPECT_TRUE(StartsWithNoCaseAscii("HTTPS://host/", "https://"));
    EXPECT_TRUE(StartsWithNoCaseAscii("x", ""));
    EXPECT_FALSE(StartsWithNoCaseAscii("http", "https"));
    EXPECT_FALSE(StartsWithNoCaseAscii("httpx://", "https://"));
}

}  // namespace
