// The web-mail session: the list readers on case files, the small helpers,
// and login, page scan, message list and logout against a site of fixed
// pages on the scripted HTTP server.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "http/HTTP_Downloader.h"
#include "http/Url.h"
#include "platform/Strings.h"
#include "tests/fixtures/Loopback.h"
#include "tests/fixtures/WebmailSite.h"
#include "tests/webmail/HTMLPages.h"
#include "tests/webmail/WebmailTestSupport.h"
#include "webmail/Message_Object.h"
#include "webmail/Session_Object.h"
#include "webmail/Vars.h"

namespace {

using webmailtest::CaseFile;
using webmailtest::PageSite;
using webmailtest::PhraseFolder;

const std::string kBase = "http://mail.example/box/list.cgi";

// With the three texts empty nothing is kept in front, so what comes back is the bare hash of the
// address: eight hex digits.
std::string Hash8(std::string_view text) { return TableUid("", "", "", text); }

// ---- Small helpers -----------------------------------------------------------

TEST(ParseSize, Table) {
    // A number, alone or with one unit letter, is read as that number and the unit is dropped:
    // "3M" gives 3. A blank before the unit ("2 KB"), a fraction, no digits or a value beyond 32
    // bits gives 1. Zero also becomes 1, yet a negative number is kept as it is.
    const std::pair<const char*, int32_t> cases[] = {
        {"12k", 12}, {"7", 7},           {"0", 1},  {"", 1},  {"2 KB", 1}, {"n/a", 1},
        {"-5", -5},  {"  42 ", 42},      {"3M", 3}, {"k", 1}, {"1.5k", 1}, {"+8", 8},
        {"-", 1},    {"99999999999", 1}, {"0k", 1},
    };
    for (const auto& [text, size] : cases) EXPECT_EQ(ParseSize(text), size) << "[" << text << "]";
}

TEST(IsListHeader, NeedsSenderDateAndSubject) {
    // Each of the three kinds has two words: "from" or "sender", "subject" or "title", "date" or
    // "received". One of each kind is enough, in any order; "size" does not stand in for a date.
    EXPECT_TRUE(IsListHeader(" from subject date"));
    EXPECT_TRUE(IsListHeader("sender title received"));
    EXPECT_FALSE(IsListHeader("from subject size"));
    EXPECT_FALSE(IsListHeader("From Subject Date"));  // the caller lower-cases
    EXPECT_FALSE(IsListHeader(""));
}

// A list page whose message addresses carry a session token and the
// row's position, as SqWebMail's do.
std::string TokenList(const std::string& token,
                      const std::vector<std::array<const char*, 3>>& rows) {
    std::string page = "<table><tr><th>From</th><th>Subject</th><th>Date</th><th>Size</th></tr>";
    int pos = 0;
    // The position counts rows from the top, so taking out or adding one row changes the address
    // of every row below it. A UID that took in the address would change with it, and the tests on
    // stable UIDs would fail.
    for (const auto& [from, subject, size] : rows)
        page += std::string("<tr><td>") + from + "</td><td><a href=\"read?tok=" + token +
                "&amp;pos=" + std::to_string(pos++) + "\">" + subject +
                "</a></td><td>Jan 5</td><td>" + size + "</td></tr>";
    return page + "</table>";
}

// A new session reads each page, so nothing from an earlier list can help two pages agree. The
// UIDs come back in page order, top row first.
std::vector<std::string> UidsOf(const std::string& page) {
    TPOP3Session session(1);
    session.ParseTableList(page, kBase);
    std::vector<std::string> uids;
    for (const auto& m : session.FMessages) uids.push_back(m->FUID);
    return uids;
}

TEST(RowUid, SameAcrossLoginsAndDeletionsOfOtherMessages) {
    // Rows 0, 2 and 3 have the same sender, subject and size on purpose; only their addresses
    // differ, and those take no part in the UID. They have to be told apart by their place among
    // the repeats.
    const std::vector<std::array<const char*, 3>> box = {{"Ann", "Hi", "2k"},
                                                         {"Bob", "Report", "5k"},
                                                         {"Ann", "Hi", "2k"},
                                                         {"Ann", "Hi", "2k"},
                                                         {"Carl", "Re: Report", "1k"}};
    const auto first = UidsOf(TokenList("S1x", box));
    ASSERT_EQ(first.size(), 5u);
    EXPECT_EQ(UidsOf(TokenList("S2y", box)), first) << "a new session token changes nothing";
    EXPECT_EQ(std::set<std::string>(first.begin(), first.end()).size(), 5u) << "unique";
    // Duplicates are numbered from the list's end: the oldest keeps its UID.
    EXPECT_EQ(first[3].find('-'), std::string::npos);
    // The numbering for the three equal rows: row 3, the lowest, has no suffix, row 2 gets "-2"
    // and row 0 gets "-3". Counting from the top instead would renumber all of them whenever a new
    // equal mail arrived.
    EXPECT_EQ(first[2], first[3] + "-2");
    EXPECT_EQ(first[0], first[3] + "-3");
    // Another message deleted, or new mail on top: the others keep theirs.
    auto fewer = box;
    // Row 1 goes, so old rows 2, 3 and 4 move up and their addresses carry new positions. The
    // three equal rows are still three, which is why their suffixes also stay.
    fewer.erase(fewer.begin() + 1);
    EXPECT_EQ(UidsOf(TokenList("S3z", fewer)),
              (std::vector<std::string>{first[0], first[2], first[3], first[4]}));
    auto more = box;
    more.insert(more.begin(), {"Dora", "New", "3k"});
    const auto withNew = UidsOf(TokenList("S4w", more));
    // The new mail takes index 0, so the comparison starts one further on: old row 0 is now row 1,
    // and so on to the end.
    EXPECT_EQ(std::vector<std::string>(withNew.begin() + 1, withNew.end()), first);
    for (const std::string& uid : first) {
        // The length is checked with the repeat suffix included, and the suffix's dash is the one
        // sign allowed besides letters and digits. A blank would break the UID in two on a POP3
        // answer line.
        EXPECT_LE(uid.size(), kMaxUidlLength);
        EXPECT_EQ(uid.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-"),
                  std::string::npos);
    }
}

// FNV-1a over 32 bits, written out here so the stored UIDs are pinned by
// the published algorithm, not by the code under test.
uint32_t Fnv1a32(std::string_view bytes) {
    uint32_t hash = 2166136261u;
    // The byte is folded in before the multiplication, and the product wraps at 32 bits as
    // unsigned arithmetic does. Without the cast a byte such as 0xC3 could be sign-extended and
    // would flip the upper 24 bits of the hash as well.
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    return hash;
}

// The UID is made of two parts: the letters and digits of sender and subject, cut to
// kMaxUidTextLength in all, and then the hash of the three texts, trimmed but not cut. So two long
// subjects that differ only after the cut still get different UIDs, and the size tells through the
// hash alone.
TEST(RowUid, LettersAndDigitsThenTheHashOfTheTrimmedTexts) {
    ASSERT_EQ(Fnv1a32("a"), 0xe40c292cu);  // the algorithm's own test values
    ASSERT_EQ(Fnv1a32("foobar"), 0xbf9cf968u);
    const std::string longFrom(70, 'x');
    // The limit falls inside the subject, after bytes that are not kept, or
    // exactly at the end of the From text.
    const std::string spaced = [] {
        // Thirty letters in sixty bytes: the text is longer than the limit of fifty, but only the
        // letters count towards it. With the dotted subject behind it, all 30 "a" and the first 20
        // "b" are kept. The last blank is trimmed before hashing, hence the shortened copy in the
        // table.
        std::string t;
        for (int i = 0; i < 30; ++i) t += "a ";
        return t;
    }();
    const std::string dotted = [] {
        std::string t;
        for (int i = 0; i < 30; ++i) t += ".b";
        return t;
    }();
    // Fills the limit to the last place, so the subject "Zz" adds nothing to the kept part but
    // must still change the hash.
    const std::string exact(kMaxUidTextLength, 'y');
    struct Case {
        // The first three are what RowUid is given; "kept" is the readable part it must begin
        // with, and "hashed" the exact bytes the hash must run over.
        std::string from, subject, size, kept, hashed;
    };
    // In the hashed bytes each text is closed by 0x1F, also an empty one, so text cannot move from
    // sender to subject without changing the hash. Some literals are split after "\x1f" because a
    // digit right behind it, as in "2k", would be read as part of the escape. Bytes above 0x7F are
    // not kept but are hashed.
    const std::vector<Case> cases = {
        {"Ann Lee <ann@x.org>", "Re: Hi!", "2k", "AnnLeeannxorgReHi",
         "Ann Lee <ann@x.org>\x1fRe: Hi!\x1f"
         "2k\x1f"},
        {" \t Ann\r\n", "\x01Hi ", " 2k ", "AnnHi",
         "Ann\x1fHi\x1f"
         "2k\x1f"},
        {"", "", "", "", "\x1f\x1f\x1f"},
        {"\xC3\xA9t\xC3\xA9 Z9", "_-", "", "tZ9", "\xC3\xA9t\xC3\xA9 Z9\x1f_-\x1f\x1f"},
        {longFrom, "Subject", "1", std::string(kMaxUidTextLength, 'x'),
         longFrom + "\x1fSubject\x1f"
                    "1\x1f"},
        {spaced, dotted, "9 ", std::string(30, 'a') + std::string(20, 'b'),
         spaced.substr(0, spaced.size() - 1) + "\x1f" + dotted + "\x1f" + "9\x1f"},
        {exact, "Zz", "", exact, exact + "\x1fZz\x1f\x1f"},
        {std::string(45, 'q') + " <>", "one two", "3", std::string(45, 'q') + "onetw",
         std::string(45, 'q') + " <>\x1fone two\x1f" + "3\x1f"},
    };
    for (const Case& c : cases) {
        // Eight digits and the closing zero. The hash is padded with zeros on the left, so this
        // part of the UID has the same length for every row.
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08x", Fnv1a32(c.hashed));
        // The last argument is the number to append: 0 adds nothing, 3 adds "-3". It does not
        // enter the hash, since both calls expect the same one.
        EXPECT_EQ(RowUid(c.from, c.subject, c.size, 0), c.kept + hex) << c.from;
        EXPECT_EQ(RowUid(c.from, c.subject, c.size, 3), c.kept + hex + "-3") << c.from;
    }
}

// Many rows, each text three times over: the repeats are told apart in a
// list long enough that the UIDs' places in the look-up collide.
TEST(RowUid, RepeatsInALongListAreNumberedFromItsEnd) {
    constexpr int kDistinct = 150;
    std::vector<std::string> froms, subjects;
    for (int i = 0; i < kDistinct; ++i) {
        froms.push_back("Sender " + std::to_string(i));
        subjects.push_back("Subject " + std::to_string(i * 7));
    }
    // The rows hold bare pointers into the two string vectors. Both are filled before the first
    // pointer is taken and not touched afterwards; a later push_back could move the strings and
    // leave the pointers dangling.
    std::vector<std::array<const char*, 3>> box;
    for (int copy = 0; copy < 3; ++copy)
        for (int i = 0; i < kDistinct; ++i)
            box.push_back({froms[i].c_str(), subjects[i].c_str(), "4k"});
    const auto uids = UidsOf(TokenList("S1x", box));
    ASSERT_EQ(uids.size(), box.size());
    EXPECT_EQ(std::set<std::string>(uids.begin(), uids.end()).size(), box.size());
    for (int i = 0; i < kDistinct; ++i) {
        // Row i of copy c stands at c * 150 + i. For i = 0 the three equal rows are 0, 150 and
        // 300: row 300 is the lowest and has no suffix, row 150 gets "-2" and row 0 gets "-3".
        const std::string& last = uids[static_cast<size_t>(2 * kDistinct + i)];
        EXPECT_EQ(last.find('-'), std::string::npos) << i;
        EXPECT_EQ(uids[static_cast<size_t>(kDistinct + i)], last + "-2") << i;
        EXPECT_EQ(uids[static_cast<size_t>(i)], last + "-3") << i;
    }
}

// Here the unit does count, in steps of 1024: "12k" is 12 * 1024 = 12288. A blank before the unit
// and a comma as decimal point are accepted, and the fraction of an octet is dropped: 3.2 *
// 1048576 = 3355443.2 gives 3355443. No number, or zero, gives 1, as in ParseSize.
TEST(ListedOctets, UnitsOfTheListsSizeFigure) {
    const std::vector<std::pair<std::string, int64_t>> cases = {
        {"12k", 12288},     {"2 KB", 2048},
        {" 7 ", 7},         {"1.5 MB", 1572864},
        {"3,2 M", 3355443}, {"1 G", 1073741824},
        {"900 bytes", 900}, {"", 1},
        {"n/a", 1},         {"0", 1},
        {"0 K", 1}};
    for (const auto& [text, octets] : cases)
        EXPECT_EQ(ListedOctets(text), octets) << "[" << text << "]";
}

// The list reader's size of each entry, for every form a size cell takes:
// what ParseSize and ListedOctets tell of the cell's text.
TEST(ParseTableList, SizeCellsReadAsParseSizeAndListedOctetsReadThem) {
    // Forms at the edges of what counts as a number: a leading zero, ten and eleven digits,
    // 2147483648 as the first value beyond a signed 32-bit number, a blank before or inside, and
    // bytes above 0x7F alone or behind a digit.
    const std::vector<std::string> sizes = {
        "0",   "7",         "05",   "12k",        "12K",         "3m",  "1G",
        "2b",  "999999999", "0k",   "1234567890", "99999999999", "2 k", " 2k ",
        "2kb", "-5",        "+8",   "1.5k",       "3,2 M",       "k",   "",
        "n/a", "4096",      "\xC1", "9\xC1",      "2147483648"};
    std::vector<std::array<const char*, 3>> rows;
    // Sender and subject are the same in every row, so only the size cell can make a difference.
    // The pointers stay good because the list of sizes outlives the rows and is not changed.
    for (const std::string& size : sizes) rows.push_back({"Ann", "Hi", size.c_str()});
    TPOP3Session session(1);
    session.ParseTableList(TokenList("S1x", rows), kBase);
    ASSERT_EQ(session.FMessages.size(), sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        // The expected values are asked of the two helpers, whose own tables above fix what they
        // return. The reader and the helpers have to be changed together, or this comparison
        // fails.
        EXPECT_EQ(session.FMessages[i]->FSize, ParseSize(sizes[i])) << "[" << sizes[i] << "]";
        EXPECT_EQ(session.FMessages[i]->listedOctets_, ListedOctets(sizes[i]))
            << "[" << sizes[i] << "]";
    }
}

TEST(TableUid, LettersAndDigitsCutToFiftyThenTheAddressHash) {
    EXPECT_EQ(Hash8(""), "811c9dc5");  // FNV-1a of nothing
    EXPECT_EQ(Hash8("a"), "e40c292c");
    // The texts are taken in the order date, sender, subject, and blanks and signs fall out:
    // "Jan5", "AnnLee", "Hi", then the hash of "a".
    EXPECT_EQ(TableUid(" Jan 5", " Ann Lee", " Hi!", "a"), "Jan5AnnLeeHie40c292c");
    // 40 letters of the date and 2 of the sender leave 8 places for the 30 of the subject. With
    // the eight hash digits that makes 58 in all.
    const std::string uid = TableUid(std::string(40, 'd'), "-+ff", std::string(30, 's'), "u");
    EXPECT_EQ(uid.substr(0, 50), std::string(40, 'd') + "ff" + std::string(8, 's'));
    EXPECT_EQ(uid.size(), 58u);
    // Unlike RowUid, this UID depends on the address: two messages with equal texts are told apart
    // by it alone.
    EXPECT_NE(TableUid("d", "f", "s", "read?id=1"), TableUid("d", "f", "s", "read?id=2"));
}

TEST(CheckMessageNumber, Table) {
    TPOP3Session session(1);
    // Three entries make 1 to 3 the valid message numbers.
    for (int i = 0; i < 3; ++i)
        session.FMessages.push_back(std::make_unique<TPOP3Message>(session.FDownloader.get()));
    // Text that is no number, or one too large, is read as 0, so it is refused or let through just
    // as "0" is: "x" is an error without allowZero, "2x" is none with it. A negative number is an
    // error even then.
    struct Case {
        const char* argument;
        bool allowZero;
        // The number is given back also when it is refused: "4" yields 4 together with the error,
        // so a caller must look at the error text and not at the number.
        int32_t number;
        bool error;
    } const cases[] = {
        {"1", false, 1, false},          {" 3 ", false, 3, false}, {"4", false, 4, true},
        {"0", false, 0, true},           {"0", true, 0, false},    {"", true, 0, false},
        {"x", false, 0, true},           {"-1", true, -1, true},   {"2x", true, 0, false},
        {"99999999999", true, 0, false},
    };
    for (const Case& c : cases) {
        const auto r = session.CheckMessageNumber(c.argument, c.allowZero);
        EXPECT_EQ(r.Number, c.number) << c.argument;
        EXPECT_EQ(r.Error, c.error ? std::string(kNoSuchMessageText) : "") << c.argument;
    }
}

// ---- Table list --------------------------------------------------------------

struct Entry {
    std::string headers, url, uid;
    int32_t size;
};

std::vector<Entry> Entries(const TPOP3Session& s) {
    std::vector<Entry> out;
    for (const auto& m : s.FMessages) {
        // An entry of a table list is fetched by its address alone; a form body belongs to script
        // lists. The check sits here so that each test that goes through this helper makes it.
        EXPECT_EQ(m->FPostData, "");
        out.push_back({m->FHeaders, m->FURL, m->FUID, m->FSize});
    }
    return out;
}

TEST(ParseTableList, ReadsTheInnermostHeaderTable) {
    TPOP3Session session(1);
    session.ParseTableList(CaseFile("list_table.htm"), kBase);
    const auto e = Entries(session);
    ASSERT_EQ(e.size(), 3u);  // four cells, too many cells and no link: skipped
    const std::string ann = "http://mail.example/box/read.cgi?id=1&f=inbox";
    EXPECT_EQ(e[0].headers, "From: Ann Lee\r\nSubject: Hi!\r\nDate: Jan 5\r\n");
    EXPECT_EQ(e[0].url, ann);                      // "&amp;" decoded as a browser does
    EXPECT_EQ(e[0].uid.substr(0, 8), "AnnLeeHi");  // the address is no part of it
    // Eight letters and eight hash digits. There is no repeat suffix, as no other row of the page
    // has the same texts.
    EXPECT_EQ(e[0].uid.size(), 16u);
    EXPECT_EQ(e[0].size, 12);
    EXPECT_EQ(session.FMessages[0]->listedOctets_, 12 * 1024);  // "12k"
    EXPECT_TRUE(session.ListRecognised());
    // Without a link in the subject cell the from cell's link is the address.
    EXPECT_EQ(e[1].headers, "From: Bob\r\nSubject: no link here\r\nDate: Jan 6\r\n");
    EXPECT_EQ(e[1].url, "http://mail.example/who?ann");
    EXPECT_EQ(e[1].size, 7);
    EXPECT_EQ(e[2].headers, "From: Dora\r\nSubject: Re: plans\r\nDate: Jan 8\r\n");
    EXPECT_EQ(e[2].size, 1);  // "2 KB"
}

TEST(ParseTableList, MaxColumnsFromTheCorrectionList) {
    TPOP3Session session(1);
    // With the limit raised to 12 the row that had too many cells is read as well. It takes its
    // place in page order, so it becomes entry 2 and Dora's moves to 3.
    session.FCorrectionDoc.SetText("var_max_col_in_list=12");
    session.ParseTableList(CaseFile("list_table.htm"), kBase);
    const auto e = Entries(session);
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[2].headers, "From: Wide\r\nSubject: wide\r\nDate: Jan 9\r\n");
    EXPECT_EQ(e[2].size, 1);  // the nested table's texts
}

TEST(ParseTableList, UidsStayWhenAnotherMessageGoes) {
    const std::string page = CaseFile("list_table.htm");
    TPOP3Session before(1), after(1);
    before.ParseTableList(page, kBase);
    const size_t bob = page.find("<tr><td><input type=checkbox name=m value=2>");
    ASSERT_NE(bob, std::string::npos);
    std::string shorter = page;
    // Cuts Bob's row out from its opening tag to the end of its closing one; the 5 is the length
    // of "</tr>". The offsets were found in the uncut page, which is the same text up to this
    // point.
    shorter.erase(bob, page.find("</tr>", bob) + 5 - bob);
    after.ParseTableList(shorter, kBase);
    ASSERT_EQ(after.FMessages.size(), 2u);
    EXPECT_EQ(after.FMessages[0]->FUID, before.FMessages[0]->FUID);
    // Dora's entry moves from index 2 to 1, and its UID must not follow that move.
    EXPECT_EQ(after.FMessages[1]->FUID, before.FMessages[2]->FUID);
}

// The row count includes the header row, so a table of n rows holds n - 1 messages, linked as
// prefix1 to prefix(n-1). The inner text goes into the subject cell of the first message, which
// nests one table in another.
std::string ListTable(int rows, const std::string& prefix, const std::string& inner = "") {
    std::string t = "<table><tr><td>From</td><td>Subject</td><td>Date</td></tr>";
    for (int i = 1; i < rows; ++i) {
        t += "<tr><td>s</td><td><a href=" + prefix + std::to_string(i) + ">x</a>";
        if (i == 1) t += inner;
        t += "</td><td>d</td></tr>";
    }
    return t + "</table>";
}

TEST(ParseTableList, ChoosesFewestRowsAndTheLaterAmongEquals) {
    TPOP3Session session(1);
    // A table of 13 rows (3 of them its own) around one of 10.
    session.ParseTableList(ListTable(3, "out", ListTable(10, "in")), kBase);
    // The outer table would have given two messages, so nine show that the inner one was taken.
    // The nested rows count for the outer table as well, which is what makes it the longer of the
    // two.
    ASSERT_EQ(session.FMessages.size(), 9u);
    EXPECT_EQ(session.FMessages[8]->FURL, "http://mail.example/box/in9");
    // Two separate tables of 10 rows each: the later one.
    session.ParseTableList(ListTable(10, "a") + ListTable(10, "b"), kBase);
    // The same session is read again: nine entries, not eighteen, because a new read replaces the
    // list.
    ASSERT_EQ(session.FMessages.size(), 9u);
    EXPECT_EQ(session.FMessages[0]->FURL, "http://mail.example/box/b1");
}

TEST(ParseTableList, HeaderCellsSetTheColumns) {
    // The empty first header moves every column by one: sender 1, subject 2, date 3, size 4. Bob's
    // row has only the cells 0 to 3, so it lacks the size column and is left out as a whole;
    // reading it by the same columns would take the link as sender and the date as subject.
    const std::string page =
        "<table><tr><td></td><td>From</td><td>Subject</td><td>Date</td><td>Size</td></tr>"
        "<tr><td>-</td><td>Ann</td><td><a href=a>Hi</a></td><td>Jan 5</td><td>3k</td></tr>"
        "<tr><td>Bob</td><td><a href=b>Yo</a></td><td>Jan 6</td><td>4k</td></tr></table>";
    TPOP3Session session(1);
    session.ParseTableList(page, kBase);
    ASSERT_EQ(session.FMessages.size(), 1u);  // the four-cell row is skipped
    EXPECT_EQ(session.FMessages[0]->FHeaders, "From: Ann\r\nSubject: Hi\r\nDate: Jan 5\r\n");
    EXPECT_EQ(session.FMessages[0]->FSize, 3);
}

TEST(ParseTableList, CorrectUrlUnescapesAfterResolving) {
    // The ampersand is escaped twice. Reading the link takes off one level and leaves "&amp;" in
    // the address; var_correct_url takes off the second.
    const std::string page =
        "<table><tr><td>From</td><td>Subject</td><td>Date</td></tr>"
        "<tr><td>Ann</td><td><a href=\"read?id=1&amp;amp;f=2\">Hi</a></td><td>d</td></tr></table>";
    TPOP3Session session(1);
    session.ParseTableList(page, kBase);
    ASSERT_EQ(session.FMessages.size(), 1u);
    EXPECT_EQ(session.FMessages[0]->FURL, "http://mail.example/box/read?id=1&amp;f=2");
    // The setting is looked up at each read, so it works on the next list without a new session.
    session.FCorrectionDoc.SetText("var_correct_url=Y");
    session.ParseTableList(page, kBase);
    ASSERT_EQ(session.FMessages.size(), 1u);
    EXPECT_EQ(session.FMessages[0]->FURL, "http://mail.example/box/read?id=1&f=2");
}

TEST(ParseTableList, NoHeaderRowNoMessages) {
    TPOP3Session session(1);
    // The word "from" alone does not make a header row, even with a link beside it.
    session.ParseTableList("<table><tr><td><a href=x>From me</a></td></tr></table>", kBase);
    EXPECT_TRUE(session.FMessages.empty());
}

// Header words in capitals at every place of an eight-byte block, beside
// bytes that lie next to A-Z (or are A-Z with the high bit set): each one
// is found as its lower-case word, and its column is told right.
TEST(ParseTableList, HeaderWordsInCapitalsAtEveryPlace) {
    // Pads of 0 to 8 move each word through all eight places of a block and once round to the
    // first again.
    for (int pad = 0; pad < 9; ++pad) {
        const std::string lead(static_cast<size_t>(pad), '@');
        // "@" and "[" are the neighbours of A and Z, "`" and "{" those of a and z, and 0xC1 and
        // 0xDA are A and Z with the high bit set. Lower-casing must leave them all alone. The
        // columns stand in the order size, date, subject, sender, so an entry with the right
        // headers proves that they were found by their words.
        const std::string page = "<table><tr><th>Size</th><th>" + lead + "DATE[</th><th>\xC1" +
                                 lead + "SuBJECT`</th><th>{" + lead +
                                 "FROM\xDA</th></tr><tr><td>2k</td><td>Jan 5</td>"
                                 "<td><a href=m1>Hi</a></td><td>Ann</td></tr></table>";
        TPOP3Session session(1);
        session.ParseTableList(page, kBase);
        ASSERT_TRUE(session.ListRecognised()) << pad;
        ASSERT_EQ(session.FMessages.size(), 1u) << pad;
        EXPECT_EQ(session.FMessages[0]->FHeaders, "From: Ann\r\nSubject: Hi\r\nDate: Jan 5\r\n")
            << pad;
        EXPECT_EQ(session.FMessages[0]->FSize, 2) << pad;
    }
    // An "M" with the high bit set is no "m".
    TPOP3Session session(1);
    // 0xCD is "M" with 0x80 added. If it were folded to "m", the sender word would be complete and
    // the table would be taken for a list.
    session.ParseTableList(
        "<table><tr><th>FRO\xCD</th><th>SUBJECT</th><th>DATE</th></tr>"
        "<tr><td>Ann</td><td><a href=m1>Hi</a></td><td>Jan 5</td></tr></table>",
        kBase);
    EXPECT_FALSE(session.ListRecognised());
}

// Header words at every place of a row text that spans several 16-byte
// blocks, and words the text's end cuts short: each found only whole.
TEST(ParseTableList, HeaderWordsAtEveryPlaceOfALongRowAndCutByItsEnd) {
    // The cells follow the header's order of date, sender, subject. There is no size column in
    // this list.
    const std::string row = "<tr><td>Jan 5</td><td>Ann</td><td><a href=m1>Hi</a></td></tr>";
    // Up to 39 dots before each of the three words carry them over the borders of more than two
    // blocks of 16 bytes, each word at a different offset, since the earlier cells are padded too.
    for (int pad = 0; pad < 40; ++pad) {
        const std::string lead(static_cast<size_t>(pad), '.');
        for (const char* last : {"sUbJeCt", "TITLE"}) {
            const std::string page = "<table><tr><th>" + lead + "dAtE</th><th>" + lead +
                                     "FrOm</th><th>" + lead + last + "</th></tr>" + row +
                                     "</table>";
            TPOP3Session session(1);
            session.ParseTableList(page, kBase);
            ASSERT_TRUE(session.ListRecognised()) << pad << last;
            ASSERT_EQ(session.FMessages.size(), 1u) << pad << last;
            EXPECT_EQ(session.FMessages[0]->FHeaders, "From: Ann\r\nSubject: Hi\r\nDate: Jan 5\r\n")
                << pad << last;
        }
        // Here the row's text ends inside the subject word or just before it. The search must not
        // count a beginning as a match or go past the end for the rest, so the page has no list.
        for (const char* cut : {"subjec", "titl", "s", ""}) {
            const std::string page = "<table><tr><th>" + lead + "Date</th><th>From</th><th>" +
                                     lead + cut + "</th></tr>" + row + "</table>";
            TPOP3Session session(1);
            session.ParseTableList(page, kBase);
            EXPECT_FALSE(session.ListRecognised()) << pad << "[" << cut << "]";
        }
    }
}

// The table list read the plain way, by the tree's own look-ups, each text
// flattened whole: what ParseTableList must give on every page.
struct PlainEntry {
    std::string headers, url, uid;
    int32_t size;
    int64_t octets;
    // Compares all five fields, so one comparison of two vectors covers the number of entries,
    // their order and their whole content.
    bool operator==(const PlainEntry&) const = default;
};

std::vector<PlainEntry> PlainTableList(const std::string& page, const THTMLDocument& corrections,
                                       bool& recognised) {
    THTMLStructure tree;
    tree.Build(page, true, 0);
    const int32_t maxCols = VarMaxColInList(corrections);
    const THTMLStructure* list = nullptr;
    for (int t = 0; t < tree.TableCount(); ++t) {
        const THTMLStructure* table = tree.TableAt(t);
        // A table with more rows than the best so far is passed over, while an equal one still
        // gets its turn. That gives the rule of the fewest rows, and the later table among equals.
        if (list && table->RowCount() > list->RowCount()) continue;
        for (int r = 0; r < table->RowCount(); ++r)
            if (IsListHeader(ToLowerAscii(table->RowAt(r)->AllText()))) {
                list = table;
                break;
            }
    }
    // Kept apart from the entries, because a table with a header row and no usable message is a
    // recognised list that is empty.
    recognised = list != nullptr;
    std::vector<PlainEntry> out;
    if (!list) return out;
    // The columns last from one row to the next. A header row changes only those it names, and
    // rows above the first header are read with all four at 0. Without a size word the first cell
    // is thus read as the size too.
    int from = 0, subject = 0, size = 0, date = 0;
    for (int r = 0; r < list->RowCount(); ++r) {
        const THTMLStructure* row = list->RowAt(r);
        // The width is checked before the header words, so a header row that is too wide is
        // skipped and sets no columns, though it can still have led to the choice of its table.
        if (row->CellCount() > maxCols) continue;
        if (IsListHeader(ToLowerAscii(row->AllText()))) {
            for (int i = 0; i < row->DirectCellCount(); ++i) {
                const std::string t = ToLowerAscii(row->CellAt(i)->AllText());
                auto has = [&t](const char* word) { return t.find(word) != std::string::npos; };
                // A later cell with the same word replaces an earlier one, and one cell can set
                // several columns: "Date subject" sets both.
                if (has("from") || has("sender")) from = i;
                if (has("subject") || has("title")) subject = i;
                if (has("size")) size = i;
                if (has("date") || has("received")) date = i;
            }
            continue;
        }
        const int cells = row->DirectCellCount();
        // The row needs a cell at the highest column in use. With columns 0 to 3 a row of three
        // cells is dropped, one of four is read.
        if (cells <= std::max({from, subject, size, date})) continue;
        const THTMLStructure* subjectCell = row->CellAt(subject);
        const THTMLStructure* fromCell = row->CellAt(from);
        // The subject's first link wins, and the sender's is used only when the subject has none.
        // A row with neither has no message to open and is left out.
        const THTML_Tag* link = subjectCell->LinkCount() > 0 ? subjectCell->LinkAt(0)
                                : fromCell->LinkCount() > 0  ? fromCell->LinkAt(0)
                                                             : nullptr;
        if (!link) continue;
        std::string url = CombineUrl(kBase, UnescapeAmpInUrl(link->Value));
        // This second pass comes after the address is resolved and is off unless the corrections
        // ask for it.
        if (VarCorrectUrl(corrections)) url = UnescapeAmpInUrl(url);
        const std::string fromText = HeaderLineText(row->CellAt(from)->AllText());
        const std::string subjectText = HeaderLineText(row->CellAt(subject)->AllText());
        const std::string dateText = HeaderLineText(row->CellAt(date)->AllText());
        const std::string sizeText = row->CellAt(size)->AllText();
        // The UID is made from the same texts as the headers, but from the size cell as it stands.
        // It gets no repeat number yet, as that can only be counted once all the rows below are
        // known.
        out.push_back(
            {"From:" + fromText + "\r\nSubject:" + subjectText + "\r\nDate:" + dateText + "\r\n",
             url, RowUid(fromText, subjectText, sizeText, 0), ParseSize(sizeText),
             ListedOctets(sizeText)});
    }
    std::map<std::string, int> seen;
    // Goes from the last row up and counts each UID under its form without suffix. The first met
    // stays as it is, the next finds 1 earlier and becomes "-2", then "-3". A numbered UID cannot
    // equal an unnumbered one, since only the suffix brings in a dash.
    for (auto it = out.rbegin(); it != out.rend(); ++it) {
        const int earlier = seen[it->uid]++;
        if (earlier > 0) it->uid += "-" + std::to_string(earlier + 1);
    }
    return out;
}

// A list-like page from a seed: header rows in any order and case, rows of
// any width with links in either column or none, repeated rows, entities,
// control characters, nested tables, scripts, unclosed cells and tag soup.
std::string RandomListPage(std::uint32_t seed) {
    // The page depends on nothing but the seed, so the seed printed with a failure is enough to
    // build the page again.
    std::uint32_t state = seed * 2654435761u + 1;
    auto next = [&state](std::uint32_t n) {
        state = state * 1103515245u + 12345u;
        // The low eight bits are dropped because in a generator of this kind they repeat after few
        // steps; the lowest one simply alternates.
        return (state >> 8) % n;
    };
    static const char* const kHeads[] = {"From",   "Sender",   "Subject", "Title",
                                         "Date",   "Received", "Size",    "",
                                         "&nbsp;", "FROM",     "subject", "Date &amp; time"};
    // One of these texts holds a word of every kind, so a message row can pass for a header row
    // and reset the columns in the middle of a list. Others bring line breaks, control characters
    // and entities into texts that end up in header lines.
    static const char* const kTexts[] = {"Ann Lee &lt;ann@x.org&gt;",
                                         "Re: plans &quot;2&quot;",
                                         "12k",
                                         "3 MB",
                                         "Jan 5",
                                         "a\tb",
                                         "line<br>break",
                                         "\x01"
                                         "ctl\x7f",
                                         " padded  ",
                                         "&copy; 2024",
                                         "<b>bold</b>",
                                         "",
                                         "from the date of subject",
                                         "4,096",
                                         "x&amp;y",
                                         "\r\nwrapped\r\n"};
    // Relative, absolute, upward and foreign addresses, one with its ampersand escaped twice for
    // var_correct_url, one in quotes and an empty one.
    static const char* const kHrefs[] = {
        "read?id=1&amp;f=2", "/abs/path?x=1", "../up/r?q", "http://other.example/m?1",
        "r?a=&amp;amp;b",    "'quoted me'",   ""};
    std::string page = next(3) == 0 ? htmlpages::RandomPage(seed, 4 + next(12)) : "";
    const int tables = 1 + static_cast<int>(next(3));
    // Half the pages wrap all lists in one outer table, and that table may hold the header words
    // itself. It then competes with the inner ones under the rule of the fewest rows.
    const bool layout = next(2) == 0;
    if (layout)
        page += "<TABLE width=100%><tr><td>" + std::string(next(2) ? "From Date Subject" : "");
    for (int t = 0; t < tables; ++t) {
        page += next(4) == 0 ? "<TABLE class=list>" : "<table>";
        const int columns = 3 + static_cast<int>(next(4));
        // The loop below runs from 0 to this number, so a table has 1 to 9 rows before repeats.
        // The header's place may lie beyond the last row, and then the table has no planned header
        // at all.
        const int rows = static_cast<int>(next(9));
        const int headerAt = static_cast<int>(next(3));
        // Mostly a full header: one word of each kind, in any place.
        std::vector<std::string> heads;
        for (int c = 0; c < columns; ++c) heads.push_back(kHeads[next(std::size(kHeads))]);
        // Three tables in four get a complete header. There are at least three columns, so the
        // three places always exist; the shuffle afterwards moves the words to any column.
        if (next(4) != 0) {
            heads[0] = next(2) ? "From" : "Sender";
            heads[1] = next(2) ? "SUBJECT" : "Title";
            heads[2] = next(2) ? "Date" : "received";
            for (int c = columns - 1; c > 0; --c)
                std::swap(heads[static_cast<std::size_t>(c)], heads[next(c + 1)]);
        }
        std::string last;
        for (int r = 0; r <= rows; ++r) {
            std::string row = next(7) == 0 ? "<TR>" : "<tr>";
            // The header row has the planned width; the others have one cell less, the same or one
            // more, so some lack a column and are to be skipped.
            const int width = r == headerAt ? columns : columns + static_cast<int>(next(3)) - 1;
            for (int c = 0; c < width; ++c) {
                const char* cell = next(3) == 0 ? "<th>" : (next(5) == 0 ? "<TD class=c>" : "<td>");
                row += cell;
                if (r == headerAt && c < columns) {
                    row += heads[static_cast<std::size_t>(c)];
                } else {
                    if (next(2) == 0)
                        row += std::string("<a href=\"") + kHrefs[next(std::size(kHrefs))] + "\">" +
                               kTexts[next(std::size(kTexts))] + "</a>";
                    row += kTexts[next(std::size(kTexts))];
                    if (next(20) == 0)
                        row += "<table><tr><td>in</td><td><a href=n>nested</a></td></tr></table>";
                    if (next(25) == 0) row += "<script>var s='<td>';</script>";
                }
                // About one cell in twelve stays open, and a closing tag may be of the other kind
                // than the opening one.
                if (next(12) != 0) row += next(2) ? "</td>" : "</th>";
            }
            if (next(10) != 0) row += "</tr>";
            // Some rows come twice, as a list shows two mails with the same texts.
            if (!last.empty() && next(6) == 0) page += last;
            // The page gets the row before it is remembered, so a repeat is always of the row just
            // above and the two have equal UIDs but for the suffix.
            page += row + "\r\n";
            last = row;
        }
        if (next(8) != 0) page += "</table>";
    }
    if (layout) page += "</td></tr></table>";
    return page;
}

TEST(ParseTableList, SameEntriesAsThePlainTreeLookupsOnRandomPages) {
    // QB_RANDOM_LIST_PAGES raises the count for a long run by hand.
    std::uint32_t pages = 3000;
    if (const char* n = std::getenv("QB_RANDOM_LIST_PAGES"))
        pages = static_cast<std::uint32_t>(std::stoul(n));
    // One session reads all the pages, so anything an earlier page left in its entries shows up as
    // a difference on a later one.
    TPOP3Session session(1);
    std::size_t entries = 0;
    for (std::uint32_t seed = 1; seed <= pages; ++seed) {
        const std::string page = RandomListPage(seed);
        std::string corrections;
        // For seeds divisible by 3 the remainder by 9 is 0, 3 or 6, so the column limit takes
        // these three values; on other pages the built-in limit holds.
        if (seed % 3 == 0) corrections += "var_max_col_in_list=" + std::to_string(seed % 9) + "\n";
        if (seed % 4 == 0) corrections += "var_correct_url=Y\n";
        // Set for each page, also when the text is empty; otherwise the settings of the page
        // before would still apply.
        session.FCorrectionDoc.SetText(corrections);
        bool recognised = false;
        const std::vector<PlainEntry> want =
            PlainTableList(page, session.FCorrectionDoc, recognised);
        session.ParseTableList(page, kBase);
        std::vector<PlainEntry> got;
        for (const auto& m : session.FMessages)
            got.push_back({m->FHeaders, m->FURL, m->FUID, m->FSize, m->listedOctets_});
        ASSERT_EQ(session.ListRecognised(), recognised) << "seed " << seed << "\n" << page;
        ASSERT_EQ(got, want) << "seed " << seed << "\n" << page;
        entries += got.size();
    }
    // The pages must exercise the reader, not only its refusals.
    EXPECT_GT(entries, pages / 2);
}

// Entries that served a connection (converted, marked, with attachments and
// a deletion request) are filled again by the next read, table or script
// list: each then holds what a new entry of that list holds, nothing more.
TEST(ParseList, EntriesReadAgainHoldNothingOfTheirLastUse) {
    // Gives each entry values that differ from those of a new one, in the fields that serving a
    // message fills. A field added to the message class belongs here and in the comparison below;
    // otherwise its leftovers would go unseen.
    auto use = [](TPOP3Session& session) {
        for (auto& m : session.FMessages) {
            m->FPostData = "old=1";
            m->FDeleteURL = "http://mail.example/del?id=1";
            m->FDeletePostData = "id=1";
            m->deleteFound_ = true;
            m->FBody = std::string(5000, 'b');
            m->exactSize_ = 5123;
            m->cutShort_ = true;
            m->deleteMarked_ = true;
            m->FAttachments = {"http://mail.example/a1"};
            m->attachmentTexts_ = {"a1.txt"};
            m->attachmentNames_ = {"given.txt"};
        }
    };
    // Compares field by field. The downloader is left out because each session has its own, so the
    // pointers differ between the two sessions compared.
    auto same = [](const TPOP3Message& got, const TPOP3Message& want) {
        EXPECT_EQ(got.FHeaders, want.FHeaders);
        EXPECT_EQ(got.FURL, want.FURL);
        EXPECT_EQ(got.FPostData, want.FPostData);
        EXPECT_EQ(got.FDeleteURL, want.FDeleteURL);
        EXPECT_EQ(got.FDeletePostData, want.FDeletePostData);
        EXPECT_EQ(got.deleteFound_, want.deleteFound_);
        EXPECT_EQ(got.FUID, want.FUID);
        EXPECT_EQ(got.FBody, want.FBody);
        EXPECT_EQ(got.FSize, want.FSize);
        EXPECT_EQ(got.listedOctets_, want.listedOctets_);
        EXPECT_EQ(got.exactSize_, want.exactSize_);
        EXPECT_EQ(got.cutShort_, want.cutShort_);
        EXPECT_EQ(got.deleteMarked_, want.deleteMarked_);
        EXPECT_EQ(got.FAttachments, want.FAttachments);
        EXPECT_EQ(got.attachmentTexts_, want.attachmentTexts_);
        EXPECT_EQ(got.attachmentNames_, want.attachmentNames_);
    };
    const std::string longer = TokenList("S1x", {{"Ann Lee", "Quarterly figures", "2k"},
                                                 {"Bob", "Report", "5k"},
                                                 {"Carl", "Re: Report", "1k"}});
    const std::string shorter = TokenList("S2y", {{"Dora", "New", "3k"}, {"Eve", "Hi", "4k"}});
    const std::string script = CaseFile("list_script.htm");
    const std::string scriptBase = "http://na.example/tpl/Mail/Box";

    TPOP3Session session(1);
    session.ParseTableList(longer, kBase);
    ASSERT_EQ(session.FMessages.size(), 3u);
    use(session);
    session.ParseTableList(shorter, kBase);
    // The yardstick: its entries are read from the same pages but never served, so they hold just
    // what a reader puts in.
    TPOP3Session fresh(1);
    fresh.ParseTableList(shorter, kBase);
    ASSERT_EQ(session.FMessages.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        same(*session.FMessages[i], *fresh.FMessages[i]);
        // An entry that is filled again must still point to the downloader of its own session.
        EXPECT_EQ(session.FMessages[i]->FDownloader, &session.Downloader());
    }
    // Through ClearMessages, as the gate does before each login, and into
    // the script list, which sends a form body.
    use(session);
    session.ClearMessages();
    EXPECT_TRUE(session.FMessages.empty());
    session.ParseScriptList(script, scriptBase);
    fresh.ParseScriptList(script, scriptBase);
    ASSERT_EQ(session.FMessages.size(), 3u);
    ASSERT_EQ(fresh.FMessages.size(), 3u);
    for (size_t i = 0; i < 3; ++i) same(*session.FMessages[i], *fresh.FMessages[i]);
    // A longer list than any before: new entries besides the kept ones.
    use(session);
    const std::string longest = TokenList(
        "S3z", {{"Fay", "A", "1k"}, {"Gus", "B", "2k"}, {"Hal", "C", "3k"}, {"Ida", "D", "4k"}});
    session.ParseTableList(longest, kBase);
    fresh.ParseTableList(longest, kBase);
    ASSERT_EQ(session.FMessages.size(), 4u);
    ASSERT_EQ(fresh.FMessages.size(), 4u);
    for (size_t i = 0; i < fresh.FMessages.size(); ++i)
        same(*session.FMessages[i], *fresh.FMessages[i]);
}

// ---- Script list -------------------------------------------------------------

TEST(ParseScriptList, OneEntryPerObjectUntilTheFirstFunction) {
    TPOP3Session session(1);
    session.ParseScriptList(CaseFile("list_script.htm"), "http://na.example/tpl/Mail/Box");
    ASSERT_EQ(session.FMessages.size(), 3u);
    const std::string read = "http://na.example/tpl/Message/Read?x=1&y=2";  // last "/read" form
    // The script list brings the site's own message ids, and these are the UIDs as they stand,
    // with no hash added.
    const char* const uids[] = {"1001", "1002", "1003"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(session.FMessages[i]->FUID, uids[i]);
        EXPECT_EQ(session.FMessages[i]->FURL, read);
        // All entries share one address, so the form body alone says which message is meant.
        EXPECT_EQ(session.FMessages[i]->FPostData,
                  std::string("Q=") + uids[i] + "&FolderID=-4&SortUseCase=True&Sort=Date");
    }
    // The script's values follow the colon directly, whereas the texts of table cells bring a
    // blank with them. The escaped quotes are turned back into plain ones.
    EXPECT_EQ(session.FMessages[0]->FHeaders,
              "From:Ann <ann@example.org>\r\nSubject:Hello \"you\"\r\nDate:Jan 5\r\n");
    EXPECT_EQ(session.FMessages[0]->FSize, 3);
    EXPECT_EQ(session.FMessages[1]->FHeaders, "From:Bob\r\nSubject:Second\r\nDate:Jan 6\r\n");
    EXPECT_EQ(session.FMessages[1]->FSize, 12);
    EXPECT_EQ(session.FMessages[2]->FHeaders, "From:Carl\r\nSubject:Third\r\nDate:Jan_7\r\n");
    EXPECT_EQ(session.FMessages[2]->FSize, 1);
}

TEST(ParseList, TheLayoutChoosesTheReader) {
    // Both kinds of list are on one page and both give three entries, so the count cannot tell
    // which reader ran; the first UID does.
    const std::string page = CaseFile("list_table.htm") + CaseFile("list_script.htm");
    TPOP3Session session(1);
    session.ParseList(page, kBase);
    EXPECT_EQ(session.FMessages.size(), 3u);
    EXPECT_EQ(session.FMessages[0]->FUID.substr(0, 8), "AnnLeeHi");
    session.FLayout = 1;
    session.ParseList(page, kBase);
    ASSERT_EQ(session.FMessages.size(), 3u);
    EXPECT_EQ(session.FMessages[0]->FUID, "1001");
    // No reader belongs to this layout. The entries are not even cleared, so the three counted
    // here are still those of the script list.
    session.FLayout = 2;
    session.ParseList(page, kBase);
    EXPECT_EQ(session.FMessages.size(), 3u);  // left as it was
}

// ---- Login against fixed pages -------------------------------------------------

const std::string kLoginPage =
    "<html><body><form action=\"/search.cgi\"><input name=q><input type=PASSWORD name=x></form>"
    "<form method=post action=\"/auth.cgi?a=1&amp;b=2\"><input type=hidden name=sid value=77>"
    "<input name=login><input type=password name=pw><input type=submit name=go value=Go></form>"
    "</body></html>";

// Holds the three things the scan looks for: the sentence on new mail, the link to the list and
// the one to log out. Both links are inside a table, as others are not examined. One is relative
// to /box/ and the other to the root, which shows the base they resolve against.
const std::string kHome =
    "<html><body><p>You have 3 New messages</p>"
    "<table><tr><td><a href=\"list.cgi?s=1&amp;f=in\">Inbox</a></td>"
    "<td><a href=\"/out.cgi\">Sign out</a></td></tr></table></body></html>";

class LoginTest : public testing::Test {
protected:
    void SetUp() override {
        site_.Put("/login.htm", kLoginPage);
        // The form is answered with a redirect, so the page scanned is /box/home.htm, and its
        // address is what the links resolve against. The handler is found only if "&amp;" in the
        // form's action was decoded.
        site_.On("/auth.cgi?a=1&b=2", [](const HttpTestRequest&) {
            return HttpTestServer::Answer(302, "Location: /box/home.htm\r\n", "");
        });
        site_.Put("/box/home.htm", kHome);
        site_.Put("/out.cgi", "<p>bye</p>");
    }
    bool Login(TPOP3Session& session, int32_t layout = 0) {
        // The password contains a blank so that the encoding of the form body shows.
        return session.Login(site_.Url("/login.htm"), "ann", reporter_, layout, "se cret");
    }

    PhraseFolder phrases_;
    PageSite site_;
    std::vector<std::string> reported_;
    // Keeps the progress texts in order, which lets a test see how far a login came.
    Reporter reporter_ = [this](const std::string& t) { reported_.push_back(t); };
};

// The parameter is the kind of downloader given to the session, 0 or 1; the same expectations must
// hold for both.
class LoginBothKinds : public LoginTest, public testing::WithParamInterface<int32_t> {};

TEST_P(LoginBothKinds, SubmitsTheFormWithAPasswordAndScansTheAnswer) {
    TPOP3Session session(GetParam());
    ASSERT_TRUE(Login(session));
    const auto requests = site_.Requests();
    ASSERT_EQ(site_.Count("/auth.cgi?a=1&b=2"), 1);
    for (const auto& r : requests) {
        if (PageSite::Target(r) == "/auth.cgi?a=1&b=2") {
            // Hidden fields go out with their given values, in the order of the form, and the
            // submit button is not sent. The first form of the page is passed over: its control's
            // type is "PASSWORD" in capitals, which does not count as a password field.
            EXPECT_EQ(r.Body, "sid=77&login=ann&pw=se%20cret");
        }
    }
    EXPECT_EQ(session.FStatusText, "You have 3 New messages");  // as written
    EXPECT_EQ(session.FCurrentURL, site_.Url("/box/home.htm"));
    EXPECT_EQ(session.FCheckURL, site_.Url("/box/list.cgi?s=1&f=in"));
    EXPECT_EQ(session.FQuitURL, site_.Url("/out.cgi"));
    // The second text comes once the answer has passed the test for a refusal; a refused login
    // reports only the first.
    EXPECT_EQ(reported_, (std::vector<std::string>{"Sending password", "Analizing"}));
    EXPECT_TRUE(session.Logout());
    EXPECT_EQ(site_.Count("/out.cgi"), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LoginBothKinds, testing::Values(0, 1),
                         [](const auto& row) { return row.param ? "Socket" : "Library"; });

TEST_F(LoginTest, RefusedByAnInvalidPasswordPhrase) {
    // The site still redirects as after a good login, so the refusal can be told only from the
    // words of the page.
    site_.Put("/box/home.htm", "<html><b>Invalid</b> <p>Invalid password, try again</p>");
    TPOP3Session session(1);
    EXPECT_FALSE(Login(session));
    EXPECT_EQ(session.FStatusText, kCantConnectText);
    EXPECT_EQ(reported_, std::vector<std::string>{"Sending password"});
}

TEST_F(LoginTest, FailsWithoutPageFormOrPasswordControl) {
    TPOP3Session session(1);
    // No such page is on the site, so this login ends before there is a form to look at. The empty
    // reporter is allowed.
    EXPECT_FALSE(session.Login(site_.Url("/none.htm"), "ann", {}, 0, "p"));
    site_.Put("/login.htm", "<p>no form</p>");
    EXPECT_FALSE(Login(session));
    // A form is there, but its type is in capitals, so it counts as one without a password field.
    site_.Put("/login.htm", "<form action=x><input type=PASSWORD name=p></form>");
    EXPECT_FALSE(Login(session));
    EXPECT_EQ(session.FStatusText, kCantConnectText);
    // None of the three tries got as far as sending the password.
    EXPECT_EQ(site_.Count("/auth.cgi?a=1&b=2"), 0);
}

TEST_F(LoginTest, SiteThatIsDown) {
    // A port on which nothing listens, so the connection itself fails, before any page.
    const std::string url = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/login.htm";
    for (int32_t kind : {0, 1}) {
        TPOP3Session session(kind);
        // Limits the wait on systems where such a connection is not refused at once.
        session.FDownloader->ConnectTimeout = std::chrono::seconds(5);
        EXPECT_FALSE(session.Login(url, "ann", {}, 0, "p")) << kind;
        EXPECT_EQ(session.FStatusText, kCantConnectText);
    }
}

TEST_F(LoginTest, FramesTheSecondHoldsTheListLinkTheLastSentenceWins) {
    // Each frame is loaded from an address relative to this page, and the links in it then resolve
    // against the frame's own: "list.cgi" in f/main.htm becomes /box/f/list.cgi.
    site_.Put("/box/home.htm",
              "<frameset><frame src=\"top.htm?a=1&amp;b=2\"><frame src=\"f/main.htm\"></frameset>");
    site_.Put("/box/top.htm?a=1&b=2",
              "<p>1 unread message</p><table><tr><td><a href=/o>Logout</a></td></tr></table>");
    site_.Put("/box/f/main.htm",
              "<p>  2 new messages </p><table><tr><td><a href=list.cgi>Inbox</a></td></tr>"
              "</table><table><tr><td><a href=/o2>Logout</a></td></tr></table>");
    TPOP3Session session(1);
    ASSERT_TRUE(Login(session));
    EXPECT_EQ(session.FCheckURL, site_.Url("/box/f/list.cgi"));
    EXPECT_EQ(session.FQuitURL, site_.Url("/o"));  // the first found wins across frames
    // For the sentence it is the other way round: the second frame's replaces "1 unread message"
    // from the first, with the blanks around it trimmed.
    EXPECT_EQ(session.FStatusText, "2 new messages");
    EXPECT_EQ(session.FCurrentURL, site_.Url("/box/home.htm"));  // frames do not move it
    EXPECT_EQ(site_.Count("/login.htm"), 1);
}

TEST_F(LoginTest, FramesWithoutListLinkLoginRunsTwice) {
    site_.Put("/box/home.htm", "<frameset><frame src=a.htm><frame src=b.htm></frameset>");
    site_.Put("/box/a.htm", "<p>You have 4 new messages</p>");
    TPOP3Session session(1);
    // When no frame has a link to the list, the whole login is run once more, from the login page
    // on. The result is true even so, while the status text is the one for a failed connection, so
    // the two have to be read together.
    EXPECT_TRUE(Login(session));
    EXPECT_EQ(session.FStatusText, kCantConnectText);
    EXPECT_EQ(site_.Count("/login.htm"), 2);
    EXPECT_EQ(site_.Count("/box/a.htm"), 2);
    EXPECT_EQ(site_.Count("/box/b.htm"), 2);  // an empty frame is scanned as an empty page
    EXPECT_EQ(reported_.size(), 4u);
}

TEST_F(LoginTest, LinksOutsideTablesAreNotExamined) {
    site_.Put("/box/home.htm",
              "<a href=list.cgi>Inbox</a> <a href=/out.cgi>Logout</a><table><tr><td>x</td></tr>"
              "</table>");
    TPOP3Session session(1);
    ASSERT_TRUE(Login(session));
    EXPECT_EQ(session.FStatusText, "");
    EXPECT_EQ(session.FCheckURL, "");
    // Without a link to log out there is no address to ask for, so Logout reports false and sends
    // nothing.
    EXPECT_FALSE(session.Logout());
    EXPECT_EQ(site_.Count("/out.cgi"), 0);
}

TEST_F(LoginTest, MessageListIsReadOncePerSession) {
    site_.Put("/box/list.cgi?s=1&f=in", CaseFile("list_table.htm"));
    TPOP3Session session(1);
    ASSERT_TRUE(Login(session));
    ASSERT_TRUE(session.LoadMessageList());
    ASSERT_EQ(session.FMessages.size(), 3u);
    // Loading the list makes its address the current one, and the links of the messages resolve
    // against that, here in /box/.
    EXPECT_EQ(session.FMessages[0]->FURL, site_.Url("/box/read.cgi?id=1&f=inbox"));
    EXPECT_EQ(session.FCurrentURL, site_.Url("/box/list.cgi?s=1&f=in"));
    // The second call answers from the entries already read; the site sees no further request.
    EXPECT_TRUE(session.LoadMessageList());
    EXPECT_EQ(site_.Count("/box/list.cgi?s=1&f=in"), 1);
    // Login keeps the entries; only the readers replace them.
    ASSERT_TRUE(Login(session));
    EXPECT_EQ(session.FMessages.size(), 3u);
}

TEST_F(LoginTest, EmptyListPageFailsAndWithoutLinkTheLoginPageIsTheList) {
    TPOP3Session session(1);
    ASSERT_TRUE(Login(session));
    EXPECT_FALSE(session.LoadMessageList());  // 404 with an empty body

    site_.Put("/box/home.htm", CaseFile("list_table.htm"));  // no "inbox" link here
    TPOP3Session second(1);
    ASSERT_TRUE(Login(second));
    EXPECT_EQ(second.FCheckURL, "");
    // With no list link found, the page the login ended on is fetched again and read as the list.
    ASSERT_TRUE(second.LoadMessageList());
    EXPECT_EQ(second.FMessages.size(), 3u);
    // One request for each of the two logins and one for the second session's list. The first
    // session's failed attempt went to list.cgi.
    EXPECT_EQ(site_.Count("/box/home.htm"), 3);
}

TEST_F(LoginTest, CookiesClearedAtEveryLogin) {
    site_.Put("/login.htm", kLoginPage, "Set-Cookie: sid=abc; path=/\r\n");
    TPOP3Session session(1);
    ASSERT_TRUE(Login(session));
    EXPECT_EQ(session.FDownloader->Cookies, "sid=abc");
    // Put in by hand between two logins. If the login only added to the cookies, this one would
    // still be there beside the new one.
    session.FDownloader->Cookies = "stale=1";
    ASSERT_TRUE(Login(session));
    EXPECT_EQ(session.FDownloader->Cookies, "sid=abc");
}

// ---- Against the test web-mail site --------------------------------------------

namespace site {

// Uses the phrase file of the source tree, so that these tests run with the installed phrases
// instead of the folder's default ones.
std::string InstalledPhrases() {
    return webmailtest::ReadFile(std::string(QB_SOURCE_DIR) + "/data/ini/vars.ini");
}

class SiteLayout : public testing::TestWithParam<WebmailSiteOptions::Layout> {
protected:
    PhraseFolder phrases_{InstalledPhrases()};
    WebmailSite site_;
};

TEST_P(SiteLayout, LoginListRetrDeleLogout) {
    WebmailSiteOptions options;
    options.layout = GetParam();
    ASSERT_TRUE(site_.Start(options));
    // The session does not work out the kind of list by itself; the layout given at login must
    // match the one the site was started with.
    const int32_t layout = GetParam() == WebmailSiteOptions::Layout::Script ? 1 : 0;
    TPOP3Session session(1);
    std::vector<std::string> reported;
    ASSERT_TRUE(session.Login(
        site_.LoginUrl(), "alice", [&](const std::string& t) { reported.push_back(t); }, layout,
        "secret"))
        << site_.Log();
    EXPECT_EQ(session.FStatusText, "You have 3 new messages");
    EXPECT_EQ(reported, (std::vector<std::string>{"Sending password", "Analizing"}));
    ASSERT_TRUE(session.LoadMessageList());
    const auto expected = site_.MessagesOf("alice");
    ASSERT_EQ(session.FMessages.size(), expected.size());
    std::set<std::string> uids;
    for (size_t i = 0; i < expected.size(); ++i) {
        const TPOP3Message& m = *session.FMessages[i];
        uids.insert(m.FUID);
        // Only the script list carries the site's ids. For the table list it is enough that the
        // UIDs are all different, which the set's size shows below.
        if (layout == 1) {
            EXPECT_EQ(m.FUID, expected[i].id);
        }
        EXPECT_NE(m.FHeaders.find(expected[i].subject), std::string::npos) << m.FHeaders;
        EXPECT_EQ(m.FSize, ParseSize(expected[i].sizeText));
    }
    EXPECT_EQ(uids.size(), expected.size());

    // RETR 1: what a real MIME parser makes of the answer.
    const std::string answer = session.AnswerRetr("1");
    const MimeCheckResult mime = RunMimeCheck(answer);
    ASSERT_TRUE(mime.ok) << mime.error << "\n" << answer.substr(0, 2000);
    EXPECT_EQ(mime.defects, 0);
    EXPECT_EQ(mime.contentType, "multipart/mixed");
    auto header = [&](const std::string& name) {
        for (const std::string& h : mime.headers)
            if (h.rfind(name + ":", 0) == 0) return h;
        return std::string("<none>");
    };
    EXPECT_NE(header("Subject").find(expected[0].subject), std::string::npos);
    EXPECT_NE(header("From").find(expected[0].from), std::string::npos);
    EXPECT_NE(header("To"), "<none>");
    EXPECT_NE(header("Date"), "<none>");
    EXPECT_EQ(mime.bodyType, "text/html");
    // The parser's text has one line break more than the body kept in the entry.
    EXPECT_EQ(mime.body, session.FMessages[0]->FBody + "\r\n");
    ASSERT_EQ(mime.attachments.size(), expected[0].attachments.size());
    for (size_t k = 0; k < mime.attachments.size(); ++k) {
        EXPECT_EQ(mime.attachments[k].name, expected[0].attachments[k].name);
        EXPECT_EQ(mime.attachments[k].length, expected[0].attachments[k].length);
        // Together with the length, the digest compares the whole content, so one byte lost in
        // encoding or decoding would be noticed.
        EXPECT_EQ(mime.attachments[k].sha256, expected[0].attachments[k].sha256);
    }

    // RETR 2 holds lines that begin with a dot.
    const MimeCheckResult second = RunMimeCheck(session.AnswerRetr("2"));
    ASSERT_TRUE(second.ok) << second.error;
    // A dot doubled for the POP3 answer and not undone would read "..hidden" and not match.
    EXPECT_NE(second.body.find("\n.hidden"), std::string::npos);

    // DELE 1 removes it on the site; the others stay.
    session.FMessages[0]->DeleteOnSite();
    // Asked of the site itself and before the logout, so the deletion must have taken effect at
    // once, and on this message alone.
    EXPECT_EQ(site_.RemainingIds("alice"),
              (std::vector<std::string>{expected[1].id, expected[2].id}));
    EXPECT_TRUE(session.Logout());
    EXPECT_EQ(site_.RequestCountExact("GET", "/logout"), 1);
}

// Each kind of list runs the whole path under its own name; the names must differ and hold only
// letters, digits or underscores for the test framework to accept them.
INSTANTIATE_TEST_SUITE_P(Layouts, SiteLayout,
                         testing::Values(WebmailSiteOptions::Layout::Table,
                                         WebmailSiteOptions::Layout::Script),
                         [](const auto& row) {
                             return row.param == WebmailSiteOptions::Layout::Table ? "Table"
                                                                                   : "Script";
                         });

class SiteLogin : public testing::Test {
protected:
    PhraseFolder phrases_{InstalledPhrases()};
    WebmailSite site_;
};

TEST_F(SiteLogin, WrongPasswordIsRefused) {
    ASSERT_TRUE(site_.Start());
    TPOP3Session session(1);
    EXPECT_FALSE(session.Login(site_.LoginUrl(), "alice", {}, 0, "wrong"));
    EXPECT_EQ(session.FStatusText, kCantConnectText);
    // A refusal is final: the password is sent once. Only a login that ends without a list link is
    // run again.
    EXPECT_EQ(site_.RequestCountExact("POST", "/login/submit"), 1);
}

TEST_F(SiteLogin, FramesWithoutListLinkLoginTwice) {
    WebmailSiteOptions options;
    // The site uses frames unless told otherwise, so leaving out this link leads to the second
    // login, now against pages of a full site: two requests for the page and two for the form.
    options.listLink = false;
    ASSERT_TRUE(site_.Start(options));
    TPOP3Session session(1);
    EXPECT_TRUE(session.Login(site_.LoginUrl(), "alice", {}, 0, "secret"));
    EXPECT_EQ(session.FStatusText, kCantConnectText);
    EXPECT_EQ(site_.RequestCountExact("GET", "/login"), 2);
    EXPECT_EQ(site_.RequestCountExact("POST", "/login/submit"), 2);
}

TEST_F(SiteLogin, WithoutFramesTheFolderPageIsScanned) {
    WebmailSiteOptions options;
    options.frames = false;
    options.hostLinks = false;
    ASSERT_TRUE(site_.Start(options));
    TPOP3Session session(0);  // the library way this time
    ASSERT_TRUE(session.Login(site_.LoginUrl(), "alice", {}, 0, "secret"));
    EXPECT_EQ(session.FStatusText, "You have 3 new messages");
    // Succeeds only if the scan of the single page found the link to the list, as no frame is
    // there to supply it.
    ASSERT_TRUE(session.LoadMessageList());
    EXPECT_EQ(session.FMessages.size(), 3u);
}

}  // namespace site

}  // namespace
