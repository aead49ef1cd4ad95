/*
 * Checks the settings file, the trace log, the stored pages and the phrase file against real files
 * in a temporary program folder. A test writes ini/gvars.ini, calls LoadGlobalSettings or StartUp
 * to publish a record, and reads it back through GlobalSettings; others put a record in directly
 * with SetGlobalSettings. The record, the program folder and the page number are shared by the
 * whole process, so the fixture sets them anew before each test. The last test runs several
 * threads against one log and page counter.
 */
#include <atomic>
#include <cstdio>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "SupportTestFolder.h"
#include "platform/IniFile.h"

namespace {

using SettingsTest = SupportTestFolder;

// Gives a default record apart from these two fields, to be handed to SetGlobalSettings without a
// settings file.
SettingsRecord AtLevel(int32_t level, std::string traceFileName = "log\\tracert.log") {
    SettingsRecord s;
    s.DebugLevel = level;
    s.TraceFileName = std::move(traceFileName);
    return s;
}

TEST_F(SettingsTest, DefaultsWithoutSettingsFile) {
    LoadGlobalSettings();
    auto s = GlobalSettings();
    EXPECT_EQ(s->AgentName, "Mozilla/4.0 (compatible; IE; Windows)");
    EXPECT_EQ(s->TraceFileName, "log\\tracert.log");
    EXPECT_EQ(s->SpamInfoMess, "[SPAM]");
    EXPECT_EQ(s->ListenerAddress, "127.0.0.1");
    EXPECT_EQ(s->ListenerPort, 0);
    EXPECT_EQ(s->DebugLevel, 0);
    EXPECT_EQ(s->ProxyPort, 0);
    EXPECT_EQ(s->ListenerLoginTimeout, 60);
    EXPECT_EQ(s->ListenerIdleTimeout, 600);  // RFC 1939: autologout after 10 minutes at least
    EXPECT_EQ(s->PageTimeout, 300);
    EXPECT_EQ(s->CheckTimeout, 600);
    EXPECT_EQ(s->CheckHeadersLimit, 2000);
    EXPECT_FALSE(s->ThroughProxy || s->MinimizeOnRun || s->ShowHints);
    EXPECT_EQ(
        s->ProxyHost + s->ProxyUser + s->ProxyPass + s->NewsURL + s->LookingFor + s->NotifySound,
        "");
    // At level 0 the file must not even be created. The fixture has made log/, so its absence
    // can't come from a missing folder.
    WriteTrace("x");
    EXPECT_FALSE(FileExists(folder_ + "log/tracert.log"));
}

TEST_F(SettingsTest, EveryKeyReachesItsField) {
    // Every value here differs from its default, and the numbers differ from each other, so a key
    // that is skipped or lands in the wrong number field shows up.
    PutSettings(
        "[Alternative_Internet_Connection]\r\n"
        "EditProxyHost=proxy.example\r\nEditProxyUser=u\r\nEditProxyPass=plain pass\r\n"
        "EditAgentName=Agent/1\r\nEditProxyPort=3128\r\nCheckBoxThrougthProxy=1\r\n"
        "[general_settings]\r\n"  // section names ignore case
        "EditPOP3PortLIstener=1110\r\nListenerAddress=0.0.0.0\r\nComboBoxDebugLevel=1\r\n"
        "NewsURL=http://news/\r\nEditTraceFileName=log\\t.log\r\nEditSpamInfoMess=[S]\r\n"
        "EditLookingFor=bob, \"a b\"\r\nEditNotifySound=/s.wav\r\nCheckBoxMinimizeOnRun=1\r\n"
        "CHECKBOXSHOWHINTS=1\r\nListenerLoginTimeout=5\r\nListenerIdleTimeout=7\r\n"
        "PageTimeout=11\r\nCheckTimeout=13\r\nCheckHeadersLimit=17\r\n");
    LoadGlobalSettings();
    auto s = GlobalSettings();
    EXPECT_EQ(s->ProxyHost, "proxy.example");
    EXPECT_EQ(s->ProxyUser, "u");
    EXPECT_EQ(s->ProxyPass, "plain pass");  // a plain value written by hand still reads
    EXPECT_EQ(s->AgentName, "Agent/1");
    EXPECT_EQ(s->ProxyPort, 3128);
    EXPECT_TRUE(s->ThroughProxy);
    EXPECT_EQ(s->ListenerPort, 1110);
    EXPECT_EQ(s->ListenerAddress, "0.0.0.0");
    EXPECT_EQ(s->DebugLevel, 1);
    EXPECT_EQ(s->NewsURL, "http://news/");
    EXPECT_EQ(s->TraceFileName, "log\\t.log");
    EXPECT_EQ(s->SpamInfoMess, "[S]");
    EXPECT_EQ(s->LookingFor, "bob, \"a b\"");
    EXPECT_EQ(s->NotifySound, "/s.wav");
    EXPECT_TRUE(s->MinimizeOnRun);
    EXPECT_TRUE(s->ShowHints);
    EXPECT_EQ(s->ListenerLoginTimeout, 5);
    EXPECT_EQ(s->ListenerIdleTimeout, 7);
    EXPECT_EQ(s->PageTimeout, 11);
    EXPECT_EQ(s->CheckTimeout, 13);
    EXPECT_EQ(s->CheckHeadersLimit, 17);

    // A bound of 0 or less would mean none: it reads as the default.
    PutSettings("[General_Settings]\r\nListenerLoginTimeout=0\r\nPageTimeout=-5\r\n");
    // The first load left 5 and 11 in these two fields, so 60 and 300 also show that a reload
    // starts from the defaults and not from the previous record.
    LoadGlobalSettings();
    EXPECT_EQ(GlobalSettings()->ListenerLoginTimeout, 60);
    EXPECT_EQ(GlobalSettings()->PageTimeout, 300);
}

TEST_F(SettingsTest, MalformedNumbersGiveDefaults) {
    struct Row {
        const char* name;
        const char* line;
        int32_t listenerPort;
        bool showHints;
    };
    // Each row sets one key, and the other column then shows that field's default. A switch is on
    // for 2 as well as 1, so it is compared with zero. 99999999999 does not fit 32 bits: cut down
    // it would read as 1215752191, but the port has to become 0.
    const Row rows[] = {
        {"letters as port", "EditPOP3PortLIstener=abc", 0, false},
        {"two as switch", "CheckBoxShowHints=2", 0, true},
        {"zero as switch", "CheckBoxShowHints=0", 0, false},
        {"letters as switch", "CheckBoxShowHints=yes", 0, false},
        {"port out of range", "EditPOP3PortLIstener=99999999999", 0, false},
    };
    for (const Row& row : rows) {
        PutSettings(std::string("[General_Settings]\r\n") + row.line + "\r\n");
        LoadGlobalSettings();
        EXPECT_EQ(GlobalSettings()->ListenerPort, row.listenerPort) << row.name;
        EXPECT_EQ(GlobalSettings()->ShowHints, row.showHints) << row.name;
    }
}

TEST_F(SettingsTest, ProtectedProxyPasswordIsReadInTheClear) {
    PutSettings("[Alternative_Internet_Connection]\r\nEditProxyPass=" + ProtectSecret("s3cret") +
                "\r\n");
    LoadGlobalSettings();
    EXPECT_EQ(GlobalSettings()->ProxyPass, "s3cret");
}

TEST_F(SettingsTest, ReloadReplacesTheRecordAsAWhole) {
    PutSettings("[General_Settings]\r\nEditPOP3PortLIstener=1\r\n");
    LoadGlobalSettings();
    // Holding the first record across the second load shows that loading builds a new one; filling
    // the old one in place would turn held's port into 2.
    auto held = GlobalSettings();
    PutSettings("[General_Settings]\r\nEditPOP3PortLIstener=2\r\n");
    LoadGlobalSettings();
    EXPECT_EQ(held->ListenerPort, 1);  // a reader keeps the record it took
    EXPECT_EQ(GlobalSettings()->ListenerPort, 2);
}

TEST_F(SettingsTest, ProgramPathTakesBackslashAsSeparator) {
    EXPECT_EQ(ProgramPath("log\\tracert.log"), folder_ + "log/tracert.log");
    EXPECT_EQ(ProgramPath("/abs/x"), folder_ + "/abs/x");  // still appended
    SetProgramFolder("/some\\where");                      // the folder itself is taken as given
    // The missing slash at the end is added; folder_ has one already and got no second in the
    // first check.
    EXPECT_EQ(ProgramFolder(), "/some\\where/");
    EXPECT_EQ(ProgramPath("ini\\a.ini"), "/some\\where/ini/a.ini");
}

// ---- Debug levels ----------------------------------------------------------

struct LevelRow {
    const char* name;
    int32_t level;
    bool emptiedAtStartUp;
    bool traces;
    bool storesPages;
};

class DebugLevelTest : public SupportTestFolder, public ::testing::WithParamInterface<LevelRow> {};

TEST_P(DebugLevelTest, StartUpTraceAndPages) {
    const LevelRow& row = GetParam();
    PutSettings("[General_Settings]\r\nComboBoxDebugLevel=" + std::to_string(row.level) + "\r\n");
    WriteFileAtomic(folder_ + "log/tracert.log", "old\r\n");

    StartUpResult result = StartUp();
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_EQ(Read("log/tracert.log"), row.emptiedAtStartUp ? "" : "old\r\n");

    // Reading the text again keeps this check apart from the one before: level 1 expects "x"
    // alone, level -1 expects "old" and then "x".
    std::string before = Read("log/tracert.log");
    WriteTrace("x");
    EXPECT_EQ(Read("log/tracert.log"), before + (row.traces ? "x\r\n" : ""));

    for (const char* page : {"<p1>", "<p2>", "<p3>"}) StorePage(page);
    if (row.storesPages) {
        EXPECT_EQ(Read("log/stored1.htm"), "<p1>");
        EXPECT_EQ(Read("log/stored2.htm"), "<p2>");
        EXPECT_EQ(Read("log/stored3.htm"), "<p3>");
        EXPECT_EQ(StoredPageNo(), 4);
    } else {
        EXPECT_FALSE(FileExists(folder_ + "log/stored1.htm"));
        EXPECT_EQ(StoredPageNo(), 1);
    }
}

// The rows pin three separate conditions. Level 3 traces but stores nothing, so storing pages at
// "2 or more" would fail. Level -1 traces although the old file is kept, so emptying needs a level
// above 0 while tracing needs one other than 0.
INSTANTIATE_TEST_SUITE_P(Levels, DebugLevelTest,
                         ::testing::Values(LevelRow{"Off", 0, false, false, false},
                                           LevelRow{"TraceOnly", 1, true, true, false},
                                           LevelRow{"TraceAndPages", 2, true, true, true},
                                           LevelRow{"AboveTwo", 3, true, true, false},
                                           LevelRow{"NothingChosen", -1, false, true, false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SettingsTest, TraceLinesKeepTheCallersLineEnds) {
    SetGlobalSettings(AtLevel(1));
    WriteTrace("status\r\n");
    // WriteTrace adds its own line end whatever the text holds: one from the caller, one added to
    // it and one for the empty text make three.
    WriteTrace("");
    EXPECT_EQ(Read("log/tracert.log"), "status\r\n\r\n\r\n");
}

TEST_F(SettingsTest, StartUpWithoutTraceFolderWarnsAndRunsUntraced) {
    PutSettings("[General_Settings]\r\nComboBoxDebugLevel=1\r\nEditTraceFileName=nolog\\t.log\r\n");
    StartUpResult result = StartUp();
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_NE(result.warnings[0].find(folder_ + "nolog/t.log"), std::string::npos)
        << result.warnings[0];
    // StartUp has turned the level down to 0 in the published record. Were it still 1, the
    // WriteTrace below would throw for the missing folder.
    EXPECT_EQ(GlobalSettings()->DebugLevel, 0);
    EXPECT_NO_THROW(WriteTrace("x"));
}

TEST_F(SettingsTest, StartUpOpensThePhraseFile) {
    EXPECT_FALSE(StartUp().warnings.size());
    EXPECT_FALSE(VarsIni()->SectionExists("VARS"));  // missing file: empty
    WriteFileAtomic(folder_ + "ini/vars.ini", "[VARS]\r\nINBOX=Inbox\r\n");
    (void)StartUp();
    EXPECT_EQ(VarsIni()->ReadString("vars", "inbox", ""), "Inbox");
}

TEST_F(SettingsTest, EveryLookupSeesThePhraseFileAsItIsNow) {
    WriteFileAtomic(folder_ + "ini/vars.ini", "[VARS]\r\nINBOX=Inbox\r\n");
    (void)StartUp();
    // This keeps the state of the file at this moment; the lookups below call VarsIni again
    // without another StartUp.
    const auto before = VarsIni();
    WriteFileAtomic(folder_ + "ini/vars.ini", "[VARS]\r\nINBOX=Posteingang\r\n");
    EXPECT_EQ(VarsIni()->ReadString("vars", "inbox", ""), "Posteingang");
    EXPECT_EQ(before->ReadString("vars", "inbox", ""), "Inbox") << "a copy held stays as it was";
    {
        std::ofstream grow(folder_ + "ini/vars.ini", std::ios::app);  // edited in place
        grow << "UNREADMESS=neu\r\n";
    }
    EXPECT_EQ(VarsIni()->ReadString("vars", "unreadmess", ""), "neu");
    std::remove((folder_ + "ini/vars.ini").c_str());
    EXPECT_FALSE(VarsIni()->SectionExists("VARS"));
}

// ---- Failures --------------------------------------------------------------

bool LockIsFree() {
    // The try must come from another thread: a thread that holds a std::mutex may not try it
    // again, and a recursive one would let it in and hide a lock left behind. The join lets free
    // be read without a race.
    bool free = false;
    std::thread other([&] {
        free = TraceLock().try_lock();
        if (free) TraceLock().unlock();
    });
    other.join();
    return free;
}

TEST_F(SettingsTest, TraceFailureNamesTheFileAndReleasesTheLock) {
    SetGlobalSettings(AtLevel(1, "gone\\t.log"));
    try {
        WriteTrace("x");
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(folder_ + "gone/t.log"), std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(LockIsFree());
    SetGlobalSettings(AtLevel(1, ""));  // the folder itself
    // An empty name is an error, not a way to switch tracing off: the path is then a directory,
    // which can't be opened for writing.
    EXPECT_THROW(WriteTrace("x"), std::runtime_error);
}

TEST_F(SettingsTest, FailedPageKeepsItsNumber) {
    SetGlobalSettings(AtLevel(2));
    std::filesystem::remove_all(folder_ + "log");
    EXPECT_THROW(StorePage("a"), std::runtime_error);
    // The number moves on after a page is written, so the failed "a" uses none up and "b" becomes
    // stored1.htm.
    EXPECT_EQ(StoredPageNo(), 1);
    EXPECT_TRUE(LockIsFree());
    std::filesystem::create_directories(folder_ + "log");
    StorePage("b");
    EXPECT_EQ(Read("log/stored1.htm"), "b");
    EXPECT_EQ(StoredPageNo(), 2);
}

// ---- Threads ---------------------------------------------------------------

TEST_F(SettingsTest, LinesAndPagesFromManyThreadsNeverMix) {
    SetGlobalSettings(AtLevel(2));
    constexpr int kThreads = 6, kEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            std::string long_text(300, static_cast<char>('a' + t));
            for (int i = 0; i < kEach; ++i) {
                WriteTrace(long_text + std::to_string(i));
                StorePage(long_text);
            }
        });
    }
    for (auto& t : threads) t.join();

    std::string trace = Read("log/tracert.log");
    std::set<std::string> lines;
    for (size_t start = 0; start < trace.size();) {
        size_t end = trace.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        std::string line = trace.substr(start, end - start);
        // Each thread writes 300 copies of its own letter and then the round number. The first
        // other character must therefore be the digit at index 300; text from another thread would
        // put one earlier.
        EXPECT_EQ(line.find_first_not_of(line[0]), 300u) << "a mixed line";
        lines.insert(line);
        start = end + 2;
    }
    EXPECT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(StoredPageNo(), kThreads * kEach + 1);
    // Numbers 1 to 300 must each have a page. A gap would read as "<missing>", which is 9
    // characters long.
    for (int n = 1; n <= kThreads * kEach; ++n) {
        EXPECT_EQ(Read("log/stored" + std::to_string(n) + ".htm").size(), 300u) << n;
    }
}

}  // namespace
