// The trust question for a server whose certificate a check refused: the
// certificate's subject, issuer, validity, SHA-256 fingerprint and the
// verification error, with "Trust this certificate" and "Cancel". Trusting
// pins the server's public key in ini/servers.ini (per server, not per item).
//
// Main thread only (a modal window). Tests answer it through the message-box
// hook of ui/MessageBox.h.
#pragma once

#include <cstdint>
#include <string>

class QWidget;
struct CertificateFacts;

// The text the dialog shows (also what tests see).
std::string TrustQuestionText(const std::string& host, uint16_t port,
                              const CertificateFacts& facts);
// Shows the question; on "Trust this certificate" pins the key and returns
// true. False on "Cancel" or when the pin cannot be written (said in a box).
bool AskTrustCertificate(QWidget* parent, const std::string& host, uint16_t port,
                         const CertificateFacts& facts);
