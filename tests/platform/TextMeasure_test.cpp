#include "platform/TextMeasure.h"

#include <gtest/gtest.h>

#include "platform/Files.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestEnv.h"

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(TextMeasureTest, FontWidthsAreSensible) {
    TextMeasurer& m = GetTextMeasurer();
    int one = m.Width("W");
    EXPECT_GT(one, 0);
    EXPECT_EQ(m.Width(""), 0);
    EXPECT_GT(m.Width("WWWW"), m.Width("WWW"));
    EXPECT_GT(m.Width("WWWW"), m.Width("iiii"));  // a proportional face, not fixed widths
    EXPECT_EQ(m.Width("WWWW"), 4 * one);          // a sum of advances
    // The list font is about 11 pixels high, so a capital is well under 20 pixels.
    EXPECT_LT(one, 20);
    // Cyrillic in Windows-1251 and in UTF-8 is the same text on screen.
    EXPECT_EQ(m.Width("\xCF\xF0\xE8"), m.Width("\xD0\x9F\xD1\x80\xD0\xB8"));
}

// Widths of characters already measured come from a table; a text must
// measure the same once its characters are known as on first sight, also
// where a known character is followed by bytes that make the whole text
// Windows-1251 rather than UTF-8.
TEST(TextMeasureTest, KnownCharactersMeasureAsOnFirstSight) {
    const std::vector<std::string> texts = {
        "Sender 12 <s@example.org>",
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 number 7",  // UTF-8 Cyrillic
        "caf\xC3\xA9",                                                // é
        "caf\xC3\xA9\xFF",              // the same bytes, then one that is no UTF-8
        "\xC3",                         // a lead byte alone
        "\xC0\x80",                     // an overlong NUL
        "x\xA9y",                       // a continuation byte alone
        "\xE2\x82\xAC 5 \xE4\xB8\xAD",  // three-byte characters among known ones
        std::string("a\0b", 3),
        "\t\r\n ",
    };
    std::vector<int> cold;
    for (const std::string& text : texts) cold.push_back(MakeListFontMeasurer()->Width(text));
    auto warm = MakeListFontMeasurer();
    for (const std::string& text : texts) (void)warm->Width(text);
    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(warm->Width(texts[i]), cold[i]) << "text " << i << " round " << round;
    // A sum of the characters' own widths once they are known.
    EXPECT_EQ(warm->Width("caf\xC3\xA9"),
              warm->Width("c") + warm->Width("a") + warm->Width("f") + warm->Width("\xC3\xA9"));
}

TEST(TextMeasureTest, MeasuresFromManyThreadsAlike) {
    const std::string text = "You have 3 messages in box";
    int expected = GetTextMeasurer().Width(text);
    std::vector<int> results(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i) {
        threads.emplace_back([&, i] {
            for (int n = 0; n < 200; ++n) results[i] = GetTextMeasurer().Width(text);
        });
    }
    for (auto& t : threads) t.join();
    for (int r : results) EXPECT_EQ(r, expected);
}

class FixedMeasurer : public TextMeasurer {
public:
    int Width(std::string_view bytes) override { return 3 * static_cast<int>(bytes.size()); }
};

TEST(TextMeasureTest, ReplacementAndRestore) {
    int font = GetTextMeasurer().Width("abc");
    SetTextMeasurer(std::make_shared<FixedMeasurer>());
    TextMeasurer& fixed = GetTextMeasurer();
    EXPECT_EQ(fixed.Width("abcd"), 12);
    SetTextMeasurer(nullptr);
    EXPECT_EQ(GetTextMeasurer().Width("abc"), font);
    EXPECT_EQ(fixed.Width("ab"), 6);  // the replaced one is still alive
}

// The remembered font match: a start with no cache, one with it, and ones
// with a cache that is spoilt, stale or names a font that is gone all
// measure alike, and the cache ends up naming the font fontconfig chose.
TEST(TextMeasureTest, TheRememberedFontMatchMeasuresLikeFontconfigsOwn) {
    TempDir cache("/tmp/qbfont.");
    ScopedEnv env({"XDG_CACHE_HOME"});
    setenv("XDG_CACHE_HOME", cache.Path().c_str(), 1);
    const std::string file = cache.Path() + "/quillbox/list-font";
    const std::string text = "Wide Window iiii \xD0\x96\xD0\xB6 0123";

    const int cold = MakeListFontMeasurer()->Width(text);
    const std::optional<std::string> written = ReadWholeFile(file);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->rfind("quillbox list font 1\n", 0), 0u) << *written;
    const std::string fontFile = written->substr(21, written->find('\n', 21) - 21);
    EXPECT_TRUE(FileExists(fontFile)) << fontFile;
    EXPECT_EQ(MakeListFontMeasurer()->Width(text), cold);  // from the cache

    // After the tag, the font file, its index and its stamp.
    size_t at = 0;
    for (int line = 0; line < 4; ++line) at = written->find('\n', at) + 1;
    const std::string fontconfigPart = written->substr(at);
    struct Spoilt {
        const char* name;
        std::string bytes;
    };
    const Spoilt rows[] = {
        {"empty", ""},
        {"garbage", "\x01\x02 not a cache at all"},
        {"a font that is gone",
         "quillbox list font 1\n/nonexistent/font.ttf\n0\n-\n" + fontconfigPart},
        {"another font file", "quillbox list font 1\n" + file + "\n0\n" + "0.0 1\n"},
        {"a bad face index", written->substr(0, 21 + fontFile.size() + 1) + "99999\n"},
    };
    for (const Spoilt& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFileAtomic(file, row.bytes);
        EXPECT_EQ(MakeListFontMeasurer()->Width(text), cold);
        EXPECT_EQ(ReadWholeFile(file), written);
    }
}

// The remembered advances: a measurer that reads them measures as the font
// does, opens the font for a character they lack, and adds it to them; a
// spoilt or foreign file is measured past.
TEST(TextMeasureTest, RememberedWidthsMeasureLikeTheFont) {
    TempDir cache("/tmp/qbfont.");
    ScopedEnv env({"XDG_CACHE_HOME"});
    setenv("XDG_CACHE_HOME", cache.Path().c_str(), 1);
    const std::string file = cache.Path() + "/quillbox/list-font-widths";
    const std::vector<std::string> known = {"Wide Window iiii", "\xD0\x96\xD0\xB6 0123"};
    // Omega below U+0800 (remembered), the euro sign above it, Windows-1251 bytes.
    const std::vector<std::string> later = {"\xCE\xA9mega", "\xE2\x82\xAC 5", "\xCF\xF0\xE8"};
    auto widths = [](TextMeasurer& m, const std::vector<std::string>& texts) {
        std::vector<int> out;
        for (const std::string& t : texts) out.push_back(m.Width(t));
        return out;
    };

    const std::vector<int> cold = widths(*MakeListFontMeasurer(), known);
    const std::optional<std::string> first = ReadWholeFile(file);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->rfind("quillbox list font widths 1\n", 0), 0u) << *first;
    EXPECT_EQ(first->find("\n937\t"), std::string::npos);  // no Omega yet

    std::vector<int> fresh;
    {
        auto warm = MakeListFontMeasurer();
        EXPECT_EQ(widths(*warm, known), cold);
        fresh = widths(*warm, later);
    }
    const std::optional<std::string> second = ReadWholeFile(file);
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(second->find("\n937\t"), std::string::npos) << *second;

    size_t headerEnd = 0;
    for (int line = 0; line < 5; ++line) headerEnd = second->find('\n', headerEnd) + 1;
    const std::string header = second->substr(0, headerEnd);
    // Read as they stand: a remembered advance is what the measurer gives.
    WriteFileAtomic(file, header + "87\t99\n");
    EXPECT_EQ(MakeListFontMeasurer()->Width("WW"), 198);

    struct Spoilt {
        const char* name;
        std::string bytes;
    };
    const Spoilt rows[] = {
        {"empty", ""},
        {"garbage", "\x01\x02 not a cache at all"},
        {"another font file", "quillbox list font widths 1\n/nonexistent/font.ttf\n0\n-\n" +
                                  header.substr(header.rfind('\n', headerEnd - 2) + 1) +
                                  "87\t99\n"},
        {"a code point too high", header + "87\t99\n2048\t5\n"},
        {"an advance too wide", header + "87\t99\n65\t100000\n"},
        {"no tab", header + "87 99\n"},
        {"cut short", header + "87\t99"},
    };
    for (const Spoilt& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFileAtomic(file, row.bytes);
        auto m = MakeListFontMeasurer();
        EXPECT_EQ(widths(*m, known), cold);
        EXPECT_EQ(widths(*m, later), fresh);
    }
}

}  // namespace
