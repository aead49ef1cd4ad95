// The trust question of the desktop program: a check refuses a self-signed
// server, the window asks once with the certificate's facts, "Trust this
// certificate" pins the key for that server and the item is checked again.
#include <gtest/gtest.h>

#include <QToolButton>

#include "platform/TlsStream.h"
#include "support/ServerTrust.h"
#include "tests/fixtures/TlsTestServer.h"
#include "tests/ui/MainWindowFixture.h"

namespace {

// A POP3 box of no messages behind TLS, enough for a check to end well.
void EmptyBox(const std::function<std::string()>& read,
              const std::function<void(const std::string&)>& write) {
    // POP3 has the server speak first, so the greeting goes out before the first read. An empty
    // command ends the talk.
    write("+OK ready\r\n");
    for (std::string command = read(); !command.empty(); command = read()) {
        // A +OK to CAPA would promise a list that ends in a lone dot, and the catch-all below
        // sends none; -ERR is complete in one line.
        if (command.rfind("CAPA", 0) == 0)
            write("-ERR\r\n");
        else if (command.rfind("STAT", 0) == 0)
            write("+OK 0 0\r\n");
        else if (command.rfind("QUIT", 0) == 0)
            return write("+OK bye\r\n");
        else
            write("+OK\r\n");
    }
}

class TrustQuestion : public MainWindowTest {
protected:
    TestTrustStore store_;
    TlsTestServer server_{"selfsigned", EmptyBox};

    // The first call builds the item and the window; later calls check that same item again, so
    // what it remembers carries over. It returns right after the click, and callers pump events
    // until the result shows.
    TMainForm& CheckOnce() {
        if (!form_) {
            auto checker = std::make_unique<TPOP3Checker>();
            checker->FDescription = "Self-signed box";
            checker->FHost = "pop3s://127.0.0.1:" + std::to_string(server_.Port());
            checker->FUserName = "u";
            checker->FPassword = "p";
            list_.Append(std::move(checker));
            TMainForm& form = MakeForm();
            SetItemHost(&form);
            form.RefreshList();
            form.show();
            QCoreApplication::processEvents();
        }
        ClickRow(0);
        form_->ToolButtonCheck->click();
        return *form_;
    }
    QString StatusText() const { return form_->ListView1->topLevelItem(0)->text(2); }
    std::string Pin() const { return LoadServerTrust("127.0.0.1", server_.Port()).pin; }
};

TEST_F(TrustQuestion, TrustingPinsTheKeyAndChecksAgain) {
    CheckOnce();
    ASSERT_TRUE(PumpUntil([&] { return StatusText() == "Your box is empty"; }))
        << Bytes(StatusText());
    // Stops here on a wrong count, since boxes_[0] is read next.
    ASSERT_EQ(boxes_.size(), 1u);
    const std::string text = Bytes(boxes_[0]);
    EXPECT_NE(text.find("is not trusted (self-signed)"), std::string::npos) << text;
    for (const char* fact :
         {"Subject: ", "Issuer: ", "Valid from ", "SHA-256 fingerprint: ", "Verification error: "})
        EXPECT_NE(text.find(fact), std::string::npos) << fact << "\n" << text;
    // The expected pin is computed from the certificate the server is set up with, so no key hash
    // is written into the test.
    EXPECT_EQ(Pin(), PublicKeyPinOfCertificate(FileText(TestCertificates().Pem("selfsigned"))));
    // One handshake for the refused check and one for the repeat after pinning.
    EXPECT_EQ(server_.Handshakes(), 2);
}

TEST_F(TrustQuestion, CancelTrustsNothingAndIsNotAskedAgain) {
    SetMessageBoxAnswerForTests(false, &boxes_);
    for (int i = 0; i < 2; ++i) {
        CheckOnce();
        // In the second round the text may still be the first round's, so the item must be idle as
        // well.
        ASSERT_TRUE(PumpUntil([&] {
            return StatusText() ==
                       "ERROR: Can't connect to host (certificate not trusted: self-signed)" &&
                   list_.Items(0).WaitIdle(0);
        }));
        // Lets a question that is still queued be shown and recorded before the boxes are counted.
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(Pin(), "");
}

}  // namespace
