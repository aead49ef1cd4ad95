// What a site puts into its pages must not reshape the mail a client gets:
// no header of its own, no part header broken open, no UIDL line the
// protocol cannot carry.
#include <gtest/gtest.h>

#include "http/HTTP_Downloader.h"
#include "webmail/Message_Object.h"
#include "webmail/Session_Object.h"

namespace {

TEST(HostilePage, LineBreaksInAHeaderCellStayInItsLine) {
    THTTPDownloader downloader;
    TPOP3Message message(&downloader);
    message.LoadFromPage(
        "<table><tr><td>From:</td><td>ann@example.org</td></tr>"
        "<tr><td>Subject:</td><td>Hi\r\nBcc: evil@example.org&#13;&#10;X: y</td></tr>"
        "<tr><td></td></tr></table><p>body</p>",
        "http://mail.example/read?id=1", "");
    EXPECT_EQ(message.FHeaders.find("\nBcc"), std::string::npos) << message.FHeaders;
    // Two lines, each ended by its own CR LF.
    EXPECT_EQ(message.FHeaders.find("\r\n"), message.FHeaders.find("\r")) << message.FHeaders;
    EXPECT_EQ(message.FHeaders.find("\r\n", message.FHeaders.find("\r\n") + 2),
              message.FHeaders.size() - 2)
        << message.FHeaders;
    EXPECT_NE(message.FHeaders.find("evil@example.org"), std::string::npos) << message.FHeaders;
}

TEST(HostilePage, AttachmentNameCannotLeaveItsQuotes) {
    THTTPDownloader downloader;
    TPOP3Message message(&downloader);
    message.FHeaders = "Subject: s\r\n";
    message.FBody = "<p>b</p>";
    message.FAttachments = {"http://mail.example/att/a\"\r\nX-Evil: 1\\.bin?id=1"};
    const std::string answer = BuildRetrAnswer(message, {"data"});
    EXPECT_EQ(answer.find("\r\nX-Evil"), std::string::npos) << answer;
    EXPECT_NE(answer.find("name=\"a_  X-Evil: 1_.bin\"\r\n"), std::string::npos) << answer;
}

TEST(HostilePage, SiteIdsBecomeProtocolUids) {
    struct Case {
        std::string id, uid;
    };
    for (const Case& c : {Case{"1001", "1001"}, Case{"a b\tc", "abc"},
                          Case{std::string(100, 'x'), std::string(70, 'x')},
                          Case{"\x01\x02 ", "ed1a3e7d"}, Case{"", ""}}) {
        const std::string uid = UidlText(c.id);
        if (c.id == "\x01\x02 ") {
            EXPECT_EQ(uid.size(), 8u);  // the hash of bytes that carry no character
            EXPECT_EQ(uid.find_first_not_of("0123456789abcdef"), std::string::npos) << uid;
        } else {
            EXPECT_EQ(uid, c.uid) << c.id;
        }
    }
}

}  // namespace
