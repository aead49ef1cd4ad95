#include "platform/TextMeasure.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(m.Width("WWWW"), 4 * one);           // a sum of advances
    // The list font is about 11 pixels high, so a capital is well under 20 pixels.
    EXPECT_LT(one, 20);
    // Cyrillic in Windows-1251 and in UTF-8 is the same text on screen.
    EXPECT_EQ(m.Width("\xCF\xF0\xE8"), m.Width("\xD0\x9F\xD1\x80\xD0\xB8"));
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

}  // namespace
