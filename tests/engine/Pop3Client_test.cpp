// Pop3Client: the pure line helpers, then whole dialogues against a scripted
// fake server and against a private Dovecot.
#include "engine/Pop3Client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// ---- TakeLine --------------------------------------------------------------

struct TakeLineCase {
    const char* name;
    std::string buffer;
    size_t maxLength;
    bool complete;
    std::string line;  // when complete
    std::string rest;  // what stays in the buffer
};

class TakeLineTest : public testing::TestWithParam<TakeLineCase> {};

TEST_P(TakeLineTest, SplitsOneLine) {
    const TakeLineCase& c = GetParam();
    std::string buffer = c.buffer;
    std::string line = "untouched";
    ASSERT_EQ(TakeLine(buffer, line, c.maxLength), c.complete);
    if (c.complete) {
        EXPECT_EQ(line, c.line);
    }
    EXPECT_EQ(buffer, c.rest);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TakeLineTest,
    testing::Values(
        TakeLineCase{"CrLf", "+OK hi\r\nnext", 100, true, "+OK hi", "next"},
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
    [](const testing::TestParamInfo<TakeLineCase>& info) { return info.param.name; });

// ---- ParseStatAnswer -------------------------------------------------------

struct StatCase {
    const char* name;
    const char* answer;
    bool ok;
    int count;
    long long size;
};

class ParseStatAnswerTest : public testing::TestWithParam<StatCase> {};

TEST_P(ParseStatAnswerTest, ReadsCountAndSize) {
    const StatCase& c = GetParam();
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

INSTANTIATE_TEST_SUITE_P(
    Rows, ParseStatAnswerTest,
    testing::Values(StatCase{"Plain", "+OK 3 1200", true, 3, 1200},
                    StatCase{"Empty", "+OK 0 0", true, 0, 0},
                    StatCase{"TrailingText", "+OK 2 320 messages", true, 2, 320},
                    StatCase{"ExtraBlanks", "+OK  5  60", true, 5, 60},
                    StatCase{"BarePlus", "+ 1 2", true, 1, 2},
                    StatCase{"BigSize", "+OK 1 9000000000", true, 1, 9000000000LL},
                    StatCase{"Refused", "-ERR 3 1200", false, 0, 0},
                    StatCase{"NoNumbers", "+OK", false, 0, 0},
                    StatCase{"OneNumber", "+OK 3", false, 0, 0},
                    StatCase{"NegativeCount", "+OK -3 1200", false, 0, 0},
                    StatCase{"NegativeSize", "+OK 3 -1", false, 0, 0},
                    StatCase{"CountOverflow", "+OK 99999999999 1", false, 0, 0},
                    StatCase{"SizeOverflow", "+OK 1 99999999999999999999", false, 0, 0},
                    StatCase{"GluedText", "+OK 3x 1200", false, 0, 0},
                    StatCase{"SizeGluedText", "+OK 3 1200x", false, 0, 0},
                    StatCase{"PlusSign", "+OK +3 1200", false, 0, 0},
                    StatCase{"EmptyAnswer", "", false, 0, 0}),
    [](const testing::TestParamInfo<StatCase>& info) { return info.param.name; });

// ---- UnstuffLine -----------------------------------------------------------

TEST(UnstuffLine, RemovesOnlyTheStuffedDot) {
    struct Row {
        const char* in;
        const char* out;
    };
    const Row rows[] = {
        {"..", "."},  {"..x", ".x"}, {".x", "x"}, {".", "."},
        {"x.", "x."}, {"", ""},      {"...", ".."},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(UnstuffLine(row.in), row.out) << "line \"" << row.in << "\"";
    }
}

}  // namespace
