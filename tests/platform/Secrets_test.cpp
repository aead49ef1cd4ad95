/*
 * Covers sealing secrets under a key file: ProtectSecret creates the key when there is none and
 * returns tagged text, which UnprotectSecret and OpenSecret turn back. The key path and the cached
 * key are shared by the whole process, so SetUp points them into a temporary folder and TearDown
 * resets them. Setting the path, even to the same value, forces the next call to load the key
 * again.
 */
#include "platform/Secrets.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/Files.h"

namespace {

class SecretsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qb-secret-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        // The "key" folder is deliberately not created here; ProtectSecret has to make it, and the
        // first test checks its mode.
        SetSecretKeyPathForTests(folder_ + "/key/secret.key");
    }
    void TearDown() override {
        SetSecretKeyPathForTests("");
        std::filesystem::remove_all(folder_);
    }
    std::string folder_;
};

TEST_F(SecretsTest, RoundTripCreatesAPrivateKey) {
    std::string stored = ProtectSecret("pa ss\x01\xff");
    EXPECT_TRUE(IsProtectedSecret(stored));
    EXPECT_EQ(stored.find("pa ss"), std::string::npos);
    EXPECT_EQ(UnprotectSecret(stored), "pa ss\x01\xff");
    EXPECT_NE(ProtectSecret("pa ss\x01\xff"), stored);  // a fresh nonce every time

    struct stat st {};
    ASSERT_EQ(stat((folder_ + "/key/secret.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((folder_ + "/key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(ProtectSecret(""), "");
}

TEST_F(SecretsTest, KeyIsKeptAcrossLoads) {
    std::string stored = ProtectSecret("secret");
    SetSecretKeyPathForTests(folder_ + "/key/secret.key");  // drops the cached key
    EXPECT_EQ(UnprotectSecret(stored), "secret");
}

TEST_F(SecretsTest, WhatDoesNotOpenIsPlainText) {
    std::string stored = ProtectSecret("secret");
    std::string tampered = stored;
    // The middle lies well past the 7-byte tag. Choosing between A and B guarantees a changed
    // character that is still valid base64, so it is the box that fails to open and not the
    // decoding.
    char& middle = tampered[tampered.size() / 2];  // inside the sealed box
    middle = middle == 'A' ? 'B' : 'A';
    const std::string rows[] = {
        "plain password",
        "",
        "qbsec1:",
        "qbsec1:!!!not base64",
        "qbsec1:AAAA",
        tampered,
        "QBSEC1:" + stored.substr(7),
    };
    for (const std::string& value : rows) EXPECT_EQ(UnprotectSecret(value), value) << value;

    // Another user's key (here: another key file) cannot open it either.
    SetSecretKeyPathForTests(folder_ + "/other/secret.key");
    ProtectSecret("x");  // creates the other key
    EXPECT_EQ(UnprotectSecret(stored), stored);
}

// UnprotectSecret hands back its input when a box does not open, so a caller could take sealed
// text for the password. OpenSecret leaves plain empty and reports the problem instead.
TEST_F(SecretsTest, OpenSecretTellsAProtectedValueThatCannotOpenFromAPlainOne) {
    const std::string stored = ProtectSecret("secret");
    EXPECT_EQ(OpenSecret(stored).plain, "secret");
    EXPECT_EQ(OpenSecret(stored).problem, SecretProblem::None);
    // Texts that cannot be a sealed box stay plain secrets, as before.
    for (const std::string value : {"plain password", "qbsec1:", "qbsec1:!!!", "qbsec1:AAAA"}) {
        EXPECT_EQ(OpenSecret(value).plain, value);
        EXPECT_EQ(OpenSecret(value).problem, SecretProblem::None);
    }

    // Deleting the file is not enough, as the key in memory could still open the value; the path
    // is set again afterwards to drop it.
    std::filesystem::remove(folder_ + "/key/secret.key");
    SetSecretKeyPathForTests(folder_ + "/key/secret.key");  // drops the cached key
    EXPECT_EQ(OpenSecret(stored).problem, SecretProblem::KeyMissing);
    EXPECT_EQ(OpenSecret(stored).plain, "");
    EXPECT_FALSE(FileExists(folder_ + "/key/secret.key"));  // reading creates no key

    ProtectSecret("x");  // a new key: the old value still does not open
    EXPECT_EQ(OpenSecret(stored).problem, SecretProblem::DoesNotOpen);
    EXPECT_EQ(OpenSecret(stored).plain, "");
}

TEST_F(SecretsTest, DefaultPlaceFollowsXdgConfigHome) {
    SetSecretKeyPathForTests("");
    const char* old = getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the pointer from getenv. Later old serves only to tell
    // whether the variable was set at all.
    std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", (folder_ + "/xdg").c_str(), 1);
    std::string stored = ProtectSecret("x");
    EXPECT_TRUE(FileExists(folder_ + "/xdg/quillbox/secret.key"));
    EXPECT_EQ(UnprotectSecret(stored), "x");
    if (old) {
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_HOME");
    }
}

TEST_F(SecretsTest, DamagedKeyIsNotReplaced) {
    // WriteFileAtomic throws when the folder is missing, so it is made first.
    std::filesystem::create_directories(folder_ + "/key");
    WriteFileAtomic(folder_ + "/key/secret.key", "short");
    // A key of the wrong size is an error and stays on disk untouched; a new one in its place
    // could not open values sealed earlier.
    EXPECT_THROW(ProtectSecret("x"), std::runtime_error);
    EXPECT_EQ(*ReadWholeFile(folder_ + "/key/secret.key"), "short");
    EXPECT_EQ(UnprotectSecret("qbsec1:AAAA"), "qbsec1:AAAA");
}

}  // namespace
