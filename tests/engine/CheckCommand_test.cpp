// `quillbox check` as people run it: a prepared folder, a real Dovecot.
#include <gtest/gtest.h>
#include <filesystem>

#include "engine/SyncroList.h"
#include "platform/Secrets.h"
#include "tests/fixtures/ItemHarness.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/TestEnv.h"

namespace {

CommandRun Quillbox(const std::string& folder, const std::string& args) {
    return RunShellCommand("XDG_CONFIG_HOME=" + folder + "cfg " QB_BINARY_DIR "/bin/quillbox check --folder " +
                           folder + " " + args);
}

class CheckCommand : public ::testing::Test {
protected:
    ScratchFolder folder;
    EngineHarness harness;
    DovecotServer dovecot;

    void SetUp() override {
        // The same key the program finds under its XDG_CONFIG_HOME.
        SetSecretKeyPathForTests(folder.Path() + "cfg/quillbox/secret.key");
        ASSERT_TRUE(dovecot.Start({{"alice", "wonder"}}));
    }
    std::unique_ptr<TPOP3Checker> Checker(const std::string& desc, const std::string& password) {
        auto c = LoopbackChecker(desc, dovecot.Port(), "alice", password);
        c->FPopupWaited = true;
        c->FNotifySound = true;
        return c;
    }
};

TEST_F(CheckCommand, PrintsEveryItemWithItsStatusLogPopupsAndSound) {
    ASSERT_TRUE(dovecot.AddMessages("alice", {MakeTestMessage("Boss <b@x>", "=?koi8-r?Q?=F0=D2=C9=D7=C5=D4?="),
                                              MakeTestMessage("c@x", "other")}));
    folder.WriteFile("ini/gvars.ini", "[General_Settings]\r\nEditLookingFor=boss\r\n");
    {
        TSyncro_List list;
        list.Append(Checker("Good box", "wonder"));
        list.Append(Checker("Bad password", "nope"));
        auto off = Checker("Off", "wonder");
        off->FDeactivated = true;
        list.Append(std::move(off));
        list.SaveItems();
    }
    const CommandRun run = Quillbox(folder.Path(), "--timeout 60");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("Good box\tYou have 2 messages in box\n"), std::string::npos) << run.out;
    // The KOI8-R subject, shown as UTF-8 on the terminal.
    EXPECT_NE(run.out.find("    Boss <b@x>"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Привет"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("popup: You have message which you waited | From: Boss <b@x>"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("sound: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Bad password\tERROR: Invalid username or password\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Off\t-- DEACTIVATED --\n"), std::string::npos) << run.out;
}

TEST_F(CheckCommand, DamagedListChecksWhatWasReadAndExitsTwo) {
    {
        TSyncro_List list;
        list.Append(Checker("First", "wonder"));
        list.SaveItems();
    }
    std::string bytes = folder.ReadFile("ini/poplist.ini");
    bytes[0] = 2;  // claims a second item that is not there
    folder.WriteFile("ini/poplist.ini", bytes);
    const CommandRun run = Quillbox(folder.Path(), "");
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_NE(run.out.find("damaged at item 2"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("First\tYour box is empty"), std::string::npos) << run.out;
}

}  // namespace
