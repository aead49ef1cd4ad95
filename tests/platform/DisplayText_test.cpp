#include "platform/DisplayText.h"

#include <gtest/gtest.h>
#include <iconv.h>

namespace {

// glibc's converter as the reference for our own Windows-1251 table.
std::string IconvFrom1251(unsigned char byte) {
    iconv_t cd = iconv_open("UTF-8", "CP1251");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "?";
    char in[1] = {static_cast<char>(byte)};
    char out[8];
    char* inPtr = in;
    char* outPtr = out;
    size_t inLeft = 1, outLeft = sizeof out;
    size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1)) return "";
    return std::string(out, outPtr);
}

TEST(DisplayTextTest, Windows1251TableMatchesIconv) {
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        std::string expected = IconvFrom1251(static_cast<unsigned char>(byte));
        if (expected.empty()) {  // unassigned in the code page
            EXPECT_EQ(DisplayUtf8(std::string(1, static_cast<char>(byte))), "\xEF\xBF\xBD");
            continue;
        }
        // A lone high byte is never valid UTF-8, so it goes through the table.
        EXPECT_EQ(DisplayUtf8(std::string(1, static_cast<char>(byte))), expected)
            << "byte 0x" << std::hex << byte;
    }
}

TEST(DisplayTextTest, Utf8StaysAnythingElseIs1251) {
    EXPECT_EQ(DisplayUtf8("plain"), "plain");
    EXPECT_EQ(DisplayUtf8("\xD0\x9F\xD1\x80\xD0\xB8"), "\xD0\x9F\xD1\x80\xD0\xB8");  // "При"
    EXPECT_EQ(DisplayUtf8("\xCF\xF0\xE8"), "\xD0\x9F\xD1\x80\xD0\xB8");  // "При" in 1251
    // One bad byte makes the whole text 1251: "Ð" + "Ÿ" style mojibake, not a mix.
    EXPECT_EQ(DisplayCodePoints("\xD0\x9F\xFF"), (std::u32string{0x0420, 0x045F, 0x044F}));
    EXPECT_EQ(DisplayCodePoints("a\xF0\x9F\x98\x80"), (std::u32string{'a', 0x1F600}));
}

TEST(DisplayTextTest, Utf8Validity) {
    struct Row {
        const char* name;
        std::string bytes;
        bool valid;
    };
    const Row rows[] = {
        {"empty", "", true},
        {"ascii", "abc", true},
        {"two byte", "\xC3\xA9", true},
        {"four byte max", "\xF4\x8F\xBF\xBF", true},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above max", "\xF4\x90\x80\x80", false},
        {"cut short", "\xE2\x82", false},
        {"lone continuation", "\x80", false},
        // Long texts are looked at eight bytes at a time: faults in each place.
        {"long ascii", "0123456789abcdefghij", true},
        {"sequence across eight",
         "0123456\xD0\x9F"
         "89abcdef",
         true},
        {"bad byte after sixteen", "0123456789abcdef\xFF", false},
        {"bad byte at nine",
         "01234567\x80"
         "abcdefgh",
         false},
        {"cut at the end", "0123456789abcde\xE2\x82", false},
        // Two-byte characters are taken whole by the lead and one continuation.
        {"lowest two byte", "\xC2\x80", true},
        {"highest two byte", "\xDF\xBF", true},
        {"overlong two byte", "\xC1\xBF", false},
        {"two byte cut at the end", "ab\xD0", false},
        {"two byte lead then ascii",
         "\xD0"
         "a",
         false},
        {"two byte lead then lead", "\xD0\xD0\x9F", false},
    };
    for (const Row& row : rows) EXPECT_EQ(IsValidUtf8(row.bytes), row.valid) << row.name;
}

TEST(DisplayTextTest, CountAndPrefixNeverSplitASequence) {
    std::string utf8 =
        "a\xC3\xA9\xE2\x82\xAC"
        "b";  // a é € b
    EXPECT_EQ(CharCount(utf8), 4u);
    EXPECT_EQ(CharPrefix(utf8, 2), "a\xC3\xA9");
    EXPECT_EQ(CharPrefix(utf8, 3), "a\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(CharPrefix(utf8, 99), utf8);
    EXPECT_EQ(CharPrefix(utf8, 0), "");
    EXPECT_EQ(CharPrefix("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");  // four bytes
    // ASCII goes eight at a time: counts before, at and after each block's end.
    const std::string mixed =
        "0123456789abcdef\xD0\x9F"
        "xyz";
    const struct {
        size_t count;
        size_t bytes;
    } prefixes[] = {{7, 7}, {8, 8}, {9, 9}, {16, 16}, {17, 18}, {18, 19}, {25, 21}};
    for (const auto& row : prefixes)
        EXPECT_EQ(CharPrefix(mixed, row.count), mixed.substr(0, row.bytes)) << row.count;
    std::string cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
    EXPECT_EQ(CharCount(cp1251), 6u);
    EXPECT_EQ(CharPrefix(cp1251, 4), "\xCF\xF0\xE8\xE2");
}

struct VisibleCase {
    const char* name;
    std::string bytes;
    std::string line;   // VisibleUtf8
    std::string trace;  // VisibleBytes
};

class VisibleText : public ::testing::TestWithParam<VisibleCase> {};

TEST_P(VisibleText, ControlCharactersBecomeEscapes) {
    const VisibleCase& c = GetParam();
    EXPECT_EQ(VisibleUtf8(c.bytes), c.line);
    EXPECT_EQ(VisibleBytes(c.bytes), c.trace);
    std::string appended = "\xd0\x9f> ";
    AppendVisibleUtf8(appended, c.bytes);
    EXPECT_EQ(appended, "\xd0\x9f> " + c.line);
    // Whatever came in, nothing a terminal acts on goes out.
    for (const std::string& out : {VisibleUtf8(c.bytes), VisibleBytes(c.bytes)}) {
        for (size_t i = 0; i < out.size(); ++i) {
            const auto b = static_cast<unsigned char>(out[i]);
            EXPECT_TRUE(b >= 0x20 || b == '\t' || b == '\r' || b == '\n') << c.name << " at " << i;
            EXPECT_NE(b, 0x7F) << c.name;
            if (b == 0xC2 && i + 1 < out.size()) {
                EXPECT_GT(static_cast<unsigned char>(out[i + 1]), 0x9F) << c.name;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VisibleText,
    ::testing::Values(
        VisibleCase{"Plain", "Hello\tworld", "Hello\tworld", "Hello\tworld"},
        VisibleCase{"Utf8Cyrillic", "\xd0\x9f\xd1\x80\tx", "\xd0\x9f\xd1\x80\tx",
                    "\xd0\x9f\xd1\x80\tx"},
        VisibleCase{"Cp1251Plain", "\xcf\xf0", "\xd0\x9f\xd1\x80", "\xcf\xf0"},
        // Cut inside a sequence: not UTF-8, so read as Windows-1251.
        VisibleCase{"Utf8CutShort", "a\xd0", "a\xd0\xa0", "a\xd0"},
        VisibleCase{"SetTitle", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07", "\\x1b]0;owned\\x07"},
        VisibleCase{"ClipboardWrite", "\x1b]52;c;cHduZWQ=\x07", "\\x1b]52;c;cHduZWQ=\\x07",
                    "\\x1b]52;c;cHduZWQ=\\x07"},
        VisibleCase{"NulAndShiftIn", std::string("a\0b\x0f", 4), "a\\x00b\\x0f", "a\\x00b\\x0f"},
        VisibleCase{"Iso2022Jp", "\x1b$B$3$s\x1b(B", "\\x1b$B$3$s\\x1b(B", "\\x1b$B$3$s\\x1b(B"},
        VisibleCase{"DelAndC1InUtf8",
                    "x\x7f\xc2\x9b"
                    "2J\xc2\xa0",
                    "x\\x7f\\x9b2J\xc2\xa0", "x\\x7f\\x9b2J\xc2\xa0"},
        // Windows-1251 text is shown converted; the trace keeps its bytes.
        VisibleCase{"Cp1251WithEscape", "\xcf\xf0\x1b[2J", "\xd0\x9f\xd1\x80\\x1b[2J",
                    "\xcf\xf0\\x1b[2J"},
        // The trace keeps its line ends; a lone CR (overwrites the line) does not pass.
        VisibleCase{"LineEnds", "a\r\nb\nc\rd", "a\\x0d\\x0ab\\x0ac\\x0dd", "a\r\nb\nc\\x0dd"},
        VisibleCase{"CrAtTheEnd", "a\r", "a\\x0d", "a\\x0d"},
        // Long lines are looked at eight bytes at a time: controls in each place.
        VisibleCase{"LongPlain", "0123456789abcdef\tghij", "0123456789abcdef\tghij",
                    "0123456789abcdef\tghij"},
        VisibleCase{"EscapeAtNine", "01234567\x1b[2Jabcdef", "01234567\\x1b[2Jabcdef",
                    "01234567\\x1b[2Jabcdef"},
        VisibleCase{"DelAtFifteen",
                    "0123456789abcde\x7f"
                    "01",
                    "0123456789abcde\\x7f01", "0123456789abcde\\x7f01"},
        VisibleCase{"UnitSeparatorLate", "0123456789abcdefghijklm\x1f",
                    "0123456789abcdefghijklm\\x1f", "0123456789abcdefghijklm\\x1f"},
        VisibleCase{"C1AfterEight",
                    "01234567\xc2\x9b"
                    "2J",
                    "01234567\\x9b2J", "01234567\\x9b2J"},
        VisibleCase{"Cp1251AfterSixteen", "0123456789abcdef\xcf", "0123456789abcdef\xd0\x9f",
                    "0123456789abcdef\xcf"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
