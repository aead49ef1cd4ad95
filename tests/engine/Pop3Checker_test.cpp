// The POP3 checker's pieces that need no server: header lines, awaited
// words, column fitting, the countdown, and the base item's single run.
#include <gtest/gtest.h>

#include "engine/Main_Object.h"
#include "platform/DisplayText.h"
#include "platform/TextMeasure.h"
#include "support/Str_Utilites.h"
#include "tests/fixtures/ItemHarness.h"

namespace {

// One header line and what the three message fields should hold after it. An empty expectation
// means the line must leave that field alone, since the checker is new for every row.
struct HeaderCase {
    const char* name;
    std::string line;
    std::string from, subject, date;
};
// gtest finds this overload by argument-dependent lookup and prints the row's name; without it a
// failure would dump the struct's bytes.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class Pop3ResponseTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(Pop3ResponseTest, TakesFromSubjectAndDate) {
    const HeaderCase& c = GetParam();
    TPOP3Checker checker;
    checker.Pop3Response(c.line);
    EXPECT_EQ(checker.FMsgFrom, c.from);
    EXPECT_EQ(checker.FMsgSubject, c.subject);
    EXPECT_EQ(checker.FMsgDate, c.date);
    checker.EndItem();
}

// The limits differ by field: 32 characters for the sender, 40 for the subject, 17 for the date.
// The date's blank after the colon counts towards its 17, so " Mon, 21 Dec 2026" fills them
// exactly and the time is dropped, while the sender and subject lose that blank.
INSTANTIATE_TEST_SUITE_P(
    Lines, Pop3ResponseTest,
    ::testing::Values(
        HeaderCase{"PlainFrom", "From: Joe <joe@example.org>  ", "Joe <joe@example.org>", "", ""},
        HeaderCase{"FromCutAt32", "From: " + std::string(40, 'a'), std::string(32, 'a'), "", ""},
        HeaderCase{"SubjectInCapitals", "SUBJECT: Hello", "", "Hello", ""},
        HeaderCase{"SubjectWithoutBlank", "subject:Hello", "", "Hello", ""},
        HeaderCase{"SubjectCutAt40", "Subject: " + std::string(50, 'b'), "", std::string(40, 'b'),
                   ""},
        HeaderCase{"LeadingBlankIgnored", " Subject: folded", "", "", ""},
        HeaderCase{"DateKeeps17FromTheBlank", "Date: Mon, 21 Dec 2026 10:11:12 +0100", "", "",
                   " Mon, 21 Dec 2026"},
        HeaderCase{"ShortDate", "Date: x", "", "", " x"},
        HeaderCase{"OtherLineIgnored", "To: someone", "", "", ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Pop3Response, FromIsDecodedThenCut) {
    TPOP3Checker checker;
    // The six quoted-printable bytes become six Windows-1251 bytes plus one blank. That blank
    // survives although the PlainFrom row loses its trailing blanks, so trimming happens before
    // decoding.
    checker.Pop3Response("From: =?koi8-r?Q?=F0=D2=C9=D7=C5=D4?=");
    // KOI8-R "Привет" as Windows-1251, then the blank of the closing "?=".
    EXPECT_EQ(checker.FMsgFrom, "\xCF\xF0\xE8\xE2\xE5\xF2 ");
    checker.EndItem();
}

// A list as typed in the settings and the entries expected from it, in order and already in lower
// case.
struct AwaitedCase {
    const char* name;
    std::string list;
    std::vector<std::string> entries;
};
void PrintTo(const AwaitedCase& c, std::ostream* os) { *os << c.name; }

class AwaitedListTest : public ::testing::TestWithParam<AwaitedCase> {};

TEST_P(AwaitedListTest, Splits) {
    EXPECT_EQ(SplitAwaitedList(GetParam().list), GetParam().entries);
}

// Outside quotes a comma, a blank or a tab separates. A comma with a blank after it counts as one
// separator, yet two commas in a row leave an empty entry between them. Inside quotes separators
// are plain text and a doubled quote stands for one quote, so the eight characters say "hi" come
// out of the quoted row.
INSTANTIATE_TEST_SUITE_P(
    Lists, AwaitedListTest,
    ::testing::Values(AwaitedCase{"TwoNamesByBlank", "Alice Bob", {"alice", "bob"}},
                      AwaitedCase{"QuotedIsOneEntry", "\"Alice Bob\"", {"alice bob"}},
                      AwaitedCase{"Commas", "a, b,c", {"a", "b", "c"}},
                      AwaitedCase{"TwoCommasGiveAnEmptyEntry", "a,,b", {"a", "", "b"}},
                      AwaitedCase{
                          "DoubledQuoteInsideQuotes", "\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
                      AwaitedCase{"QuotedWithComma", "\"a,b\" c", {"a,b", "c"}},
                      AwaitedCase{"TabsAndLeadingBlanks", "  \tx\ty ", {"x", "y"}},
                      AwaitedCase{"Empty", "", {}},
                      AwaitedCase{"UnclosedQuote", "\"open end", {"open end"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(AwaitedList, LowerCasesCyrillicInBothEncodings) {
    // Windows-1251 "ПРИВЕТ" and UTF-8 "Привет" read as the same lower-case word.
    EXPECT_EQ(LowerDisplayText("\xCF\xD0\xC8\xC2\xC5\xD2"), LowerDisplayText("Привет"));
    // Ё sits outside the contiguous А to Я block in Unicode, so shifting letters by a fixed offset
    // would miss it.
    EXPECT_EQ(LowerDisplayText("ПРИВЕТ Ёж"), "привет ёж");
}

// Members are destroyed in reverse order, so the checker goes before the harness whose host it
// reports to. TearDown ends the item while both still exist.
class CheckWaitedTest : public ::testing::Test {
protected:
    ScratchFolder folder;
    EngineHarness harness;
    TPOP3Checker checker;
    void SetUp() override {
        SettingsRecord s;
        // This splits into two entries, "boss" and the phrase "big deal"; the quotes keep the
        // phrase together.
        s.LookingFor = "boss, \"big deal\"";
        SetGlobalSettings(s);
        checker.FPopupWaited = true;
    }
    void TearDown() override { checker.EndItem(); }
};

TEST_F(CheckWaitedTest, RaisesOnePopupPerMatchingMessage) {
    // The first message matches by its sender despite the capitals, the second by its subject. The
    // third holds both words of the phrase but not next to each other, so it raises nothing and
    // the count stays at two.
    checker.CheckWaited("The BOSS <b@x>", "hello");
    checker.CheckWaited("someone", "a big deal here");
    checker.CheckWaited("someone", "big and deal apart");
    ASSERT_EQ(harness.host.popups.size(), 2u);
    // Matching ignores case, but the popup shows sender and subject as they were passed in.
    EXPECT_EQ(harness.host.popups[0],
              "You have message which you waited\r\n\r\nFrom: The BOSS <b@x>\r\nSubject: hello");
    // The item keeps the text of the latest popup, not of the first.
    EXPECT_EQ(checker.FPopupText, harness.host.popups[1]);
}

TEST_F(CheckWaitedTest, NothingWithoutTheSwitchOrWithEmptyEntries) {
    checker.FPopupWaited = false;
    checker.CheckWaited("boss", "boss");
    SettingsRecord s;
    // This list yields nothing but empty entries. An empty string is found in every text, so
    // unless such entries are skipped each message would raise a popup.
    s.LookingFor = ",,";
    SetGlobalSettings(s);
    checker.FPopupWaited = true;
    checker.CheckWaited("anyone", "anything");
    EXPECT_TRUE(harness.host.popups.empty());
}

TEST(FitToWidth, CutsWithADotOrPadsUntilJustWider) {
    EngineHarness harness;  // 6 px per character
    // 30 characters measure 180 px. Each cut removes two and adds a dot, one character less per
    // step, until 20 characters measure exactly 120 px, which fits: 19 letters and the dot.
    const std::string cut = TPOP3Checker::FitToWidth(std::string(30, 'x'), 120);
    EXPECT_EQ(cut, std::string(19, 'x') + ".");
    EXPECT_LE(cut.size() * 6, 120u);
    const std::string padded = TPOP3Checker::FitToWidth("abc", 120);
    EXPECT_EQ(padded.size(), 21u);  // 126 px: the first width above 120
    EXPECT_EQ(padded.substr(0, 3), "abc");
    // UTF-8 text is cut by characters, never inside one.
    const std::string cyr = TPOP3Checker::FitToWidth("Жжжжжжжжжжжжжжж", 60);
    // Ten characters of 6 px fill the 60 px, nine letters and the dot, although the result is 19
    // bytes long.
    EXPECT_EQ(cyr, "Жжжжжжжжж.");
}

// Padding counts blanks of their own width: the result is the first width
// above the limit, with the font and with narrow, wide and zero-width blanks.
class BlankMeasurer final : public TextMeasurer {
public:
    explicit BlankMeasurer(int blank) : blank_(blank) {}
    // Width goes by bytes, 7 px for each one that is not a blank, so a two-byte Cyrillic letter
    // measures 14 px here.
    int Width(std::string_view bytes) override {
        int w = 0;
        for (char c : bytes) w += c == ' ' ? blank_ : 7;
        return w;
    }

private:
    int blank_;
};

TEST(FitToWidth, PadsToTheFirstWidthAboveTheLimit) {
    struct Row {
        const char* name;
        int blank;  // 0: the list font
        std::string text;
        int limit;
    };
    // With the narrow blank "abc" is 21 px and 33 blanks reach exactly 120, so a 34th is needed
    // for 123. With the wide one "abcd" is 28 px and nine blanks give 127, eight only 116. The
    // last row starts at 84 px, equal to its limit, and still gains one blank.
    const Row rows[] = {
        {"font", 0, "Sender 12 <s@example.org>", 200},
        {"font, Cyrillic", 0, "\xD0\x9F\xD1\x80\xD0\xB8", 120},
        {"font, empty", 0, "", 120},
        {"narrow blank", 3, "abc", 120},
        {"wide blank", 11, "abcd", 120},
        {"exactly at the limit", 4, std::string(12, 'x'), 84},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.blank > 0) SetTextMeasurer(std::make_shared<BlankMeasurer>(row.blank));
        // Fetched after the row's measurer is installed and not used past the reset at the end of
        // the loop, because the reference belongs to the measurer set at that moment.
        TextMeasurer& m = GetTextMeasurer();
        const std::string fitted = TPOP3Checker::FitToWidth(row.text, row.limit);
        ASSERT_GT(fitted.size(), row.text.size());
        EXPECT_EQ(fitted.substr(0, row.text.size()), row.text);
        EXPECT_EQ(fitted.find_first_not_of(' ', row.text.size()), std::string::npos);
        EXPECT_GT(m.Width(fitted), row.limit);
        // One blank less must not exceed the limit, which together with the check above proves the
        // padding stops at the first width that does.
        EXPECT_LE(m.Width(fitted.substr(0, fitted.size() - 1)), row.limit);
        SetTextMeasurer(nullptr);
    }
    // Blanks of no width cannot reach the limit; the padding still ends.
    SetTextMeasurer(std::make_shared<BlankMeasurer>(0));
    // The width stays at 14 px however many blanks are added, so the count itself has to be
    // bounded: 31 blanks for a limit of 30.
    EXPECT_EQ(TPOP3Checker::FitToWidth("ab", 30), "ab" + std::string(31, ' '));
    SetTextMeasurer(nullptr);
}

// The cut as defined: while too wide and longer than one character, drop the
// last two characters and add a dot, measuring the text each time.
std::string CutStepByStep(std::string text, int limit) {
    TextMeasurer& m = GetTextMeasurer();
    while (m.Width(text) > limit && CharCount(text) > 1) {
        // Counting characters keeps multi-byte ones whole. "abcd" becomes "ab.", then "a.", then
        // "."; at two characters the prefix is empty and the lone dot ends the loop, even if it is
        // still too wide.
        text.resize(CharPrefix(text, CharCount(text) > 2 ? CharCount(text) - 2 : 0).size());
        text += '.';
    }
    return text;
}

TEST(FitToWidth, CutsAsTheStepByStepDefinition) {
    const char* const pieces[] = {"a", "W", "i", " ", ".", "\xD0\x96", "\xD0\xB8", "\xE2\x82\xAC",
                                  "@", "<"};
    // A fixed seed makes the texts the same in each run, so a failure can be repeated. The state
    // carries over to the second measurer, which therefore gets other texts.
    uint32_t state = 7;
    for (int blank : {0, 3}) {
        if (blank > 0) SetTextMeasurer(std::make_shared<BlankMeasurer>(blank));
        for (int round = 0; round < 3000; ++round) {
            std::string text;
            const int length = round % 45;
            for (int i = 0; i < length; ++i) {
                state = state * 1103515245u + 12345u;
                // The low bits of this kind of generator repeat after short periods, hence the
                // shift before the remainder.
                text += pieces[(state >> 8) % (sizeof pieces / sizeof pieces[0])];
            }
            const int limit = static_cast<int>((state >> 4) % 260);
            if (GetTextMeasurer().Width(text) <= limit) continue;  // padded, not cut
            ASSERT_EQ(TPOP3Checker::FitToWidth(text, limit), CutStepByStep(text, limit))
                << "blank " << blank << ", limit " << limit << ": " << text;
        }
        SetTextMeasurer(nullptr);
    }
    // Bytes that are not UTF-8 (Windows-1251) are cut as bytes.
    const std::string cp1251(30, '\xC6');
    // 0xC6 opens a two-byte UTF-8 sequence, but another 0xC6 follows instead of a continuation
    // byte, so the text cannot be read as UTF-8.
    EXPECT_EQ(TPOP3Checker::FitToWidth(cp1251, 60), CutStepByStep(cp1251, 60));
    // Agreement alone would also hold if neither function cut anything.
    EXPECT_LT(TPOP3Checker::FitToWidth(cp1251, 60).size(), cp1251.size());
}

class CountdownTest : public ::testing::Test {
protected:
    ScratchFolder folder;
    EngineHarness harness;
};

TEST_F(CountdownTest, PeriodRulesOfTheTimer) {
    struct Row {
        int period;
        int ticks;
        bool checks;
    };
    // Period 0 checks on the first tick and period 3 on the third but not the second, while a
    // negative period does not check even after 50 ticks. A new checker per row keeps one row's
    // status out of the next.
    for (Row row : {Row{0, 1, true}, Row{3, 2, false}, Row{3, 3, true}, Row{-1, 50, false}}) {
        TPOP3Checker checker;
        checker.FHost = "127.0.0.1";
        checker.FPort = 1;  // nothing listens: each check fails at once
        checker.FPeriod = row.period;
        checker.SetCountdown(row.period);
        for (int i = 0; i < row.ticks; ++i) checker.Tick();
        // A check's outcome reaches the status only once the item has run to idle, so this has to
        // come before the comparison.
        ASSERT_TRUE(harness.RunUntilIdle(checker));
        EXPECT_EQ(checker.Status().rfind("ERROR: Can't connect to host", 0) == 0, row.checks)
            << "period " << row.period << " ticks " << row.ticks << ": " << checker.Status();
        checker.EndItem();
    }
}

TEST_F(CountdownTest, DeactivatedItemIgnoresTicksAndResumes) {
    TPOP3Checker checker;
    // With period 0 a single tick would start a check on an active item, so a status that stays
    // put shows that the tick was ignored.
    checker.FPeriod = 0;
    checker.SetDeactivated(true);
    checker.Tick();
    checker.Resume();
    ASSERT_TRUE(harness.RunUntilIdle(checker));
    EXPECT_EQ(checker.Status(), "-- DEACTIVATED --");
    checker.SetDeactivated(false);
    EXPECT_EQ(checker.Status(), "");
    checker.EndItem();
}

TEST_F(CountdownTest, BaseItemRunsOnceThenIgnoresResumes) {
    TMainObject item;
    // The run clears this text, which makes it visible that the item ran.
    item.SetStatus("old");
    item.Resume();
    for (int i = 0; i < 1000 && !item.Finished(); ++i)
        harness.pump.RunFor(std::chrono::milliseconds(5));
    ASSERT_TRUE(item.Finished());
    EXPECT_EQ(item.Status(), "");
    item.SetStatus("again");
    item.Resume();
    item.Tick();
    // A second run would have cleared "again" just as the first cleared "old".
    EXPECT_EQ(item.Status(), "again");
    item.EndItem();
}

// A worker that changes its texts many times in a row, as a check of many
// messages does.
class BusyItem final : public TMainObject {
public:
    static constexpr int kChanges = 2000;
    // The item has to end here rather than in the base destructor: by then the derived part is
    // gone and a worker still inside Execute would use a destroyed object.
    ~BusyItem() override { EndItem(); }

protected:
    void Execute() override {
        for (int i = 1; i <= kChanges; ++i) {
            SetStatus("Checking " + std::to_string(i));
            AppendLog("line " + std::to_string(i) + "\r\n");
        }
        SetStatus("done");
    }
};

// Counts what the host was told, and what it read when told.
class CountingHost final : public ItemHost {
public:
    // The text is read when the notice arrives, so one notice can stand for many changes and still
    // deliver the latest. The counters are plain ints, which requires notices on the thread that
    // runs the pump.
    void StatusChanged(TMainObject& item) override {
        ++statusNotices;
        lastStatus = item.Status();
    }
    void LogChanged(TMainObject& item) override {
        ++logNotices;
        lastLog = item.Log();
    }
    int statusNotices = 0, logNotices = 0;
    std::string lastStatus, lastLog;
};

TEST(ItemNotices, AWorkersManyChangesReachTheHostCoalescedAndTheLastStateAlways) {
    EngineHarness harness;
    CountingHost host;
    // This replaces the harness's own host. The counting host is declared before the item, so it
    // outlives it.
    SetItemHost(&host);
    BusyItem item;
    item.Resume();
    for (int i = 0; i < 2000 && !item.Finished(); ++i)
        harness.pump.RunFor(std::chrono::milliseconds(5));
    ASSERT_TRUE(item.Finished());
    // The last change may wait for the end of a frame.
    for (int i = 0; i < 100 && host.lastStatus != "done"; ++i)
        harness.pump.RunFor(std::chrono::milliseconds(50));
    EXPECT_EQ(host.lastStatus, "done");
    EXPECT_EQ(host.lastLog, item.Log());
    EXPECT_TRUE(host.lastLog.ends_with("line 2000\r\n"));
    // Far fewer wake-ups than changes: about one per frame of the run.
    EXPECT_GE(host.statusNotices, 1);
    // 2000 changes may cause fewer than 500 notices; the bound is loose because the number of
    // frames depends on how long the run takes.
    EXPECT_LT(host.statusNotices, BusyItem::kChanges / 4);
    EXPECT_LT(host.logNotices, BusyItem::kChanges / 4);

    // Changes made on the main thread are told at once, one by one.
    const int before = host.statusNotices;
    item.SetStatus("a");
    item.SetStatus("b");
    EXPECT_EQ(host.statusNotices, before + 2);
    EXPECT_EQ(host.lastStatus, "b");
    // Restored before the locals are destroyed: the item goes first and still ends itself in its
    // destructor, then the counting host disappears.
    SetItemHost(&harness.host);
}

}  // namespace
