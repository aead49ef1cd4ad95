// The test web-mail site itself, driven through our downloader as a browser
// would drive it: login page, a refused and an accepted login, the cookie
// session, the list pages, a message with its attachment bytes, deletion on
// the site, logout. The scraping tests build on these pages, so what they
// rely on is pinned here.
#include "tests/fixtures/WebmailSite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "http/HTTP_Downloader.h"
#include "http/Url.h"
#include "support/Str_Utilites.h"
#include "tests/fixtures/TempDir.h"

namespace {

// The value of the hidden input `name` on a page ("" when absent).
std::string HiddenValue(const std::string& page, const std::string& name) {
    // The match is literal: `value` must follow `name` after one space. With name "lang" the key
    // is name="lang" value=" and an input that carries another attribute between the two counts as
    // absent.
    const std::string key = "name=\"" + name + "\" value=\"";
    const size_t at = page.find(key);
    if (at == std::string::npos) return {};
    const size_t start = at + key.size();
    // The value runs from just behind the key to the next double quote. Entities are not decoded,
    // so what comes back is the raw markup text.
    return page.substr(start, page.find('"', start) - start);
}

// Counts matches by searching again one character after each hit, so overlapping ones count too:
// "aa" is found twice in "aaa". Callers pass text that cannot overlap itself within the pages,
// which makes the result a plain count of links or tags.
size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Each test of this fixture runs once per connection kind, the parameter that Browser() hands to
// the downloader. googletest makes a new fixture object for every run, so folder, site and
// sessions start afresh. SetUp does not start the site: a test does that itself, since it may want
// to pass options.
class WebmailSiteTest : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_.File("log"));
        // Program folder and settings belong to the whole process, not to the fixture, so they are
        // set again before each test instead of being taken over from the one before.
        SetProgramFolder(dir_.Path());
        SetGlobalSettings({});
    }
    // Runs before the members are destroyed; the default settings are back in place for whatever
    // test comes next in the same process.
    void TearDown() override { SetGlobalSettings({}); }

    // Every call gives a separate downloader with a cookie store of its own, which is how a test
    // plays two visitors at once. The bounds keep a hanging site from blocking the run: 5 seconds
    // to connect, 20 to read.
    std::unique_ptr<THTTPDownloader> Browser() const {
        auto d = std::make_unique<THTTPDownloader>();
        d->ConnectionKind = GetParam();
        d->ConnectTimeout = std::chrono::seconds(5);
        d->ReadTimeout = std::chrono::seconds(20);
        return d;
    }

    // Fetches the login page and posts the login form the way its markup
    // asks; returns the page the login ends on.
    std::string SignIn(THTTPDownloader& d, const std::string& user, const std::string& password) {
        // The login page has to be fetched first and by the same downloader, because the post
        // below sends back the token found on it.
        const std::string login = d.Download(site_.LoginUrl(), "", true, true);
        // The values go into the body as they are, without form encoding. A password with a space
        // or an ampersand must be passed in already encoded, such as pw%20two.
        const std::string body = "token=" + HiddenValue(login, "token") +
                                 "&lang=en&username=" + user + "&password=" + password +
                                 "&remember=1";
        return d.Download(site_.BaseUrl() + "/login/submit", body, true, true);
    }

    // Declared before the site, so it is destroyed after it: the folder is still there while the
    // site shuts down.
    TempDir dir_{"/tmp/qbwebsite."};
    WebmailSite site_;
};

TEST_P(WebmailSiteTest, LoginPageHasTwoFormsAndOnlyTheSecondTakesAPassword) {
    ASSERT_TRUE(site_.Start());
    auto d = Browser();
    const std::string page = d->Download(site_.LoginUrl(), "", true, true);
    // An assertion that ends the test, since the search for the second form below makes sense only
    // when there are two. The page is printed on failure.
    ASSERT_EQ(Occurrences(page, "<form "), 2u) << page;
    // The inner search finds the first form; starting one character further on skips it and lands
    // on the second.
    const size_t second = page.find("<form ", page.find("<form ") + 1);
    // The first password input of the whole page must also be the first one counted from the
    // second form, so none can stand in the first form. A scraper that simply took the first form
    // would miss the login.
    EXPECT_EQ(page.find("type=\"password\""), page.find("type=\"password\"", second));
    EXPECT_NE(HiddenValue(page, "token"), "");
    EXPECT_EQ(HiddenValue(page, "lang"), "en");
    // Form actions are built from the Host header, which must carry the port.
    EXPECT_NE(page.find("action=\"" + site_.BaseUrl() + "/login/submit\""), std::string::npos);
    // The count is exact: if the downloader fetched the page again on its own, it would be 2 here.
    EXPECT_EQ(site_.RequestCountExact("GET", "/login"), 1);
}

TEST_P(WebmailSiteTest, WrongPasswordIsRefusedWithAnInvalidPasswordPage) {
    ASSERT_TRUE(site_.Start());
    auto d = Browser();
    const std::string answer = SignIn(*d, "alice", "wrong");
    EXPECT_NE(answer.find("Invalid password."), std::string::npos) << answer;
    // The frame set is what an accepted login ends on, so its absence tells the refusal apart from
    // a page that merely mentions a password.
    EXPECT_EQ(answer.find("<frame "), std::string::npos);
    // No session came of it.
    d->Download(site_.BaseUrl() + "/folders", "", true, true);
    // A page that needs a session sends a visitor without one to the login page. CurrentUrl is the
    // address after redirects, so it shows where the request really ended.
    EXPECT_NE(d->CurrentUrl.find("/login?expired=1"), std::string::npos) << d->CurrentUrl;
}

TEST_P(WebmailSiteTest, RightPasswordRedirectsRefreshesAndEndsOnTheFrameSet) {
    ASSERT_TRUE(site_.Start());
    auto d = Browser();
    const std::string answer = SignIn(*d, "alice", "secret");
    // The form was posted to /login/submit, so this address shows that the downloader went through
    // the whole chain of answers, /welcome included, before it returned.
    EXPECT_EQ(d->CurrentUrl, site_.BaseUrl() + "/main?lang=en&view=frames");
    EXPECT_NE(answer.find("<frame name=\"main\" src=\"" + site_.BaseUrl() + "/folders\">"),
              std::string::npos)
        << answer;
    EXPECT_EQ(site_.RequestCountExact("GET", "/welcome"), 1);  // the redirect was followed

    const std::string folders = d->Download(site_.BaseUrl() + "/folders", "", true, true);
    EXPECT_NE(folders.find("You have 3 new messages"), std::string::npos) << folders;
    // The expected text is raw markup, where the ampersand is written as an entity. The tests that
    // request this address use a plain ampersand, as a browser does after decoding the link.
    EXPECT_NE(folders.find("<a href=\"/mail/list?sort=date&amp;folder=inbox\">Inbox</a>"),
              std::string::npos);
    // With default options links carry scheme, host and port. The hostLinks option turns this off,
    // which FramesWithoutListLinkAndRelativeLinks checks.
    EXPECT_NE(folders.find("<a href=\"" + site_.BaseUrl() + "/logout\">Sign out</a>"),
              std::string::npos);
}

TEST_P(WebmailSiteTest, SessionLivesInTheCookieAndEndsAtLogout) {
    ASSERT_TRUE(site_.Start());
    auto d = Browser();
    SignIn(*d, "alice", "secret");
    const std::string list =
        d->Download(site_.BaseUrl() + "/mail/list?sort=date&folder=inbox", "", true, true);
    // The prefix covers m1001, m1002 and m1003, so 3 means one read link for each message in the
    // box.
    EXPECT_EQ(Occurrences(list, "read?id=m100"), 3u) << list;

    // Another browser without the cookie is sent to the login page.
    auto stranger = Browser();
    // The address is the one that just gave the first browser its list; the only difference is the
    // missing session.
    stranger->Download(site_.BaseUrl() + "/mail/list?sort=date&folder=inbox", "", true, true);
    EXPECT_EQ(stranger->CurrentUrl, site_.BaseUrl() + "/login?expired=1");

    const std::string bye = d->Download(site_.BaseUrl() + "/logout", "", false, false);
    EXPECT_NE(bye.find("You have signed out."), std::string::npos);
    // The downloader that could read the list a moment ago now ends on the login page, so it is
    // the logout that closed the session.
    d->Download(site_.BaseUrl() + "/folders", "", true, true);
    EXPECT_EQ(d->CurrentUrl, site_.BaseUrl() + "/login?expired=1");
}

TEST_P(WebmailSiteTest, MessagePageAttachmentsAndDeletion) {
    ASSERT_TRUE(site_.Start());
    auto d = Browser();
    SignIn(*d, "alice", "secret");
    const std::string page =
        d->Download(site_.BaseUrl() + "/mail/read?id=m1001&folder=inbox", "", false, false);
    // The toolbar form appears twice under the same name, so code that looks a form up by name
    // must cope with duplicates.
    EXPECT_EQ(Occurrences(page, "<form name=\"toolbar\""), 2u);
    EXPECT_NE(page.find("<form name=\"delform\""), std::string::npos);

    // The site's own record of the messages supplies the expected names, parts and bytes. It is
    // taken before the deletions below, so it still has all three messages.
    const std::vector<WebmailSiteMessage> box = site_.MessagesOf("alice");
    ASSERT_EQ(box.size(), 3u);
    // Sizes are asserted before box[0] and the attachments are indexed; a shorter list would
    // otherwise be read past its end.
    ASSERT_EQ(box[0].attachments.size(), 2u);
    for (const WebmailSiteAttachment& a : box[0].attachments) {
        // The link is built twice: here with the entity, to be found in the page, and below with a
        // plain ampersand, to be requested.
        const std::string link = site_.BaseUrl() + "/mail/att/" + a.name +
                                 "?id=m1001&amp;part=" + std::to_string(a.part);
        ASSERT_NE(page.find("<a href=\"" + link + "\">"), std::string::npos) << a.name;
        const std::string bytes = d->Download(
            site_.BaseUrl() + "/mail/att/" + a.name + "?id=m1001&part=" + std::to_string(a.part),
            "", false, false);
        // The comparison covers every byte, zeros included, as both sides are std::string. The
        // length check after it ties the recorded size to what was really sent.
        EXPECT_EQ(bytes, a.Bytes()) << a.name;
        EXPECT_EQ(bytes.size(), a.length);
    }
    // GIF89a is the signature at the start of a GIF file, so the first attachment can be
    // recognised by content as well as by name.
    EXPECT_EQ(box[0].attachments[0].Bytes().substr(0, 6), "GIF89a");

    // A deletion without the button's value is refused; with it the message goes.
    d->Download(site_.BaseUrl() + "/mail/delete", "id=m1002&folder=inbox", false, false);
    // The ids are compared as an ordered list, so this also shows that the refused request removed
    // no other message.
    EXPECT_EQ(site_.RemainingIds("alice"), (std::vector<std::string>{"m1001", "m1002", "m1003"}));
    d->Download(site_.BaseUrl() + "/mail/delete", "id=m1002&folder=inbox&delete=Delete", false,
                false);
    EXPECT_EQ(site_.RemainingIds("alice"), (std::vector<std::string>{"m1001", "m1003"}));
    // The list is fetched anew, to show that the deletion reaches the pages and not just the
    // site's own record.
    const std::string list =
        d->Download(site_.BaseUrl() + "/mail/list?sort=date&folder=inbox", "", true, true);
    EXPECT_EQ(list.find("m1002"), std::string::npos);
}

TEST_P(WebmailSiteTest, ScriptLayoutListsObjectsAndReadsByPost) {
    WebmailSiteOptions options;
    options.layout = WebmailSiteOptions::Layout::Script;
    ASSERT_TRUE(site_.Start(options));
    auto d = Browser();
    SignIn(*d, "alice", "secret");
    const std::string folders = d->Download(site_.BaseUrl() + "/folders", "", true, true);
    EXPECT_NE(folders.find("<a href=\"/na/list\">Inbox</a>"), std::string::npos);
    const std::string list = d->Download(site_.BaseUrl() + "/na/list", "", true, true);
    // In this layout the list is script that fills one object per message, so messages are counted
    // by object creation and not by links.
    EXPECT_EQ(Occurrences(list, "new Object();mr[i].q=\""), 3u) << list;
    // The last object line must come before the first function, which places all message data
    // ahead of the code. If there were no object line, rfind would give npos and the check would
    // fail.
    EXPECT_LT(list.rfind("mr[i].q="), list.find("function"));
    const std::string page =
        d->Download(site_.BaseUrl() + "/na/read", "Q=m1003&FolderID=-4&SortUseCase=True&Sort=Date",
                    false, false);
    EXPECT_NE(page.find("Lunch at noon on Friday?"), std::string::npos) << page;
    d->Download(site_.BaseUrl() + "/na/delete", "Q=m1003&FolderID=-4&delete=Delete", false, false);
    EXPECT_EQ(site_.RemainingIds("alice"), (std::vector<std::string>{"m1001", "m1002"}));
}

// The values become ConnectionKind, and the lambda turns them into the test name suffix, Library
// for 0 and Socket for anything else. A third value would need a name of its own, because
// googletest rejects duplicate names.
INSTANTIATE_TEST_SUITE_P(ConnectionKinds, WebmailSiteTest, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& row) {
                             return row.param == 0 ? std::string("Library") : std::string("Socket");
                         });

// Options that change the pages, read straight from the site over the socket way.
class WebmailSiteOptionsTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_.File("log"));
        SetProgramFolder(dir_.Path());
        SetGlobalSettings({});
        d_.ConnectionKind = 1;
        d_.ReadTimeout = std::chrono::seconds(20);
    }
    void TearDown() override { SetGlobalSettings({}); }
    // Signs in as alice and returns the page at `path`, fetched with the new session. The login's
    // own answer is dropped, so a failed login shows only through the checks on the returned page.
    // The site must be running and must have the alice account.
    std::string SignedIn(const std::string& path) {
        const std::string login = d_.Download(site_.LoginUrl(), "", true, true);
        d_.Download(site_.BaseUrl() + "/login/submit",
                    "token=" + HiddenValue(login, "token") + "&username=alice&password=secret",
                    true, true);
        return d_.Download(site_.BaseUrl() + path, "", true, true);
    }

    TempDir dir_{"/tmp/qbwebsite."};
    WebmailSite site_;
    // One downloader serves the whole test, so the session that SignedIn opens also holds for
    // later downloads through it.
    THTTPDownloader d_;
};

TEST_F(WebmailSiteOptionsTest, GeneratedBoxAndLargeAttachments) {
    WebmailSiteOptions options;
    options.generatedMessages = 1000;
    options.attachmentCount = 3;
    // 1 << 20 is 1048576 bytes, one mebibyte for each attachment.
    options.attachmentSize = 1 << 20;
    ASSERT_TRUE(site_.Start(options));
    const std::string list = SignedIn("/mail/list?sort=date&folder=inbox");
    // Generated ids begin with g, as in g00001, so the prefix counts just the read links of
    // generated messages.
    EXPECT_EQ(Occurrences(list, "<a href=\"read?id=g"), 1000u);
    const std::vector<WebmailSiteMessage> box = site_.MessagesOf("alice");
    ASSERT_EQ(box.size(), 1000u);
    ASSERT_EQ(box[0].attachments.size(), 3u);
    for (const WebmailSiteAttachment& a : box[0].attachments) EXPECT_EQ(a.Bytes().size(), 1u << 20);
    // Different contents matter for the download below: if the site mixed up its parts, equal
    // bytes would hide it.
    EXPECT_NE(box[0].attachments[0].Bytes(), box[0].attachments[1].Bytes());
    // Parts are numbered from 1 and the vector from 0, so part=3 is compared with attachments[2].
    const std::string bytes =
        d_.Download(site_.BaseUrl() + "/mail/att/data3.bin?id=g00001&part=3", "", false, false);
    EXPECT_EQ(bytes, box[0].attachments[2].Bytes());
}

TEST_F(WebmailSiteOptionsTest, FramesWithoutListLinkAndRelativeLinks) {
    WebmailSiteOptions options;
    options.listLink = false;
    options.hostLinks = false;
    ASSERT_TRUE(site_.Start(options));
    const std::string frames = SignedIn("/main?lang=en&view=frames");
    // With hostLinks off the frame address begins at the path, so a reader of the page has to
    // resolve it against the page's own address.
    EXPECT_NE(frames.find("<frame name=\"main\" src=\"/folders\">"), std::string::npos) << frames;
    const std::string folders = d_.Download(site_.BaseUrl() + "/folders", "", true, true);
    EXPECT_EQ(folders.find(">Inbox<"), std::string::npos);
    EXPECT_NE(folders.find("<a href=\"/logout\">Sign out</a>"), std::string::npos);
}

TEST_F(WebmailSiteOptionsTest, NoFramesServesTheFolderPageAfterLoginAndASlowPageWaits) {
    WebmailSiteOptions options;
    options.frames = false;
    // The password contains a space on purpose; the login below has to send it as pw%20two and the
    // site has to decode it.
    options.accounts = {{"bob", "pw two"}};
    options.slowPaths = {{"/help", 5.0}};
    ASSERT_TRUE(site_.Start(options));
    // The slow page outlasts a short read bound; the others are not held up.
    d_.ReadTimeout = std::chrono::milliseconds(300);
    // The page waits 5 seconds and the read bound is 300 milliseconds, so the download gives up
    // and returns an empty string.
    EXPECT_EQ(d_.Download(site_.BaseUrl() + "/help", "", true, true), "");
    // The bound is raised again before the login, whose steps should not be judged by the 300
    // millisecond limit.
    d_.ReadTimeout = std::chrono::seconds(20);
    const std::string login = d_.Download(site_.LoginUrl(), "", true, true);
    const std::string answer = d_.Download(
        site_.BaseUrl() + "/login/submit",
        "token=" + HiddenValue(login, "token") + "&username=bob&password=pw%20two", true, true);
    EXPECT_EQ(answer.find("<frame"), std::string::npos);
    EXPECT_NE(answer.find("You have 3 new messages"), std::string::npos) << answer;
}

TEST_F(WebmailSiteOptionsTest, StoppedSiteAnswersNothingAndCloneTemplatesArePatched) {
    ASSERT_TRUE(site_.Start());
    const std::string copy = dir_.File("gclones.ini");
    // Patching rewrites the file it is given, so the test works on a copy in its temporary folder
    // and leaves the source tree alone.
    std::filesystem::copy_file(std::string(QB_SOURCE_DIR) + "/" + kTestSiteClonesFile, copy);
    ASSERT_TRUE(site_.PatchCloneTemplates(copy));
    std::ifstream in(copy);
    std::stringstream text;
    text << in.rdbuf();
    // The CR LF is part of the searched text, so the patched lines must keep their line ends. Two
    // matches mean two templates now point at this site.
    EXPECT_EQ(Occurrences(text.str(), "Edit_Host=" + site_.LoginUrl() + "\r\n"), 2u) << text.str();

    const std::string url = site_.LoginUrl();
    site_.Stop();
    EXPECT_FALSE(site_.Running());
    // The address is one that was served until Stop(), and an empty string is how the downloader
    // reports that nothing came back.
    EXPECT_EQ(d_.Download(url, "", true, true), "");
}

// The MIME checker the RETR tests lean on: it must undo dot-stuffing, find
// the attachments with their bytes, and show what a client does with a
// header block that names two content types.
TEST(MimeCheck, ReadsARetrAnswerAsAMailClientDoes) {
    TempDir dir("/tmp/qbwebsite.");
    std::filesystem::create_directories(dir.File("log"));
    SetProgramFolder(dir.Path());
    WebmailSite site;
    ASSERT_TRUE(site.Start());
    // Held as a copy, independent of the list it came from. at() throws on a missing element,
    // where plain indexing would read out of bounds.
    const WebmailSiteAttachment gif = site.MessagesOf("alice").at(0).attachments.at(0);
    const std::string base64 = Base64Encode(gif.Bytes());
    const std::string boundary = "Qx_Uy_Iz_Lw_Lv_Bu_Ot_Xs_4_0";
    // Builds a complete RETR answer with one HTML part and one base64 attachment. `extraHeader`
    // goes in ahead of the real Content-Type, so a second one given there comes first. The 99 in
    // the status line is not the true size, and the checker has to accept that.
    const auto answer = [&](const std::string& extraHeader) {
        return "+OK 99 octets\r\nFrom: Ann\r\nSubject: Hi\r\n" + extraHeader +
               "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + boundary +
               "\"\r\n\r\nMessage is sent with MIME. Attachments are base64 encoded\r\n--" +
               boundary +
               "\r\nContent-type: text/html\r\n\r\n<p>Hi</p>\r\n..hidden\r\n..\r\n\r\n--" +
               boundary + "\r\nContent-Type: application/octet-stream; name=\"" + gif.name +
               "\"\r\nContent-transfer-encoding: base64\r\n\r\n" + base64 + "\r\n--" + boundary +
               "--\r\n\r\n.\r\n";
    };

    const MimeCheckResult one = RunMimeCheck(answer(""));
    ASSERT_TRUE(one.ok) << one.error;
    EXPECT_EQ(one.headers.at(0), "From: Ann");
    EXPECT_EQ(one.contentType, "multipart/mixed");
    EXPECT_EQ(one.bodyType, "text/html");
    // Unstuffing turns "..hidden" into ".hidden" and ".." into ".". The last CR LF before the
    // boundary belongs to the boundary, so of the two at the end of the part only one stays in the
    // body.
    EXPECT_EQ(one.body, "<p>Hi</p>\r\n.hidden\r\n.\r\n");
    ASSERT_EQ(one.attachments.size(), 1u);
    EXPECT_EQ(one.attachments[0].name, "dot.gif");
    EXPECT_EQ(one.attachments[0].length, gif.length);
    EXPECT_EQ(one.attachments[0].sha256, gif.sha256);
    EXPECT_EQ(one.defects, 0);

    // The first of two Content-Type headers wins: the parts are lost.
    const MimeCheckResult two = RunMimeCheck(answer("Content-Type: text/html\r\n"));
    ASSERT_TRUE(two.ok) << two.error;
    EXPECT_EQ(two.contentType, "text/html");
    EXPECT_TRUE(two.attachments.empty());

    // The answer lacks the closing line with a single dot, so it counts as cut off although its
    // status line says +OK.
    EXPECT_FALSE(RunMimeCheck("+OK 3 octets\r\nA: b\r\n\r\nno end\r\n").ok);
    EXPECT_FALSE(RunMimeCheck("-ERR /connection was lost/\r\n").ok);
}

}  // namespace
