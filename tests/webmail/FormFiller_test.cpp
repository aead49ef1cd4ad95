// The form filler: which controls are sent with which value, in what order,
// and the byte-exact encoding.
#include "webmail/FormFiller.h"

#include <gtest/gtest.h>

#include "tests/webmail/WebmailTestSupport.h"
#include "webmail/HTMLBody.h"

namespace {

// Checks the request body made from a page's controls, byte for byte. Each row is a page with its
// corrections, account and button; the page is built into a tree, FillForm fills the form found
// there, and the result must equal `body`. FormEncode, the percent encoding, is then tested alone
// on every byte value and at its length limit.
struct FillCase {
    const char* name;
    std::string page;  // the first form is filled, or the whole page when it has none
    // Lines of name=value parted by "\n"; a value may be %username% or %password%, which the
    // account's own then replace.
    std::string corrections;
    std::string user;
    std::string password;
    bool account;
    // Looked for inside the button's name, whatever the case: "delete" picks DeleteBtn, undelete
    // and delete_all but not move. When empty, a submit button is left out while an image input is
    // still sent.
    std::string button;
    std::string body;
};

class FillFormCases : public testing::TestWithParam<FillCase> {
protected:
    // Names that mark the user name control: with `account` on, a control "Login" gets the user
    // name without any correction. "user" is not listed, so the placeholder row has to supply it
    // by a correction.
    webmailtest::PhraseFolder phrases_{"[VARS]\r\nNAMECONTROL=login,email\r\n"};
};

TEST_P(FillFormCases, GivesTheBody) {
    const FillCase& c = GetParam();
    THTMLStructure root;
    root.Build(c.page, true, 0);
    const THTML_Tag* form = root.FormCount() ? root.FormAt(0) : &root;
    EXPECT_EQ(FillForm(form, c.user, c.password, c.corrections, c.account, c.button), c.body);
}

// The checkbox is not marked as checked, yet remember=1 is expected in the body.
const std::string kLogin =
    "<form action=login.cgi><input type=text name=user><input type=password name=pass>"
    "<input type=checkbox name=remember value=1><input type=submit name=go value=Go></form>";

// With corrections "login=fixed" and a password placeholder, `account` decides the outcome: on,
// Login becomes "ann" from the account; off, login stays "fixed" and only the placeholder brings
// in "secret". A correction also applies when its name merely contains the control's, as var_user
// does for user. Control names go out unencoded; only values are encoded.
INSTANTIATE_TEST_SUITE_P(
    Forms, FillFormCases,
    testing::Values(
        FillCase{"LoginFormWithPlaceholder", kLogin, "user=%username%", "ann lee", "p&ss", true, "",
                 "user=ann%20lee&pass=p%26ss&remember=1"},
        FillCase{"ButtonNameSendsMatchingButtonsOnly",
                 "<form><input type=submit name=DeleteBtn value=Delete>"
                 "<input type=submit name=move value=Move><input type=BUTTON name=undelete>"
                 "<input type=reset name=delete_all value=x></form>",
                 "", "", "", false, "delete", "DeleteBtn=Delete&undelete=&delete_all=x"},
        FillCase{"NameFoundInsideLongerVariable", "<form><input name=user value=u></form>",
                 "var_user=x", "", "", false, "", "user=x"},
        FillCase{"PasswordEncoding", "<form><input type=password name=pw></form>", "", "",
                 "a b+c&d=e", true, "", "pw=a%20b%2Bc%26d%3De"},
        FillCase{"RadiosAndHiddenAllSent",
                 "<form><input type=radio name=lang value=en checked>"
                 "<input type=radio name=lang value=de><input type=hidden name=sid value=42>"
                 "<input type=image name=img value=i></form>",
                 "", "", "", false, "", "lang=en&lang=de&sid=42&img=i"},
        FillCase{"AccountRulesBeatTheCorrectionList",
                 "<form><input name=Login><input type=password name=pw value=old></form>",
                 "login=fixed\npw=%username%", "ann", "secret", true, "", "Login=ann&pw=secret"},
        FillCase{"AccountOffKeepsCorrectionValues",
                 "<form><input name=login><input type=password name=pw></form>",
                 "login=fixed\npw=%password%", "ann", "secret", false, "", "login=fixed&pw=secret"},
        FillCase{"OnlyExactLowerPlaceholders", "<form><input name=u></form>", "u=%USERNAME%", "ann",
                 "", true, "", "u=%25USERNAME%25"},
        FillCase{"TypePasswordCapitalsStillPassword",
                 "<form><input type=PASSWORD name=pw value=v></form>", "", "", "s", true, "",
                 "pw=s"},
        FillCase{"NamelessSkippedValuelessSent",
                 "<form><input value=lost><input name=empty></form>", "", "", "", false, "",
                 "empty="},
        FillCase{"NameSentAsWritten", "<form><input name='a b&c' value=1></form>", "", "", "",
                 false, "", "a b&c=1"},
        FillCase{"PageRootTakesEveryControl", "<input name=a value=1><b><input name=b value=2>", "",
                 "", "", false, "", "a=1&b=2"},
        FillCase{"SelectAndTextareaAreNotControls",
                 "<form><select name=s><option value=1></select><textarea name=t>x</textarea>"
                 "<input name=k value=v></form>",
                 "", "", "", false, "", "k=v"}),
    [](const auto& row) { return std::string(row.param.name); });

// The leaf is itself a named control, but a node is searched only for controls below it, so "x="
// is not sent.
TEST(FillForm, NullOrLeafNodeGivesEmptyBody) {
    EXPECT_EQ(FillForm(nullptr, "u", "p", "", true, ""), "");
    THTML_Tag leaf(kHtmlControl);
    leaf.Name = "x";
    EXPECT_EQ(FillForm(&leaf, "u", "p", "", true, ""), "");
}

TEST(FormEncode, PassesOnlyTheUnreservedSet) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::string expected;
    // Narrower and wider than the usual URL set: "~" is encoded, while "!", "$", "(" and "," pass
    // as they are.
    const std::string plain =
        "!$'()*,-._0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    static const char kHex[] = "0123456789ABCDEF";
    for (int b = 0; b < 255; ++b) {  // the 256th byte is past the cut
        // Searching a std::string keeps byte 0 out of the plain set; a C string search would match
        // the terminator.
        if (plain.find(static_cast<char>(b)) != std::string::npos) {
            expected += static_cast<char>(b);
        } else {
            expected += '%';
            // High half first: "&" is 0x26, which gives "%26".
            expected += kHex[b >> 4];
            expected += kHex[b & 15];
        }
    }
    EXPECT_EQ(FormEncode(all), expected);
    // Byte 0xFF is tested here because the cut drops it from the string above.
    EXPECT_EQ(FormEncode(" +&=~\xFF"), "%20%2B%26%3D%7E%FF");
}

TEST(FormEncode, CutsTo255Bytes) {
    EXPECT_EQ(FormEncode(std::string(300, 'a')), std::string(255, 'a'));
    // The cut counts input bytes, before encoding: of 256 bytes the last space goes, and the one
    // kept grows to "%20", so the result is 257 long.
    EXPECT_EQ(FormEncode(std::string(254, 'a') + "  "), std::string(254, 'a') + "%20");
}

}  // namespace
