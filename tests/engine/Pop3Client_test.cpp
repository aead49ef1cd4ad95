// Pop3Client: the pure line helpers, then whole dialogues against a scripted
// fake server and against a private Dovecot.
#include "engine/Pop3Client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/FakePop3Server.h"

namespace {

// ---- TakeLine --------------------------------------------------------------

struct TakeLineCase {
    const char* name;
    std::string buffer;
    // Limits the returned line, not the bytes consumed: what exceeds it is dropped together with
    // the line end.
    size_t maxLength;
    bool complete;
    std::string line;  // when complete
    std::string rest;  // what stays in the buffer

    friend void PrintTo(const TakeLineCase& c, std::ostream* os) { *os << c.name; }
};

class TakeLineTest : public testing::TestWithParam<TakeLineCase> {};

TEST_P(TakeLineTest, SplitsOneLine) {
    const TakeLineCase& c = GetParam();
    // TakeLine removes what it consumes from the buffer, and the parameter is const, so each row
    // works on a copy.
    std::string buffer = c.buffer;
    std::string line = "untouched";
    ASSERT_EQ(TakeLine(buffer, line, c.maxLength), c.complete);
    if (c.complete) {
        EXPECT_EQ(line, c.line);
    }
    // Checked for incomplete lines as well: those bytes must stay, because the caller appends the
    // next read to them.
    EXPECT_EQ(buffer, c.rest);
}

// In LongLineCut the limit of 3 keeps "abc", discards "defgh" with its line end and leaves "z" for
// the next call. A CR that belongs to the line end does not count, so "abcd" passes whole at a
// limit of 4. A final CR without LF is not an end, as the LF may come with the next read. The
// binary row gives its length explicitly, since a plain literal would stop at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Rows, TakeLineTest,
    testing::Values(TakeLineCase{"CrLf", "+OK hi\r\nnext", 100, true, "+OK hi", "next"},
                    TakeLineCase{"LoneLf", "+OK hi\nnext\n", 100, true, "+OK hi", "next\n"},
                    TakeLineCase{"EmptyLine", "\r\nx", 100, true, "", "x"},
                    TakeLineCase{"NoLineEndYet", "+OK partial", 100, false, "", "+OK partial"},
                    TakeLineCase{"CrWithoutLfIsNoEnd", "+OK\r", 100, false, "", "+OK\r"},
                    TakeLineCase{"CrInsideStays", "a\rb\r\n", 100, true, "a\rb", ""},
                    TakeLineCase{"LongLineCut", "abcdefgh\r\nz", 3, true, "abc", "z"},
                    TakeLineCase{"ExactlyMax", "abc\r\n", 3, true, "abc", ""},
                    TakeLineCase{"CrNotCountedAtMax", "abcd\r\n", 4, true, "abcd", ""},
                    TakeLineCase{"BinaryBytesKept", std::string("a\0\xff\n", 4), 10, true,
                                 std::string("a\0\xff", 3), ""}),
    [](const testing::TestParamInfo<TakeLineCase>& row) { return row.param.name; });

// ---- ParseStatAnswer -------------------------------------------------------

struct StatCase {
    const char* name;
    const char* answer;
    bool ok;
    int count;
    // Wider than the count because a mailbox can exceed 32 bits; the BigSize row uses 9000000000.
    long long size;

    friend void PrintTo(const StatCase& c, std::ostream* os) { *os << c.name; }
};

class ParseStatAnswerTest : public testing::TestWithParam<StatCase> {};

TEST_P(ParseStatAnswerTest, ReadsCountAndSize) {
    const StatCase& c = GetParam();
    // No accepted answer can produce a negative number, so -7 reveals a write to an output that
    // should have been left alone.
    int count = -7;
    long long size = -7;
    ASSERT_EQ(ParseStatAnswer(c.answer, count, size), c.ok);
    if (c.ok) {
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(size, c.size);
    } else {
        // A refused answer leaves the outputs alone.
        EXPECT_EQ(count, -7);
        EXPECT_EQ(size, -7);
    }
}

// The answer must start with a plus, followed by two unsigned numbers that end at a blank or at
// the end of the text. "+OK 2 320 messages" passes because a blank ends the size, "+OK 3 1200x"
// does not. 99999999999 exceeds an int and is refused rather than wrapped, and a sign before a
// number is refused even when it is a plus.
INSTANTIATE_TEST_SUITE_P(
    Rows, ParseStatAnswerTest,
    testing::Values(
        StatCase{"Plain", "+OK 3 1200", true, 3, 1200}, StatCase{"Empty", "+OK 0 0", true, 0, 0},
        StatCase{"TrailingText", "+OK 2 320 messages", true, 2, 320},
        StatCase{"ExtraBlanks", "+OK  5  60", true, 5, 60},
        StatCase{"BarePlus", "+ 1 2", true, 1, 2},
        StatCase{"BigSize", "+OK 1 9000000000", true, 1, 9000000000LL},
        StatCase{"Refused", "-ERR 3 1200", false, 0, 0}, StatCase{"NoNumbers", "+OK", false, 0, 0},
        StatCase{"OneNumber", "+OK 3", false, 0, 0},
        StatCase{"NegativeCount", "+OK -3 1200", false, 0, 0},
        StatCase{"NegativeSize", "+OK 3 -1", false, 0, 0},
        StatCase{"CountOverflow", "+OK 99999999999 1", false, 0, 0},
        StatCase{"SizeOverflow", "+OK 1 99999999999999999999", false, 0, 0},
        StatCase{"GluedText", "+OK 3x 1200", false, 0, 0},
        StatCase{"SizeGluedText", "+OK 3 1200x", false, 0, 0},
        StatCase{"PlusSign", "+OK +3 1200", false, 0, 0}, StatCase{"EmptyAnswer", "", false, 0, 0}),
    [](const testing::TestParamInfo<StatCase>& row) { return row.param.name; });

// ---- UnstuffLine -----------------------------------------------------------

TEST(UnstuffLine, RemovesOnlyTheStuffedDot) {
    struct Row {
        const char* in;
        const char* out;
    };
    // One leading dot goes if something follows it, so ".." becomes "." while a lone "." stays.
    // Both give the same result, which means the end of an answer has to be recognised on the raw
    // line, before unstuffing.
    const Row rows[] = {
        {"..", "."}, {"..x", ".x"}, {".x", "x"}, {".", "."}, {"x.", "x."}, {"", ""}, {"...", ".."},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(UnstuffLine(row.in), row.out) << "line \"" << row.in << "\"";
    }
}

// ---- Dialogues against the fake server -------------------------------------

using namespace std::chrono_literals;

// Bounds a broken build from hanging; never a measured time.
constexpr auto kLong = 10s;

// A client aimed at a local port that records every line it is given.
struct RecordingClient {
    Pop3Client client;
    std::vector<std::string> lines;

    // The callback captures this object's address, so a RecordingClient must stay where it was
    // built; copying or moving it would leave the callback writing to the old one. The port is
    // handed over as text because that is what the client takes.
    explicit RecordingClient(uint16_t port, std::string user = "alice",
                             std::string password = "secret") {
        client.Host = "127.0.0.1";
        client.Port = std::to_string(port);
        client.UserName = std::move(user);
        client.PassWord = std::move(password);
        client.OnResponse = [this](const std::string& line) { lines.push_back(line); };
    }
    // Stops at the first step that fails, so no password is sent after a refused user name.
    bool LogIn() { return client.Connect() && client.User() && client.Pass(); }
};

TEST(Pop3ClientFake, WholeCheckDialogue) {
    FakePop3Server server;
    // The script runs in order: Say sends one line, Expect waits for exactly that line, and SayRaw
    // sends bytes with their own line ends. It is complete before Start is called.
    server.Say("+OK ready")
        .Expect("USER alice")
        .Say("+OK")
        .Expect("PASS pass word")
        .Say("+OK logged in")
        .Expect("STAT")
        .Say("+OK 2 320")
        .Expect("TOP 2 1")
        .SayRaw(
            "+OK top follows\r\nFrom: bob@example.org\r\nSubject: hi\nX-Lf-Only: yes\n\r\n"
            "..stuffed\r\n.\r\n")
        .Expect("QUIT")
        .Say("+OK bye");
    server.Start();

    // Blanks around the name and the password do not go on the wire; one
    // inside the password does.
    RecordingClient c(server.Port(), "  alice\t", " pass word  ");
    // The state follows the dialogue: a good greeting opens Authorization, the accepted password
    // Transaction, and QUIT leads back to Disconnected.
    EXPECT_EQ(c.client.ProtocolState(), Pop3State::Disconnected);
    ASSERT_TRUE(c.client.Connect());
    EXPECT_EQ(c.client.ProtocolState(), Pop3State::Authorization);
    ASSERT_TRUE(c.client.User());
    ASSERT_TRUE(c.client.Pass());
    EXPECT_EQ(c.client.ProtocolState(), Pop3State::Transaction);
    ASSERT_TRUE(c.client.Stat());
    EXPECT_EQ(c.client.MsgCount(), 2);
    EXPECT_EQ(c.client.MsgSize(), 320);
    // Top takes its arguments from these two fields, which produces the scripted "TOP 2 1".
    c.client.MsgNum = 2;
    c.client.MsgLines = 1;
    ASSERT_TRUE(c.client.Top());
    // After a multi-line answer this still holds the status line, not the last line received.
    EXPECT_EQ(c.client.LastResponse(), "+OK top follows");
    ASSERT_TRUE(c.client.Quit());
    EXPECT_EQ(c.client.ProtocolState(), Pop3State::Disconnected);
    EXPECT_FALSE(c.client.Quit());  // already closed: nothing more on the wire

    // Finish returns an empty text when the dialogue went as scripted and otherwise describes the
    // mismatch.
    EXPECT_EQ(server.Finish(), "");
    // The callback sees every line in order with its line end removed, whether that was CRLF or a
    // lone LF. The stuffed "..stuffed" arrives as ".stuffed", and the closing dot is passed on
    // too.
    const std::vector<std::string> expected = {"+OK ready",
                                               "+OK",
                                               "+OK logged in",
                                               "+OK 2 320",
                                               "+OK top follows",
                                               "From: bob@example.org",
                                               "Subject: hi",
                                               "X-Lf-Only: yes",
                                               "",
                                               ".stuffed",
                                               ".",
                                               "+OK bye"};
    EXPECT_EQ(c.lines, expected);
}

// PIPELINING: the server answers the first TOP only once all three have
// arrived, so a client that waited between them would time out; the answers
// come back in order, a refused one in the middle included.
TEST(Pop3ClientFake, PipelinedTopsGoOutTogetherAndAreReadInOrder) {
    FakePop3Server server;
    server.Say("+OK ready")
        .Expect("CAPA")
        .SayRaw("+OK\r\nTOP\r\nPIPELINING\r\nUSER\r\n.\r\n")
        .Expect("USER alice")
        .Say("+OK")
        .Expect("PASS secret")
        .Say("+OK")
        .Expect("TOP 1 1")
        .Expect("TOP 2 1")
        .Expect("TOP 3 1")
        .SayRaw(
            "+OK\r\nSubject: one\r\n\r\n.\r\n-ERR no such message\r\n"
            "+OK\r\nSubject: three\r\n\r\n..dot\r\n.\r\n")
        .Expect("QUIT")
        .Say("+OK bye");
    server.Start();
    RecordingClient c(server.Port());
    c.client.Tls = Pop3Tls::Starttls;  // asks CAPA; no STLS listed, so plain
    // Far below the default, so a client that waited for the first answer before sending the
    // second TOP fails soon instead of hanging.
    c.client.Timeout = std::chrono::seconds(5);
    ASSERT_TRUE(c.LogIn());
    EXPECT_TRUE(c.client.HasCapability("PIPELINING"));
    c.client.MsgLines = 1;
    // Sends TOP for messages 1 to 3 without reading anything; each ReadTopAnswer then consumes
    // exactly one answer, so there must be as many reads as commands.
    ASSERT_TRUE(c.client.SendTops(1, 3));
    // Drops the lines of the login, leaving the three answers for the comparison below.
    c.lines.clear();
    EXPECT_TRUE(c.client.ReadTopAnswer());
    // A refusal is a single line with no closing dot. A reader that went on looking for the dot
    // would swallow the third answer, and the next read would find nothing.
    EXPECT_FALSE(c.client.ReadTopAnswer());
    EXPECT_EQ(c.client.LastResponse(), "-ERR no such message");
    // One refused message does not end the session, so the answers behind it can still be read.
    EXPECT_EQ(c.client.ProtocolState(), Pop3State::Transaction);
    EXPECT_TRUE(c.client.ReadTopAnswer());
    EXPECT_EQ(c.lines,
              (std::vector<std::string>{"+OK", "Subject: one", "", ".", "-ERR no such message",
                                        "+OK", "Subject: three", "", ".dot", "."}));
    EXPECT_TRUE(c.client.Quit());
    EXPECT_EQ(server.Finish(), "");
}

TEST(Pop3ClientFake, RefusedStepsKeepTheSessionOpen) {
    FakePop3Server server;
    server.Say("+OK ready")
        .Expect("USER alice")
        .Say("-ERR who?")
        .Expect("USER alice")
        .Say("+OK")
        .Expect("PASS secret")
        .Say("+OK")
        .Expect("TOP 1 1")
        .Say("-ERR TOP not supported")
        .Expect("STAT")
        .Say("+OK lots")  // "+" but no numbers: not a usable count
        .Expect("QUIT")
        .Say("+OK");
    server.Start();

    RecordingClient c(server.Port());
    ASSERT_TRUE(c.client.Connect());
    // A refused name leaves the connection in Authorization, and the same step can be tried again,
    // as it is just below.
    EXPECT_FALSE(c.client.User());
    EXPECT_EQ(c.client.LastResponse(), "-ERR who?");
    EXPECT_EQ(c.client.ProtocolState(), Pop3State::Authorization);
    ASSERT_TRUE(c.client.User());
    ASSERT_TRUE(c.client.Pass());
    c.client.MsgNum = 1;
    c.client.MsgLines = 1;
    EXPECT_FALSE(c.client.Top());
    EXPECT_EQ(c.client.ProtocolState(), Pop3State::Transaction);
    // A positive answer that cannot be parsed fails the step, but the count stays 0 and the
    // session goes on.
    EXPECT_FALSE(c.client.Stat());
    EXPECT_EQ(c.client.MsgCount(), 0);
    EXPECT_EQ(c.client.ProtocolState(), Pop3State::Transaction);
    EXPECT_TRUE(c.client.Quit());
    EXPECT_EQ(server.Finish(), "");
    // Index 4 follows the greeting, the refused USER, the accepted USER and the accepted PASS:
    // refusals reach the callback like other lines.
    EXPECT_EQ(c.lines.at(4), "-ERR TOP not supported");
}

struct GreetingCase {
    const char* name;
    std::string greeting;  // raw bytes the server sends, then it waits

    friend void PrintTo(const GreetingCase& c, std::ostream* os) { *os << c.name; }
};

class Pop3ClientBadGreeting : public testing::TestWithParam<GreetingCase> {};

TEST_P(Pop3ClientBadGreeting, ConnectFailsAndSendsNothing) {
    FakePop3Server server;
    server.SayRaw(GetParam().greeting);
    server.Start();
    RecordingClient c(server.Port());
    EXPECT_FALSE(c.client.Connect());
    EXPECT_EQ(c.client.ProtocolState(), Pop3State::Disconnected);
    // After a failed Connect there is no session to leave, so Quit reports failure and writes
    // nothing.
    EXPECT_FALSE(c.client.Quit());
    // The script ends after the greeting: any line from the client (a QUIT
    // after the failure, say) would be reported here.
    EXPECT_EQ(server.Finish(), "");
    // The greeting is passed to the callback before it is judged, so even a rejected or empty one
    // counts as a line.
    ASSERT_EQ(c.lines.size(), 1u);
}

// The very first character must be a plus; a blank before it or a missing plus is enough to reject
// the greeting.
INSTANTIATE_TEST_SUITE_P(Rows, Pop3ClientBadGreeting,
                         testing::Values(GreetingCase{"Err", "-ERR go away\r\n"},
                                         GreetingCase{"Empty", "\r\n"},
                                         GreetingCase{"OkWithoutPlus", "OK ready\r\n"},
                                         GreetingCase{"LeadingBlank", " +OK ready\r\n"}),
                         [](const auto& row) { return row.param.name; });

TEST(Pop3ClientFake, GreetingCutByHangupFails) {
    FakePop3Server server;
    server.SayRaw("+OK no line end").Hangup();
    server.Start();
    RecordingClient c(server.Port());
    EXPECT_FALSE(c.client.Connect());
    EXPECT_TRUE(c.lines.empty());  // an unfinished line is no line
    EXPECT_EQ(server.Finish(), "");
}

TEST(Pop3ClientFake, DropDuringTheHeaderLoopShowsDisconnected) {
    FakeMailbox box;
    // Given a mailbox instead of a script, the server answers the commands itself from these
    // messages.
    box.messages = {"Subject: one\r\n\r\nx\r\n", "Subject: two\r\n\r\nx\r\n",
                    "Subject: three\r\n\r\nx\r\n"};
    // The connection drops when the second TOP arrives, in place of an answer to it.
    box.hangUpAtTop = 2;
    FakePop3Server server(box);

    RecordingClient c(server.Port());
    ASSERT_TRUE(c.LogIn());
    ASSERT_TRUE(c.client.Stat());
    ASSERT_EQ(c.client.MsgCount(), 3);
    c.client.MsgLines = 1;
    c.client.MsgNum = 1;
    EXPECT_TRUE(c.client.Top());
    EXPECT_EQ(c.client.ProtocolState(), Pop3State::Transaction);
    c.client.MsgNum = 2;
    EXPECT_FALSE(c.client.Top());
    EXPECT_EQ(c.client.ProtocolState(), Pop3State::Disconnected);
    // The list of received commands below holds a single "TOP 2 1", which confirms that this call
    // wrote nothing.
    EXPECT_FALSE(c.client.Top());  // stays failed, sends nothing
    EXPECT_FALSE(c.client.Quit());
    EXPECT_EQ(server.Finish(), "");
    // No CAPA appears, because the TLS setting was left at its default here.
    const std::vector<std::string> sent = {"USER alice", "PASS secret", "STAT", "TOP 1 1",
                                           "TOP 2 1"};
    EXPECT_EQ(server.Received(), sent);
}

TEST(Pop3ClientFake, HangupBetweenStepsShowsDisconnectedAtOnce) {
    FakePop3Server server;
    server.Say("+OK").Expect("USER alice").Say("+OK").Expect("PASS secret").Say("+OK").Hangup();
    server.Start();
    RecordingClient c(server.Port());
    ASSERT_TRUE(c.LogIn());
    EXPECT_EQ(server.Finish(), "");  // returns once the server has hung up
    // The hang-up reaches us asynchronously; wait for it, bounded.
    auto deadline = std::chrono::steady_clock::now() + kLong;
    // No command is sent in this loop, so the state query itself has to notice that the peer has
    // closed.
    while (c.client.ProtocolState() != Pop3State::Disconnected &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(c.client.ProtocolState(), Pop3State::Disconnected);
}

TEST(Pop3ClientFake, MultiLineAnswerCutShortFailsWithLinesSoFar) {
    FakePop3Server server;
    server.Say("+OK")
        .Expect("USER alice")
        .Say("+OK")
        .Expect("PASS secret")
        .Say("+OK")
        .Expect("TOP 1 1")
        .SayRaw("+OK\r\nFrom: a@b\r\nSubj")
        .Hangup();
    server.Start();
    RecordingClient c(server.Port());
    ASSERT_TRUE(c.LogIn());
    c.client.MsgNum = 1;
    c.client.MsgLines = 1;
    // The answer breaks off inside "Subj" with no closing dot, so the step fails even though its
    // status line was positive.
    EXPECT_FALSE(c.client.Top());
    EXPECT_EQ(c.client.ProtocolState(), Pop3State::Disconnected);
    ASSERT_GE(c.lines.size(), 2u);
    // Complete lines were delivered before the failure, while the fragment "Subj" was not. A
    // caller may therefore already have acted on part of an answer when Top returns false.
    EXPECT_EQ(c.lines.back(), "From: a@b");
    EXPECT_EQ(server.Finish(), "");
}

TEST(Pop3ClientFake, MailboxStuffsTopAndCanRefuseIt) {
    FakeMailbox box;
    // The first body line starts with a dot, so it travels as "..hidden". Only one body line is
    // requested, so "second" must not show up.
    box.messages = {"Subject: dots\r\n\r\n.hidden\r\nsecond\r\n"};
    FakePop3Server server(box);
    RecordingClient c(server.Port());
    ASSERT_TRUE(c.LogIn());
    c.client.MsgNum = 1;
    c.client.MsgLines = 1;
    ASSERT_TRUE(c.client.Top());
    const std::vector<std::string> top = {"+OK", "Subject: dots", "", ".hidden", "."};
    // The last five lines are the whole TOP answer; the three before them belong to the greeting
    // and the login.
    EXPECT_EQ(std::vector<std::string>(c.lines.end() - 5, c.lines.end()), top);
    c.client.Quit();
    EXPECT_EQ(server.Finish(), "");

    // The first dialogue is over by now, so the changed mailbox concerns only the server built
    // from it on the next line.
    box.refuseTop = true;
    FakePop3Server refusing(box);
    RecordingClient d(refusing.Port());
    ASSERT_TRUE(d.LogIn());
    d.client.MsgNum = 1;
    EXPECT_FALSE(d.client.Top());
    // A server without TOP is no reason to drop the connection; Quit still works afterwards.
    EXPECT_EQ(d.client.ProtocolState(), Pop3State::Transaction);
    EXPECT_TRUE(d.client.Quit());
    EXPECT_EQ(refusing.Finish(), "");
}

TEST(Pop3ClientFake, SilentServerFailsConnectWithinTheTimeout) {
    FakeMailbox box;
    box.silent = true;
    FakePop3Server server(box);
    RecordingClient c(server.Port());
    // Shortened from the default of 600 s, since the greeting this Connect waits for does not
    // come.
    c.client.Timeout = 300ms;
    EXPECT_FALSE(c.client.Connect());
    EXPECT_EQ(c.client.ProtocolState(), Pop3State::Disconnected);
    EXPECT_TRUE(c.lines.empty());
    EXPECT_EQ(server.Finish(), "");
}

TEST(Pop3ClientFake, ServerFallingSilentFailsTheStep) {
    FakePop3Server server;
    server.Say("+OK")
        .Expect("USER alice")
        .Say("+OK")
        .Expect("PASS secret")
        .Say("+OK")
        .Expect("STAT")
        .Silence();
    server.Start();
    RecordingClient c(server.Port());
    // The limit is set before the login, so those steps run under it too; their answers come from
    // a local server and are quick.
    c.client.Timeout = 300ms;
    ASSERT_TRUE(c.LogIn());
    EXPECT_FALSE(c.client.Stat());
    // A time-out closes the connection rather than leaving it usable, because a late answer to
    // STAT could be taken for the answer to the next command.
    EXPECT_EQ(c.client.ProtocolState(), Pop3State::Disconnected);
    EXPECT_FALSE(c.client.Quit());
    EXPECT_EQ(server.Finish(), "");
    // Nothing was sent after the unanswered STAT.
    EXPECT_EQ(server.Received().back(), "STAT");
}

TEST(Pop3ClientFake, AbortFromAnotherThreadEndsABlockedStep) {
    FakePop3Server server;
    server.Say("+OK")
        .Expect("USER alice")
        .Say("+OK")
        .Expect("PASS secret")
        .Say("+OK")
        .Expect("TOP 1 1")
        .SayRaw("+OK\r\nFrom: a@b\r\n")  // then nothing: the answer never ends
        .Silence();
    server.Start();
    RecordingClient c(server.Port());
    ASSERT_TRUE(c.LogIn());  // default time-out: 600 s

    c.client.MsgNum = 1;
    c.client.MsgLines = 1;
    // The async policy forces a separate thread. A deferred call would run Top only inside get(),
    // after the abort, and nothing would be blocked when Abort comes.
    auto top = std::async(std::launch::async, [&] { return c.client.Top(); });
    // Abort only once the worker is inside the answer.
    auto deadline = std::chrono::steady_clock::now() + kLong;
    // Three received lines are USER, PASS and TOP, so from then on the worker has sent its
    // command.
    while (server.Received().size() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    // Gives the worker time to read the two lines that do arrive and to block on the missing rest.
    std::this_thread::sleep_for(50ms);
    c.client.Abort();
    // Ready within 10 s although the time-out is 600 s, so it was the abort that ended the step.
    ASSERT_EQ(top.wait_for(kLong), std::future_status::ready);
    EXPECT_FALSE(top.get());
    EXPECT_EQ(c.client.ProtocolState(), Pop3State::Disconnected);
    EXPECT_FALSE(c.client.Connect());  // an aborted client stays aborted
    EXPECT_EQ(server.Finish(), "");
}

TEST(Pop3ClientFake, OverlongLineIsCutAndTheNextOneIntact) {
    // Twice the limit plus the four characters of "+OK ", well beyond what is kept. The line
    // starts with a plus, so the greeting is still accepted after the cut.
    const std::string longLine = "+OK " + std::string(Pop3Client::kMaxLineLength * 2, 'x');
    FakePop3Server server;
    server.SayRaw(longLine + "\r\n").Expect("USER alice").Say("+OK next");
    server.Start();
    RecordingClient c(server.Port());
    ASSERT_TRUE(c.client.Connect());
    ASSERT_TRUE(c.client.User());
    ASSERT_EQ(c.lines.size(), 2u);
    // The surplus is thrown away, not delivered as a second line; otherwise the answer to USER
    // would be read from the leftover x characters.
    EXPECT_EQ(c.lines[0], longLine.substr(0, Pop3Client::kMaxLineLength));
    EXPECT_EQ(c.lines[1], "+OK next");
    c.client.Abort();  // leave without QUIT; the script has none
    EXPECT_EQ(server.Finish(), "");
}

TEST(Pop3ClientFake, UnusableSettingsFailWithoutTraffic) {
    FakePop3Server server;
    server.Say("+OK").Expect("USER alice").Say("+OK");
    server.Start();
    {
        RecordingClient c(server.Port());
        // The last character is the letter O, so the text is no number. 70000 below is a number
        // but lies above the highest port, 65535.
        c.client.Port = "11O";
        EXPECT_FALSE(c.client.Connect());
        c.client.Port = "70000";
        EXPECT_FALSE(c.client.Connect());
    }
    // Put on the wire unchecked, this name would end the USER line early and make "DELE 1" a
    // command of its own.
    RecordingClient c(server.Port(), "alice\r\nDELE 1");
    ASSERT_TRUE(c.client.Connect());
    EXPECT_FALSE(c.client.User());  // a line break would smuggle in a command
    c.client.UserName = "alice";
    // The refused name cost neither the connection nor the script's place: the server is still
    // waiting for its first USER line.
    EXPECT_TRUE(c.client.User());
    c.client.Abort();
    EXPECT_EQ(server.Finish(), "");
}

// ---- Against a private Dovecot ----------------------------------------------

class Pop3ClientDovecot : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // server that did not start. Both accounts are needed, since one login row tries alice's
        // password on bob.
        ASSERT_TRUE(dovecot_.Start({{"alice", "secret"}, {"bob", "hunter2"}}));
    }
    DovecotServer dovecot_;
};

TEST_F(Pop3ClientDovecot, EmptyBox) {
    RecordingClient c(dovecot_.Port());
    ASSERT_TRUE(c.LogIn()) << c.client.LastResponse();
    EXPECT_EQ(c.client.ProtocolState(), Pop3State::Transaction);
    // The result matters as much as the count: a failed Stat also leaves the count at 0, as the
    // fake server test shows.
    ASSERT_TRUE(c.client.Stat());
    EXPECT_EQ(c.client.MsgCount(), 0);
    EXPECT_TRUE(c.client.Quit());
    EXPECT_EQ(c.client.ProtocolState(), Pop3State::Disconnected);
    EXPECT_FALSE(c.client.Quit());
}

TEST_F(Pop3ClientDovecot, TopDeliversEveryHeaderLineInOrder) {
    // The second subject stays encoded throughout: the client passes header lines on as received
    // and decoding is left to its user.
    const std::string subjects[] = {"First", "=?koi8-r?Q?=F0=D2=C9=D7=C5=D4?=", "Third"};
    for (const std::string& subject : subjects) {
        ASSERT_TRUE(dovecot_.AddMessage("alice", MakeTestMessage("Bob <bob@example.org>", subject,
                                                                 "Tue, 16 Jan 2024 08:00:00 +0100",
                                                                 "..\r\nsecond body line\r\n")));
    }
    // The outer blanks are removed before sending, so this login succeeds against real accounts as
    // well.
    RecordingClient c(dovecot_.Port(), " alice ", "secret ");
    ASSERT_TRUE(c.LogIn()) << c.client.LastResponse();
    ASSERT_TRUE(c.client.Stat());
    ASSERT_EQ(c.client.MsgCount(), 3);
    c.client.MsgLines = 1;
    // POP3 numbers messages from 1 while the array starts at 0, hence the i - 1 below.
    for (int i = 1; i <= 3; ++i) {
        c.lines.clear();
        c.client.MsgNum = i;
        ASSERT_TRUE(c.client.Top()) << c.client.LastResponse();
        // Guards the access to the last but one line further down.
        ASSERT_GE(c.lines.size(), 4u);
        // Only the status word is compared, because the text behind it is the server's own choice.
        EXPECT_EQ(c.lines.front().substr(0, 3), "+OK");
        // Searched for rather than expected at a fixed position, so further header lines in the
        // answer do no harm.
        EXPECT_NE(std::find(c.lines.begin(), c.lines.end(), "Subject: " + subjects[i - 1]),
                  c.lines.end())
            << "message " << i;
        EXPECT_NE(std::find(c.lines.begin(), c.lines.end(), "From: Bob <bob@example.org>"),
                  c.lines.end());
        EXPECT_NE(
            std::find(c.lines.begin(), c.lines.end(), "Date: Tue, 16 Jan 2024 08:00:00 +0100"),
            c.lines.end());
        // The one body line asked for: ".." in the box, "..." on the wire,
        // ".." again after unstuffing; then the closing dot.
        EXPECT_EQ(c.lines[c.lines.size() - 2], "..");
        EXPECT_EQ(c.lines.back(), ".");
    }
    EXPECT_TRUE(c.client.Quit());
}

struct LoginCase {
    const char* name;
    const char* user;
    const char* password;

    friend void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }
};

// The fixture already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class Pop3ClientDovecotLogin : public Pop3ClientDovecot,
                               public testing::WithParamInterface<LoginCase> {};

TEST_P(Pop3ClientDovecotLogin, FailsAtPass) {
    RecordingClient c(dovecot_.Port(), GetParam().user, GetParam().password);
    ASSERT_TRUE(c.client.Connect());
    EXPECT_TRUE(c.client.User());  // Dovecot takes any user name
    EXPECT_FALSE(c.client.Pass());
    EXPECT_EQ(c.client.LastResponse().substr(0, 4), "-ERR");
    // Says only what the state must not be, so the test holds whether or not the server keeps the
    // connection after the refusal.
    EXPECT_NE(c.client.ProtocolState(), Pop3State::Transaction);
    EXPECT_FALSE(c.client.Stat());
    // The result is ignored for the same reason; what counts is that the client ends up
    // disconnected either way.
    c.client.Quit();
    EXPECT_EQ(c.client.ProtocolState(), Pop3State::Disconnected);
}

INSTANTIATE_TEST_SUITE_P(Rows, Pop3ClientDovecotLogin,
                         testing::Values(LoginCase{"WrongPassword", "alice", "hunter2"},
                                         LoginCase{"UnknownUser", "carol", "secret"},
                                         LoginCase{"OtherUsersPassword", "bob", "secret"}),
                         [](const auto& row) { return row.param.name; });

// ---- TLS negotiation -------------------------------------------------------

namespace tls {

struct HostCase {
    const char* name;
    const char* field;
    // The port from the item's own settings, which applies when the field names none.
    int itemPort;
    std::string host;
    int port;
    Pop3Tls tls;

    friend void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }
};

class ParsePop3HostTest : public testing::TestWithParam<HostCase> {};

TEST_P(ParsePop3HostTest, GivesHostPortAndTlsWay) {
    const HostCase& c = GetParam();
    Pop3Endpoint e = ParsePop3Host(c.field, c.itemPort);
    EXPECT_EQ(e.host, c.host);
    EXPECT_EQ(e.port, c.port);
    EXPECT_EQ(e.tls, c.tls);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ParsePop3HostTest,
    testing::Values(
        HostCase{"BareHost", "mail.example.com", 110, "mail.example.com", 110, Pop3Tls::Starttls},
        HostCase{"BareHostAt995", " mail.example.com ", 995, "mail.example.com", 995,
                 Pop3Tls::Implicit},
        HostCase{"Pop3sDefaultPort", "pop3s://mail.example.com", 110, "mail.example.com", 995,
                 Pop3Tls::Implicit},
        HostCase{"Pop3sItemPort", "pop3s://mail.example.com", 1995, "mail.example.com", 1995,
                 Pop3Tls::Implicit},
        HostCase{"Pop3sUrlPort", "POP3S://Mail.Example.com:2995/", 110, "Mail.Example.com", 2995,
                 Pop3Tls::Implicit},
        HostCase{"Pop3UrlPort", "pop3://mail.example.com:1110", 110, "mail.example.com", 1110,
                 Pop3Tls::Starttls},
        HostCase{"Pop3At995StaysStls", "pop3://mail.example.com", 995, "mail.example.com", 995,
                 Pop3Tls::Starttls},
        HostCase{"IPv6InBrackets", "pop3s://[::1]:995", 110, "::1", 995, Pop3Tls::Implicit},
        HostCase{"IPv6NoPort", "pop3s://[::1]", 110, "::1", 995, Pop3Tls::Implicit},
        HostCase{"BadUrlPort", "pop3s://host:99999", 110, "host", 0, Pop3Tls::Implicit},
        HostCase{"NotANumber", "pop3://host:pop", 110, "host", 0, Pop3Tls::Starttls}),
    [](const testing::TestParamInfo<HostCase>& row) { return std::string(row.param.name); });

// What a server does after the greeting; the client must stop before USER.
struct RefusalCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the rows capture nothing.
    void (*script)(FakePop3Server&);
    // Says that TLS is a must, so that a server without STLS ends the attempt instead of leading
    // to a plain login.
    bool requireTls;
    NetFailure failure;

    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class StlsRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(StlsRefusal, EndsTheConnectionBeforeTheUserName) {
    const RefusalCase& c = GetParam();
    FakePop3Server server;
    server.Say("+OK ready");
    // Adds the row's steps behind the common greeting, which is why it has to run before Start.
    c.script(server);
    server.Start();
    Pop3Client client;
    client.Host = "127.0.0.1";
    client.Port = server.PortText();
    client.Tls = Pop3Tls::Starttls;
    client.RequireTls = c.requireTls;
    client.Timeout = std::chrono::seconds(10);
    NetResult result = client.Connect();
    EXPECT_FALSE(result.ok());
    EXPECT_EQ(result.failure(), c.failure) << result.text();
    // The failure can be read later from the client as well, not only from the result Connect
    // returned.
    EXPECT_EQ(client.LastResult().failure(), c.failure);
    EXPECT_EQ(client.ProtocolState(), Pop3State::Disconnected);
    EXPECT_FALSE(client.User());  // nothing more goes on the wire
    // The scripts contain no USER, so a name sent in spite of the failure would be reported here.
    EXPECT_EQ(server.Finish(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Servers, StlsRefusal,
    testing::Values(
        RefusalCase{"ListedButRefused",
                    [](FakePop3Server& s) {
                        // This row and the next play the same dialogue and differ only in
                        // requireTls. Without it the refusal counts as HandshakeFailed, with it as
                        // TlsNoLongerOffered. The two rows after them fail only because TLS is
                        // required; otherwise the client would carry on in plain text.
                        s.Expect("CAPA").Say("+OK").Say("STLS").Say(".").Expect("STLS").Say(
                            "-ERR not today");
                    },
                    false, NetFailure::HandshakeFailed},
        RefusalCase{"RefusedAfterTlsWasSeen",
                    [](FakePop3Server& s) {
                        s.Expect("CAPA").Say("+OK").Say("STLS").Say(".").Expect("STLS").Say(
                            "-ERR not today");
                    },
                    true, NetFailure::TlsNoLongerOffered},
        RefusalCase{"NoCapaAfterTlsWasSeen",
                    [](FakePop3Server& s) { s.Expect("CAPA").Say("-ERR unknown command"); }, true,
                    NetFailure::TlsNoLongerOffered},
        RefusalCase{
            "CapaWithoutStlsAfterTlsWasSeen",
            [](FakePop3Server& s) { s.Expect("CAPA").Say("+OK").Say("USER").Say("TOP").Say("."); },
            true, NetFailure::TlsNoLongerOffered},
        // Bytes after "+OK" but before the handshake would pass for TLS data.
        RefusalCase{"DataInjectedAfterTheStlsAnswer",
                    [](FakePop3Server& s) {
                        // Sent as one piece, so the second line can already sit in the client's
                        // buffer when the handshake is due. Plain text left over there must end
                        // the attempt, or it could later pass for an answer received under TLS.
                        s.Expect("CAPA").Say("+OK").Say("STLS").Say(".").Expect("STLS").SayRaw(
                            "+OK begin TLS\r\n+OK injected\r\n");
                    },
                    false, NetFailure::ProtocolError},
        RefusalCase{"NotTlsAfterTheStlsAnswer",
                    [](FakePop3Server& s) {
                        // ExpectAny takes the client's opening handshake bytes, which are not a
                        // text line, and the server replies with plain text that no TLS library
                        // can parse. Silence then keeps the connection open, so the failure comes
                        // from the reply and not from a hang-up.
                        s.Expect("CAPA")
                            .Say("+OK")
                            .Say("STLS")
                            .Say(".")
                            .Expect("STLS")
                            .Say("+OK begin TLS")
                            .ExpectAny()
                            .Say("+OK this is not a handshake")
                            .Silence();
                    },
                    false, NetFailure::HandshakeFailed}),
    [](const testing::TestParamInfo<RefusalCase>& row) { return std::string(row.param.name); });

// A stream handed in already connected: canned server bytes, recorded client bytes.
class ScriptedStream : public ByteStream {
public:
    // The client takes ownership of the stream, so what was sent is written to a string of the
    // test's. That string must outlive the client.
    explicit ScriptedStream(std::string serverSays, std::string* clientSent)
        : input_(std::move(serverSays)), sent_(clientSent) {}
    void SendAll(std::string_view data, std::chrono::milliseconds) override { sent_->append(data); }
    // Hands out as much as the caller's buffer holds and returns 0 once the input is used up.
    // Answers to later commands may thus arrive in the first read, and the client has to keep the
    // surplus between its steps.
    size_t ReceiveSome(char* buffer, size_t size, std::chrono::milliseconds) override {
        size_t n = std::min(size, input_.size());
        input_.copy(buffer, n);
        input_.erase(0, n);
        return n;
    }
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    // Does nothing, as the test runs on one thread and no read here blocks.
    void Abort() override {}
    bool Aborted() const override { return false; }

private:
    std::string input_;
    std::string* sent_;
    bool open_ = true;
};

TEST(Pop3ClientStream, RunsItsDialogueOverAHandedStream) {
    std::string sent;
    // In order: the greeting, the CAPA answer with its list up to the dot, then one line each for
    // USER, PASS and STAT.
    Pop3Client client(std::make_unique<ScriptedStream>(
        "+OK hi\r\n+OK\r\nSASL PLAIN\r\nUSER\r\n.\r\n+OK\r\n+OK\r\n+OK 4 400\r\n", &sent));
    client.Tls = Pop3Tls::Starttls;  // asks CAPA, finds no STLS, stays plain
    ASSERT_TRUE(client.Connect());
    EXPECT_FALSE(client.TlsActive());
    // The name is matched without regard to case and against the first word alone, so "SASL PLAIN"
    // counts as SASL.
    EXPECT_TRUE(client.HasCapability("sasl"));
    EXPECT_FALSE(client.HasCapability("STLS"));
    ASSERT_TRUE(client.User());
    ASSERT_TRUE(client.Pass());
    ASSERT_TRUE(client.Stat());
    EXPECT_EQ(client.MsgCount(), 4);
    // Name and password were left empty, so both commands end in the blank before the missing
    // argument. A QUIT is absent because the test does not ask for one.
    EXPECT_EQ(sent, "CAPA\r\nUSER \r\nPASS \r\nSTAT\r\n");
}

}  // namespace tls

}  // namespace
