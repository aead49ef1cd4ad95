// A fresh program folder (with ini/ and log/) and a private secret-key place
// for each test; the general settings go back to their defaults afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/Files.h"
#include "platform/Secrets.h"
#include "support/Str_Utilites.h"

class SupportTestFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qb-support-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = std::string(pattern) + "/";
        std::filesystem::create_directories(folder_ + "ini");
        std::filesystem::create_directories(folder_ + "log");
        const char* xdg = getenv("XDG_CONFIG_HOME");
        hadXdg_ = xdg != nullptr;
        if (hadXdg_) oldXdg_ = xdg;
        setenv("XDG_CONFIG_HOME", (folder_ + "xdg").c_str(), 1);
        SetSecretKeyPathForTests("");
        SetProgramFolder(folder_);
        SetGlobalSettings({});
        ResetStoredPageNo();
    }
    void TearDown() override {
        SetGlobalSettings({});
        ResetStoredPageNo();
        if (hadXdg_) {
            setenv("XDG_CONFIG_HOME", oldXdg_.c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        SetSecretKeyPathForTests("");  // forget the key of this test's folder
        std::filesystem::remove_all(folder_);
    }

    void PutSettings(const std::string& text) { WriteFileAtomic(folder_ + "ini/gvars.ini", text); }
    std::string Read(const std::string& relative) {
        return ReadWholeFile(folder_ + relative).value_or("<missing>");
    }

    std::string folder_;  // ends in "/"

private:
    bool hadXdg_ = false;
    std::string oldXdg_;
};
