/*
 * Feeds bytes to a LineAssembler in pieces and checks which finished lines each call returns and
 * what stays pending until the next. A line over the length limit comes back as one marked entry
 * in its place among the others.
 */
#include "gate/LineAssembler.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> Texts(const std::vector<LineAssembler::Line>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.overlong ? "<overlong>" : l.text);
    return out;
}

TEST(LineAssembler, SplitReadsAndSeveralCommandsInOneRead) {
    LineAssembler a;
    EXPECT_TRUE(a.Feed("US").empty());
    EXPECT_TRUE(a.Feed("ER box.ann\r").empty());
    EXPECT_EQ(Texts(a.Feed("\nPASS x\r\nSTAT\nLI")),
              (std::vector<std::string>{"USER box.ann", "PASS x", "STAT"}));
    // The unfinished "LI" is kept, and the next read completes it to "LIST".
    EXPECT_EQ(a.Pending(), 2u);
    EXPECT_EQ(Texts(a.Feed("ST\r\n\r\n")), (std::vector<std::string>{"LIST", ""}));
    EXPECT_EQ(Texts(a.Feed("a\rb\r\n")), (std::vector<std::string>{"a\rb"}));  // a lone CR is text
}

TEST(LineAssembler, OverlongLineIsDroppedAsOneEntry) {
    LineAssembler a;
    // One byte over the limit, fed in two parts. No entry appears until a line end arrives, so
    // "tail" still belongs to the dropped line and NOOP is the first one after it.
    const std::string big(LineAssembler::kMaxLineLength + 1, 'x');
    EXPECT_TRUE(a.Feed(big.substr(0, 5000)).empty());
    EXPECT_TRUE(a.Feed(big.substr(5000)).empty());
    EXPECT_EQ(a.Pending(), 0u);  // nothing kept while skipping
    EXPECT_TRUE(a.Feed(std::string(100000, 'y')).empty());
    EXPECT_EQ(Texts(a.Feed("tail\r\nNOOP\r\n")), (std::vector<std::string>{"<overlong>", "NOOP"}));
    // Exactly the limit still counts as a line.
    const std::string fits(LineAssembler::kMaxLineLength, 'z');
    EXPECT_EQ(Texts(a.Feed(fits + "\r\n")), (std::vector<std::string>{fits}));
}

}  // namespace
