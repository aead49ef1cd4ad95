/*
 * Runs the whole-file helpers against real files in a temporary folder. Each TEST_F gets its own
 * folder from SetUp, and TearDown deletes it, so no test sees another's files. Failed reads come
 * back as an empty optional, while failed writes throw std::runtime_error.
 */
#include "platform/Files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace {

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/qb-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = std::string(pattern) + "/";
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::string folder_;
};

TEST_F(FilesTest, AppendCreatesThenGrows) {
    std::string path = folder_ + "a.log";
    EXPECT_FALSE(FileExists(path));
    AppendToFile(path, "one\r\n");
    // The explicit length keeps the NUL: 5 bytes and then 3 give the 8 compared below.
    AppendToFile(path, std::string("t\0o", 3));
    EXPECT_TRUE(FileExists(path));
    EXPECT_EQ(*ReadWholeFile(path), std::string("one\r\nt\0o", 8));
}

TEST_F(FilesTest, WholeFileWritersReplaceContent) {
    std::string path = folder_ + "p.htm";
    WriteWholeFile(path, "long old content");
    WriteWholeFile(path, "new");
    EXPECT_EQ(*ReadWholeFile(path), "new");
    WriteFileAtomic(path, "");
    EXPECT_EQ(*ReadWholeFile(path), "");
}

TEST_F(FilesTest, FailuresNameThePath) {
    std::string missing = folder_ + "no/such.txt";
    EXPECT_FALSE(ReadWholeFile(missing).has_value());
    EXPECT_FALSE(ReadWholeFile(folder_).has_value());  // a folder is not a file
    EXPECT_FALSE(FileExists(folder_));
    for (auto write : {&WriteFileAtomic, &WriteWholeFile, &AppendToFile}) {
        try {
            write(missing, "x");
            ADD_FAILURE() << "writing into a missing folder must throw";
        } catch (const std::runtime_error& e) {
            // Searching backwards from position 0 can match only there, which makes this a
            // starts-with check; the reason after the colon may vary.
            EXPECT_EQ(std::string(e.what()).rfind("Unable to write to " + missing + ": ", 0), 0u)
                << e.what();
        }
    }
}

TEST(ExecutableFolderTest, IsTheFolderOfThisTestProgram) {
    std::string folder = ExecutableFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_TRUE(FileExists(folder + "test_platform"));
}

}  // namespace
