// The IMAP client's pure pieces (response framing and parsing, mailbox names)
// and its dialogue with a scripted server for what Dovecot won't do.
#include "engine/ImapClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/fixtures/FakePop3Server.h"

namespace {

using namespace std::chrono_literals;

// ---- Framing ------------------------------------------------------------------

struct ScanCase {
    // Becomes the suffix of the test's name through the generator at the end of the suite, so it
    // has to be unique there and made of letters and digits.
    const char* name;
    std::string buffer;
    size_t maxSize;
    ImapScan want;
    size_t length;  // for Complete
};

class ImapScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ImapScanTest, FindsTheEndOfTheFirstResponse) {
    const ScanCase& c = GetParam();
    size_t length = 0;
    EXPECT_EQ(ScanImapResponse(c.buffer, c.maxSize, length), c.want);
    // For the other results the length stays unchecked; the 0 in those rows is a filler, not a
    // promise about what the scanner leaves there.
    if (c.want == ImapScan::Complete) {
        EXPECT_EQ(length, c.length);
    }
}

// The 5 counts the bytes a, b, CR, LF, c. The closing parenthesis and the last CRLF follow the
// literal and still belong to the response.
const std::string kFetch = "* 1 FETCH (BODY[] {5}\r\nab\r\nc)\r\n";

// Lengths count the line end: "* OK ready" is 10 bytes, so 12 with CRLF and 11 with a lone LF.
// LiteralPlus is 14 bytes up to its first CRLF, then 2 of literal and 2 of line end, 18 in all.
// The two big literals fail for different reasons: 4000000000 is a readable size above the limit
// of 1000, while 99999999999 is below its limit of 2^40 and so must be refused as a number.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImapScanTest,
    ::testing::Values(
        ScanCase{"OneLine", "* OK ready\r\n* 2 EXISTS\r\n", 100, ImapScan::Complete, 12},
        ScanCase{"LoneLf", "* OK ready\n", 100, ImapScan::Complete, 11},
        ScanCase{"NoLineEndYet", "* OK rea", 100, ImapScan::Incomplete, 0},
        // The literal's bytes may hold line ends; the response ends after them.
        ScanCase{"LiteralWithLineEnds", kFetch, 100, ImapScan::Complete, kFetch.size()},
        ScanCase{"LiteralPlus", "a LOGIN {2+}\r\nxy\r\n", 100, ImapScan::Complete, 18},
        ScanCase{"LiteralNotAllThere", "* 1 FETCH (BODY[] {5}\r\nab", 100, ImapScan::Incomplete, 0},
        ScanCase{"BracesThatAreNoLiteral", "* OK {x}\r\n", 100, ImapScan::Complete, 10},
        ScanCase{"LiteralAboveTheLimit", "* 1 FETCH (BODY[] {4000000000}\r\n", 1000,
                 ImapScan::TooLong, 0},
        ScanCase{"LiteralSizeOverflows", "* 1 FETCH (BODY[] {99999999999}\r\n", 1ull << 40,
                 ImapScan::Malformed, 0},
        ScanCase{"EndlessLine", std::string(2000, 'x'), 1000, ImapScan::TooLong, 0}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Parsing ------------------------------------------------------------------

TEST(ImapParse, StatusResponsesKeepTheirCodeAndText) {
    // The same r takes all three parses, so each parse has to replace what the one before left in
    // the fields checked here.
    ImapResponse r;
    std::string error;
    ASSERT_TRUE(
        ParseImapResponse("* OK [CAPABILITY IMAP4rev1 IDLE AUTH=PLAIN] Ready.\r\n", r, error))
        << error;
    EXPECT_EQ(r.kind, ImapResponse::Kind::Untagged);
    EXPECT_EQ(r.name, "OK");
    EXPECT_EQ(r.code, "CAPABILITY");
    EXPECT_EQ(r.codeText, "IMAP4rev1 IDLE AUTH=PLAIN");
    EXPECT_EQ(r.text, "Ready.");

    // The server may write the status in any case: "no" comes back as "NO", so callers can compare
    // names directly.
    ASSERT_TRUE(
        ParseImapResponse("Q0003 no [AUTHENTICATIONFAILED] Authentication failed.\r\n", r, error));
    EXPECT_EQ(r.kind, ImapResponse::Kind::Tagged);
    EXPECT_EQ(r.tag, "Q0003");
    EXPECT_EQ(r.name, "NO");
    EXPECT_EQ(r.code, "AUTHENTICATIONFAILED");

    ASSERT_TRUE(ParseImapResponse("+ idling\r\n", r, error));
    EXPECT_EQ(r.kind, ImapResponse::Kind::Continuation);
    EXPECT_EQ(r.text, "idling");
}

TEST(ImapParse, FetchWithSectionLiteralAndQuotedEscapes) {
    ImapResponse r;
    std::string error;
    // The literal's 22 bytes run through its own blank line: 18 for the subject text and 4 for two
    // CRLFs. Its parentheses and quotes must be taken as plain bytes; a parser that read them as
    // syntax would lose count of the lists around it.
    const std::string bytes =
        "* 12 FETCH (UID 7 FLAGS (\\Seen $Junk) BODY[HEADER.FIELDS (FROM SUBJECT DATE)] {22}\r\n"
        "Subject: a (b) \"c\"\r\n\r\n ENVELOPE (\"q \\\"x\\\" \\\\ y\" NIL))\r\n";
    ASSERT_TRUE(ParseImapResponse(bytes, r, error)) << error;
    ASSERT_TRUE(r.number);
    EXPECT_EQ(*r.number, 12u);
    EXPECT_EQ(r.name, "FETCH");
    // The outer parentheses are one value, a list. Inside it names and values alternate: UID, 7,
    // FLAGS, a list, BODY[...], the literal, ENVELOPE, a list. That makes 8 items, with the values
    // at the odd indexes.
    ASSERT_EQ(r.values.size(), 1u);
    const auto& items = r.values[0].items;
    ASSERT_EQ(items.size(), 8u);
    EXPECT_EQ(items[1].text, "7");
    ASSERT_EQ(items[3].type, ImapValue::Type::List);
    EXPECT_EQ(items[3].items[0].text, "\\Seen");
    // Blanks and parentheses between the square brackets don't split the name, otherwise the items
    // after it would shift.
    EXPECT_EQ(items[4].text, "BODY[HEADER.FIELDS (FROM SUBJECT DATE)]");
    EXPECT_EQ(items[5].type, ImapValue::Type::String);
    EXPECT_EQ(items[5].text, "Subject: a (b) \"c\"\r\n\r\n");
    ASSERT_EQ(items[7].items.size(), 2u);
    EXPECT_EQ(items[7].items[0].text, "q \"x\" \\ y");
    // A bare NIL has a type of its own, which keeps it apart from a quoted string with the same
    // letters.
    EXPECT_EQ(items[7].items[1].type, ImapValue::Type::Nil);
}

struct MalformedCase {
    const char* name;
    std::string bytes;
};

class ImapMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(ImapMalformed, IsAnErrorWithAReason) {
    ImapResponse r;
    std::string error;
    EXPECT_FALSE(ParseImapResponse(GetParam().bytes, r, error));
    EXPECT_FALSE(error.empty());
}

// Each row breaks one rule. ShortLiteral announces 9 bytes where 6 are left, line end included.
// BadEscape puts a backslash before something other than a quote or a backslash. TaggedData has a
// tag before a word that is no status. DeepLists is perfectly balanced, so its nesting of 100 is
// the sole ground for refusing it: the parser must bound its depth.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImapMalformed,
    ::testing::Values(MalformedCase{"Empty", "\r\n"}, MalformedCase{"StarAlone", "*\r\n"},
                      MalformedCase{"TaggedData", "Q0001 EXISTS\r\n"},
                      MalformedCase{"UnclosedList", "* 1 FETCH (UID 3\r\n"},
                      MalformedCase{"StrayClose", "* SEARCH 1 )\r\n"},
                      MalformedCase{"UnclosedQuote", "* LIST () \"/\" \"INBOX\r\n"},
                      MalformedCase{"BadEscape", "* LIST () \"/\" \"a\\zb\"\r\n"},
                      MalformedCase{"ShortLiteral", "* 1 FETCH (BODY[] {9}\r\nabc)\r\n"},
                      MalformedCase{"NumberTooBig", "* 99999999999 EXISTS\r\n"},
                      MalformedCase{"UnclosedSection", "* 1 FETCH (BODY[HEADER 1)\r\n"},
                      MalformedCase{"UnclosedCode", "* OK [ALERT oops\r\n"},
                      MalformedCase{"ControlByte", std::string("* SEARCH \x01\r\n")},
                      MalformedCase{"DeepLists", "* X " + std::string(100, '(') +
                                                     std::string(100, ')') + "\r\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// ---- Mailbox names and arguments ----------------------------------------------

struct NameCase {
    const char* name;
    std::string utf8;
    std::string mutf7;
};

class MailboxNames : public ::testing::TestWithParam<NameCase> {};

// Both directions are checked against the same row, so an encoder and a decoder that share a
// mistake can't cancel it out.
TEST_P(MailboxNames, EncodeAndDecode) {
    EXPECT_EQ(EncodeMailboxName(GetParam().utf8), GetParam().mutf7);
    std::string back;
    ASSERT_TRUE(DecodeMailboxName(GetParam().mutf7, back));
    EXPECT_EQ(back, GetParam().utf8);
}

// Text outside printable ASCII goes as UTF-16 in base64 between "&" and "-", with "," in place of
// "/" and no padding. For the umlaut, U+00FC is the bits 0000000011111100; filled up to 18 they
// split into 0, 15 and 48, which is "APw". The astral character first becomes the surrogate pair
// D83D DCE7, 32 bits, hence 6 letters. A plain "&" is written "&-".
INSTANTIATE_TEST_SUITE_P(
    Cases, MailboxNames,
    ::testing::Values(
        NameCase{"Ascii", "INBOX.Sent Items", "INBOX.Sent Items"},
        NameCase{"Ampersand", "Tom & Jerry", "Tom &- Jerry"},
        // RFC 3501 section 5.1.3's own example.
        NameCase{"Rfc3501Example",
                 "~peter/mail/\xE5\x8F\xB0\xE5\x8C\x97/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                 "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        NameCase{"Umlaut", "Entw\xC3\xBCrfe", "Entw&APw-rfe"},
        NameCase{"Cyrillic", "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0", "&BB8EMAQ,BDoEMA-"},
        NameCase{"AstralPlane", "\xF0\x9F\x93\xA7", "&2D3c5w-"}),
    [](const auto& row) { return std::string(row.param.name); });

// A plain TEST that runs once, without a parameter. It can share the name because the rows above
// are registered as Cases/MailboxNames.
TEST(MailboxNames, InvalidModifiedUtf7IsRefused) {
    // In order: no closing "-"; 6 bits, too few for a UTF-16 unit; an "a" that must be written as
    // itself; the high surrogate D83D without its partner; a character outside the alphabet; a raw
    // 8-bit byte.
    for (const char* bad : {"&APw", "&A-", "&AGE-", "&2D0-", "&AP!-", "a\x80"}) {
        // A refused name must leave the output as it was, with no half-decoded text in it.
        std::string out = "unchanged";
        EXPECT_FALSE(DecodeMailboxName(bad, out)) << bad;
        EXPECT_EQ(out, "unchanged");
    }
}

TEST(ImapArguments, FoldersQuotingAndSequenceSets) {
    // Entries are trimmed and empty ones dropped; if none remain, INBOX stands in, so the list is
    // not empty even for a setting made of commas and blanks.
    EXPECT_EQ(SplitFolderList(""), std::vector<std::string>{"INBOX"});
    EXPECT_EQ(SplitFolderList(" , ,"), std::vector<std::string>{"INBOX"});
    EXPECT_EQ(SplitFolderList("INBOX, Work ,Lists/Qt"),
              (std::vector<std::string>{"INBOX", "Work", "Lists/Qt"}));

    std::string q;
    ASSERT_TRUE(QuoteImapString("pa\"ss\\word", q));
    EXPECT_EQ(q, "\"pa\\\"ss\\\\word\"");
    // A quoted string can hold neither 8-bit bytes nor line ends, so quoting reports failure
    // instead of altering the text. The login dialogue below shows the other way: such a password
    // goes as a literal.
    EXPECT_FALSE(QuoteImapString("caf\xC3\xA9", q));
    EXPECT_FALSE(QuoteImapString("a\r\nb", q));

    // Neighbouring numbers join into ranges, already from two on: 7 and 8 become "7:8". No numbers
    // give an empty string, which is no valid set to send.
    EXPECT_EQ(SequenceSet({1, 2, 3, 5, 7, 8}), "1:3,5,7:8");
    EXPECT_EQ(SequenceSet({4}), "4");
    EXPECT_EQ(SequenceSet({}), "");
}

// ---- Dialogue with a scripted server --------------------------------------------

class ImapDialogue : public ::testing::Test {
protected:
    // Despite its name the fake server plays back whatever lines it is given, so it can speak IMAP
    // here. It is declared before the client and therefore outlives it.
    FakePop3Server server;
    ImapClient client;
    void SetUp() override {
        client.Host = "127.0.0.1";
        client.Port = server.Port();
        client.Timeout = 5s;
    }
};

TEST_F(ImapDialogue, LoginWithALiteralPasswordThenHeadersInLiterals) {
    // The user name fits a quoted string with its quote escaped, but the password has an 8-bit
    // letter and goes as a literal of 5 bytes, since the umlaut takes two. Those bytes may leave
    // only after the server's "+". The greeting already carries the capabilities, so LOGIN gets
    // the first tag.
    server.Say("* OK [CAPABILITY IMAP4rev1 IDLE] fake ready")
        .Expect("Q0001 LOGIN \"al\\\"ice\" {5}")
        .Say("+ go on")
        .Expect("p\xC3\xA4ss")
        // The capabilities after the login come with the OK: none asked for.
        .Say("Q0001 OK [CAPABILITY IMAP4rev1 IDLE] logged in")
        .Expect("Q0002 EXAMINE \"Entw&APw-rfe\"")
        .Say("* 3 EXISTS")
        .Say("* OK [UIDVALIDITY 42] ok")
        .Say("Q0002 OK [READ-ONLY] done")
        .Expect("Q0003 FETCH 1:2 (UID BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)])")
        // Answers in another order, with a flag change in between.
        .SayRaw(
            "* 2 FETCH (UID 11 BODY[HEADER.FIELDS (FROM SUBJECT DATE)] {16}\r\nSubject: "
            "two\r\n\r\n)\r\n")
        .Say("* 3 FETCH (FLAGS (\\Seen))")
        .SayRaw("* 1 FETCH (BODY[HEADER.FIELDS (FROM SUBJECT DATE)] \"From: a\\\"b\" UID 10)\r\n")
        .Say("Q0003 OK done")
        .Expect("Q0004 LOGOUT")
        .Say("* BYE bye")
        .Say("Q0004 OK bye")
        .Hangup();
    server.Start();
    ASSERT_TRUE(client.Connect()) << client.LastError();
    // The server wrote IDLE in capitals; the lookup must ignore case.
    EXPECT_TRUE(client.HasCapability("idle"));
    ASSERT_TRUE(client.Login("al\"ice", "p\xC3\xA4ss")) << client.LastError();
    ASSERT_TRUE(client.Examine("Entw\xC3\xBCrfe")) << client.LastError();
    EXPECT_EQ(client.Exists(), 3u);
    EXPECT_EQ(client.UidValidity(), 42u);
    std::vector<ImapClient::Headers> headers;
    // The result follows the numbers asked for, not the order of the answers: message 2 was
    // answered first and still comes second. Message 3's flag change was not asked for and must
    // not become an entry. UID stands before the text in one answer and after it in the other, so
    // items are found by name.
    ASSERT_TRUE(client.FetchHeaders({1, 2}, headers)) << client.LastError();
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[0].uid, 10u);
    EXPECT_EQ(headers[0].block, "From: a\"b");
    EXPECT_EQ(headers[1].uid, 11u);
    EXPECT_EQ(headers[1].block, "Subject: two\r\n\r\n");
    EXPECT_TRUE(client.Logout());
    EXPECT_EQ(server.Finish(), "");
}

TEST_F(ImapDialogue, PlainWithSaslIrWhenOffered) {
    // LOGINDISABLED rules out LOGIN, and SASL-IR allows the credentials on the AUTHENTICATE line
    // itself, without waiting for a "+" first.
    server
        .Say("* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=PLAIN LOGINDISABLED] ready")
        // Base64 of NUL "bob" NUL "pw".
        .Expect("Q0001 AUTHENTICATE PLAIN AGJvYgBwdw==")
        .Say("Q0001 NO [AUTHENTICATIONFAILED] Authentication failed.")
        .Silence();
    server.Start();
    ASSERT_TRUE(client.Connect());
    EXPECT_FALSE(client.Login("bob", "pw"));
    EXPECT_EQ(client.Failure(), ImapFailure::Refused);
    EXPECT_TRUE(client.Connected());  // a refusal keeps the connection
    // Close rather than Logout: the script has gone silent and would not answer a LOGOUT.
    client.Close();
    EXPECT_EQ(server.Finish(), "");
}

struct BadServerCase {
    const char* name;
    std::string afterGreeting;  // what the server says to CAPABILITY
    ImapFailure want;
};

// ImapDialogue is already a ::testing::Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class ImapBadServer : public ImapDialogue, public ::testing::WithParamInterface<BadServerCase> {};

TEST_P(ImapBadServer, FailsWithoutHangingOrCrashing) {
    // The greeting names no capabilities, so Connect has to ask for them, and a bad answer to that
    // question makes Connect itself fail.
    server.Say("* OK ready").Expect("Q0001 CAPABILITY").SayRaw(GetParam().afterGreeting).Silence();
    server.Start();
    // Shorter than the fixture's 5 s because several rows can end in no other way than by the
    // time-out.
    client.Timeout = 1500ms;
    EXPECT_FALSE(client.Connect());
    EXPECT_EQ(client.Failure(), GetParam().want) << client.LastError();
    EXPECT_FALSE(client.Connected());
    EXPECT_FALSE(client.LastError().empty());
    server.Finish(100ms);
}

// OtherTag is well formed but answers a command that was never sent. UnclosedList is a whole line
// to the scanner and fails in the parser. BYE alone doesn't complete the command, so the client
// goes on waiting for the tagged answer.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImapBadServer,
    ::testing::Values(
        BadServerCase{"Garbage", "\x01\x02 hello\r\n", ImapFailure::Malformed},
        BadServerCase{"OtherTag", "Z9 OK what\r\n", ImapFailure::Malformed},
        BadServerCase{"UnclosedList", "* CAPABILITY (IMAP4rev1\r\nQ0001 OK\r\n",
                      ImapFailure::Malformed},
        // A literal that never comes whole, then silence: the time-out ends it.
        BadServerCase{"LiteralNeverEnds", "* CAPABILITY {100}\r\nIMAP", ImapFailure::Timeout},
        BadServerCase{"Silent", "", ImapFailure::Timeout},
        BadServerCase{"ByeThenSilence", "* BYE going away\r\n", ImapFailure::Timeout}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ImapDialogue, IdleReportsChangesAndIsLeftWithDone) {
    server.Say("* OK [CAPABILITY IMAP4rev1 IDLE] ready")
        .Expect("Q0001 IDLE")
        .Say("+ idling")
        .Say("* OK Still here")
        .Say("* 4 EXISTS")
        .Expect("DONE")
        .Say("Q0001 OK Idle completed")
        .Expect("Q0002 LOGOUT")
        .Say("Q0002 OK bye")
        .Hangup();
    server.Start();
    ASSERT_TRUE(client.Connect());
    ASSERT_TRUE(client.IdleStart()) << client.LastError();
    ImapClient::IdleResult r = ImapClient::IdleResult::Quiet;
    // "Still here" is no change and may give Quiet, so the wait is repeated, up to 50 times 100
    // ms, until the EXISTS arrives.
    for (int i = 0; i < 50 && r == ImapClient::IdleResult::Quiet; ++i) r = client.IdleWait(100ms);
    EXPECT_EQ(r, ImapClient::IdleResult::Changed);
    EXPECT_EQ(client.Exists(), 4u);
    EXPECT_TRUE(client.Logout());  // DONE first, then LOGOUT
    EXPECT_EQ(server.Finish(), "");
}

TEST_F(ImapDialogue, AbortCutsAWaitShortAtOnce) {
    server.Say("* OK ready").Expect("Q0001 CAPABILITY").Silence();
    server.Start();
    // Far longer than the abort takes, so the failure below can't be a time-out.
    client.Timeout = 60s;
    // Abort has to come from a second thread because Connect blocks this one; the 200 ms let it
    // reach the wait for the CAPABILITY answer.
    std::thread aborter([&] {
        std::this_thread::sleep_for(200ms);
        client.Abort();
    });
    EXPECT_FALSE(client.Connect());
    // Must be reached in every case: a std::thread destroyed unjoined ends the program. That is
    // why the check above is an EXPECT, which carries on, and not an ASSERT, which would return.
    aborter.join();
    EXPECT_EQ(client.Failure(), ImapFailure::Aborted);
    server.Finish(100ms);
}

}  // namespace
