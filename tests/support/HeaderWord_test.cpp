/*
 * Checks the decoding of encoded words in mail headers, and the hex reader HexToInt. A table sends
 * each text through both forms of DecodeHeaderWord and compares raw bytes: KOI8 letters come out
 * as Windows-1251, other charsets keep their bytes. Two further tests go beyond the table, one
 * comparing the KOI8-R letters with iconv and one feeding random texts to bound the length of the
 * result.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "support/Str_Utilites.h"

namespace {

// The name becomes part of the test's name, so it must be unique in the table and made of letters
// and digits. The other two fields hold raw bytes, not text in one fixed charset.
struct WordRow {
    const char* name;
    std::string text;
    std::string decoded;
};

class DecodeHeaderWordTest : public ::testing::TestWithParam<WordRow> {};

TEST_P(DecodeHeaderWordTest, Decodes) {
    EXPECT_EQ(DecodeHeaderWord(GetParam().text), GetParam().decoded);
    // Into kept storage: what an earlier text left there is gone.
    std::string kept = "left over from an earlier =?x?Q?text?=";
    // The kept string starts out with an encoded word of its own, so appending to it instead of
    // replacing it would show in the comparison.
    DecodeHeaderWord(GetParam().text, kept);
    EXPECT_EQ(kept, GetParam().decoded);
}

// "Привет": KOI8-R F0 D2 C9 D7 C5 D4, Windows-1251 CF F0 E8 E2 E5 F2.
const std::string kPrivet1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
const std::string kPrivetUtf8 = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";

// A closed Q word yields a blank after its text, so "=E1" in KOI8-R gives C0 and a blank; a B word
// yields none. An "=" left without two characters before the closing "?=" can use that blank up,
// as in "ab=C". Between two decodable words the whitespace is dropped along with the first word's
// blank, but before ordinary text or a broken word both stay, hence the two blanks in "Re:
// hello".
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeHeaderWordTest,
    ::testing::Values(
        // One Q word: the results the list has always shown.
        WordRow{"NoWordIsUnchanged", "Bob <bob@x> =? ?= _=41", "Bob <bob@x> =? ?= _=41"},
        WordRow{"WordAfterPlainText", "Re: =?utf-8?B?SGk=?=", "Re: Hi"},
        WordRow{"QuotedNameWithWord", "\"=?koi8-r?Q?=E1?=\" <a@x>", "\"\xC0 \" <a@x>"},
        WordRow{"KoiWordTo1251WithBlank", "=?koi8-r?Q?=F0=D2=C9=D7=C5=D4?=", kPrivet1251 + " "},
        WordRow{"KoiInAnyCase", "=?X-KOI8-U?Q?=E1=A3=B3?=", "\xC0\xB8\xA8 "},
        WordRow{"OtherCharsetKeepsBytes", "=?windows-1251?Q?=F0=E1?=", "\xF0\xE1 "},
        WordRow{"Utf8StaysUtf8", "=?utf-8?Q?=D0=9F?=", "\xD0\x9F "},
        WordRow{"TrailingEqualsIsLost", "=?iso-8859-1?Q?ab=41=?=", "abA"},
        WordRow{"ZeroPairKeepsItsCharacters", "=?x?Q?a=00b=ZZc?=", "a00bZZc "},
        WordRow{"ZeroPairTakesTheBlank", "=?x?Q?=0?=", "0 "},
        WordRow{"NonHexSkippedInsidePair", "=?x?Q?=G1?=", "\x01 "},
        WordRow{"EqualsAndOneCharTakesTheBlank", "=?x?Q?ab=C?=", "ab\x0C"},
        WordRow{"UnderscoreStays", "=?x?Q?a_b?=", "a_b "},
        WordRow{"LowerCaseQ", "=?x?q?=41?=", "A "},
        WordRow{"TextAfterWordKept", "=?x?Q?a?=b =41", "a b =41"},
        WordRow{"UnclosedWordRunsToTheEnd", "=?x?Q?ab=41", "abA"},
        // B words.
        WordRow{"Base64Utf8", "=?UTF-8?B?0J/RgNC40LLQtdGC?=", kPrivetUtf8},
        WordRow{"Base64Koi", "=?koi8-r?b?8NLJ18XU?=", kPrivet1251},
        WordRow{"Base64WithoutPadding", "=?x?B?SGk?=", "Hi"},
        WordRow{"Base64JunkSkipped", "=?x?B?S*G!k=?=", "Hi"},
        // Several words.
        WordRow{"AdjacentWordsJoin", "=?utf-8?Q?=D0?= =?utf-8?Q?=9F?=", "\xD0\x9F "},
        WordRow{"FoldedWhitespaceBetweenWordsDropped", "=?x?Q?a?=\r\n\t=?x?B?Yg==?=", "ab"},
        WordRow{"BThenQ", "=?x?B?YQ==?==?x?Q?b?=", "ab "},
        WordRow{"TextBetweenWordsKept", "=?x?Q?Re:?= hello =?utf-8?B?SGk=?= end",
                "Re:  hello Hi end"},
        WordRow{"CharsetPerWord", "=?koi8-r?Q?=E1?= =?utf-8?Q?=E1?=", "\xC0\xE1 "},
        WordRow{"WhitespaceBeforeFirstWordKept", "  =?x?Q?a?=", "  a "},
        WordRow{"BrokenWordBetweenWordsIsText",
                "=?x?Q?a?= \t=?x?Z?b?= =?x?Q?c?=", "a  \t=?x?Z?b?= c "},
        WordRow{"LaterWordOfManyDecoded", "=?x?Q?one?= and =?x?Q?two?=", "one  and two "},
        // Malformed: never a crash, plain text stays.
        WordRow{"OnlyTheOpening", "=?", "=?"}, WordRow{"NoEncoding", "=?abc", "=?abc"},
        WordRow{"UnknownEncoding", "=?x?Z?abc?=", "=?x?Z?abc?="},
        WordRow{"BlankInCharset", "=?a b?Q?x?=", "=?a b?Q?x?="},
        WordRow{"EmptyData",
                "=?x?Q?"
                "?=",
                " "},
        WordRow{"EmptyUnclosed", "=?x?Q?", ""},
        WordRow{"BrokenThenGood", "=?broken =?x?Q?ok?=", "=?broken ok "}),
    [](const auto& row) { return std::string(row.param.name); });

// Every KOI8-R letter against glibc's own KOI8-R to Windows-1251 conversion.
TEST(KoiLettersTest, MatchIconv) {
    iconv_t cd = iconv_open("CP1251", "KOI8-R");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    int letters = 0;
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        // One byte in and one byte out is enough, since both charsets use a single byte for each
        // character.
        char in = static_cast<char>(byte), out = 0;
        char* inPtr = &in;
        char* outPtr = &out;
        size_t inLeft = 1, outLeft = 1;
        bool converts = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1);
        // Null buffers return the descriptor to its initial state, so that a byte that failed to
        // convert cannot affect the next one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // The letters are the 64 codes from 0xC0 to 0xFF, plus 0xA3 and 0xB3 for the small and
        // capital io.
        bool letter = byte >= 0xC0 || byte == 0xA3 || byte == 0xB3;
        char hex[3];
        snprintf(hex, sizeof hex, "%02X", byte);
        std::string decoded = DecodeHeaderWord(std::string("=?koi8-r?Q?=") + hex + "?=");
        if (letter) {
            ASSERT_TRUE(converts);
            EXPECT_EQ(decoded, std::string(1, out) + " ") << "KOI8-R letter 0x" << hex;
            ++letters;
        } else {
            // Other bytes must pass through unchanged, even where iconv knows a Windows-1251 code
            // for them.
            EXPECT_EQ(decoded, std::string(1, in) + " ") << "not a letter, stays: 0x" << hex;
        }
    }
    iconv_close(cd);
    // 64 + 2 letters; the count shows that the comparison with iconv really ran for each of them.
    EXPECT_EQ(letters, 66);
}

TEST(DecodeHeaderWordRobustness, RandomTextsNeverGrowOrCrash) {
    const std::string alphabet = "=?QqBb_ azKOI09AFf\r\n\t+/\x80\xFF";
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(2047);
    for (int n = 0; n < 20000; ++n) {
        // Starting with the opening of a word leads the decoder past its plain-text case; up to 39
        // random characters follow.
        std::string text = "=?";
        size_t length = random() % 40;
        for (size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
        // Each byte out stems from at least one byte in; the blank of "?=" from the "?=".
        EXPECT_LE(DecodeHeaderWord(text).size(), text.size()) << text;
    }
}

TEST(HexToIntTest, Table) {
    // The largest value the result can hold; longer inputs stop here. Below it digits add up as
    // usual, so "1F" is 1 * 16 + 15 = 31, and characters that are not hex digits are skipped, so
    // "a-b" reads as AB.
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    const struct {
        const char* text;
        int64_t value;
    } rows[] = {
        {"", 0},
        {"zz", 0},
        {"1F", 31},
        {"a-b", 0xAB},
        {"0x10", 0x10},  // "x" is skipped like any other non-digit
        {"7FFFFFFFFFFFFFFF", kMax},
        {"FFFFFFFFFFFFFFFFFFFF", kMax},  // saturates instead of overflowing
        {"80000000000000000", kMax},
    };
    for (const auto& row : rows) EXPECT_EQ(HexToInt(row.text), row.value) << row.text;
}

}  // namespace
