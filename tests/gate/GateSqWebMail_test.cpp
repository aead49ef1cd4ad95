// The gate on a real web-mail: SqWebMail under lighttpd, read through the
// shipped SqWebMail template, with Python's poplib as the mail client.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/SyncroList.h"
#include "gate/GateSessions.h"
#include "gate/Pop3Listener.h"
#include "tests/fixtures/Dovecot.h"
#include "tests/fixtures/SqWebMail.h"
#include "tests/fixtures/TempDir.h"
#include "tests/gate/GateTestSupport.h"
#include "tests/gate/MailClients.h"

namespace {

constexpr const char* kServiceId = "sqwebmail";

class GateSqWebMail : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string missing = SqWebMailServer::Missing(); !missing.empty())
            GTEST_SKIP() << missing;
        ASSERT_TRUE(sq.Start());
    }
    void StartGate() {
        const auto fields = CloneTemplate("SqWebMail");
        ASSERT_FALSE(fields.empty()) << "no SqWebMail template";
        auto item = std::make_unique<TWEBPOP3Gate>();
        item->FDescription = "SqWebMail gate";
        item->FHost = sq.LoginUrl();
        item->SetLayout(std::stoi(fields.at("CloneComboBox")));
        item->SetConnectionKind(std::stoi(fields.at("RadioGroupConnect")));
        item->SetCorrectionList(fields.at("CorrectMemo"));
        item->SetServiceID(kServiceId);
        item->SetDeleteOnServer(true);
        gate = item.get();
        list.Append(std::move(item));
        listener = std::make_unique<Pop3Listener>(list);
        ASSERT_EQ(listener->Start("127.0.0.1", 0), "");
    }
    ProcessRun Client(const std::string& mode, std::vector<std::string> args = {}) {
        args.insert(args.begin(), {std::string(kServiceId) + "." + sq.User(), sq.Password()});
        return RunPop3Client(mode, listener->Port(), args, 180000);
    }

    GateHarness harness{"[General_Settings]\r\nComboBoxDebugLevel=1\r\n"};
    SqWebMailServer sq;
    TSyncro_List list;
    std::unique_ptr<Pop3Listener> listener;  // after the list: goes first
    TWEBPOP3Gate* gate = nullptr;
};

// Retrieve all, log in again, lose one to another client: the messages come
// as they were sent, and the UIDs survive the new session's addresses (token,
// time stamp, position) and the removal of another message.
TEST_F(GateSqWebMail, PoplibRetrievesEveryMessageAsSentWithUidsThatStayAcrossLogins) {
    const std::vector<std::string> raws = {
        MakeTestMessage("Ann Lee <ann@example.org>", "First of three",
                        "Mon, 15 Jan 2024 10:20:30 +0000", "Hello Ann.\r\nSecond line.\r\n"),
        MakeTestMessage("bob@example.org", "Second & last but one",
                        "Tue, 16 Jan 2024 08:00:00 +0100", "Short <b>note</b>.\r\n"),
        MakeTestMessage("\"Cy, the third\" <cy@example.org>", "Third",
                        "Wed, 17 Jan 2024 23:59:59 -0500", "One.\r\n\r\nThree after a gap.\r\n")};
    TempDir originals;
    for (size_t i = 0; i < raws.size(); ++i) {
        ASSERT_TRUE(sq.AddMessage(raws[i]));
        std::ofstream(originals.File(std::to_string(i) + ".eml"), std::ios::binary) << raws[i];
    }
    const std::vector<std::string> files = sq.MessageFiles();
    ASSERT_EQ(files.size(), raws.size());
    StartGate();

    // Original index -> UID, from one run of the comparing client.
    auto compare = [&] {
        const ProcessRun run = Client("compare", {originals.Path()});
        EXPECT_EQ(run.exitCode, 0) << run.err << run.out << gate->Log() << sq.Log();
        std::map<std::string, std::string> uidOf;  // message number -> UID
        for (const auto& u : run.Lines("uidl")) uidOf[u[1]] = u[2];
        std::map<size_t, std::string> byOriginal;
        for (const auto& row : run.Lines("same")) {
            SCOPED_TRACE("message " + row[1] + " (" + row[2] + ")");
            EXPECT_EQ(row.size() > 3 ? row[3] : "", "") << "fields that differ\n" << run.out;
            if (row[2] != "-") byOriginal[std::stoul(row[2])] = uidOf[row[1]];
        }
        return std::make_pair(run, byOriginal);
    };
    const auto [first, uids] = compare();
    ASSERT_EQ(uids.size(), raws.size()) << first.out;
    EXPECT_EQ(std::set<std::string>({uids.at(0), uids.at(1), uids.at(2)}).size(), 3u);
    EXPECT_EQ(compare().second, uids) << "UIDs of a second login";

    // Another client takes the middle message away: the others keep their UIDs.
    ASSERT_TRUE(sq.RemoveMessage(files[1]));
    const auto after = compare().second;
    EXPECT_EQ(after, (std::map<size_t, std::string>{{0, uids.at(0)}, {2, uids.at(2)}}));
    EXPECT_TRUE(
        SpinUntil([&] { return GateSessions().empty() && gate->FConnections == 0; }, 20000));
}

// Attachments come whole and named: one named by its Content-Disposition
// only, one by its Content-Type only; the site's download links name both,
// while their addresses end in a time stamp.
TEST_F(GateSqWebMail, PoplibGetsEveryAttachmentWithItsNameAndBytes) {
    // The parts' bytes: "%PDF-1.4\n\0\1\2\xff binary" (20) and "some notes" (10),
    // with their SHA-256 digests.
    const std::string raw =
        "From: ann@example.org\r\nTo: bob@example.org\r\nSubject: With files\r\n"
        "Date: Mon, 15 Jan 2024 10:20:30 +0000\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"BB\"\r\n\r\n--BB\r\n"
        "Content-Type: text/plain\r\n\r\nBody here.\r\n--BB\r\n"
        "Content-Type: application/octet-stream\r\n"
        "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQKAAEC/yBiaW5hcnk=\r\n--BB\r\n"
        "Content-Type: text/plain; name=\"notes.txt\"\r\nContent-Disposition: attachment\r\n"
        "\r\nsome notes\r\n--BB--\r\n";
    ASSERT_TRUE(sq.AddMessage(raw));
    StartGate();
    const ProcessRun run = Client("fetch");
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out << gate->Log();
    const auto got = run.Lines("att");
    ASSERT_EQ(got.size(), 2u) << run.out;
    EXPECT_EQ(got[0][2], "report.pdf");
    EXPECT_EQ(got[0][3], "20");
    EXPECT_EQ(got[0][4], "19f38fc5c4a9f8ac57dbe76c9c1c0249f407a917832a50cda01d9895c182a37b");
    EXPECT_EQ(got[1][2], "notes.txt");
    EXPECT_EQ(got[1][3], "10");
    EXPECT_EQ(got[1][4], "237bac67a518e2dfc901ecbf060f59cde465d4644cf9d0783a877a321f9bbcb3");
}

// DELE of a message not retrieved, then QUIT: exactly that message leaves
// the inbox for Trash, as a browser's Delete does (SqWebMail only flags it
// until the folder is left), and a new login lists the others with their UIDs.
TEST_F(GateSqWebMail, PoplibDeleteTakesExactlyThatMessageOutOfTheInbox) {
    for (const char* subject : {"Keep me", "Delete me", "Keep me too"})
        ASSERT_TRUE(sq.AddMessage(MakeTestMessage("ann@example.org", subject)));
    const std::vector<std::string> files = sq.MessageFiles();
    StartGate();
    auto uids = [](const ProcessRun& run) {
        std::map<std::string, std::string> subjectOf;  // message number -> Subject
        for (const auto& h : run.Lines("hdr")) subjectOf[h[1]] = h[3];
        std::map<std::string, std::string> uidOf;  // Subject -> UID
        for (const auto& u : run.Lines("uidl")) uidOf[subjectOf[u[1]]] = u[2];
        return uidOf;
    };
    const ProcessRun audit = Client("audit");
    ASSERT_EQ(audit.exitCode, 0) << audit.err << audit.out;
    std::string number;
    for (const auto& h : audit.Lines("hdr"))
        if (h[3] == "Delete me") number = h[1];
    ASSERT_FALSE(number.empty()) << audit.out;
    const ProcessRun dele = Client("dele", {number});
    ASSERT_EQ(dele.exitCode, 0) << dele.err << dele.out << gate->Log();
    ASSERT_EQ(dele.Lines("quit").size(), 1u) << dele.out;
    EXPECT_EQ(dele.Lines("quit")[0][1].rfind("+OK", 0), 0u) << dele.out;
    EXPECT_EQ(sq.MessageFiles(), (std::vector<std::string>{files[0], files[2]})) << gate->Log();
    EXPECT_EQ(sq.MessageFiles("Trash"), (std::vector<std::string>{files[1]}));

    const ProcessRun again = Client("audit");
    ASSERT_EQ(again.exitCode, 0) << again.err << again.out;
    auto expected = uids(audit);
    expected.erase("Delete me");
    EXPECT_EQ(uids(again), expected) << again.out;
}

// The clients that keep mail on the server, with their ordinary settings:
// two keeping runs deliver each message once, then a deleting run empties the
// inbox (into Trash, as a browser's Delete does).
class GateSqWebMailClients : public GateSqWebMail,
                             public ::testing::WithParamInterface<KeepingClient> {};

TEST_P(GateSqWebMailClients, FetchOnceKeepThenDeleteExactlyWhatTheyHad) {
    const std::vector<std::string> subjects = {"First kept", "Second kept", "Third kept"};
    for (const std::string& subject : subjects)
        ASSERT_TRUE(sq.AddMessage(MakeTestMessage("ann@example.org", subject)));
    const std::vector<std::string> files = sq.MessageFiles();
    StartGate();
    const KeepingClient& client = GetParam();
    const std::string dir = harness.folder.Path() + client.name;
    std::filesystem::create_directories(dir);
    const PopAccount account{listener->Port(), std::string(kServiceId) + "." + sq.User(),
                             sq.Password()};
    auto delivered = [&] { return CountLinesStarting(FileText(dir + "/mbox"), client.separator); };

    for (int round = 1; round <= 2; ++round) {
        const ProcessRun run = client.run(dir, account, true);
        ASSERT_TRUE(run.finished) << run.out << run.err;
        // fetchmail says 1 for "no new mail".
        EXPECT_TRUE(run.exitCode == 0 || (round == 2 && run.exitCode == 1))
            << "round " << round << ": " << run.exitCode << run.out << run.err << gate->Log();
        EXPECT_EQ(delivered(), subjects.size()) << "round " << round << ": " << run.out << run.err;
        EXPECT_EQ(sq.MessageFiles(), files) << "kept on the site";
    }
    const ProcessRun last = client.run(dir, account, false);
    ASSERT_TRUE(last.finished) << last.out << last.err;
    EXPECT_LE(last.exitCode, 1) << last.out << last.err << gate->Log();
    EXPECT_TRUE(sq.MessageFiles().empty()) << last.out << last.err << gate->Log();
    EXPECT_EQ(sq.MessageFiles("Trash"), files);
    const std::string text = FileText(dir + "/mbox");
    for (const std::string& subject : subjects)
        EXPECT_TRUE(HasSubjectLine(text, subject)) << subject << "\n" << text.substr(0, 700);
    EXPECT_TRUE(
        SpinUntil([&] { return GateSessions().empty() && gate->FConnections == 0; }, 20000));
}

INSTANTIATE_TEST_SUITE_P(Clients, GateSqWebMailClients, ::testing::ValuesIn(kKeepingClients),
                         [](const auto& row) { return std::string(row.param.name); });

// s-nail indexes the inbox from TOP and copies every message, keeping them;
// then it deletes them all.
TEST_F(GateSqWebMail, SNailIndexesCopiesKeepsAndThenDeletes) {
    const std::vector<std::string> subjects = {"Index me", "And me"};
    for (const std::string& subject : subjects)
        ASSERT_TRUE(sq.AddMessage(MakeTestMessage("Ann Lee <ann@example.org>", subject,
                                                  "Mon, 15 Jan 2024 10:20:30 +0000")));
    const std::vector<std::string> files = sq.MessageFiles();
    StartGate();
    const std::string dir = harness.folder.Path() + "snail";
    std::filesystem::create_directories(dir);
    const PopAccount account{listener->Port(), std::string(kServiceId) + "." + sq.User(),
                             sq.Password()};
    const ProcessRun keep = RunSNail(dir, account, "headers\ncopy * " + dir + "/mbox\nexit\n");
    ASSERT_TRUE(keep.finished) << keep.out << keep.err;
    EXPECT_EQ(keep.exitCode, 0) << keep.out << keep.err << gate->Log();
    for (const std::string& subject : subjects)
        EXPECT_NE(keep.out.find(subject), std::string::npos) << keep.out;
    // The sender and the date from the page's header rows, none of 1970.
    EXPECT_NE(keep.out.find("ann@example.org    2024-01-15"), std::string::npos) << keep.out;
    EXPECT_EQ(keep.out.find("1970"), std::string::npos) << keep.out;
    EXPECT_EQ(CountLinesStarting(FileText(dir + "/mbox"), "From "), subjects.size());
    EXPECT_EQ(sq.MessageFiles(), files);

    const ProcessRun gone = RunSNail(dir, account, "delete *\nquit\n");
    ASSERT_TRUE(gone.finished) << gone.out << gone.err;
    EXPECT_EQ(gone.exitCode, 0) << gone.out << gone.err << gate->Log();
    EXPECT_TRUE(sq.MessageFiles().empty()) << gone.out << gone.err;
    EXPECT_EQ(sq.MessageFiles("Trash"), files);
}

}  // namespace
