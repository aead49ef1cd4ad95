/*
 * Puts the certificate question to the user and, on consent, stores the server's pin; true is
 * returned only once SaveServerPin has finished without an exception, so a caller can take it as
 * both agreed to and saved.
 */
#include "ui/TrustDialog.h"

#include <exception>

#include "engine/ConnectReport.h"
#include "platform/Stream.h"
#include "platform/TlsStream.h"
#include "support/ServerTrust.h"
#include "ui/MessageBox.h"
#include "ui/QtText.h"

std::string TrustQuestionText(const std::string& host, uint16_t port,
                              const CertificateFacts& facts) {
    std::string text = "The certificate of " + host + ":" + std::to_string(port) +
                       " is not trusted (" + CertProblemText(facts.problem) + ").\r\n\r\n";
    text += CertificateFactLines(facts);
    text += "\r\nTrust it only if you know this is your server's certificate.";
    return text;
}

bool AskTrustCertificate(QWidget* parent, const std::string& host, uint16_t port,
                         const CertificateFacts& facts) {
    // The question is built with CR LF line ends, which ToDisplayLines turns into single line
    // feeds for the box.
    const QString text = ToDisplayLines(TrustQuestionText(host, port, facts));
    if (!AskChoice(parent, text, QStringLiteral("Trust this certificate"),
                   QStringLiteral("Cancel")))
        return false;
    try {
        SaveServerPin(host, port, facts.publicKeyPin);
    } catch (const std::exception& e) {
        ShowErrorBox(parent, ToDisplay(e.what()));
        return false;
    }
    return true;
}
