// The WEB checker against the test web-mail site: one resume is one check,
// whose status ends as the site's own unread sentence or the login error.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/gate/GateTestSupport.h"

namespace {

constexpr const char* kCantConnect = "ERROR: Can't connect to host";

// Runs each test against a fresh site in the layout given by the parameter. The checker is
// declared last, so it is destroyed before the site and the harness it works with.
class WebCheckerSite : public ::testing::TestWithParam<WebmailSiteOptions::Layout> {
protected:
    GateHarness harness{"[General_Settings]\r\nComboBoxDebugLevel=1\r\n"};
    WebmailSite site;
    std::unique_ptr<TWEBChecker> checker;

    void SetUp() override {
        WebmailSiteOptions options;
        options.layout = GetParam();
        // A failure here skips the test body but not TearDown, which then finds no checker; hence
        // the null test there.
        ASSERT_TRUE(site.Start(options));
    }
    void TearDown() override {
        if (checker) checker->EndItem();
    }
    // One check: resumed once, the loop spun until it suspends itself again.
    void CheckOnce(const std::string& password) {
        checker = WebCheckerFor(site, "alice", password);
        checker->Resume();
        // A failed ASSERT leaves only this helper, so the calling test still runs its own
        // expectations afterwards.
        ASSERT_TRUE(harness.RunUntilIdle(*checker)) << checker->Status();
    }
    // The trace lines that are statuses of a check, in order.
    std::vector<std::string> TracedStatuses() const {
        // A trace that can't be opened yields an empty list, which fails the comparisons in the
        // tests. The folder path is joined without a slash, so it must end in one.
        std::ifstream in(harness.folder.Path() + "log/tracert.log", std::ios::binary);
        std::vector<std::string> statuses;
        std::string line;
        const std::string connecting = "Connecting to " + site.LoginUrl();
        while (std::getline(in, line)) {
            // getline cuts at the LF only, so the CR of a CR LF ending has to go before the exact
            // comparisons below.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Fixed statuses must match the whole line, while the site's sentence is known only by
            // its beginning. Other trace lines are dropped, but repeats stay, so a second "Sending
            // password" shows up in the result.
            if (line == connecting || line == "Sending password" || line == "Analizing" ||
                line == "Disconnecting" || line == kCantConnect || line.rfind("You have ", 0) == 0)
                statuses.push_back(line);
        }
        return statuses;
    }
};

// The request counts show that one resume logs in and out exactly once. The trace shows the order:
// the unread sentence becomes the status only after "Disconnecting", so the result is the last
// thing the user is left with.
TEST_P(WebCheckerSite, ReachesTheSitesUnreadSentenceAndLogsOut) {
    CheckOnce("secret");
    EXPECT_EQ(checker->Status(), "You have 3 new messages");
    EXPECT_EQ(checker->Log(), "");
    EXPECT_EQ(site.RequestCountExact("POST", "/login/submit"), 1);
    EXPECT_EQ(site.RequestCountExact("GET", "/logout"), 1);
    const std::string connecting = "Connecting to " + site.LoginUrl();
    EXPECT_EQ(TracedStatuses(),
              (std::vector<std::string>{connecting, "Sending password", "Analizing",
                                        "Disconnecting", "You have 3 new messages"}));
    // The next automatic check is a full period away.
    EXPECT_EQ(checker->Countdown(), checker->FPeriod.load());
    // The checker reads nothing: every message is still unread on the site.
    EXPECT_EQ(site.RequestCountExact("GET", "/mail/read"), 0);
}

// A refused login ends in the same status text as a host that can't be reached, so the status
// alone doesn't prove the site was asked. The two POSTs do, and they match the two "Sending
// password" entries after a single "Connecting to".
TEST_P(WebCheckerSite, WrongPasswordEndsAsCantConnectAfterTwoLogins) {
    CheckOnce("wrong");
    EXPECT_EQ(checker->Status(), kCantConnect);
    EXPECT_EQ(site.RequestCountExact("POST", "/login/submit"), 2);
    const std::string connecting = "Connecting to " + site.LoginUrl();
    EXPECT_EQ(TracedStatuses(),
              (std::vector<std::string>{connecting, "Sending password", "Sending password",
                                        "Disconnecting", kCantConnect}))
        << "the login runs twice (refused before the pages are analysed), then the logout";
}

// The same checker is resumed again instead of building a new one through CheckOnce. The status
// would read the same if the second resume did nothing, so the proof lies in the site's counts,
// which add up over both checks: 1 + 1 logins and 1 + 1 logouts.
TEST_P(WebCheckerSite, EachResumeIsOneFreshCheck) {
    CheckOnce("secret");
    ASSERT_EQ(checker->Status(), "You have 3 new messages");
    checker->Resume();
    ASSERT_TRUE(harness.RunUntilIdle(*checker));
    EXPECT_EQ(checker->Status(), "You have 3 new messages");
    EXPECT_EQ(site.RequestCountExact("POST", "/login/submit"), 2);
    EXPECT_EQ(site.RequestCountExact("GET", "/logout"), 2);
}

INSTANTIATE_TEST_SUITE_P(Layouts, WebCheckerSite,
                         ::testing::Values(WebmailSiteOptions::Layout::Table,
                                           WebmailSiteOptions::Layout::Script),
                         [](const auto& row) {
                             // The name becomes the test's suffix and must be unique within the
                             // suite. A third layout would also come out as "Script" and clash, so
                             // it needs its own case here.
                             return row.param == WebmailSiteOptions::Layout::Table ? "Table"
                                                                                   : "Script";
                         });

}  // namespace
