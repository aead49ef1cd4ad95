// The installable folder as people use it: `setup --unattended` into a
// private home, then the installed quillbox checking a real Dovecot box
// from its new folder.
#include <gtest/gtest.h>

#include "engine/Main_Object.h"
#include "engine/SyncroList.h"
#include "platform/Secrets.h"
#include "support/Str_Utilites.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/ItemHarness.h"
#include "tests/setup/SetupTestSupport.h"

namespace {

const std::string kInstaller = QB_BINARY_DIR "/installer/";

class Unattended : public SetupHome {
protected:
    // The setup at `setup` with this test's home; XDG homes at their defaults.
    CommandRun Setup(const std::string& setup, const std::string& options) {
        return RunShellCommand(
            "env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u QUILLBOX_PROGRAM_FILES HOME='" + home_ +
            "' '" + setup + "' --unattended " + options);
    }
};

TEST_F(Unattended, InstallsTheBuiltProgramThatThenChecksFromItsNewFolder) {
    const CommandRun run = Setup(kInstaller + "setup", "--startup");
    ASSERT_EQ(run.exitCode, 0) << run.out;

    // Every file of the script, with the layout below the setup folder repeated.
    const std::string installed = programFiles_ + "Quillbox/";
    for (const char* file :
         {"quillbox", "quillbox.svg", "help.html", "license.txt", "ini/gvars.ini", "ini/vars.ini",
          "ini/gclones.ini", "ini/spamlist.ini", "log/readme.txt"}) {
        EXPECT_TRUE(FileExists(installed + file)) << file;
        EXPECT_EQ(FileText(installed + file), FileText(kInstaller + file)) << file;
        EXPECT_NE(run.out.find("copied " + kInstaller + file + " -> " + installed + file + "\n"),
                  std::string::npos)
            << run.out;
    }
    const std::string program = menu_ + "/Programs/Quillbox/Quillbox.desktop";
    const std::string help = menu_ + "/Programs/Quillbox/Quillbox help.desktop";
    EXPECT_NE(run.out.find("shortcut " + program + " -> " + installed + "quillbox\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("shortcut " + help + " -> " + installed + "help.html\n"),
              std::string::npos)
        << run.out;
    for (const std::string& entry : {program, help, autostart_ + "/Quillbox.desktop"})
        EXPECT_EQ(DesktopFileValidate(entry), "valid") << entry;
    EXPECT_EQ(FileText(autostart_ + "/Quillbox.desktop"), FileText(program));

    // The installed program reads its list, settings and key from its new home.
    DovecotServer dovecot;
    ASSERT_TRUE(dovecot.Start({{"alice", "wonder"}}));
    ASSERT_TRUE(dovecot.AddMessages("alice", {MakeTestMessage("a@x", "one")}));
    {
        EngineHarness harness;
        SetSecretKeyPathForTests(home_ + "/.config/quillbox/secret.key");
        SetProgramFolder(installed);
        TSyncro_List list;
        list.Append(LoopbackChecker("Installed box", dovecot.Port(), "alice", "wonder"));
        list.SaveItems();
        SetSecretKeyPathForTests("");
    }
    const CommandRun check =
        RunShellCommand("env -u XDG_CONFIG_HOME -u QUILLBOX_FOLDER HOME='" + home_ + "' '" +
                        installed + "quillbox' check --timeout 60");
    EXPECT_EQ(check.exitCode, 0) << check.out;
    EXPECT_NE(check.out.find("Installed box\tYou have 1 message in box\n"), std::string::npos)
        << check.out;
}

TEST_F(Unattended, FailedCopyOrEmptyGroupExitsOne) {
    // A setup folder of its own: the program beside a script of the test's.
    ASSERT_TRUE(CopyFileOverwrite(kInstaller + "setup", setupFolder_ + "setup"));
    PutFile(setupFolder_ + "here.txt", "here");
    PutFile(setupFolder_ + "script.ini",
            "[Setup]\r\nDefaultGroupName=Demo\r\n[Files]\r\nFilesToInstall=2\r\n"
            "File_0=missing.txt,{app}\r\nFile_1=here.txt,{app}\r\n");
    CommandRun run = Setup(setupFolder_ + "setup", "");
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("setup: Can't copy file " + setupFolder_ + "missing.txt\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(FileText(programFiles_ + "Demo/here.txt"), "here");  // the copying went on

    PutFile(setupFolder_ + "script.ini",
            "[Files]\r\nFilesToInstall=1\r\nFile_0=here.txt,{app}\r\n");
    run = Setup(setupFolder_ + "setup", "");
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("nothing installed"), std::string::npos) << run.out;
}

}  // namespace
