#include "engine/ConnectReport.h"

std::string ConnectFailureStatus(const NetResult& result) {
    switch (result.failure()) {
        case NetFailure::TlsNoLongerOffered: return "ERROR: TLS is no longer offered by the server";
        case NetFailure::CertificateUntrusted:
        case NetFailure::HandshakeFailed:
            return "ERROR: Can't connect to host (" + result.Reason() + ")";
        default: return "ERROR: Can't connect to host";
    }
}

std::string TrustCommand(const std::string& host, uint16_t port) {
    const bool v6 = host.find(':') != std::string::npos;
    return "quillbox trust " + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string CertificateFactLines(const CertificateFacts& facts) {
    std::string lines;
    lines += "Subject: " + facts.subject + "\r\n";
    lines += "Issuer: " + facts.issuer + "\r\n";
    lines += "Valid from " + facts.notBefore + " to " + facts.notAfter + "\r\n";
    lines += "SHA-256 fingerprint: " + facts.sha256 + "\r\n";
    if (!facts.verifyError.empty()) lines += "Verification error: " + facts.verifyError + "\r\n";
    return lines;
}

std::string ConnectFailureLog(const NetResult& result, const std::string& host, uint16_t port) {
    if (result.ok()) return {};
    std::string reason = result.Reason();
    std::string log = "Can't connect to " + host + ":" + std::to_string(port) + ": " + reason;
    if (!result.text().empty() && result.text() != reason) log += " (" + result.text() + ")";
    log += "\r\n";
    if (result.failure() == NetFailure::CertificateUntrusted) {
        // The system HTTP library gives no facts; the command fetches them itself.
        if (result.certificate()) log += CertificateFactLines(*result.certificate());
        if (port != 0) log += "To trust this certificate: " + TrustCommand(host, port) + "\r\n";
    }
    return log;
}

bool RetryMayMend(const NetResult& result) {
    switch (result.failure()) {
        case NetFailure::NameNotFound:  // no network yet, or a resolver that is down
        case NetFailure::Refused:
        case NetFailure::TimedOut:
        case NetFailure::ConnectionLost:
        case NetFailure::ProtocolError:  // a greeting that is not "+": a server starting up
            return true;
        default:
            // Trust and TLS decisions want the user; an abort wants nothing.
            return false;
    }
}
