// The gate's POP3 answers on a connection session whose list is at hand,
// and the binding of connections by their USER line.
#include <gtest/gtest.h>

#include "engine/SyncroList.h"
#include "gate/GateSessions.h"
#include "gate/WEBChecker_Object.h"
#include "http/HTTP_Downloader.h"
#include "support/Str_Utilites.h"
#include "tests/fixtures/ItemHarness.h"
#include "tests/fixtures/Loopback.h"
#include "webmail/Session_Object.h"

namespace {

const GateConnectionId kConnection{1};

// Drives one gate item directly as a connection's session, with no listener and no item list
// between. What a test sees is therefore just what HandleCommand returns, plus the session's own
// log and the trace file in the scratch folder.
class GateCommands : public ::testing::Test {
protected:
    ScratchFolder folder;
    EngineHarness harness;
    TWEBPOP3Gate session;

    void SetUp() override {
        SettingsRecord settings;
        settings.DebugLevel = 1;
        SetGlobalSettings(settings);
        session.FSocket = kConnection;
        // The service ID is the prefix of the lines this session logs and traces; the password
        // test looks for "mybox=>>".
        session.FServiceID = "mybox";
        // Nothing listens here: a login or a list fetch fails at once.
        session.Session().FLoginURL =
            "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/";
        session.Session().FCheckURL = session.Session().FLoginURL + "list";
        // With no logout link, QUIT after a login is answered "-ERR /in quit reference/", which
        // the table below expects.
        session.Session().FQuitURL.clear();
    }
    // Runs while harness and folder still exist: the members are destroyed only after TearDown, in
    // reverse order of declaration.
    void TearDown() override { session.EndItem(); }

    // Fills the session's list by hand, so that LIST, STAT and UIDL need no fetch. The sizes 12
    // and 3 give "2 15" for STAT, and "1 3" once message 1 is marked deleted. A command that must
    // load a message page fails on the closed port.
    void AddMessages() {
        TPOP3Session& s = session.Session();
        for (auto [size, uid] : {std::pair{12, "uid-one"}, std::pair{3, "uid-two"}}) {
            auto m = std::make_unique<TPOP3Message>(s.FDownloader.get());
            m->FSize = size;
            m->listedOctets_ = size;
            m->FURL = s.FLoginURL + "read?id=" + uid;  // nothing answers there
            m->FUID = uid;
            m->FHeaders = "From: a@x\r\nSubject: s\r\n.hidden: dot\r\n";
            s.FMessages.push_back(std::move(m));
        }
        session.loggedIn_ = true;  // as after a good PASS
    }
    // Returns the text only. Tests that check whether the connection closes, or what goes to the
    // item's log, call HandleCommand themselves.
    std::string Answer(const std::string& line) {
        return session.HandleCommand(line + "\r\n").text;
    }
};

// One table case: the command line without its CR LF, which the test adds, and the complete reply
// with every line end in it.
struct Row {
    const char* name;
    std::string line;
    std::string reply;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages;
// without it the row would be shown as raw bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class GateCommandTable : public GateCommands, public ::testing::WithParamInterface<Row> {};

TEST_P(GateCommandTable, AnswersByteForByte) {
    AddMessages();
    // With the flag off, DELE accepts any number, as the "DELE 7" row expects. With it on, the
    // same line is answered "-ERR no such message".
    session.SetDeleteOnServer(false);  // made with the flag set, as every checker
    const Row& row = GetParam();
    TWEBPOP3Gate::Reply reply = session.HandleCommand(row.line + "\r\n");
    EXPECT_EQ(reply.text, row.reply);
    // The reply's form decides the connection's fate: a text in slashes right after "-ERR " closes
    // it, any other reply keeps it open. So "-ERR /connection was lost/" closes, while "-ERR
    // [SYS/TEMP] ..." lets the client try again. rfind with position 0 matches only at the start
    // of the text.
    EXPECT_EQ(reply.close, reply.text.rfind("-ERR /", 0) == 0);
}

// Each row gets a fresh fixture, so a DELE in one cannot change the counts in another. Note the
// uneven treatment of odd numbers: LIST takes 0 or a word as "all messages", while RETR and TOP
// refuse 0. The row names become test names, so they must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    TwoMessages, GateCommandTable,
    ::testing::Values(
        Row{"EmptyLine", "", "+OK\r\n"}, Row{"Noop", "NOOP", "+OK\r\n"},
        Row{"Unknown", "APOP x y", "-ERR usupported command\r\n"},
        Row{"Stat", "STAT", "+OK 2 15\r\n"},
        Row{"List", "LIST", "+OK 2 messages (15 octets)\r\n1 12\r\n2 3\r\n.\r\n"},
        Row{"ListOne", "LIST 2", "+OK 2 3\r\n"},
        Row{"ListZeroIsAll", "LIST 0", "+OK 2 messages (15 octets)\r\n1 12\r\n2 3\r\n.\r\n"},
        Row{"ListTooHigh", "LIST 3", "-ERR no such message\r\n"},
        Row{"ListNotANumberIsAll", "list abc",
            "+OK 2 messages (15 octets)\r\n1 12\r\n2 3\r\n.\r\n"},
        Row{"RetrZero", "RETR 0", "-ERR no such message\r\n"},
        Row{"RetrNegative", "RETR -1", "-ERR no such message\r\n"},
        Row{"Uidl", "UIDL", "+OK\r\n1 uid-one\r\n2 uid-two\r\n.\r\n"},
        Row{"UidlOne", "uidl 1", "+OK 1 uid-one\r\n"},
        Row{"DeleOffAnyNumber", "DELE 7", "+OK message was deleted\r\n"},
        Row{"TopLoadsThePage", "TOP 1 5", "-ERR /connection was lost/\r\n"},
        Row{"TopZero", "TOP 0 1", "-ERR no such message\r\n"},
        Row{"TopWithoutLineCount", "TOP 1", "-ERR TOP needs a message number and a line count\r\n"},
        Row{"TopNegativeLineCount", "TOP 1 -1",
            "-ERR TOP needs a message number and a line count\r\n"},
        Row{"Capa", "capa",
            "+OK Capability list follows\r\nUSER\r\nUIDL\r\nTOP\r\nPIPELINING\r\nRESP-CODES\r\n"
            "AUTH-RESP-CODE\r\nIMPLEMENTATION Quillbox\r\n.\r\n"},
        Row{"Rset", "RSET", "+OK\r\n"},
        Row{"QuitWithoutLogoutLink", "QUIT", "-ERR /in quit reference/\r\n"},
        Row{"PassLowerCaseSiteDown", "pass secret word",
            "-ERR [SYS/TEMP] the site is out of service (no answer from 127.0.0.1)\r\n"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(GateCommands, BeforeALoginOnlyTheAuthorizationCommands) {
    AddMessages();
    // Takes back the login that AddMessages set but keeps the two messages, so the refusals below
    // come from the missing login and not from an empty list.
    session.loggedIn_ = false;
    for (const char* line :
         {"STAT", "LIST", "UIDL", "UIDL 1", "RETR 1", "TOP 1 1", "DELE 1", "RSET"}) {
        TWEBPOP3Gate::Reply reply = session.HandleCommand(std::string(line) + "\r\n");
        EXPECT_EQ(reply.text, "-ERR log in first (USER and PASS)\r\n") << line;
        EXPECT_FALSE(reply.close) << line;
    }
    EXPECT_EQ(Answer("NOOP"), "+OK\r\n");
    EXPECT_EQ(Answer("CAPA").rfind("+OK Capability list follows\r\n", 0), 0u);
    // An unknown command gets the same answer as after a login, not the request to log in first.
    EXPECT_EQ(Answer("XTND"), "-ERR usupported command\r\n");
    // The same empty logout link gives an error once logged in (see the table); before a login
    // QUIT succeeds. The connection closes in both cases.
    TWEBPOP3Gate::Reply quit = session.HandleCommand("QUIT\r\n");
    EXPECT_EQ(quit.text, "+OK\r\n");  // nothing to log out of
    EXPECT_TRUE(quit.close);
}

TEST_F(GateCommands, DeleMarksRsetUnmarksAndMarkedMessagesAreGoneForTheSession) {
    AddMessages();
    session.SetDeleteOnServer(false);
    EXPECT_EQ(Answer("DELE 1"), "+OK message was deleted\r\n");
    EXPECT_EQ(Answer("DELE 1"), "+OK message was deleted\r\n");  // nothing on the site: any number
    EXPECT_EQ(Answer("STAT"), "+OK 1 3\r\n");
    // Numbers do not move up after a deletion: the remaining message is still 2, while the count
    // and the octets cover only what is left (15 - 12 = 3).
    EXPECT_EQ(Answer("LIST"), "+OK 1 messages (3 octets)\r\n2 3\r\n.\r\n");
    EXPECT_EQ(Answer("LIST 1"), "-ERR message 1 already deleted\r\n");
    EXPECT_EQ(Answer("UIDL"), "+OK\r\n2 uid-two\r\n.\r\n");
    EXPECT_EQ(Answer("RETR 1"), "-ERR message 1 already deleted\r\n");
    EXPECT_EQ(Answer("RSET"), "+OK\r\n");
    // RSET brings message 1 back under its old number, so the total is 12 + 3 again.
    EXPECT_EQ(Answer("STAT"), "+OK 2 15\r\n");
}

TEST_F(GateCommands, DeleteOnServerNeedsTheDeletionRequestAndAWholeMessage) {
    AddMessages();
    session.SetDeleteOnServer(true);
    // With deletion on the site switched on, the number must name a listed message, unlike in the
    // test above.
    EXPECT_EQ(Answer("DELE 7"), "-ERR no such message\r\n");
    EXPECT_EQ(Answer("DELE 0"), "-ERR no such message\r\n");
    // Never retrieved and its page cannot be had: no way to delete it.
    TWEBPOP3Gate::Reply reply = session.HandleCommand("DELE 2\r\n");
    EXPECT_EQ(reply.text, "-ERR message 2 not deleted: its page offers no way to delete it\r\n");
    EXPECT_NE(reply.itemLog.find("DELE refused"), std::string::npos);
    // A message whose conversion a bound cut short is never deleted.
    TPOP3Message& first = *session.Session().FMessages[0];
    // The message now has a deletion link, so the cut-short mark is the only ground left for
    // refusing it.
    first.FDeleteURL = session.Session().FLoginURL + "delete";
    first.cutShort_ = true;
    reply = session.HandleCommand("DELE 1\r\n");
    EXPECT_EQ(reply.text.rfind("-ERR message 1 not deleted: a size or time bound", 0), 0u)
        << reply.text;
    // Neither refused DELE left a mark: both messages still count.
    EXPECT_EQ(Answer("STAT"), "+OK 2 15\r\n");
}

TEST_F(GateCommands, LogAndTraceNeverHoldThePassword) {
    AddMessages();
    (void)session.HandleCommand("STAT\r\n");
    // The password contains a space, which SplitCommand would part into two arguments. The
    // searches below look for its first word.
    TWEBPOP3Gate::Reply reply = session.HandleCommand("PASS s3cr3t trailing\r\n");
    EXPECT_EQ(reply.text.rfind("-ERR [SYS/TEMP] ", 0), 0u) << reply.text;
    EXPECT_FALSE(reply.close);  // the client may try again
    EXPECT_NE(reply.itemLog.find("mybox=>>PASS refused: the site is out of service"),
              std::string::npos)
        << reply.itemLog;
    const std::string trace = folder.ReadFile("log/tracert.log");
    // STAT is traced with two trailing spaces although no argument was sent; the search text
    // includes them, so a change in that spacing fails here.
    EXPECT_NE(trace.find("mybox=>>STAT  \r\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("mybox=>>PASS *******\r\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("mybox=>>+OK 2 15\r\n"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("s3cr3t"), std::string::npos) << trace;
    // The session's own log is kept apart from the trace file, so the password has to be masked in
    // both.
    EXPECT_EQ(session.Log().find("s3cr3t"), std::string::npos);
    EXPECT_NE(session.Log().find("mybox=>>PASS *******"), std::string::npos);
}

TEST(GateSplit, CommandAndArguments) {
    struct Case {
        std::string line, cmd, arg1, arg2;
    };
    // Only the command is put in upper case, and everything after the second space stays together
    // in arg2, so "PASS two words here" gives "two" and "words here". Leading spaces are not
    // skipped: in "  noop  " the first space ends an empty command and the second an empty
    // argument, which leaves "noop", trimmed, as arg2.
    for (const Case& c : {Case{"retr 1", "RETR", "1", ""}, Case{"TOP 1 5", "TOP", "1", "5"},
                          Case{"PASS two words here", "PASS", "two", "words here"},
                          Case{"  noop  ", "", "", "noop"}, Case{"STAT", "STAT", "", ""},
                          Case{"USER mybox.ann\r\n", "USER", "mybox.ann", ""}}) {
        const CommandParts p = SplitCommand(c.line);
        EXPECT_EQ(p.cmd, c.cmd) << c.line;
        EXPECT_EQ(p.arg1, c.arg1) << c.line;
        EXPECT_EQ(p.arg2, c.arg2) << c.line;
    }
}

// Puts one gate item in a list and binds connections to it through BindUser, without sockets. The
// list owns the item, and gate is a plain pointer to it that dangles once the list is cleared.
class GateBinding : public ::testing::Test {
protected:
    ScratchFolder folder;
    EngineHarness harness;
    TSyncro_List list;
    TWEBPOP3Gate* gate = nullptr;
    const GateConnectionId a{1}, b{2};

    void SetUp() override {
        SettingsRecord settings;
        settings.DebugLevel = 1;
        SetGlobalSettings(settings);
        auto item = std::make_unique<TWEBPOP3Gate>();
        item->SetServiceID("mybox");
        item->FHost = "http://127.0.0.1:1/login";
        item->SetCorrectionList("var_x=1");
        item->SetLayout(1);
        item->SetDeleteOnServer(false);
        // Taken before the move, which hands over ownership but leaves the object where it is.
        gate = item.get();
        list.Append(std::move(item));
    }
};

TEST_F(GateBinding, UserBindsCountsAndUnbinds) {
    // The name is split at its first dot only: service "mybox", user "ann.lee". A user name may
    // therefore hold dots itself.
    BindResult first = BindUser(list, a, "USER mybox.ann.lee\r\n");
    ASSERT_TRUE(first.session);
    EXPECT_EQ(first.reply, "+OK name is a valid mailbox\r\n");
    EXPECT_FALSE(first.close);
    EXPECT_EQ(first.session->FUserName, "ann.lee");
    EXPECT_EQ(first.session->Session().FWebUser, "ann.lee");
    // The session works with the item's settings: the item's FHost arrives as the login URL, and
    // the layout, correction list and delete flag come along too.
    EXPECT_EQ(first.session->Session().FLoginURL, "http://127.0.0.1:1/login");
    EXPECT_EQ(first.session->Session().FLayout, 1);
    EXPECT_EQ(first.session->Session().FCorrectionList, "var_x=1");
    EXPECT_FALSE(first.session->DeleteOnServer());
    EXPECT_EQ(FindGateSession(a), first.session.get());
    EXPECT_EQ(gate->Status(), "has 1 active connection(s)");

    BindResult second = BindUser(list, b, "USER mybox.bob\r\n");
    ASSERT_TRUE(second.session);
    EXPECT_EQ(gate->Status(), "has 2 active connection(s)");
    EXPECT_NE(gate->Log().find("USER mybox.bob"), std::string::npos);

    // Unbinding lowers the item's count and takes the session off the shared GateSessions list,
    // but does not end it. The BindResult still holds the session, so EndItem can follow.
    UnbindSession(list, *first.session);
    UnbindSession(list, *second.session);
    EXPECT_EQ(gate->Status(), "");
    EXPECT_TRUE(GateSessions().empty());
    first.session->EndItem();
    second.session->EndItem();
}

TEST_F(GateBinding, CountsStayRightWhenTheItemIsEditedOrDeletedMeanwhile) {
    BindResult r = BindUser(list, a, "USER mybox.ann\r\n");
    ASSERT_TRUE(r.session);
    // After this the session's service ID no longer matches the item's, so finding the item again
    // by that ID would leave the count at 1.
    gate->SetServiceID("renamed");  // edited while the client is connected
    UnbindSession(list, *r.session);
    EXPECT_EQ(gate->FConnections, 0);
    EXPECT_EQ(gate->Status(), "");

    // The old ID is needed again for the next USER line to match.
    gate->SetServiceID("mybox");
    BindResult again = BindUser(list, b, "USER mybox.bob\r\n");
    ASSERT_TRUE(again.session);
    // Destroys the gate item, so the gate pointer must not be used below. UnbindSession has to
    // drop the session even with no item left to count down.
    list.Clear();  // the item deleted while bound
    UnbindSession(list, *again.session);
    EXPECT_TRUE(GateSessions().empty());
    r.session->EndItem();
    again.session->EndItem();
}

TEST_F(GateBinding, UnknownServicesAndLinesOfUnboundConnections) {
    // Three ways to miss: an ID in the wrong letter case, a service without a dot and user, and an
    // ID that no item has. Each ends the connection.
    for (const char* line : {"USER MyBox.ann\r\n", "USER mybox\r\n", "USER other.ann\r\n"}) {
        BindResult r = BindUser(list, a, line);
        EXPECT_FALSE(r.session) << line;
        EXPECT_EQ(r.reply, "-ERR /unknow service/\r\n") << line;
        EXPECT_TRUE(r.close) << line;
    }
    // USER is recognised in any letter case and without an argument, but only as a whole word.
    EXPECT_TRUE(IsUserLine("user mybox.ann\r\n"));
    EXPECT_TRUE(IsUserLine("User\r\n"));
    EXPECT_FALSE(IsUserLine("USERS x\r\n"));
    // Before a USER line there is no session to log in to, so PASS counts as an unsupported
    // command. The connection stays open, and the password is still masked in the trace read
    // below.
    const UnboundAnswer pass = AnswerUnbound("pass hunter2\r\n");
    EXPECT_EQ(pass.reply, "-ERR usupported command\r\n");
    EXPECT_FALSE(pass.close);
    const UnboundAnswer capa = AnswerUnbound("CAPA\r\n");
    EXPECT_EQ(capa.reply.rfind("+OK Capability list follows\r\nUSER\r\n", 0), 0u);
    EXPECT_FALSE(capa.close);
    const UnboundAnswer quit = AnswerUnbound("quit\r\n");
    EXPECT_EQ(quit.reply, "+OK\r\n");
    EXPECT_TRUE(quit.close);
    const std::string trace = folder.ReadFile("log/tracert.log");
    EXPECT_EQ(trace.find("hunter2"), std::string::npos) << trace;
    EXPECT_NE(trace.find("PASS *******\r\n"), std::string::npos) << trace;
    EXPECT_EQ(gate->Status(), "");
}

}  // namespace
