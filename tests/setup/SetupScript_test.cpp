// The setup's logic without its window: texts, path composition, the copy,
// the shortcuts and the finish actions, in a private home.
#include "setup/SetupScript.h"

#include <gtest/gtest.h>

#include "platform/IniFile.h"
#include "platform/ShellFolders.h"
#include "tests/setup/SetupTestSupport.h"

namespace {

TEST(SetupTexts, PlaceholdersAreReplacedInAnyLetterCase) {
    // The search ignores letter case, but the text between the placeholders and the inserted value
    // keep theirs.
    EXPECT_EQ(ReplaceNoCase("{AN} and {an} and {aN}", "{AN}", "X"), "X and X and X");
    EXPECT_EQ(ReplaceNoCase("{app}\\data {APP}", "{app}", "Demo"), "Demo\\data Demo");
    // One pass: a replacement that holds the placeholder is not replaced again.
    EXPECT_EQ(ReplaceNoCase("{an}", "{AN}", "{AN}{AN}"), "{AN}{AN}");
    EXPECT_EQ(ReplaceNoCase("none here", "{AN}", "X"), "none here");
}

TEST(SetupTexts, WelcomeTextNamesTheApplication) {
    TempDir dir;
    // Section and key are spelt in another letter case than in the other scripts here, so this
    // also shows that the lookup ignores case.
    PutFile(dir.File("script.ini"), "[SETUP]\r\nappname=X\r\nAppVerName=X 1.0\r\n");
    EXPECT_EQ(WelcomeText(IniFile(dir.File("script.ini"))),
              "Welcome to the X setup program. This will install X 1.0 on your computer. \r\n\r\n"
              "It is strongly recomended that you close all other application you have running "
              "before continuing. This will help prevent any conflicts during the instalation "
              "process. \r\n\r\nClick Next to continue,  or Cancel to exit Setup.");
    // A missing script leaves the names empty.
    EXPECT_EQ(WelcomeText(IniFile(dir.File("none.ini"))).substr(0, 40),
              "Welcome to the  setup program. This will");
}

struct FileCase {
    const char* name;
    const char* entry;
    const char* programFiles;
    const char* source;  // below the setup folder
    const char* target;
};

class FileEntries : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileEntries, Compose) {
    const FileCase& c = GetParam();
    // Only strings are put together here, so none of these folders has to exist. Both folder
    // arguments bring their own trailing slash, and "Demo" is the group that takes the place of
    // {app}.
    const FileCopy copy = ComposeFileEntry(c.entry, "/media/", c.programFiles, "Demo");
    EXPECT_EQ(copy.Source, std::string("/media/") + c.source);
    EXPECT_EQ(copy.Target, c.target);
}

// WorkedExample splits at the first comma into bin\demo.exe and {app}. Backslashes become slashes,
// the source is put after /media/, and the target is the program files folder, then Demo, then the
// source's relative path, so the subfolder bin is kept. Without a comma the whole entry counts as
// the folder and the file name is empty, which leaves a target ending in a slash. An empty program
// files folder gives a relative target.
INSTANTIATE_TEST_SUITE_P(
    Table, FileEntries,
    ::testing::Values(FileCase{"WorkedExample", "bin\\demo.exe,{app}", "/opt/pf/", "bin/demo.exe",
                               "/opt/pf/Demo/bin/demo.exe"},
                      FileCase{"UpperCasePlaceholderAndSubfolder", "a.txt,{APP}\\data", "/opt/pf/",
                               "a.txt", "/opt/pf/Demo/data/a.txt"},
                      FileCase{"FolderEndingInSeparator", "a.txt,{app}\\", "/opt/pf/", "a.txt",
                               "/opt/pf/Demo/a.txt"},
                      FileCase{"OnlyTheFirstCommaSplits", "a.txt,x,y", "/opt/pf/", "a.txt",
                               "/opt/pf/x,y/a.txt"},
                      // No comma: no source, so the copy reads the setup folder itself and fails.
                      FileCase{"NoComma", "lonely", "/opt/pf/", "", "/opt/pf/lonely/"},
                      FileCase{"NoProgramFilesFolder", "a.txt,{app}", "", "a.txt", "Demo/a.txt"}),
    [](const auto& row) { return std::string(row.param.name); });

struct IconCase {
    const char* name;
    const char* entry;
    const char* shortcut;
    const char* target;
    bool help;
    bool launch;
};

class IconEntries : public ::testing::TestWithParam<IconCase> {};

// An icon entry has no source file: the part before the comma gives the name and the marks, the
// part after it the target.
TEST_P(IconEntries, Compose) {
    const IconCase& c = GetParam();
    const IconEntry icon = ComposeIconEntry(c.entry, "/opt/pf/", "Demo");
    EXPECT_EQ(icon.Name, c.shortcut);
    EXPECT_EQ(icon.Target, c.target);
    EXPECT_EQ(icon.Help, c.help);
    EXPECT_EQ(icon.Launch, c.launch);
}

// The marks are recognised only in the order "?" then "@". "?@Both" loses both and sets both
// flags. In "@?Odd" the "@" comes first, so only Launch is set and the question mark stays in the
// name. Without a comma the text becomes the target and the name is empty; unlike a file entry,
// the target gets no slash at its end.
INSTANTIATE_TEST_SUITE_P(
    Table, IconEntries,
    ::testing::Values(
        IconCase{"WorkedExample", "@Demo,{App}\\bin\\demo.exe", "Demo", "/opt/pf/Demo/bin/demo.exe",
                 false, true},
        IconCase{"HelpThenLaunchSetsBoth", "?@Both,{app}\\x", "Both", "/opt/pf/Demo/x", true, true},
        IconCase{"LaunchThenHelpKeepsTheQuestionMark", "@?Odd,{app}\\x", "?Odd", "/opt/pf/Demo/x",
                 false, true},
        IconCase{"Help", "?Read me,{app}\\help.html", "Read me", "/opt/pf/Demo/help.html", true,
                 false},
        IconCase{"NothingAppended", "Plain,{app}\\bin", "Plain", "/opt/pf/Demo/bin", false, false},
        IconCase{"NoComma", "lonely", "", "/opt/pf/lonely", false, false}),
    [](const auto& row) { return std::string(row.param.name); });

// What the copy page would have shown.
class RecordingView : public InstallView {
public:
    void SetProgressRange(int last) override { rangeLast = last; }
    // Keeps each position in order, so a test can see that none was skipped or repeated, which the
    // last value alone would not show.
    void SetProgress(int position) override { positions.push_back(position); }
    void ShowCopy(const std::string& source, const std::string&) override {
        shown.push_back(source);
    }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void ShowIconsStep() override { ++iconSteps; }
    void ShortcutCreated(const std::string& linkPath, const std::string&) override {
        shortcuts.push_back(linkPath);
    }

    // Unlike any last position expected here, so a range that was never set is noticed.
    int rangeLast = -100;
    std::vector<int> positions;
    std::vector<std::string> shown, messages, shortcuts;
    int iconSteps = 0;
};

class Install : public SetupHome {
protected:
    void Script(const std::string& text) { PutFile(setupFolder_ + "script.ini", text); }
    // Reads the script from disk on each call and lets the install report to view_ and fill
    // targets_. Both belong to the fixture, so a test examines them after the run.
    InstallResult Run() {
        return InstallFiles(IniFile(setupFolder_ + "script.ini"), setupFolder_, view_, targets_);
    }

    RecordingView view_;
    InstallTargets targets_;
};

TEST_F(Install, CopiesWhatIsListedSkipsGapsAndReportsFailedCopiesBySource) {
    PutFile(setupFolder_ + "bin/demo", "#!/bin/sh\necho demo\n", 0755);
    PutFile(setupFolder_ + "data/a.txt", "new text");
    PutFile(programFiles_ + "Demo/data/a.txt", "old text", 0444);  // replaced, read-only or not
    // The count is 4 but File_1 is left out, so the numbers 0 to 3 are gone through with one gap.
    // File_3 names a source that does not exist.
    Script(
        "[Setup]\nDefaultGroupName=Demo\n[Files]\nFilesToInstall=4\n"
        "File_0=bin\\demo,{app}\nFile_2=data\\a.txt,{APP}\nFile_3=gone.txt,{app}\n");
    const InstallResult result = Run();

    // A failed copy does not undo the install: Installed stays true and the failure is only
    // counted. The gap is not a failure, so the count is 1 and not 2.
    EXPECT_TRUE(result.Installed);
    EXPECT_EQ(result.FailedCopies, 1);
    EXPECT_EQ(FileText(programFiles_ + "Demo/bin/demo"), "#!/bin/sh\necho demo\n");
    // The source was written with mode 0755, and its permission to run must survive the copy.
    EXPECT_EQ(access((programFiles_ + "Demo/bin/demo").c_str(), X_OK), 0);  // still a program
    EXPECT_EQ(FileText(programFiles_ + "Demo/data/a.txt"), "new text");
    // File_1 is missing: no message for it, and the bar still passes its position.
    EXPECT_EQ(view_.messages,
              std::vector<std::string>{"Can't copy file " + setupFolder_ + "gone.txt"});
    // The range ends at the last index, 4 - 1 = 3.
    EXPECT_EQ(view_.rangeLast, 3);
    EXPECT_EQ(view_.positions, (std::vector<int>{0, 1, 2, 3}));
    // The three listed files are shown, the missing gone.txt among them; the gap is not.
    EXPECT_EQ(view_.shown.size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(programFiles_ + "Demo/gone.txt"));
    // No temporary file is left beside a failed or finished copy.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(programFiles_))
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(Install, EntryWithoutCommaIsReportedWithTheSetupFolder) {
    Script("[Setup]\nDefaultGroupName=Demo\n[Files]\nFilesToInstall=1\nFile_0=no comma here\n");
    Run();
    // The source part of such an entry is empty, so the message names the bare setup folder.
    EXPECT_EQ(view_.messages, std::vector<std::string>{"Can't copy file " + setupFolder_});
}

TEST_F(Install, FolderThatCannotBeMadeIsReportedOnceThenTheCopy) {
    PutFile(setupFolder_ + "a.txt", "a");
    // A plain file with the group's name stands in the way, so no folder can be made below it.
    PutFile(programFiles_ + "Demo", "a file where the folder should be");
    Script(
        "[Setup]\nDefaultGroupName=Demo\n[Files]\nFilesToInstall=1\nFile_0=a.txt,{app}"
        "\\sub\\deeper\n");
    Run();
    // Two levels, sub and deeper, are missing under the blocked path, yet the folder message comes
    // once. The copy is still tried and then reports its own failure.
    EXPECT_EQ(view_.messages,
              (std::vector<std::string>{"Cannot create directory",
                                        "Can't copy file " + setupFolder_ + "a.txt"}));
}

TEST_F(Install, EmptyGroupInstallsNothing) {
    PutFile(setupFolder_ + "a.txt", "a");
    Script(
        "[Setup]\nDefaultGroupName=\n[Files]\nFilesToInstall=1\nFile_0=a.txt,{app}\n"
        "[Icons]\nFilesToInstall=1\nFile_0=@A,{app}\\a.txt\n");
    // The script lists a file and an icon, so it is the empty group alone that stops the install,
    // before any folder, shortcut or target is made.
    const InstallResult result = Run();
    EXPECT_FALSE(result.Installed);
    EXPECT_FALSE(std::filesystem::exists(programFiles_));
    EXPECT_FALSE(std::filesystem::exists(menu_));
    EXPECT_EQ(view_.iconSteps, 0);
    EXPECT_TRUE(targets_.LaunchTarget.empty());
}

TEST_F(Install, ShortcutsAreValidDesktopEntriesAndMarksFillTheTargets) {
    PutFile(setupFolder_ + "bin/demo", "#!/bin/sh\n", 0755);
    PutFile(setupFolder_ + "help.html", "<p>help</p>");
    // Four icons are announced and File_2 is left out, so the icon list is also read across a gap.
    // Two entries carry "@", which the checks on the targets below depend on.
    Script(
        "[Setup]\nDefaultGroupName=Demo\n"
        "[Files]\nFilesToInstall=2\nFile_0=bin\\demo,{app}\nFile_1=help.html,{app}\n"
        "[Icons]\nFilesToInstall=4\nFile_0=@Demo,{App}\\bin\\demo\nFile_1=?Read "
        "me,{app}\\help.html\n"
        "File_3=@?Odd,{app}\\bin\\demo\n");
    Run();
    const std::string group = menu_ + "/Programs/Demo/";
    // The shortcuts are reported in the order of their numbers. The "?" left over from "@?Odd" is
    // part of the file name.
    EXPECT_EQ(view_.shortcuts,
              (std::vector<std::string>{group + "Demo.desktop", group + "Read me.desktop",
                                        group + "?Odd.desktop"}));
    for (const std::string& link : view_.shortcuts)
        EXPECT_EQ(DesktopFileValidate(link), "valid") << link;
    const std::string program = FileText(group + "Demo.desktop");
    EXPECT_NE(program.find("\nType=Application\n"), std::string::npos) << program;
    // This path holds no reserved characters, so it is written without quotes.
    EXPECT_NE(program.find("\nExec=" + programFiles_ + "Demo/bin/demo\n"), std::string::npos)
        << program;
    // The program starts in the folder that holds it.
    EXPECT_NE(program.find("\nPath=" + programFiles_ + "Demo/bin\n"), std::string::npos) << program;
    // A document is opened, not run.
    const std::string help = FileText(group + "Read me.desktop");
    EXPECT_NE(help.find("\nURL=file://" + programFiles_ + "Demo/help.html\n"), std::string::npos)
        << help;

    EXPECT_EQ(targets_.HelpTarget, programFiles_ + "Demo/help.html");
    EXPECT_EQ(targets_.LaunchTarget, programFiles_ + "Demo/bin/demo");
    // The link is kept relative to the menu folder, with a leading slash. The "@" entries are Demo
    // and ?Odd, and the later one replaces the earlier.
    EXPECT_EQ(targets_.StartupLinkPath, "/Programs/Demo/?Odd.desktop");  // the last "@" wins
}

TEST_F(SetupHome, DesktopEntriesQuoteWhatTheirSyntaxReserves) {
    // The path holds three troublesome characters: a blank, a dollar sign and a percent sign.
    const std::string program = root_ + "/My $App 100%/run";
    PutFile(program, "#!/bin/sh\n", 0755);
    PutFile(program + ".svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
    const std::string link = root_ + "/entry.desktop";
    ASSERT_TRUE(CreateShortcut(link, program));
    const std::string text = FileText(link);
    // The blank makes the quotes necessary. Inside them the dollar sign needs a backslash, and
    // that backslash is doubled because the value is also an escaped string, so the file holds two
    // of them before $App. A single percent sign would start a field code, so 100% is written as
    // 100%%.
    EXPECT_NE(text.find("\nExec=\"" + root_ + "/My \\\\$App 100%%/run\"\n"), std::string::npos)
        << text;
    // A picture named like the program with .svg added is taken as its icon. This value is no
    // command line, so its path stays as it is.
    EXPECT_NE(text.find("\nIcon=" + program + ".svg\n"), std::string::npos) << text;
    // The visible name comes from the link's file name without its extension.
    EXPECT_NE(text.find("\nName=entry\n"), std::string::npos) << text;
    EXPECT_EQ(DesktopFileValidate(link), "valid");
    // A Windows-1251 name becomes UTF-8, which entries must be.
    EXPECT_NE(DesktopEntryText("\xcf\xf0\xe8\xe2\xe5\xf2", program).find("\nName=Привет\n"),
              std::string::npos);
}

class Finish : public SetupHome {
protected:
    void SetUp() override {
        SetupHome::SetUp();
        // The help page then opens in a recorder, so the tests can read which file was passed to
        // it.
        RegisterHtmlHandler(root_ + "/browser.txt");
    }
};

TEST_F(Finish, WithoutMarkedIconsOnlyTheHelpHandlerStartsWithNoFile) {
    // All three actions are ticked but the targets are empty. The handler still starts, and its
    // record "browser" has no bracketed argument; the startup action finds no link to copy.
    RunFinishActions({}, {true, true, true});
    EXPECT_EQ(WaitForFile(root_ + "/browser.txt", std::chrono::seconds(10)).value_or("<none>"),
              "browser\n");
    EXPECT_FALSE(std::filesystem::exists(autostart_));
}

TEST_F(Finish, TickedActionsUseTheMarkedTargets) {
    const std::string program = root_ + "/installed here/demo";  // a blank stays in the path
    PutRecorder(program, "demo", root_ + "/demo.txt");
    const std::string link = menu_ + "/Programs/Demo/Demo.desktop";
    // The startup action copies the menu entry, so the entry must exist before the actions run.
    PutFile(link, DesktopEntryText("Demo", program));
    // The startup link is given relative to the menu folder, while the help page and the program
    // have full paths.
    InstallTargets targets{"/Programs/Demo/Demo.desktop", root_ + "/help.html", program};

    RunFinishActions(targets, {true, true, true});
    // The autostart entry is there when the call returns. The help handler and the program are
    // separate processes, so their records have to be waited for.
    EXPECT_EQ(FileText(autostart_ + "/Demo.desktop"), FileText(link));
    EXPECT_EQ(WaitForFile(root_ + "/browser.txt", std::chrono::seconds(10)).value_or("<none>"),
              "browser [" + root_ + "/help.html]\n");
    EXPECT_EQ(WaitForFile(root_ + "/demo.txt", std::chrono::seconds(10)).value_or("<none>"),
              "demo\n");
}

}  // namespace
