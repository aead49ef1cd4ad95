#include "support/OpenCommand.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/Files.h"
#include "platform/RunCommandLine.h"
#include "tests/fixtures/TempDir.h"
#include "tests/fixtures/TestEnv.h"

namespace {

struct LineCase {
    const char* name;
    const char* value;
    const char* argument;
    const char* line;
};

class OpenCommandLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(OpenCommandLineTest, QuotingRules) {
    const LineCase& c = GetParam();
    EXPECT_EQ(OpenCommandLine(c.value, c.argument), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Values, OpenCommandLineTest,
    ::testing::Values(LineCase{"QuotedWithPlaceholder", "\"/opt/Mail App/mail\" %u", "",
                               "\"/opt/Mail App/mail\""},
                      LineCase{"QuotedWithArgument", "\"/opt/Mail App/mail\" %u", "/tmp/help.html",
                               "\"/opt/Mail App/mail\" /tmp/help.html"},
                      LineCase{"UnquotedWithOption", "/usr/bin/browser --new-window", "",
                               "/usr/bin/browser --new-window"},
                      LineCase{"UnquotedWithArgumentGetsQuoted", "/usr/bin/browser --new-window",
                               "a b.html", "\"/usr/bin/browser --new-window\" a b.html"},
                      LineCase{"UnquotedUpToFirstQuote", "/usr/bin/browser \"%u\"", "",
                               "/usr/bin/browser "},
                      LineCase{"UnclosedQuote", "\"/opt/a b/prog", "", "\"/opt/a b/prog\""},
                      LineCase{"EmptyValue", "", "x", ""},
                      LineCase{"EmptyQuotedPath", "\"\" %u", "x", ""},
                      LineCase{"StartsWithQuoteOnlyProgramText", "\"", "", ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(OpenCommandArgv, FieldCodesDropAndArgumentStaysWhole) {
    using V = std::vector<std::string>;
    EXPECT_EQ(OpenCommandArgv("/usr/bin/browser --new-window %U", ""),
              (V{"/usr/bin/browser", "--new-window"}));
    EXPECT_EQ(OpenCommandArgv("prog --level=100%% %f", ""), (V{"prog", "--level=100%"}));
    EXPECT_EQ(OpenCommandArgv("\"/opt/Mail App/mail\" -compose %u", "/tmp/a b.html"),
              (V{"/opt/Mail App/mail", "/tmp/a b.html"}));
    // The usual unquoted Exec line: the program is its first word.
    EXPECT_EQ(OpenCommandArgv("firefox-esr --new-window %u", "/tmp/a b.html"),
              (V{"firefox-esr", "/tmp/a b.html"}));
    EXPECT_TRUE(OpenCommandArgv("", "x").empty());
}

TEST(SplitCommandLine, QuotesGroupAndBlanksSeparate) {
    using V = std::vector<std::string>;
    EXPECT_EQ(SplitCommandLine("  a  \"b c\"\td\"e f\"g  "), (V{"a", "b c", "de fg"}));
    EXPECT_EQ(SplitCommandLine("x \"\" y"), (V{"x", "", "y"}));
    EXPECT_TRUE(SplitCommandLine("   ").empty());
}

TEST(RunCommandLine, MissingProgramStartsNothing) {
    EXPECT_FALSE(RunCommandLine(""));
    EXPECT_FALSE(RunCommandLine("/nonexistent/quillbox-no-such-program --x"));
}

// A private XDG tree: config, data home and data dirs inside a temporary
// folder, and a handler script that writes its arguments to a file.
class OpenCommandXdg : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = tmp_.Path();
        setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (root_ + "/etc").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root_ + "/sys1:" + root_ + "/sys2").c_str(), 1);
        script_ = root_ + "/my apps/record.sh";
        out_ = root_ + "/argv.txt";
        Put(script_, "#!/bin/sh\n{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; } > '" +
                         out_ + ".part' && mv '" + out_ + ".part' '" + out_ + "'\n");
        chmod(script_.c_str(), 0755);
    }

    void Put(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        WriteWholeFile(path, text);
    }
    void Entry(const std::string& path, const std::string& exec, const std::string& extra = "") {
        Put(path, "[Desktop Entry]\nType=Application\nName=Test\nExec=" + exec + "\n" + extra);
    }
    // The handler's recorded arguments, waiting a bounded time for them.
    std::string Recorded() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto text = ReadWholeFile(out_)) return *text;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return "<nothing started>";
    }

    ScopedEnv env_{"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS",
                   "XDG_CURRENT_DESKTOP"};
    TempDir tmp_{"/tmp/qb-open."};
    std::string root_, script_, out_;
};

TEST_F(OpenCommandXdg, QuotedHandlerWithPlaceholderRunsAloneOrWithTheArgument) {
    Entry(root_ + "/data/applications/mail-client.desktop", "\"" + script_ + "\" -compose %u");
    Put(root_ + "/config/mimeapps.list",
        "[Default Applications]\nx-scheme-handler/mailto=mail-client.desktop;\n");
    EXPECT_EQ(RegisteredOpenCommand("mailto"), "\"" + script_ + "\" -compose %u");

    RunShellOpenCommand("mailto");
    EXPECT_EQ(Recorded(), "\n");
    std::filesystem::remove(out_);

    RunShellOpenCommand("mailto", root_ + "/help file.html");
    EXPECT_EQ(Recorded(), "[" + root_ + "/help file.html]\n");
}

TEST_F(OpenCommandXdg, UnquotedHandlerRunsWithItsOptionOrWithTheDocument) {
    // No blank in this path, so the value may go unquoted.
    std::string plain = root_ + "/record.sh";
    std::filesystem::copy_file(script_, plain);
    Entry(root_ + "/sys2/applications/web.desktop", plain + " --new-window %u");
    Put(root_ + "/sys1/applications/mimeapps.list",
        "[Default Applications]\ntext/html = web.desktop\n");
    RunShellOpenCommand("htmlfile");
    EXPECT_EQ(Recorded(), "[--new-window]\n");
    std::filesystem::remove(out_);
    // With a document the program is the Exec line's first word.
    RunShellOpenCommand("htmlfile", root_ + "/help file.html");
    EXPECT_EQ(Recorded(), "[" + root_ + "/help file.html]\n");
}

TEST_F(OpenCommandXdg, NoHandlerStartsNothing) {
    Entry(root_ + "/data/applications/web.desktop", script_);
    Put(root_ + "/config/mimeapps.list", "[Default Applications]\ntext/html=web.desktop\n");
    EXPECT_EQ(RegisteredOpenCommand("mailto"), "");
    EXPECT_EQ(RegisteredOpenCommand("txtfile"), "");
    RunShellOpenCommand("mailto");
    RunShellOpenCommand("txtfile");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(FileExists(out_));
}

TEST_F(OpenCommandXdg, LookupOrder) {
    const std::string apps = root_ + "/data/applications/";
    Entry(apps + "first.desktop", "first");
    Entry(apps + "hidden.desktop", "hidden", "Hidden=true\n");
    Entry(apps + "vendor/sub.desktop", "vendor-sub");
    Entry(root_ + "/sys2/applications/cached.desktop", "cached");
    Entry(root_ + "/sys2/applications/added.desktop", "added");

    // Nothing but the cache of installed handlers.
    Put(root_ + "/sys2/applications/mimeinfo.cache", "[MIME Cache]\ntext/html=cached.desktop;\n");
    EXPECT_EQ(RegisteredOpenCommand("htmlfile"), "cached");
    // An added association comes before the cache.
    Put(root_ + "/etc/mimeapps.list", "[Added Associations]\ntext/html=added.desktop;\n");
    EXPECT_EQ(RegisteredOpenCommand("htmlfile"), "added");
    // A default in a lower-ranked list still beats every added association.
    Put(root_ + "/sys1/applications/mimeapps.list",
        "[Default Applications]\ntext/html=first.desktop\n");
    EXPECT_EQ(RegisteredOpenCommand("htmlfile"), "first");
    // The user's list ranks first; hidden and missing entries are passed over,
    // and a dash in an ID may stand for a sub-folder.
    Put(root_ + "/config/mimeapps.list",
        "[Default Applications]\ntext/html=missing.desktop;hidden.desktop;vendor-sub.desktop;\n");
    EXPECT_EQ(RegisteredOpenCommand("htmlfile"), "vendor-sub");
    // A desktop-specific list ranks above the plain one in the same folder.
    setenv("XDG_CURRENT_DESKTOP", "Test:GNOME", 1);
    Put(root_ + "/config/gnome-mimeapps.list", "[Default Applications]\ntext/html=first.desktop\n");
    EXPECT_EQ(RegisteredOpenCommand("htmlfile"), "first");
}

// A handler whose entry says Terminal=true starts inside the user's terminal:
// $TERMINAL first, else Debian's x-terminal-emulator; without one the reason
// says so, as it does when no handler is set up at all.
TEST_F(OpenCommandXdg, TerminalHandlerStartsInTheUsersTerminal) {
    ScopedEnv env{"TERMINAL", "PATH"};
    const std::string bin = root_ + "/bin";
    std::filesystem::create_directories(bin);
    setenv("PATH", bin.c_str(), 1);
    OpenStart none = StartOpenCommand("mailto");
    EXPECT_FALSE(none.started);
    EXPECT_EQ(none.reason, "No default e-mail client is set up on this desktop.");

    Entry(root_ + "/data/applications/neomutt.desktop", "neomutt %F", "Terminal=true\n");
    Put(root_ + "/config/mimeapps.list",
        "[Default Applications]\nx-scheme-handler/mailto=neomutt.desktop\n");
    EXPECT_TRUE(RegisteredOpenHandler("mailto").terminal);

    OpenStart noTerminal = StartOpenCommand("mailto");
    EXPECT_FALSE(noTerminal.started);
    EXPECT_EQ(noTerminal.reason,
              "neomutt runs in a terminal, and no terminal was found: set TERMINAL or install a "
              "terminal emulator.");

    // The recording script, with its own tools found while PATH is ours alone.
    const std::string term = bin + "/x-terminal-emulator";
    Put(term, "#!/bin/sh\n{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; } > '" + out_ +
                  ".part' && /bin/mv '" + out_ + ".part' '" + out_ + "'\n");
    chmod(term.c_str(), 0755);
    EXPECT_TRUE(StartOpenCommand("mailto").started);
    EXPECT_EQ(Recorded(), "[-e][neomutt]\n");
    std::filesystem::remove(out_);

    // $TERMINAL, a command line of its own, ranks first.
    const std::string spaced = root_ + "/my apps/term";
    std::filesystem::copy_file(term, spaced);
    setenv("TERMINAL", ("\"" + spaced + "\" --hold").c_str(), 1);
    RunShellOpenCommand("mailto");
    EXPECT_EQ(Recorded(), "[--hold][-e][neomutt]\n");
    std::filesystem::remove(out_);
    // A $TERMINAL that names no program is passed over.
    setenv("TERMINAL", "no-such-terminal", 1);
    RunShellOpenCommand("mailto");
    EXPECT_EQ(Recorded(), "[-e][neomutt]\n");
}

TEST_F(OpenCommandXdg, ExecEscapesAreUndone) {
    Entry(root_ + "/data/applications/m.desktop", "prog\\sname --a\\\\b %u");
    Put(root_ + "/config/mimeapps.list",
        "[Default Applications]\nx-scheme-handler/mailto=m.desktop\n");
    EXPECT_EQ(RegisteredOpenCommand("mailto"), "prog name --a\\b %u");
}

}  // namespace
