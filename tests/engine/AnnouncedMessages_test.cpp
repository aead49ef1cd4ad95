#include "engine/AnnouncedMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One pass over a box: the keys in it, whether the pass saw the whole box.
struct Pass {
    std::vector<std::string> box;
    bool complete = true;
};

struct MemoryCase {
    const char* name;
    std::vector<Pass> passes;
    // Per pass: the keys that were new, and the keys announced (each key of
    // the box is offered for announcement).
    std::vector<std::vector<std::string>> fresh;
    std::vector<std::vector<std::string>> announced;
};

class MemoryTest : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(MemoryTest, TellsNewAndAnnouncesOnceWhileInTheBox) {
    const MemoryCase& c = GetParam();
    AnnouncedMessages memory;
    for (size_t p = 0; p < c.passes.size(); ++p) {
        SCOPED_TRACE("pass " + std::to_string(p + 1));
        std::vector<std::string> fresh, announced;
        memory.BeginPass();
        for (const std::string& key : c.passes[p].box) {
            if (memory.Present(key)) fresh.push_back(key);
            if (memory.FirstAnnouncement(key)) announced.push_back(key);
        }
        memory.EndPass(c.passes[p].complete);
        EXPECT_EQ(fresh, c.fresh[p]);
        EXPECT_EQ(announced, c.announced[p]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, MemoryTest,
    ::testing::Values(
        MemoryCase{
            "SameBoxTwice", {{{"a", "b"}}, {{"a", "b"}}}, {{"a", "b"}, {}}, {{"a", "b"}, {}}},
        MemoryCase{"NewMessageJoins", {{{"a"}}, {{"a", "b"}}}, {{"a"}, {"b"}}, {{"a"}, {"b"}}},
        // Gone from the box, then back: it is new again and announced again.
        MemoryCase{"LeftAndCameBack",
                   {{{"a", "b"}}, {{"b"}}, {{"a", "b"}}},
                   {{"a", "b"}, {}, {"a"}},
                   {{"a", "b"}, {}, {"a"}}},
        // A pass cut short forgets nothing it did not see.
        MemoryCase{"IncompletePassKeepsTheRest",
                   {{{"a", "b"}}, {{"a"}, false}, {{"a", "b"}}},
                   {{"a", "b"}, {}, {}},
                   {{"a", "b"}, {}, {}}},
        // Two copies of one message are two messages.
        MemoryCase{"EqualKeysCountByOrder",
                   {{{"a", "a"}}, {{"a", "a", "a"}}, {{"a"}}},
                   {{"a", "a"}, {"a"}, {}},
                   {{"a", "a"}, {"a"}, {}}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(AnnouncedMessages, ClearForgetsAndACompletePassDropsTheGone) {
    AnnouncedMessages memory;
    memory.BeginPass();
    memory.Present("a");
    memory.Present("b");
    memory.EndPass(true);
    EXPECT_EQ(memory.Size(), 2u);
    memory.BeginPass();
    memory.Present("b");
    memory.EndPass(true);
    EXPECT_EQ(memory.Size(), 1u);
    memory.Clear();
    EXPECT_EQ(memory.Size(), 0u);
    memory.BeginPass();
    EXPECT_TRUE(memory.Present("b"));
    // A key this pass never named is announced: nothing says it was before.
    EXPECT_TRUE(memory.FirstAnnouncement("never named"));
}

}  // namespace
