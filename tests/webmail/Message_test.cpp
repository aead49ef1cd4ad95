// The message conversion: header table, body cut, deletion request and
// attachments on case pages; the RETR text byte for byte; RETR and DELE
// against fixed pages on the scripted HTTP server.
#include <gtest/gtest.h>

#include "http/HTTP_Downloader.h"
#include "http/Url.h"
#include "platform/Strings.h"
#include "tests/webmail/WebmailTestSupport.h"
#include "webmail/HTMLBody.h"
#include "webmail/Message_Object.h"
#include "webmail/Session_Object.h"

namespace {

using webmailtest::CaseFile;
using webmailtest::PageSite;

const std::string kPageUrl = "http://mail.example/box/read.cgi?id=5";

// A copy of what one conversion left in the message, so a test can compare the results after the
// message and its downloader are gone.
struct Loaded {
    std::string headers, body, deleteUrl, deletePost;
    std::vector<std::string> attachments;
    bool deleteFound = false;
};

// Converts `page` in a fresh message, so no state passes from one case to the next. `corrections`
// is the text of the site's settings, one "var_...=value" on each line.
Loaded LoadText(const std::string& page, const std::string& corrections = "") {
    THTTPDownloader downloader;
    TPOP3Message message(&downloader);
    message.LoadFromPage(page, kPageUrl, corrections);
    // The values fill Loaded by position. The first four are strings, so swapping two of them,
    // here or in the struct, would still compile and only mix up the results.
    return {message.FHeaders,        message.FBody,        message.FDeleteURL,
            message.FDeletePostData, message.FAttachments, message.deleteFound_};
}

// Makes a table with one cell to a row. The text goes in as it stands, so a case can pass
// entities, and an empty string gives the empty row that ends the header visit.
std::string Table(std::initializer_list<const char*> rows) {
    std::string t = "<table>";
    for (const char* r : rows) t += std::string("<tr><td>") + r + "</td></tr>";
    return t + "</table>";
}

// ---- Header table -------------------------------------------------------------

struct HeaderCase {
    // Becomes the suffix of the test's name, so it must be unique within the suite and hold only
    // letters, digits and underscores.
    const char* name;
    std::string page;
    std::string headers;
};

class HeaderTable : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTable, GivesTheHeaderLines) {
    EXPECT_EQ(LoadText(GetParam().page).headers, GetParam().headers);
}

// Where no Subject row is read, an empty "Subject: " line is expected in front of the others. That
// also happens when the row stands too late: in EmptyRowEndsTheVisit the Subject row follows the
// empty one and is not reached. The table with fewer rows inside wins over the one around it, so
// SmallestCandidateFirstAmongEquals expects "In", not "Out" or "Later". Entities are decoded
// before control characters are replaced, which is why "&#13;&#10;" ends up as two blanks.
INSTANTIATE_TEST_SUITE_P(
    Pages, HeaderTable,
    testing::Values(
        HeaderCase{"FourLines", Table({"From: Ann", "To: Bob", "Subject: Hi", "Date: 1 Jan"}),
                   "From: Ann\r\nTo: Bob\r\nSubject: Hi\r\nDate: 1 Jan\r\n"},
        HeaderCase{"NoSubjectRow", Table({"From: Ann", "To: Bob", "Date: 1 Jan"}),
                   "Subject: \r\nFrom: Ann\r\nTo: Bob\r\nDate: 1 Jan\r\n"},
        HeaderCase{"BlankBeforeColonAppendedAfterALine",
                   Table({"From: Ann", "Reply To: Carl", "To: Bob", "Subject: s"}),
                   "From: Ann\r\nReply To: Carl\r\nTo: Bob\r\nSubject: s\r\n"},
        HeaderCase{"BlankBeforeColonDroppedAsFirst",
                   Table({"Reply To: Carl", "From: Ann", "To: Bob", "Subject: s"}),
                   "From: Ann\r\nTo: Bob\r\nSubject: s\r\n"},
        HeaderCase{"NoBlankAtAllIsAContinuation", Table({"From: Ann", "To:Bob", "Subject: s"}),
                   "From: Ann\r\nTo:Bob\r\nSubject: s\r\n"},
        HeaderCase{"ContentRowsLeftOut",
                   Table({"From: Ann", "To: Bob", "Content-Type: text/plain", "Subject: s"}),
                   "From: Ann\r\nTo: Bob\r\nSubject: s\r\n"},
        HeaderCase{"SitePhrasesRemovedBlanksStay",
                   Table({"From: Ann Add to Address Book | Block address", "To: Bob []",
                          "Subject: s SHOW ALL HEADERS"}),
                   "From: Ann  \r\nTo: Bob \r\nSubject: s \r\n"},
        HeaderCase{"EmptyRowEndsTheVisit", Table({"From: Ann", "To: Bob", "", "Subject: s"}),
                   "Subject: \r\nFrom: Ann\r\nTo: Bob\r\n"},
        HeaderCase{"FiveCellsSkipped",
                   "<table><tr><td>From: Ann</td></tr><tr><td>To: Bob</td></tr>"
                   "<tr><td>Date:</td><td>a</td><td>b</td><td>c</td><td>d</td></tr></table>",
                   "Subject: \r\nFrom: Ann\r\nTo: Bob\r\n"},
        HeaderCase{"FromAndToInOneRowCountNeither",
                   Table({"Subject: x"}) + Table({"From: a To: b", "Date: d"}) +
                       Table({"From: Ann", "Subject: fallback"}),
                   "Subject: \r\nFrom: a To: b\r\nDate: d\r\n"},
        HeaderCase{"SmallestCandidateFirstAmongEquals",
                   "<table><tr><td>From: Out</td></tr><tr><td>To: Out</td></tr><tr><td>" +
                       Table({"From: In", "To: In"}) + "</td></tr></table>" +
                       Table({"From: Later", "To: Later"}),
                   "Subject: \r\nFrom: In\r\nTo: In\r\n"},
        HeaderCase{"NoTable", "<p>just text</p>", "Subject: \r\n"},
        HeaderCase{
            "EntitiesDecoded",
            Table({"From: Ann &amp; Bob", "To: Bob", "Subject: Q&amp;A &#39;x&#39; &bogus; & co"}),
            "From: Ann & Bob\r\nTo: Bob\r\nSubject: Q&A 'x' &bogus; & co\r\n"},
        HeaderCase{"EncodedLineBreakAddsNoHeader",
                   Table({"From: Ann&#13;&#10;Bcc: x", "To: Bob", "Subject: s"}),
                   "From: Ann  Bcc: x\r\nTo: Bob\r\nSubject: s\r\n"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(HeaderLineText, EveryControlCharacterButTabBecomesABlankWhereverItStands) {
    // Texts of every length up to a few blocks, each with one character from
    // the edges of the control range put at every place in turn.
    const std::string kFill = "a\t\xC3\xA9~ ";  // TAB and bytes above 0x7F stay
    // 0x1F is the last of the low control characters and 0x7F stands alone above the printable
    // ones. The tab also lies in the low range but is part of the fill, so each text checks that
    // it stays.
    for (const char control : {'\0', '\x01', '\r', '\n', '\x1F', '\x7F'}) {
        // Forty lengths with each position in turn reach the start, the middle and the leftover
        // tail of a loop that works on several bytes at once.
        for (std::size_t size = 1; size <= 40; ++size) {
            for (std::size_t at = 0; at < size; ++at) {
                std::string text;
                // The fill is 6 bytes long, so size 40 holds six whole copies and four bytes more.
                // Its two bytes above 0x7F are negative where char is signed, so a plain "less
                // than a blank" comparison would wrongly replace them.
                for (std::size_t k = 0; k < size; ++k) text += kFill[k % kFill.size()];
                std::string want = text;
                text[at] = control;
                want[at] = ' ';
                ASSERT_EQ(HeaderLineText(text), want)
                    << int(control) << " at " << at << "/" << size;
                // The text already in `out` must come through untouched, as the function only
                // appends to it.
                std::string out = "From:";
                AppendHeaderLineText(text, out);
                ASSERT_EQ(out, "From:" + want);
                ASSERT_TRUE(HasHeaderLineControls(text)) << int(control) << " at " << at;
            }
        }
    }
    // Eighteen bytes without a control character to replace: the text comes back the same and the
    // check says no, as it does for an empty text.
    EXPECT_EQ(HeaderLineText(kFill + kFill + kFill), kFill + kFill + kFill);
    EXPECT_FALSE(HasHeaderLineControls(kFill + kFill + kFill));
    EXPECT_FALSE(HasHeaderLineControls(""));
}

TEST(LoadFromPage, TheWholeMessagePage) {
    const std::string page = CaseFile("message.htm");
    const Loaded m = LoadText(page);
    EXPECT_EQ(m.headers,
              "From:  Ann Lee <ann@example.org>  \r\n"
              "To:  bob@example.org\r\n"
              "Subject:  Plans  for Friday\r\n"
              "Date: Fri, 05 Jan 2024 10:00:00 +0000\r\n"  // the site wrote "Fri, 5 Jan 2024 ..."
              "Attachments:  pic.gif notes.txt\r\n");
    // From just after the empty row to the second of the two tool bars.
    const size_t start = page.find("<tr><td></td></tr>") + 18;
    // The search runs from the end, so it gives the last bar form. The body stops right before
    // that form's "<".
    const size_t end = page.rfind("<form name=bar");
    EXPECT_EQ(m.body, page.substr(start, end - start));
    // Attachment addresses stay relative as the page gives them; the session resolves them when it
    // fetches them.
    EXPECT_EQ(m.attachments,
              (std::vector<std::string>{"att/pic.gif?id=5&n=1", "att/notes.txt?id=5&n=2"}));
    // Unlike the attachments, the deletion address is made absolute during the load, against the
    // page's own address.
    EXPECT_EQ(m.deleteUrl, "http://mail.example/box/delete.cgi?id=5&x=1");
    EXPECT_EQ(m.deletePost, "id=5&confirm=1&del=Delete");
}

// An empty page must leave an earlier conversion whole: header lines, body and attachment list
// stay as the first load left them.
TEST(LoadFromPage, EmptyPageChangesNothing) {
    THTTPDownloader downloader;
    TPOP3Message message(&downloader);
    message.LoadFromPage(CaseFile("message.htm"), kPageUrl, "");
    const std::string headers = message.FHeaders, body = message.FBody;
    message.LoadFromPage("", kPageUrl, "");
    EXPECT_EQ(message.FHeaders, headers);
    EXPECT_EQ(message.FBody, body);
    EXPECT_EQ(message.FAttachments.size(), 2u);
}

// ---- Body ends and cuts ----------------------------------------------------------

std::string FormAt(size_t offset, std::string page, const std::string& action) {
    // Pads with blanks so that the form's "<" stands exactly at `offset`. A page already longer
    // than that would be shortened here, so callers pass an offset beyond its end.
    page.resize(offset, ' ');
    return page + "<form action=" + action + "><input name=a><input name=b><input name=c></form>";
}

// Both pages have a form at 100 and another at 5000. With the same action and fields the second is
// taken for a repeated tool bar, and the body is the first 5000 bytes. With "copy.cgi" in the
// second the forms differ, so the page is kept to its end, "tail" included.
TEST(LoadFromPage, TwoIdenticalFormsEndTheBody) {
    std::string page = FormAt(100, "<p>body", "move.cgi");
    page = FormAt(5000, page, "move.cgi") + "tail";
    EXPECT_EQ(LoadText(page).body, page.substr(0, 5000));
    std::string other = FormAt(100, "<p>body", "move.cgi");
    other = FormAt(5000, other, "copy.cgi") + "tail";
    EXPECT_EQ(LoadText(other).body, other);
}

// The page is 3,000,007 bytes long, tags included, and is expected back in full.
TEST(LoadFromPage, ABodyOverAMillionBytesRunsToThePagesEnd) {
    const std::string page = "<p>" + std::string(3'000'000, 'x') + "</p>";
    EXPECT_EQ(LoadText(page).body, page);
}

struct CutCase {
    const char* name;
    std::string corrections;
    std::string text;
    std::string cut;
};

// Tests the cut by the site's two markers alone, without header table or form detection.
class CutBody : public testing::TestWithParam<CutCase> {};

// CutBody changes the document in place and is static, so no message or downloader is needed.
TEST_P(CutBody, LeavesTheBody) {
    THTMLDocument doc{GetParam().text};
    TPOP3Message::CutBody(doc, THTMLDocument{GetParam().corrections});
    EXPECT_EQ(doc.Text(), GetParam().cut);
    // The document also offers its text in lower case. Both must be cut alike, or a position found
    // in one would not fit the other.
    EXPECT_EQ(doc.LowerText(), ToLowerAscii(GetParam().cut));
}

// The "before" marker goes away together with the text in front of it; the "after" marker goes
// away with what follows. The "after" search runs from the end: "<hr>a<hr>b" is cut at the second
// "<hr". A match at position 0 cuts nothing, and the last character is not tried, so "axbx" is cut
// at index 1 and leaves "a". In BothMarkers the unquoted value "<b>" ends before its ">", so the
// marker is "<b" and the result keeps that ">".
INSTANTIATE_TEST_SUITE_P(
    Markers, CutBody,
    testing::Values(
        CutCase{"BeforeAnyCase", "var_cut_msg_before=\"<!-- data -->\"",
                "head<!-- Data -->BODY<form x>", "BODY<form x>"},
        CutCase{"BeforeMissing", "var_cut_msg_before=zz", "abc", "abc"},
        CutCase{"AfterTheLastOccurrence", "var_cut_msg_after='<FORM name=\"t\"'",
                "a<form name=\"t\">b<form name=\"t\">c", "a<form name=\"t\">b"},
        CutCase{"AfterAtTheFirstCharacterCutsNothing", "var_cut_msg_after=<hr", "<hr>abc",
                "<hr>abc"},
        CutCase{"AfterFoundBeforeTheFirst", "var_cut_msg_after=<hr", "<hr>a<hr>b", "<hr>a"},
        CutCase{"AfterOneCharacterAtTheEndNotTried", "var_cut_msg_after=x", "axbx", "a"},
        CutCase{"BothMarkers", "var_cut_msg_before=<b>\nvar_cut_msg_after=</b", "x<b>body</b>y",
                ">body"}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Attachments -------------------------------------------------------------------

struct AttachmentCase {
    const char* name;
    std::string corrections;
    std::vector<std::string> found;
};

class Attachments : public testing::TestWithParam<AttachmentCase> {};

// Five links, each reached by a different rule: the word in the link text, the word in the
// address, FILE in the text, a place after "Files:" only, and both of the last two. The "&amp;" in
// the first address must come out as "&".
const std::string kAttachmentBody =
    "<a href=\"get?f=1&amp;t=2\">Attachment 1</a> <a href=files/attachment/2>two</a>"
    "<a href=x3>Three FILE</a> <hr>Files:<a href=x4>four</a> <a href=x5>FILE five</a>";

// Calls the collecting step directly, so the body is searched as given, with no cut before it.
TEST_P(Attachments, AreFoundInTheBody) {
    THTTPDownloader downloader;
    TPOP3Message message(&downloader);
    message.CollectAttachments(kAttachmentBody, THTMLDocument{GetParam().corrections});
    EXPECT_EQ(message.FAttachments, GetParam().found);
}

// Without a start marker a link counts by the word "attachment", or also by the text in
// var_on_attachments. A start marker replaces the word rule: links after it are taken, or only
// those that match var_on_attachments if that is set too. The marker is looked for in lowered text
// but is not lowered itself, so "files:" finds "Files:" and "Files:" finds nothing. A marker that
// is not found gives an empty list, with no return to the word rule.
INSTANTIATE_TEST_SUITE_P(
    Variables, Attachments,
    testing::Values(
        AttachmentCase{"ByWordAttachment", "", {"get?f=1&t=2", "files/attachment/2"}},
        AttachmentCase{"OrByOnText",
                       "var_on_attachments=FILE",
                       {"get?f=1&t=2", "files/attachment/2", "x3", "x5"}},
        AttachmentCase{"FromStartEveryLink", "var_start_attachments=files:", {"x4", "x5"}},
        AttachmentCase{
            "FromStartOnlyOn", "var_start_attachments=files:\nvar_on_attachments=FILE", {"x5"}},
        AttachmentCase{"StartNotLowered", "var_start_attachments=Files:", {}},
        AttachmentCase{"StartMissing", "var_start_attachments=nowhere", {}}),
    [](const auto& row) { return std::string(row.param.name); });

// A site that shows attachments outside the message text: they are looked
// for before the cut only when asked, and the body is cut all the same.
TEST(Attachments, OutsideTheCutTextOnlyWhenAskedToLookBeforeTheCut) {
    // The two links stand after "</pre>", so the cut removes them. Neither contains the word
    // "attachment", so only the link text can pick one, and only the first says Download.
    const std::string page = Table({"From: Ann", "To: Bob"}) +
                             "<pre>the text</pre><a href='att/1798197121?n=1&amp;dl=1'>"
                             "<span>Download</span></a> <a href=att/x>Display</a>";
    const std::string cut =
        "var_cut_msg_before='<pre>'\nvar_cut_msg_after='</pre>'\n"
        "var_on_attachments=Download";
    // The search runs on the cut body here, which has no links left in it.
    const Loaded inside = LoadText(page, cut);
    EXPECT_EQ(inside.attachments, std::vector<std::string>{});
    const Loaded before = LoadText(page, cut + "\nvar_attachments_before_cut=y");
    // The text is found although it sits in a span inside the link, and the entity in the address
    // is decoded.
    EXPECT_EQ(before.attachments, std::vector<std::string>{"att/1798197121?n=1&dl=1"});
    // The setting changes only where links are looked for, so the body must be the same with and
    // without it.
    EXPECT_EQ(before.body, inside.body);
    EXPECT_EQ(before.body.find("Download"), std::string::npos) << before.body;
}

struct FileNameCase {
    const char* name;
    std::string address;
    std::string linkText;
    std::string fileName;
};

class AttachmentName : public testing::TestWithParam<FileNameCase> {};

TEST_P(AttachmentName, ComesFromTheAddressOrALinkTextThatLooksLikeAFileName) {
    EXPECT_EQ(AttachmentFileName(GetParam().address, GetParam().linkText), GetParam().fileName);
}

// The last part of the path, 1798197121, has no extension, so the link text gets its chance. If
// that does not look like a file name, the number is used.
const std::string kStamped = "http://m.example/login/u/9F3A/1798197121?folder=INBOX&mimeid=1.2";

// A link text counts as a name only if it has an extension, no slash or backslash, no leading dot
// and at most 255 characters: 251 plus ".txt" makes 255 and is taken, 252 plus ".txt" makes 256
// and is not. "Download" has no extension, so the number from the address stays.
INSTANTIATE_TEST_SUITE_P(
    Links, AttachmentName,
    testing::Values(
        FileNameCase{"AnAddressWithAnExtensionWins", "/att/pic.gif?id=5&n=1", "other.png",
                     "pic.gif"},
        FileNameCase{"ALinkTextNamesAStampedDownload", kStamped, "report.pdf", "report.pdf"},
        FileNameCase{"BlanksMayBeInAName", kStamped, "Plan 2024 v2.odt", "Plan 2024 v2.odt"},
        FileNameCase{"AWordIsNoName", kStamped, "Download", "1798197121"},
        FileNameCase{"NoText", kStamped, "", "1798197121"},
        FileNameCase{"APathIsNoName", kStamped, "../../etc/passwd.txt", "1798197121"},
        FileNameCase{"ABackslashIsNoName", kStamped, "C:\\x.exe", "1798197121"},
        FileNameCase{"ALeadingDotIsNoName", kStamped, ".profile", "1798197121"},
        FileNameCase{"LongerThanAFileNameMayBe", kStamped, std::string(252, 'a') + ".txt",
                     "1798197121"},
        FileNameCase{"TheLongestNameTaken", kStamped, std::string(251, 'a') + ".txt",
                     std::string(251, 'a') + ".txt"}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Deletion request ---------------------------------------------------------------

struct DeleteCase {
    // Letters, digits and underscores only, as this too becomes a test name.
    const char* name;
    std::string page;
    std::string corrections;
    std::string url;
    std::string post;
    bool found = true;  // the page held a request of its own
};

class DeleteForm : public testing::TestWithParam<DeleteCase> {};

// The address alone cannot tell a found request from the fallback to the page's own address, so
// the flag is compared as well.
TEST_P(DeleteForm, GivesTheRequest) {
    const Loaded m = LoadText(GetParam().page, GetParam().corrections);
    EXPECT_EQ(m.deleteUrl, GetParam().url);
    EXPECT_EQ(m.deletePost, GetParam().post);
    EXPECT_EQ(m.deleteFound, GetParam().found);
}

// The first form's button counts through its value "Delete now" with its type in capitals, the
// second's through its name "delete_it". Both forms could therefore serve, and the cases show
// which is chosen.
const std::string kTwoForms =
    "<form name=first action=/a><input name=k value=1><input type=BUTTON name=go "
    "value=\"Delete now\"></form><form name=Second action=/b><input name=j value=2>"
    "<input type=submit name=delete_it value=x></form>";

// Without settings the first form with a delete button wins. A form name is matched in exact case;
// "second" finds no form, and the search goes on to links rather than back to the first form. With
// var_only_one_form the first form's action gets the controls of the whole page: k is 7 from the
// settings instead of 1, then come j, delete_it and the loose z, and the pressed button goes last.
// An image's alt text names a link only if the link has no text of its own, and "Delete forever?"
// is not accepted as such a name.
INSTANTIATE_TEST_SUITE_P(
    Pages, DeleteForm,
    testing::Values(DeleteCase{"FirstFormWithADeleteButton", kTwoForms, "", "http://mail.example/a",
                               "k=1&go=Delete now"},
                    DeleteCase{"NamedFormExactCase", kTwoForms, "var_msg_delete_form=Second",
                               "http://mail.example/b", "j=2&delete_it=x"},
                    DeleteCase{"NamedFormWrongCaseFallsToTheLink",
                               kTwoForms + "<a href='del?id=1&amp;y=2'>DELETE</a>",
                               "var_msg_delete_form=second", "http://mail.example/box/del?id=1&y=2",
                               ""},
                    DeleteCase{"OnlyOneFormTakesThePagesControls",
                               kTwoForms + "<input name=z value=3>", "var_only_one_form=Y\nk=7",
                               "http://mail.example/a", "k=7&j=2&delete_it=x&z=3&go=Delete now"},
                    DeleteCase{"NothingGivesThePageItself", "<p>x</p>", "", kPageUrl, "", false},
                    DeleteCase{"ImageLinkNamedByItsAltText",
                               "<a href='fwd.cgi'><img src=f.png alt=Forward></a><a "
                               "href='x.cgi?form=delmsg&amp;pos=1'><IMG src=trash2.png width=28 "
                               "alt=\"Delete Message\" title=\"Delete Message\"></a>",
                               "", "http://mail.example/box/x.cgi?form=delmsg&pos=1", ""},
                    DeleteCase{"AltTextOfALinkWithTextOfItsOwnIsNotItsName",
                               "<a href=next.cgi>Next <img src=n.png alt=delete></a>", "", kPageUrl,
                               "", false},
                    DeleteCase{"ImageOfAnotherActionIsNoRequest",
                               "<a href=purge.cgi><img src=t.png alt=\"Delete forever?\"></a>", "",
                               kPageUrl, "", false}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Small helpers and the RETR text ----------------------------------------------------

TEST(RemovePhrase, AnyCaseOncePerCall) {
    // The phrase occurs twice and each call removes one occurrence, so a caller that wants both
    // gone must call again until it gets false. The blanks around the phrase stay.
    std::string text = "From: Ann add TO address book, Add to Address Book";
    EXPECT_TRUE(RemovePhrase(text, "Add to Address Book"));
    EXPECT_EQ(text, "From: Ann , Add to Address Book");
    EXPECT_TRUE(RemovePhrase(text, "Add to Address Book"));
    EXPECT_FALSE(RemovePhrase(text, "Add to Address Book"));
    EXPECT_EQ(text, "From: Ann , ");
}

TEST(FileNameOfURL, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.gif?x=1", "a.gif"}, {"dir/b.txt", "b.txt"}, {"http://h/p/c.doc?d=/e", "c.doc"},
        {"get?f=a/b", "get"},   {"dir/", ""},           {"", ""},
    };
    for (const auto& [url, name] : cases) EXPECT_EQ(FileNameOfURL(url), name) << url;
}

// 57 bytes make 19 groups of three, and so 76 characters: exactly one full line, with no line
// break after it. The 58th byte starts a second line, "YQ==".
TEST(Base64Lines, SeventySixCharactersALine) {
    EXPECT_EQ(Base64Lines(""), "");
    EXPECT_EQ(Base64Lines(std::string(57, 'a')), Base64Encode(std::string(57, 'a')));  // 76
    const std::string wrapped = Base64Lines(std::string(58, 'a'));
    EXPECT_EQ(wrapped, Base64Encode(std::string(57, 'a')) + "\r\nYQ==");
}

// Builds the expected text from the flat encoder in pieces of 76. `bytes` grows by one on each
// round, so lengths 0 to 399 are covered, with each kind of padding and several line ends.
TEST(Base64Lines, AgreesWithTheFlatEncoderAtEveryLength) {
    std::string bytes;
    for (int n = 0; n < 400; ++n) {
        const std::string flat = Base64Encode(bytes);
        std::string joined;
        for (size_t i = 0; i < flat.size(); i += 76)
            joined += (i ? "\r\n" : "") + flat.substr(i, 76);
        ASSERT_EQ(Base64Lines(bytes), joined) << n << " bytes";
        // As 37 is odd, the low eight bits go through all 256 byte values before they repeat.
        bytes += static_cast<char>(n * 37 + 11);
    }
}

// Gives a message that looks converted without loading a page: the fields BuildRetrAnswer reads
// are set by hand. The downloader is passed by address, so callers declare it before the message.
std::unique_ptr<TPOP3Message> Converted(THTTPDownloader& d, std::string body,
                                        std::vector<std::string> attachments) {
    auto m = std::make_unique<TPOP3Message>(&d);
    m->FHeaders = "Subject: Hi\r\n";
    m->FBody = std::move(body);
    // Deliberately not the length of the text: the "+OK 12 octets" in the expected answers shows
    // that the number is taken from this field when no exact size has been set.
    m->FSize = 12;
    m->FAttachments = std::move(attachments);
    return m;
}

TEST(BuildRetrAnswer, HtmlMessageWithDotStuffing) {
    THTTPDownloader d;
    // Three lines begin with a dot and each gets a second one. The last has no line end of its
    // own, so one is added; otherwise the closing "." would not stand on its own line.
    const auto m = Converted(d, "<p>a</p>\r\n.hidden\r\n.\r\n.", {});
    EXPECT_EQ(BuildRetrAnswer(*m, {}),
              "+OK 12 octets\r\nSubject: Hi\r\nContent-Type: text/html\r\n\r\n"
              "<p>a</p>\r\n..hidden\r\n..\r\n..\r\n.\r\n");
}

TEST(BuildRetrAnswer, MultipartByteForByte) {
    THTTPDownloader d;
    const auto m = Converted(d, "<p>b</p>", {"a.gif?x=1", "dir/b.txt"});
    // 100 bytes encode to 136 characters, so this part needs two lines, of 76 and 60.
    const std::string big(100, '\xFF');
    // The second argument holds the attachments' data in the order of FAttachments. Names come
    // from the addresses without folder and query: "dir/b.txt" gives "b.txt". Between parts an
    // empty line stands before the boundary, but the closing boundary follows the last base64 line
    // directly.
    EXPECT_EQ(BuildRetrAnswer(*m, {"GIF", big}),
              "+OK 12 octets\r\n"
              "Subject: Hi\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: multipart/mixed; boundary=\"Qx_Uy_Iz_Lw_Lv_Bu_Ot_Xs_4_0\"\r\n"
              "\r\n"
              "Message is sent with MIME. Attachments are base64 encoded\r\n"
              "--Qx_Uy_Iz_Lw_Lv_Bu_Ot_Xs_4_0\r\n"
              "Content-type: text/html\r\n"
              "\r\n"
              "<p>b</p>\r\n"
              "\r\n--Qx_Uy_Iz_Lw_Lv_Bu_Ot_Xs_4_0\r\n"
              "Content-Type: application/octet-stream; name=\"a.gif\"\r\n"
              "Content-transfer-encoding: base64\r\n"
              "\r\n"
              "R0lG\r\n"
              "\r\n--Qx_Uy_Iz_Lw_Lv_Bu_Ot_Xs_4_0\r\n"
              "Content-Type: application/octet-stream; name=\"b.txt\"\r\n"
              "Content-transfer-encoding: base64\r\n"
              "\r\n" +
                  Base64Encode(big).substr(0, 76) + "\r\n" + Base64Encode(big).substr(76) +
                  "\r\n"
                  "--Qx_Uy_Iz_Lw_Lv_Bu_Ot_Xs_4_0--\r\n\r\n.\r\n");
}

TEST(BuildRetrAnswer, APartWithoutANameOfItsOwnIsNamedByItsLinkText) {
    THTTPDownloader d;
    const auto m = Converted(d, "<p>b</p>", {"get/1798197121?n=1", "get/1798197121?n=2"});
    // These texts belong to FAttachments by index. Neither address has an extension, so "plan.odt"
    // is used as a name, while "Download" does not look like a file and the number is taken.
    m->attachmentTexts_ = {"plan.odt", "Download"};
    const std::string answer = BuildRetrAnswer(*m, {"A", "B"});
    EXPECT_NE(answer.find("octet-stream; name=\"plan.odt\"\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("octet-stream; name=\"1798197121\"\r\n"), std::string::npos) << answer;
}

// ---- Lines as the gate sends them ------------------------------------------------

struct StuffCase {
    const char* name;
    std::string before;  // what `out` holds already
    std::string text;
    std::string after;  // what AppendDotStuffed appends
};
// GoogleTest finds this overload through the type's namespace and prints the case's name in place
// of the raw bytes of the struct.
void PrintTo(const StuffCase& c, std::ostream* os) { *os << c.name; }

class DotStuffing : public testing::TestWithParam<StuffCase> {};

TEST_P(DotStuffing, NormalisesLineEndsThenStuffs) {
    std::string out = GetParam().before;
    // Only the appended part is compared. What stands before it still matters, because its last
    // characters decide whether the new text begins at a line start.
    const size_t start = out.size();
    AppendDotStuffed(out, GetParam().text);
    EXPECT_EQ(out.substr(start), GetParam().after);
}

// A CR LF pair counts as one line end, while a lone CR or LF counts as one each. So "b\r\r\n." has
// two ends after the b, and "\n\r" is two as well. A dot is doubled after each of these. After
// "+OK x" the text goes on in the middle of a line, so ".a" keeps its single dot.
INSTANTIATE_TEST_SUITE_P(
    Cases, DotStuffing,
    testing::Values(StuffCase{"CrLfKept", "", "a\r\n.b\r\n", "a\r\n..b\r\n"},
                    StuffCase{"BareLf", "", "a\n.b\nc", "a\r\n..b\r\nc"},
                    StuffCase{"BareCrThenDot", "", "a\r.b\r\r\n.", "a\r\n..b\r\n\r\n.."},
                    StuffCase{"LfCrIsTwoLineEnds", "", "a\n\r.b", "a\r\n\r\n..b"},
                    StuffCase{"MidLineTextIsNoLineStart", "+OK x", ".a", ".a"},
                    StuffCase{"AfterALineEnd", "+OK\r\n", ".a", "..a"},
                    StuffCase{"EmptyText", "x", "", ""},
                    StuffCase{"NoLineEndAtAll", "", "abc", "abc"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(DotStuffing, LinesOverTheLimitBreakAtABlankOrTagEndElseAtTheLimit) {
    // 1011 characters: the break comes after the blank at the 991st, which stays at the end of the
    // first line.
    const std::string words = std::string(990, 'a') + " " + std::string(20, 'b');
    // No blank here, so the line breaks after "<br>". The leading dot is at a line start and is
    // doubled.
    const std::string tags = "." + std::string(900, 'c') + "<br>" + std::string(300, 'd');
    // Nothing to break at, so it is cut at the limit: 998, 998 and 504.
    const std::string solid = std::string(2500, 'e');
    // A UTF-8 sequence across the limit moves to the next line whole.
    const std::string utf8 = std::string(997, 'f') + "\xC3\xA9" + "g";
    std::string out;
    // The four texts are joined by LF, CR LF and CR, so the line count also starts afresh after
    // each kind of line end.
    AppendDotStuffed(out, words + "\n" + tags + "\r\n" + solid + "\r" + utf8);
    EXPECT_EQ(out, std::string(990, 'a') + " \r\n" + std::string(20, 'b') + "\r\n" + ".." +
                       std::string(900, 'c') + "<br>\r\n" + std::string(300, 'd') + "\r\n" +
                       std::string(998, 'e') + "\r\n" + std::string(998, 'e') + "\r\n" +
                       std::string(504, 'e') + "\r\n" + std::string(997, 'f') + "\r\n\xC3\xA9g");
    size_t longest = 0;
    // Walks through the lines without their CR LF. On the last one `e` becomes the size, so the
    // step to `e + 2` ends the loop.
    for (size_t p = 0, e; p < out.size(); p = e + 2) {
        e = out.find("\r\n", p);
        if (e == std::string::npos) e = out.size();
        longest = std::max(longest, e - p);
    }
    EXPECT_LE(longest, kMaxMailLineLength + 1);  // the one stuffed dot may come on top
}

TEST(MailDate, SiteDatesInMailForm) {
    // The weekday is worked out from the date when the site gives none. 08:20 PM becomes 20:20 and
    // 12:05 AM becomes 00:05; a year of two digits, 24, is read as 2024. GMT gives +0000, but a
    // date without a zone gets -0000. An impossible day or hour, a date without a year or one
    // written in numbers only gives an empty string; the header cases above show such a line
    // staying as the site wrote it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"20 Jan 2024, 08:20:00 PM", "Sat, 20 Jan 2024 20:20:00 -0000"},
        {"20 Jan 2024, 12:05 AM", "Sat, 20 Jan 2024 00:05:00 -0000"},
        {"Fri, 05 Jan 2024 09:15:00 +0000", "Fri, 05 Jan 2024 09:15:00 +0000"},
        {"  5 March 2024 7:01:02 -0530 ", "Tue, 05 Mar 2024 07:01:02 -0530"},
        {"January 5, 2024 10:00 GMT", "Fri, 05 Jan 2024 10:00:00 +0000"},
        {"5 Jan 24", "Fri, 05 Jan 2024 00:00:00 -0000"},
        {"29 Feb 2024", "Thu, 29 Feb 2024 00:00:00 -0000"},
        {"30 Feb 2024", ""},
        {"Jan 5", ""},
        {"2024-01-05 10:00", ""},
        {"", ""},
        {"5 Jan 2024 25:00", ""},
        {"99999 Jan 2024", ""}};
    for (const auto& [site, mail] : cases) EXPECT_EQ(MailDate(site), mail) << "[" << site << "]";
}

TEST(DispositionFileName, TheNameADownloadGives) {
    // The extended "filename*" goes first and its percent codes are decoded, unless the result is
    // not ASCII. Folders are dropped at either kind of slash, so "../../etc/passwd" leaves
    // "passwd". A value without quotes ends at the semicolon.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Content-Disposition: attachment; filename=\"notes.txt\"", "notes.txt"},
        {"Content-Disposition: attachment; filename=plain.bin; size=3", "plain.bin"},
        {"Content-Disposition: attachment; filename*=UTF-8''a%20b.txt; filename=\"x\"", "a b.txt"},
        {"Content-Disposition: attachment; filename*=UTF-8''r%C3%A9.txt; filename=\"re.txt\"",
         "re.txt"},  // a name that is not ASCII gives way to the plain one
        {"Content-Disposition: attachment; filename=\"C:\\dir\\..\\evil.exe\"", "evil.exe"},
        {"Content-Disposition: attachment; filename=\"../../etc/passwd\"", "passwd"},
        {"Content-Disposition: inline", ""},
        {"Content-Type: text/plain", ""}};
    for (const auto& [header, name] : cases)
        EXPECT_EQ(DispositionFileName("HTTP/1.0 200 OK\r\n" + header), name) << header;
}

// Same date as in the first MailDate case, here sent through the whole page conversion to show
// that the header line gets the rewritten form.
TEST(LoadFromPage, AReadableDateBecomesAMailDate) {
    EXPECT_EQ(
        LoadText(Table({"From: Ann", "To: Bob", "Subject: s", "Date: 20 Jan 2024, 08:20:00 PM"}))
            .headers,
        "From: Ann\r\nTo: Bob\r\nSubject: s\r\nDate: Sat, 20 Jan 2024 20:20:00 -0000\r\n");
}

// The reverse of the encoder, written here so that the encoded words can be checked by their
// content.
std::string Base64Decode(const std::string& text) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const size_t v = alphabet.find(c);
        if (v == std::string::npos) continue;  // "=" and line breaks
        // Each character adds six bits at the low end. Bits already written out are left in place
        // and drift off the top of the unsigned value; `count` says how many low bits are still
        // waiting.
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        // For "YQ==" the values 24 and 16 make 1552 with 12 bits waiting; shifted right by 4 that
        // is 97, the letter a. The four bits left over are padding and are never written.
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

struct HeaderBlockCase {
    const char* name;
    std::string headers;
    std::string block;
};
// Prints the case's name in failure messages, as with StuffCase.
void PrintTo(const HeaderBlockCase& c, std::ostream* os) { *os << c.name; }

class MailHeaders : public testing::TestWithParam<HeaderBlockCase> {};

TEST_P(MailHeaders, AreFitForAMail) {
    EXPECT_EQ(MailHeaderBlock(GetParam().headers), GetParam().block);
}

// Empty lines are dropped, since one inside the block would end the mail's header. Neighbouring
// words that are not ASCII share one encoded word, blank included, and the address stays readable.
// Bytes that are not valid UTF-8 are labelled windows-1251. In LongRunInSeveralWords the first
// word takes 36 bytes, or 48 characters: with 9 for "Subject: ", 17 for the opening and 2 for the
// end that is exactly 76. A long ASCII line is folded at a blank, which then begins the next line.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailHeaders,
    testing::Values(
        HeaderBlockCase{"AsciiUnchanged", "From: Ann <a@x>\r\nSubject: Hi\r\n",
                        "From: Ann <a@x>\r\nSubject: Hi\r\n"},
        HeaderBlockCase{"BareLineEndsAndEmptyLines", "A: 1\nB: 2\r\rC: 3",
                        "A: 1\r\nB: 2\r\nC: 3\r\n"},
        HeaderBlockCase{"Utf8WordsEncodedAddressKept",
                        "From: Zo\xC3\xAB \xC3\x85str\xC3\xB6m <z@x>",
                        "From: =?UTF-8?B?Wm/DqyDDhXN0csO2bQ==?= <z@x>\r\n"},
        HeaderBlockCase{"OtherBytesAsWindows1251", "Subject: \xCF\xF0\xE8\xE2\xE5\xF2 all",
                        "Subject: =?windows-1251?B?z/Do4uXy?= all\r\n"},
        HeaderBlockCase{"LongRunInSeveralWords",
                        "Subject: " + std::string(30, '\xD0') + std::string(30, '\xB0'),
                        // no UTF-8; the first word fits the line of 76 after "Subject: "
                        "Subject: =?windows-1251?B?" +
                            Base64Encode(std::string(30, '\xD0') + std::string(6, '\xB0')) +
                            "?=\r\n =?windows-1251?B?" + Base64Encode(std::string(24, '\xB0')) +
                            "?=\r\n"},
        HeaderBlockCase{
            "LongAsciiFoldedAtABlank",
            "Subject: " + std::string(600, 'a') + " " + std::string(600, 'b'),
            "Subject: " + std::string(600, 'a') + "\r\n " + std::string(600, 'b') + "\r\n"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(MailHeaders, EncodedWordsNeverSplitAUtf8Sequence) {
    std::string subject;
    for (int i = 0; i < 40; ++i) subject += "\xE2\x80\x94";  // 40 em dashes, 120 octets
    const std::string block = MailHeaderBlock("Subject: " + subject);
    std::string decoded;
    for (size_t p = 0; (p = block.find("=?UTF-8?B?", p)) != std::string::npos;) {
        // 10 is the length of "=?UTF-8?B?", so `p` now stands on the first encoded character.
        p += 10;
        const size_t end = block.find("?=", p);
        ASSERT_NE(end, std::string::npos);
        const std::string word = Base64Decode(block.substr(p, end - p));
        // Each dash takes three bytes, so a length that is no multiple of three means that a
        // character was split between two words.
        EXPECT_EQ(word.size() % 3, 0u) << "a word ends inside a character";
        decoded += word;
        p = end;
    }
    EXPECT_EQ(decoded, subject);
    // The limit of 76 applies to each folded line without its CR LF, the first with its "Subject:
    // " included.
    for (size_t p = 0, e; (e = block.find("\r\n", p)) != std::string::npos; p = e + 2)
        EXPECT_LE(e - p, 76u);
}

// ---- RETR and DELE against fixed pages ----------------------------------------------------

class RetrTest : public testing::Test {
protected:
    // Puts the page and both attachments on the scripted server and gives the session one message,
    // which the tests address as number 1.
    void SetUp() override {
        site_.Put("/box/read.cgi?id=5", CaseFile("message.htm"));
        site_.Put("/box/att/pic.gif?id=5&n=1", gif_);
        site_.Put("/box/att/notes.txt?id=5&n=2", notes_);
        auto m = std::make_unique<TPOP3Message>(session_.FDownloader.get());
        // The header lines here stand for what the message list gave. The RETR test expects the
        // page's own From line in their place.
        m->SetSource("From: list\r\n", site_.Url("/box/read.cgi?id=5"), "");
        // The list's figure for the size; RETR replaces it with the exact count once the message
        // is converted.
        m->FSize = 4321;
        session_.FMessages.push_back(std::move(m));
        session_.FCurrentURL = site_.Url("/box/list.cgi");  // attachments resolve against it
    }

    // The lengths 17 and 8 are needed because the data contains zero bytes, at which a plain
    // literal would end. The second piece has a lone dot on a line, which would end the answer
    // early if it were sent without encoding.
    const std::string gif_ = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\xFF\xFF\x00", 17) +
                             std::string("\r\n.\r\n\x00\n.", 8);
    const std::string notes_ = "line one\r\n.line two\n";
    webmailtest::PhraseFolder phrases_;
    PageSite site_;
    // Declared last and so destroyed first, while the site its downloader talks to still exists.
    TPOP3Session session_{1};
};

TEST_F(RetrTest, AnswerCarriesEveryAttachmentAndIsTheSameTwice) {
    const std::string first = session_.AnswerRetr("1");
    // The exact size, not the list's figure, once converted.
    const std::string firstLine = "+OK " + std::to_string(MessageOctets(first)) + " octets\r\n";
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // beginning of the answer.
    ASSERT_EQ(first.rfind(firstLine + "From:  Ann Lee", 0), 0u) << first.substr(0, 200);
    EXPECT_EQ(session_.FMessages[0]->exactSize_, MessageOctets(first));
    EXPECT_FALSE(session_.FMessages[0]->cutShort_);
    EXPECT_NE(first.find("name=\"pic.gif\"\r\nContent-transfer-encoding: base64\r\n\r\n" +
                         Base64Lines(gif_) + "\r\n"),
              std::string::npos);
    EXPECT_NE(first.find(Base64Lines(notes_)), std::string::npos);
    EXPECT_NE(first.find("\r\n..hidden line\r\n"), std::string::npos);  // the page's bare LFs
    // The multipart form writes "Content-type: text/html" with a small t, so this spelling would
    // mean that the message was sent as a single part.
    EXPECT_EQ(first.find("Content-Type: text/html"), std::string::npos);
    EXPECT_EQ(session_.AnswerRetr("1"), first);
    // The second RETR loads the page and its attachments again; the equal answers do not come from
    // a stored text.
    EXPECT_EQ(site_.Count("/box/read.cgi?id=5"), 2);
    EXPECT_EQ(site_.Count("/box/att/pic.gif?id=5&n=1"), 2);
}

TEST_F(RetrTest, APageOrAttachmentCutByABoundMarksTheMessage) {
    session_.FDownloader->MaxResponseBytes = 40;  // the attachments are bigger
    (void)session_.AnswerRetr("1");
    EXPECT_TRUE(session_.FMessages[0]->cutShort_);
    // Same message, normal bound again: the mark describes the latest conversion, not the message
    // for good.
    session_.FDownloader->MaxResponseBytes = kMaxResponseBytes;
    (void)session_.AnswerRetr("1");
    EXPECT_FALSE(session_.FMessages[0]->cutShort_) << "a whole conversion clears it";
}

TEST_F(RetrTest, TopGivesTheFirstLinesOfRetrAndFetchesAttachmentsOnlyWhenItReachesThem) {
    const std::string retr = session_.AnswerRetr("1");
    const size_t first = retr.find("\r\n") + 2;
    // Takes off the "+OK" line in front and the closing ".\r\n", three characters, at the end. The
    // dots stay doubled, as TOP sends them the same way.
    const std::string message = retr.substr(first, retr.size() - first - 3);
    const size_t headerEnd = message.find("\r\n\r\n") + 4;
    // The expected TOP answer: the whole header with its empty line, then `n` lines of what
    // follows. The loop also stops at the end of the message, so a huge `n` gives the complete
    // text.
    auto firstLines = [&](int64_t n) {
        size_t end = headerEnd;
        for (int64_t k = 0; k < n && end < message.size(); ++k) end = message.find("\r\n", end) + 2;
        return "+OK\r\n" + message.substr(0, end) + ".\r\n";
    };
    // The RETR above has already fetched the attachment, so only the difference from this count
    // tells what TOP does.
    const int attachmentsBefore = site_.Count("/box/att/pic.gif?id=5&n=1");
    TPOP3Message& m = *session_.FMessages[0];
    EXPECT_EQ(session_.AnswerTopLines(m, 0), firstLines(0));
    EXPECT_EQ(session_.AnswerTopLines(m, 3), firstLines(3));
    EXPECT_EQ(site_.Count("/box/att/pic.gif?id=5&n=1"), attachmentsBefore);
    // With no practical limit TOP reaches the attachments, and the count below shows exactly one
    // fetch for it.
    EXPECT_EQ(session_.AnswerTopLines(m, INT64_MAX), "+OK\r\n" + message + ".\r\n");
    EXPECT_EQ(site_.Count("/box/att/pic.gif?id=5&n=1"), attachmentsBefore + 1);
}

// The part keeps its headers and its place and only its data is empty, so the rest of the message
// is still delivered.
TEST_F(RetrTest, MissingAttachmentIsAnEmptyPart) {
    site_.Put("/box/att/pic.gif?id=5&n=1", "");
    const std::string answer = session_.AnswerRetr("1");
    EXPECT_NE(
        answer.find("name=\"pic.gif\"\r\nContent-transfer-encoding: base64\r\n\r\n\r\n\r\n--"),
        std::string::npos);
}

TEST_F(RetrTest, EmptyPageLosesTheConnectionOnlyOnTheFirstLoad) {
    // The session holds one message and numbers start at 1, so both 2 and 0 lie outside the list.
    EXPECT_EQ(session_.AnswerRetr("2"), kNoSuchMessageText);
    EXPECT_EQ(session_.AnswerRetr("0"), kNoSuchMessageText);
    site_.Put("/box/read.cgi?id=5", "");
    EXPECT_EQ(session_.AnswerRetr("1"), kConnectionLostText);
    site_.Put("/box/read.cgi?id=5", CaseFile("message.htm"));
    // The failed first load does not spoil the message: once the page is back, the same entry
    // converts normally, and this answer is what the next empty page must fall back on.
    const std::string answer = session_.AnswerRetr("1");
    site_.Put("/box/read.cgi?id=5", "");
    EXPECT_EQ(session_.AnswerRetr("1"), answer);  // the earlier text again
}

TEST_F(RetrTest, DeleteSendsTheRequestFoundAtRetrOnce) {
    TPOP3Message& m = *session_.FMessages[0];
    m.DeleteOnSite();  // never loaded: nothing reaches the site
    EXPECT_EQ(site_.Requests().size(), 0u);
    (void)session_.AnswerRetr("1");
    // Only now does the message know a deletion request, because the RETR found it in the page's
    // form.
    m.DeleteOnSite();
    ASSERT_EQ(site_.Count("/box/delete.cgi?id=5&x=1"), 1);
    for (const auto& r : site_.Requests())
        if (PageSite::Target(r) == "/box/delete.cgi?id=5&x=1") {
            EXPECT_EQ(r.RequestLine.substr(0, 5), "POST ");
            EXPECT_EQ(r.Body, "id=5&confirm=1&del=Delete");
        }
    // Sending clears both fields. With no address left, the next call has nothing to send, which
    // keeps the count at one.
    EXPECT_EQ(m.FDeleteURL, "");
    EXPECT_EQ(m.FDeletePostData, "");
    m.DeleteOnSite();
    EXPECT_EQ(site_.Count("/box/delete.cgi?id=5&x=1"), 1);
}

}  // namespace
