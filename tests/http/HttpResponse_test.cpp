// The response parser and collector over bytes, and the META refresh scan.
#include <gtest/gtest.h>

#include <algorithm>

#include "http/HttpResponse.h"
#include "http/MetaRefresh.h"

namespace {

// Runs the response helpers over literal strings, with no network or clock, so each outcome
// depends only on the row or the bytes in the test. Most parts are tables: a row holds the input
// and the expected result, an empty fixture class carries the row as its parameter, and one TEST_P
// body checks it. The parts follow a response inward: status and split, cookies, the bounded
// collector and the length hint, then scans of the HTML, and last the framing that finds where a
// response ends. Tests share only constant tables, so they can run in any order.
struct StatusRow {
    const char* name;
    const char* raw;
    // 0 stands for a status that could not be read.
    int32_t status;
    // The text before the first CRLF CRLF, without it; the whole input when there is none.
    const char* header;
    const char* body;
};

// The split and the status do not depend on each other: "garbage" has no status, yet its body is
// still cut off. At most three digits are read after the first space, so "3021" gives 302, while
// "20x" gives 0 because a letter comes where the third digit would be. "20" at the very end of the
// input is accepted as 20.
const StatusRow kStatusRows[] = {
    {"ok", "HTTP/1.0 200 OK\r\nX: 1\r\n\r\nbody", 200, "HTTP/1.0 200 OK\r\nX: 1", "body"},
    {"body_keeps_blank_lines", "HTTP/1.0 200 OK\r\n\r\na\r\n\r\nb", 200, "HTTP/1.0 200 OK",
     "a\r\n\r\nb"},
    {"no_blank_line", "HTTP/1.0 302 Found\r\nLocation: x", 302, "HTTP/1.0 302 Found\r\nLocation: x",
     ""},
    {"lf_only_is_no_blank_line", "HTTP/1.0 200 OK\n\nbody", 200, "HTTP/1.0 200 OK\n\nbody", ""},
    {"empty", "", 0, "", ""},
    {"no_space", "garbage\r\n\r\nbody", 0, "garbage", "body"},
    {"letters", "HTTP/1.0 abc\r\n\r\n", 0, "HTTP/1.0 abc", ""},
    {"sign", "HTTP/1.0 -12\r\n\r\n", 0, "HTTP/1.0 -12", ""},
    {"two_digits_at_end", "HTTP/1.0 20", 20, "HTTP/1.0 20", ""},
    {"digits_then_letter", "HTTP/1.0 20x OK\r\n\r\n", 0, "HTTP/1.0 20x OK", ""},
    {"four_digits_read_three", "HTTP/1.0 3021\r\n\r\n", 302, "HTTP/1.0 3021", ""},
    {"space_after_space", "HTTP/1.0  200\r\n\r\n", 0, "HTTP/1.0  200", ""},
    {"body_only_blank", "\r\n\r\nbody", 0, "", "body"},
};

class ParseTable : public testing::TestWithParam<StatusRow> {};

TEST_P(ParseTable, SplitsAndReadsStatus) {
    const StatusRow& row = GetParam();
    const HttpResponse r = ParseHttpResponse(row.raw);
    EXPECT_EQ(r.StatusCode, row.status);
    EXPECT_EQ(r.Header, row.header);
    EXPECT_EQ(r.Body, row.body);
}

// The row's name becomes the end of the test's name, so it must be unique in its table and hold
// only letters, digits and underscores, or gtest rejects it.
INSTANTIATE_TEST_SUITE_P(Rows, ParseTable, testing::ValuesIn(kStatusRows),
                         [](const testing::TestParamInfo<StatusRow>& i) { return i.param.name; });

TEST(SetCookieValues, LinesAfterTheFirstNamedSetCookie) {
    // The block has no closing blank line, the same form in which the parser gives Header.
    const std::string header =
        "Set-Cookie: status=line\r\n"  // the status line is never a cookie
        "Set-Cookie: a=1; path=/\r\n"
        "SET-COOKIE:b=2\r\n"
        "Set-Cookie : c=3\r\n"  // name with a space is another header
        "X-Set-Cookie: d=4\r\n"
        "Set-Cookie:   \r\n"  // empty value left out
        "set-cookie: e=5; expires=Thu, 01 Jan 2037 00:00:00 GMT";
    // Values come in header order with their attributes still attached; splitting those off is
    // left to MergeSetCookie.
    const std::vector<std::string> expected = {"a=1; path=/", "b=2",
                                               "e=5; expires=Thu, 01 Jan 2037 00:00:00 GMT"};
    EXPECT_EQ(SetCookieValues(header), expected);
    EXPECT_TRUE(SetCookieValues("HTTP/1.0 200 OK").empty());
}

// Now is 2024-01-01 00:00:00 UTC.
constexpr int64_t kCookieNow = 1704067200;

struct CookieRow {
    const char* name;
    // The cookies already held, in the form of a Cookie request header: pairs joined by "; ".
    const char* held;
    // One value as SetCookieValues gives it, attributes included.
    const char* setCookie;
    const char* after;
};

// A known name is replaced where it stands, so "a=1; sid=old; b=2" with sid=new keeps sid in the
// middle; an unknown one goes to the end. Removal needs a readable reason: Max-Age of zero or
// less, or an Expires before now. The bound is strict: 23:59:59 on the eve, 1704067199, removes,
// while 1704067200 itself keeps. A positive Max-Age overrules a past Expires, and an unreadable
// date or age counts as if it were absent.
const CookieRow kCookieRows[] = {
    {"first", "", "sid=1; Path=/", "sid=1"},
    {"appended", "a=1", "b=2", "a=1; b=2"},
    {"replaced_in_place", "a=1; sid=old; b=2", "sid=new; HttpOnly", "a=1; sid=new; b=2"},
    {"same_value_not_doubled", "a=1", "a=1; path=/", "a=1"},
    {"names_keep_case", "SID=1", "sid=2", "SID=1; sid=2"},
    {"prefix_is_another_name", "sidx=1", "sid=2", "sidx=1; sid=2"},
    {"doubled_name_collapses", "a=1; a=2; b=3", "a=9", "a=9; b=3"},
    {"blanks_trimmed", "a=1", "  b  =  2  ; secure", "a=1; b=2"},
    {"empty_value_kept", "a=1", "b=", "a=1; b="},
    {"value_with_equals", "", "t=x=y", "t=x=y"},
    {"max_age_zero_removes", "a=1; sid=1; b=2", "sid=; Path=/; Max-Age=0", "a=1; b=2"},
    {"max_age_negative_removes", "sid=1", "sid=x; max-age=-5", ""},
    {"max_age_positive_wins_over_past_expires", "sid=1",
     "sid=2; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=60", "sid=2"},
    {"max_age_not_a_number_left_out", "sid=1", "sid=2; Max-Age=soon", "sid=2"},
    {"expires_past_removes", "sid=1; b=2", "sid=; expires=Thu, 01 Jan 1970 00:00:00 GMT", "b=2"},
    {"expires_future_keeps", "sid=1", "sid=2; Expires=Fri, 01 Jan 2038 00:00:00 GMT", "sid=2"},
    {"expires_unreadable_keeps", "sid=1", "sid=2; Expires=someday", "sid=2"},
    {"expires_two_digit_year_past", "sid=1", "sid=; expires=Sunday, 06-Nov-94 08:49:37 GMT", ""},
    {"expires_asctime_past", "sid=1", "sid=; Expires=Sun Nov  6 08:49:37 1994", ""},
    {"expires_one_second_before_now", "sid=1", "sid=; Expires=Sun, 31 Dec 2023 23:59:59 GMT", ""},
    {"expires_at_now_keeps", "sid=1", "sid=2; Expires=Mon, 01 Jan 2024 00:00:00 GMT", "sid=2"},
    {"expires_bad_day_keeps", "sid=1", "sid=2; Expires=Sun, 32 Dec 1999 00:00:00 GMT", "sid=2"},
    {"removing_an_absent_name", "a=1", "zz=; Max-Age=0", "a=1"},
    {"no_equals_ignored", "a=1", "justtext; path=/", "a=1"},
    {"empty_name_ignored", "a=1", "=v", "a=1"},
};

class CookieTable : public testing::TestWithParam<CookieRow> {};

TEST_P(CookieTable, MergesByName) {
    const CookieRow& row = GetParam();
    // The merge edits its argument in place, so the row's text is copied first.
    std::string cookies = row.held;
    MergeSetCookie(cookies, row.setCookie, kCookieNow);
    EXPECT_EQ(cookies, row.after);
}

INSTANTIATE_TEST_SUITE_P(Rows, CookieTable, testing::ValuesIn(kCookieRows),
                         [](const testing::TestParamInfo<CookieRow>& i) { return i.param.name; });

TEST(ResponseCollector, StopsAtTheCap) {
    HttpResponseCollector c(10);
    EXPECT_TRUE(c.Append("12345"));
    EXPECT_FALSE(c.CapReached());
    // Five bytes are held and eight offered against a cap of ten: "67890" is taken, "abc" is
    // dropped, and false tells the caller to stop reading.
    EXPECT_FALSE(c.Append("67890abc"));
    EXPECT_TRUE(c.CapReached());
    EXPECT_FALSE(c.Append("more"));
    EXPECT_EQ(c.Bytes(), "1234567890");

    HttpResponseCollector exact(4);
    EXPECT_FALSE(exact.Append("1234"));  // full: nothing more may come
    EXPECT_EQ(exact.Bytes(), "1234");
}

// Receiving in place must keep the same bounds as Append, and only committed
// bytes count, whatever room was handed out.
TEST(ResponseCollector, RoomAndCommitKeepTheCap) {
    HttpResponseCollector c(10);
    std::span<char> room = c.Room(4);
    // This must be an ASSERT: the copy below writes four bytes, and a shorter room would be
    // overrun.
    ASSERT_EQ(room.size(), 4u);
    std::copy_n("abcd", 4, room.data());
    // The room held "abcd", but only the first two bytes are counted; the next room starts right
    // behind them and overwrites "cd".
    EXPECT_TRUE(c.Commit(2));  // only "ab" arrived
    EXPECT_EQ(c.Bytes(), "ab");
    room = c.Room(100);  // never past the cap
    // 100 were asked for, but the cap of 10 less the 2 committed leaves 8.
    ASSERT_EQ(room.size(), 8u);
    std::copy_n("cdefghij", 8, room.data());
    // Filling the last byte returns false, just as Append does when it reaches the cap.
    EXPECT_FALSE(c.Commit(8));
    EXPECT_TRUE(c.CapReached());
    EXPECT_TRUE(c.Room(1).empty());
    EXPECT_EQ(c.TakeBytes(), "abcdefghij");
}

TEST(ResponseCollector, StorageIsReusedAndStartsEmpty) {
    std::string old(100000, 'o');
    // Taken before the move. A string this long lives on the heap, so a move can hand over the
    // same buffer, and the address shows later whether it was kept.
    const char* const storage = old.data();
    HttpResponseCollector c(kMaxResponseBytes, std::move(old));
    // The old text gives only its capacity; none of its bytes count as received.
    EXPECT_EQ(c.Bytes(), "");
    c.Reserve(50000);  // within what is there: nothing moves
    std::span<char> room = c.Room(60000);
    // Nothing is committed yet, so the room begins at the very start of the storage.
    EXPECT_EQ(room.data(), storage);
    std::copy_n("new", 3, room.data());
    EXPECT_TRUE(c.Commit(3));
    // 200000 is more than the 100000 characters handed over, so the buffer may have to grow while
    // it holds "new".
    c.Reserve(200000);  // a size hint moves the bytes, keeping them
    EXPECT_TRUE(c.Append("er"));
    EXPECT_EQ(c.TakeBytes(), "newer");
}

struct LengthRow {
    const char* name;
    const char* header;
    // 0 means no usable hint, which cannot be told from a real length of zero.
    size_t length;
};

// The first Content-Length line decides even when it is unreadable: "x" followed by 9 gives 0, not
// 9. Framing is stricter about repeated lines: there, two different lengths make the response run
// until the close.
const LengthRow kLengthRows[] = {
    {"plain", "HTTP/1.0 200 OK\r\nContent-Length: 12", 12},
    {"any_case_and_spaces", "HTTP/1.0 200 OK\r\nX: 1\r\ncontent-LENGTH:   7  \r\nY: 2", 7},
    {"first_line_wins", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\nContent-Length: 9", 3},
    {"bad_first_line_gives_none", "HTTP/1.0 200 OK\r\nContent-Length: x\r\nContent-Length: 9", 0},
    {"status_line_is_no_header", "Content-Length: 5", 0},
    {"other_name", "HTTP/1.0 200 OK\r\nX-Content-Length: 9", 0},
    {"negative", "HTTP/1.0 200 OK\r\nContent-Length: -1", 0},
    {"plus_sign", "HTTP/1.0 200 OK\r\nContent-Length: +1", 0},
    {"trailing_letter", "HTTP/1.0 200 OK\r\nContent-Length: 1x", 0},
    {"empty", "HTTP/1.0 200 OK\r\nContent-Length:", 0},
    {"does_not_fit", "HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999", 0},
};

class LengthTable : public testing::TestWithParam<LengthRow> {};

TEST_P(LengthTable, ReadsTheHint) {
    EXPECT_EQ(ContentLengthHint(GetParam().header), GetParam().length);
}

INSTANTIATE_TEST_SUITE_P(Rows, LengthTable, testing::ValuesIn(kLengthRows),
                         [](const testing::TestParamInfo<LengthRow>& i) { return i.param.name; });

struct CommentRow {
    const char* in;
    const char* out;
};

TEST(RemoveHtmlComments, AsThePageScannerDoes) {
    // Each removal may join the text around it into a new comment: "<!<!--x-->--y-->z" becomes
    // "<!--y-->z", then "z". In "<!-->" the closing mark shares its dashes with the opening one,
    // and the whole is removed. Work stops once the first "-->" stands before the next "<!--",
    // which is why "<!--e-->" survives after "c-->d".
    const CommentRow rows[] = {
        {"a<!--x-->b", "ab"},
        {"a<!--1-->b<!--2-->c", "abc"},
        {"a<!--never closed", "a<!--never closed"},
        {"-->a<!--b-->", "-->a<!--b-->"},  // a stray "-->" first stops the removal
        {"a<!--b-->c-->d<!--e-->", "ac-->d<!--e-->"},
        {"<!<!--x-->--y-->z", "z"},  // the joint forms a new comment
        {"<!-->a", "a"},
        {"x<!-<!--1-->-2-->y", "xy"},
        {"", ""},
    };
    for (const CommentRow& r : rows) EXPECT_EQ(RemoveHtmlComments(r.in), r.out) << r.in;
}

TEST(RemoveHtmlComments, ManyCommentsStayLinear) {
    std::string page;
    // Builds 1.8 million bytes. Moving the tail or searching from the start for each comment would
    // make the work grow with the square of the count; no time is asserted, so that would show
    // only as a very slow run.
    for (int i = 0; i < 200000; ++i) page += "a<!--c-->";
    EXPECT_EQ(RemoveHtmlComments(page), std::string(200000, 'a'));
}

TEST(AttributeValue, QuotesAndEnds) {
    // The name is also found at the end of a longer word, so "username=u" answers for "name"
    // before the real attribute does.
    EXPECT_EQ(AttributeValue("<input username=u name=v>", "name"), "u");
    EXPECT_EQ(AttributeValue("a HREF=\"x y>z\" b", "href"), "x y>z");
    EXPECT_EQ(AttributeValue("a href='x\"y' b", "href"), "x\"y");
    // An unquoted value ends at a space or ">", but a tab stays part of it.
    EXPECT_EQ(AttributeValue("a href=x\ty>b", "href"), "x\ty");
    // A quote that is never closed gives everything up to the end of the text.
    EXPECT_EQ(AttributeValue("a href=\"open", "href"), "open");
    EXPECT_EQ(AttributeValue("a href=", "href"), "");
    EXPECT_EQ(AttributeValue("a Href=CaSe", "href"), "CaSe");
    EXPECT_EQ(AttributeValue("a", "href"), "");
}

struct RefreshRow {
    const char* name;
    const char* page;
    std::vector<std::string> targets;
};

// The order of steps shows in the &amp; rows. Decoding comes before the cut at ";", so
// "a=1&amp;b=2" becomes "a=1&b=2" and stays whole. It is done once only: "&amp;amp;b" becomes
// "&amp;b", whose semicolon then cuts it to "&amp". Quotes and blanks inside the target are kept
// as they are.
const RefreshRow kRefreshRows[] = {
    {"capitals_quoted",
     "<HTML><META HTTP-EQUIV=\"Refresh\" CONTENT=\"0; URL=next.htm\"></HTML>",
     {"next.htm"}},
    {"unquoted_words", "<meta http-equiv=refresh content=0;url=a.htm>", {"a.htm"}},
    {"target_keeps_quotes", "<meta http-equiv=\"refresh\" content=\"5;url='q.htm'\">", {"'q.htm'"}},
    {"target_not_trimmed", "<meta http-equiv=\"refresh\" content=\"0;url= b.htm \">", {" b.htm "}},
    {"cut_at_semicolon", "<meta http-equiv=refresh content=\"0;url=a.htm;x=1\">", {"a.htm"}},
    {"no_url", "<meta http-equiv=\"refresh\" content=\"5\">", {}},
    {"not_refresh", "<meta name=\"x\" content=\"0;url=c\">", {}},
    {"refresh_with_space", "<meta http-equiv=\"refresh \" content=\"0;url=c\">", {}},
    {"inside_comment", "<!-- <meta http-equiv=refresh content=0;url=a> -->", {}},
    {"no_closing_bracket", "<meta http-equiv=refresh content=0;url=a", {}},
    {"line_break_in_content", "<meta http-equiv=refresh content=\"0;\r\nURL=b.htm\">", {"b.htm"}},
    {"two_tags_in_order",
     "<meta http-equiv=refresh content=\"0;url=first\"><meta http-equiv=refresh "
     "content=\"0;url=last\">",
     {"first", "last"}},
    {"amp_decoded_before_the_cut",
     "<meta http-equiv=refresh content=\"0;url=l.php?a=1&amp;b=2\">",
     {"l.php?a=1&b=2"}},
    {"amp_decoded_once",
     "<meta http-equiv=refresh content=\"0;url=l.php?a=1&amp;amp;b\">",
     {"l.php?a=1&amp"}},
    {"metadata_word_counts", "<metadata http-equiv=refresh content=0;url=m>", {"m"}},
};

class RefreshTable : public testing::TestWithParam<RefreshRow> {};

TEST_P(RefreshTable, FindsTargets) {
    EXPECT_EQ(FindMetaRefreshTargets(GetParam().page), GetParam().targets);
}

INSTANTIATE_TEST_SUITE_P(Rows, RefreshTable, testing::ValuesIn(kRefreshRows),
                         [](const testing::TestParamInfo<RefreshRow>& i) { return i.param.name; });

TEST(FindMetaRefreshTargets, ManyMetaTagsWithoutBracketStayLinear) {
    std::string page;
    // With no ">" anywhere, a search for one from each tag would run through the rest of these 5
    // million bytes 200000 times.
    for (int i = 0; i < 200000; ++i) page += "<meta http-equiv=refresh ";
    EXPECT_TRUE(FindMetaRefreshTargets(page).empty());
}

}  // namespace

// ---- Framing: where a response ends without waiting for the close ---------------

struct FramingRow {
    const char* name;
    std::string raw;    // the response as its framing delimits it
    std::string extra;  // bytes the server sent after it
    // The kind after the last Feed, which may differ from what the header promised: a chunked body
    // with a bad size turns into UntilClose.
    HttpFraming::Kind kind;
    bool ends;         // false: only the close ends it
    std::string body;  // after decoding, when it ends
};

// These strings must stay above the table: globals in one source file are initialised in order,
// and the rows are built from them.
const std::string kOk = "HTTP/1.1 200 OK\r\n";
const std::string kChunked = kOk + "Transfer-Encoding: chunked\r\n\r\n";
// What Feed returns while no end has been found.
const size_t kNone = std::string::npos;
using Kind = HttpFraming::Kind;

// Chunks must be walked by size, not searched for a last-chunk mark: in the row with 8 bytes, the
// data itself holds "0\r\n\r\n". Sizes are hex, so 1A is 26, and what follows ";" is ignored.
// Lengths that are unreadable, too large or contradictory fall back to UntilClose, and so do chunk
// errors. The two endless rows go 8 bytes past their limit, so that a line or trailer that never
// ends is given up instead of awaited.
const FramingRow kFramingRows[] = {
    {"length", kOk + "Content-Length: 5\r\n\r\nhello", "", Kind::Length, true, "hello"},
    {"length_extra_bytes_dropped", kOk + "Content-Length: 2\r\n\r\nhe", "llo", Kind::Length, true,
     "he"},
    {"length_short_waits", kOk + "Content-Length: 9\r\n\r\nhello", "", Kind::Length, false, ""},
    {"length_zero", kOk + "Content-Length: 0\r\n\r\n", "", Kind::Length, true, ""},
    {"lengths_agree", kOk + "Content-Length: 1\r\ncontent-length: 1\r\n\r\nx", "", Kind::Length,
     true, "x"},
    {"lengths_disagree", kOk + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nxy", "",
     Kind::UntilClose, false, ""},
    {"length_not_a_number", kOk + "Content-Length: 1x\r\n\r\nx", "", Kind::UntilClose, false, ""},
    {"length_negative", kOk + "Content-Length: -1\r\n\r\nx", "", Kind::UntilClose, false, ""},
    {"length_too_big", kOk + "Content-Length: 99999999999999999999999\r\n\r\nx", "",
     Kind::UntilClose, false, ""},
    {"no_length", kOk + "X: 1\r\n\r\nall of it", "", Kind::UntilClose, false, ""},
    {"no_content_ignores_length", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\n", "abc",
     Kind::Length, true, ""},
    {"not_modified", "HTTP/1.1 304 Not Modified\r\n\r\n", "", Kind::Length, true, ""},
    {"interim_answer_until_close", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\nx", "",
     Kind::UntilClose, false, ""},
    {"header_unfinished", kOk + "Content-Length: 5\r\n", "", Kind::Header, false, ""},
    {"chunked", kChunked + "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "", Kind::Chunked, true,
     "hello world"},
    {"chunked_wins_over_length",
     kOk + "Content-Length: 3\r\nTransfer-Encoding: gzip, Chunked\r\n\r\na;x=1\r\n0123456789\r\n"
           "0\r\nX-Trailer: t\r\n\r\n",
     "rest", Kind::Chunked, true, "0123456789"},
    {"chunked_hex_sizes", kChunked + "1A\r\n" + std::string(26, 'z') + "\r\n0\r\n\r\n", "",
     Kind::Chunked, true, std::string(26, 'z')},
    {"chunked_body_holds_crlf_and_digits", kChunked + "8\r\n1\r\n0\r\n\r\n\r\n0\r\n\r\n", "",
     Kind::Chunked, true, "1\r\n0\r\n\r\n"},
    {"chunked_waits_for_the_last_chunk", kChunked + "5\r\nhello\r\n", "", Kind::Chunked, false, ""},
    {"chunked_waits_for_the_trailer_end", kChunked + "0\r\nX: 1\r\n", "", Kind::Chunked, false, ""},
    {"bad_chunk_size_until_close", kChunked + "zz\r\nhello\r\n", "", Kind::UntilClose, false, ""},
    {"chunk_without_crlf_until_close", kChunked + "2\r\nhello\r\n0\r\n\r\n", "", Kind::UntilClose,
     false, ""},
    {"chunk_size_overflow_until_close", kChunked + "FFFFFFFFFFFFFFFFFF\r\nx\r\n", "",
     Kind::UntilClose, false, ""},
    {"endless_size_line_until_close",
     kChunked + "1" + std::string(HttpFraming::kMaxChunkLine + 8, ' '), "", Kind::UntilClose, false,
     ""},
    {"endless_trailer_until_close",
     kChunked + "0\r\n" + std::string(HttpFraming::kMaxTrailerBytes + 8, 't'), "", Kind::UntilClose,
     false, ""},
    {"other_coding_until_close", kOk + "Transfer-Encoding: gzip\r\n\r\nxyz", "", Kind::UntilClose,
     false, ""},
};

class FramingTable : public testing::TestWithParam<FramingRow> {};

// Whole, byte by byte and in two pieces: the end and the body come out the same.
TEST_P(FramingTable, FindsTheEndHoweverTheBytesArrive) {
    const FramingRow& row = GetParam();
    const std::string sent = row.raw + row.extra;
    const std::string_view raw = sent;
    // The last size gives two pieces: 40 bytes arrive as 21 and then the rest.
    for (size_t piece : {raw.size(), size_t{1}, raw.size() / 2 + 1}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        HttpFraming framing;
        size_t end = kNone;
        // Feed gets all bytes so far from the start, not just the new ones. The exit test sits in
        // the body so that the full input is fed once before giving up.
        for (size_t got = std::min(piece, raw.size());; got = std::min(got + piece, raw.size())) {
            end = framing.Feed(raw.substr(0, got));
            if (end != kNone || got == raw.size()) break;
        }
        EXPECT_EQ(framing.kind(), row.kind);
        // The end leaves out the extra bytes even when they came in the same piece.
        EXPECT_EQ(end, row.ends ? row.raw.size() : kNone);
        if (end == kNone) continue;
        std::string response(raw.substr(0, end));
        // Called for Length rows too, whose body must come through unchanged. The response is cut
        // at the end first, so extra bytes never reach the decoder.
        framing.DecodeChunked(response);
        EXPECT_EQ(response.substr(framing.BodyStart()), row.body);
        // Decoding may change only the body; the head must stay byte for byte, or BodyStart would
        // no longer fit.
        EXPECT_EQ(response.substr(0, framing.BodyStart()),
                  std::string(raw.substr(0, framing.BodyStart())));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, FramingTable, testing::ValuesIn(kFramingRows),
                         [](const testing::TestParamInfo<FramingRow>& i) { return i.param.name; });
