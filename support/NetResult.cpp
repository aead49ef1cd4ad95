/*
 * Turns a SocketError into a NetResult and puts a failure into the short words a status line
 * shows. From maps the error's kind and carries its certificate facts over; Reason later builds
 * its text from the stored kind and problem, not from the error's own text.
 */
#include "support/NetResult.h"

#include "platform/TlsStream.h"

NetResult NetResult::From(const SocketError& error) {
    NetFailure failure = NetFailure::ConnectionLost;
    switch (error.kind()) {
        case SocketError::Kind::Resolve: failure = NetFailure::NameNotFound; break;
        case SocketError::Kind::Connect: failure = NetFailure::Refused; break;
        case SocketError::Kind::Timeout: failure = NetFailure::TimedOut; break;
        case SocketError::Kind::Aborted: failure = NetFailure::Aborted; break;
        case SocketError::Kind::Io: failure = NetFailure::ConnectionLost; break;
        case SocketError::Kind::Certificate: failure = NetFailure::CertificateUntrusted; break;
        case SocketError::Kind::Handshake: failure = NetFailure::HandshakeFailed; break;
    }
    const auto& cert = error.certificate();
    // A certificate error without facts still gets a problem, Other, so Reason adds
    // CertProblemText's words for it. For the other kinds Fail resets the problem to None, so
    // passing Other here has no effect.
    NetResult r = Fail(failure, error.what(), cert ? cert->problem : CertProblem::Other);
    // Fail takes no certificate, so the facts are attached afterwards.
    r.cert_ = cert;
    return r;
}

const char* NetFailureText(NetFailure failure) {
    switch (failure) {
        case NetFailure::None: return "";
        case NetFailure::NameNotFound: return "name not found";
        case NetFailure::Refused: return "connection refused";
        case NetFailure::TimedOut: return "timed out";
        case NetFailure::CertificateUntrusted: return "certificate not trusted";
        case NetFailure::HandshakeFailed: return "TLS handshake failed";
        case NetFailure::TlsNoLongerOffered: return "TLS is no longer offered by the server";
        case NetFailure::ConnectionLost: return "connection lost";
        case NetFailure::ProtocolError: return "protocol error";
        case NetFailure::Aborted: return "aborted";
        case NetFailure::LimitReached: return "limit reached";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

std::string NetResult::Reason() const {
    std::string reason = NetFailureText(failure_);
    if (failure_ == NetFailure::CertificateUntrusted && certProblem_ != CertProblem::None) {
        reason += ": ";
        reason += CertProblemText(certProblem_);
    }
    return reason;
}
