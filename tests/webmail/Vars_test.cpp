// Phrase lists (splitting and the three lookups) and the correction-list
// variables with their defaults.
#include "webmail/Vars.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/IniFile.h"
#include "tests/fixtures/TempDir.h"
#include "tests/webmail/WebmailTestSupport.h"
#include "webmail/HTMLBody.h"

namespace {

using Items = std::vector<std::string>;

// Checks how a comma or blank separated phrase list is cut into items, how those items are looked
// up in a text, and how name=value settings are read from a correction list. Split and settings
// tests are tables: each row holds an input with its expected results, and one test body runs over
// the rows. The lookups share a fixture that writes a small ini file and opens it, except the
// last, which uses the overloads that take no ini object.
struct SplitCase {
    const char* name;
    std::string value;
    Items items;
};

class PhraseSplit : public testing::TestWithParam<SplitCase> {};

// Vector equality compares count and order too, so a lost or extra empty item fails the row.
TEST_P(PhraseSplit, GivesTheItems) {
    EXPECT_EQ(SplitPhraseList(GetParam().value), GetParam().items);
}

// An unescaped underscore becomes a blank, inside quotes as well, while backslash-underscore gives
// a literal underscore: a\_b_c yields "a_b c" and the quoted \__x yields "_ x". A comma closes an
// item even when nothing precedes it, so ",a" starts with an empty item, but "a," adds none at the
// end. Blanks beside a comma belong to it and make no empty items. Row names become test names, so
// they must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    Values, PhraseSplit,
    testing::Values(
        SplitCase{"UnderscoreIsBlank", "unread_messages,new", {"unread messages", "new"}},
        SplitCase{"QuotedKeepsBlank", "\"you have\",mail", {"you have", "mail"}},
        SplitCase{"BlankSeparates", "you have,mail", {"you", "have", "mail"}},
        SplitCase{"TwoCommasEmptyItem", "a,,b", {"a", "", "b"}},
        SplitCase{"DoubledQuoteInside", "\"say \"\"hi\"\"\" x", {"say \"hi\"", "x"}},
        SplitCase{"BlanksAroundCommas", "  a  ,  b\t,\r\nc  ", {"a", "b", "c"}},
        SplitCase{"TrailingCommaNoItem", "a,", {"a"}},
        SplitCase{"LeadingCommaEmptyItem", ",a", {"", "a"}},
        SplitCase{"UnclosedQuoteRunsToEnd", "x \"un closed", {"x", "un closed"}},
        SplitCase{"QuotedCommaKept", "\"a,b\"", {"a,b"}},
        SplitCase{"EmptyQuoted", "\"\",z", {"", "z"}},
        SplitCase{"HighBytesAreNotBlanks",
                  "\xD0\xBD\xD0\xBE\xD0\xB2 x",
                  {"\xD0\xBD\xD0\xBE\xD0\xB2", "x"}},
        SplitCase{"EscapedUnderscoreIsOne", "\\_user,a\\_b_c,\"\\__x\"", {"_user", "a_b c", "_ x"}},
        SplitCase{"OtherBackslashesStay", "a\\b,c\\", {"a\\b", "c\\"}}, SplitCase{"Empty", "", {}},
        SplitCase{"OnlyBlanks", "   ", {}}),
    [](const auto& row) { return std::string(row.param.name); });

class PhraseLookup : public testing::Test {
protected:
    PhraseLookup() {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before IniFile opens the path. Binary mode keeps the CR LF pairs as written.
        std::ofstream(dir_.File("vars.ini"), std::ios::binary)
            << "[Vars]\r\n"
               "UNREADMESS=new,unread\r\n"
               "CHECKURL=Inbox,\"message list\"\r\n"
               "NAMECONTROL=login,user_name,\\_uid\r\n"
               "EMPTYONLY=,,\r\n"
               "[Other]\r\nQUITURL=logout\r\n";
        ini_ = std::make_unique<IniFile>(dir_.File("vars.ini"));
    }
    // Declared before ini_, so the directory exists first and is removed only after the ini object
    // is destroyed.
    TempDir dir_{"/tmp/qbvars."};
    std::unique_ptr<IniFile> ini_;
};

// Places count from 1, which leaves 0 to mean no match. List order beats text order: in "3 unread,
// 2 new" twelve characters precede "new", giving 13.
TEST_F(PhraseLookup, FindGivesThePlaceOfTheFirstListedItemThatOccurs) {
    EXPECT_EQ(VarsFind(*ini_, "UNREADMESS", "3 unread, 2 new"), 13);  // "new", not "unread" at 3
    EXPECT_EQ(VarsFind(*ini_, "unreadmess", "you have unread mail"), 10);  // key any case
    EXPECT_EQ(VarsFind(*ini_, "UNREADMESS", "nothing here"), 0);
}

TEST_F(PhraseLookup, ContainsIsACaseSensitiveSubstringTest) {
    EXPECT_TRUE(VarsContains(*ini_, "CHECKURL", "go to the message list now"));
    EXPECT_FALSE(VarsContains(*ini_, "CHECKURL", "your inbox"));  // item "Inbox" never matches
}

// Texts are compared with the items after splitting, so user_name in the file matches "user name"
// and not its own raw spelling.
TEST_F(PhraseLookup, EqualsWantsTheWholeText) {
    EXPECT_TRUE(VarsEquals(*ini_, "NAMECONTROL", "login"));
    EXPECT_FALSE(VarsEquals(*ini_, "NAMECONTROL", "login1"));
    EXPECT_FALSE(VarsEquals(*ini_, "NAMECONTROL", "Login"));  // the caller lower-cases first
    EXPECT_TRUE(VarsEquals(*ini_, "NAMECONTROL", "user name"));
    EXPECT_FALSE(VarsEquals(*ini_, "NAMECONTROL", "user_name"));
    EXPECT_TRUE(VarsEquals(*ini_, "NAMECONTROL", "_uid"));  // written "\_uid"
    EXPECT_FALSE(VarsEquals(*ini_, "NAMECONTROL", " uid"));
}

// An empty item would occur in every text, so it has to be skipped; even an empty text does not
// equal it.
TEST_F(PhraseLookup, EmptyItemsMissingKeysAndOtherSectionsMatchNothing) {
    EXPECT_FALSE(VarsContains(*ini_, "EMPTYONLY", "any text"));
    EXPECT_EQ(VarsFind(*ini_, "EMPTYONLY", "any text"), 0);
    EXPECT_FALSE(VarsEquals(*ini_, "EMPTYONLY", ""));
    EXPECT_FALSE(VarsContains(*ini_, "QUITURL", "logout"));  // not in VARS
    EXPECT_EQ(VarsFind(*ini_, "NOSUCHKEY", "x"), 0);
}

TEST(PhraseLookupGlobal, ReadsTheProgramsPhraseFileAtEachCall) {
    {
        // The inner scope matters: the folder must be destroyed before the second lookup, which
        // then shows that no phrases were kept from the first.
        webmailtest::PhraseFolder folder("[VARS]\r\nQUITURL=sign_out\r\n");
        EXPECT_TRUE(VarsContains("QUITURL", "please sign out here"));
    }
    EXPECT_FALSE(VarsContains("QUITURL", "please sign out here"));  // the file is gone
}

// ---- Correction list ---------------------------------------------------------

struct VariableCase {
    const char* name;
    std::string list;
    // 9 is the default, expected when the setting is absent or its value is not a valid number.
    int32_t maxCols;
    bool correctUrl;
    bool onlyOneForm;
    std::string cutBefore;
    std::string cutAfter;
};

class CorrectionVariables : public testing::TestWithParam<VariableCase> {};

TEST_P(CorrectionVariables, ReadWithTheirDefaults) {
    const VariableCase& c = GetParam();
    const THTMLDocument doc{c.list};
    EXPECT_EQ(VarMaxColInList(doc), c.maxCols);
    EXPECT_EQ(VarCorrectUrl(doc), c.correctUrl);
    EXPECT_EQ(VarOnlyOneForm(doc), c.onlyOneForm);
    EXPECT_EQ(VarCutMsgBefore(doc), c.cutBefore);
    EXPECT_EQ(VarCutMsgAfter(doc), c.cutAfter);
}

// A number must be valid as a whole and fit 32 bits: 12a and 99999999999 both fall back to 9. A
// switch is on only for y in either case, so "yes" leaves it off. Names are found as plain
// substrings directly followed by the equals sign. A bare value stops at a space, a line end or
// ">", so <b> gives "<b", but a tab stays in it. A quoted value runs to the same kind of quote
// that opened it.
INSTANTIATE_TEST_SUITE_P(
    Lists, CorrectionVariables,
    testing::Values(
        VariableCase{"Empty", "", 9, false, false, "", ""},
        VariableCase{"MaxCols12", "var_max_col_in_list=12", 12, false, false, "", ""},
        VariableCase{"MaxColsNotANumber", "var_max_col_in_list=x", 9, false, false, "", ""},
        VariableCase{"MaxColsTrailingJunk", "var_max_col_in_list=12a", 9, false, false, "", ""},
        VariableCase{"MaxColsTooBig", "var_max_col_in_list=99999999999", 9, false, false, "", ""},
        VariableCase{"SwitchesAnyCase", "var_correct_url=Y\r\nVAR_ONLY_ONE_FORM=y", 9, true, true,
                     "", ""},
        VariableCase{"SwitchOtherValueOff", "var_correct_url=yes\nvar_only_one_form=n", 9, false,
                     false, "", ""},
        VariableCase{"NameFoundInsideAnother", "xvar_only_one_form=y", 9, false, true, "", ""},
        VariableCase{"BareValueEndsAtGreaterThan", "var_cut_msg_before=<b>\nvar_cut_msg_after=<!--",
                     9, false, false, "<b", "<!--"},
        VariableCase{"QuotedValuesKeepBlanksAndTheOtherQuote",
                     "var_cut_msg_after='<form name=\"Transfer2\"'\r\n"
                     "var_cut_msg_before=\"<!-- Data -->\"",
                     9, false, false, "<!-- Data -->", "<form name=\"Transfer2\""},
        VariableCase{"TabDoesNotEndABareValue", "var_cut_msg_before=a\tb c", 9, false, false,
                     "a\tb", ""},
        VariableCase{"SpaceBeforeEqualsIsNotTheVariable", "var_max_col_in_list =3", 9, false, false,
                     "", ""}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
