// NetResult: what a network client call gives back at a module boundary:
// success, or a failure kind the caller can act on (and the item can turn
// into a status that says what to fix), with the text that explains it.
// A plain value: copy it, keep it, send it to another thread.
//
// The kinds are chosen by what the user must do, not by which layer failed:
// a name not found wants the host field fixed, an untrusted certificate
// wants a trust decision, a TLS downgrade wants a look at the network.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/Stream.h"

enum class NetFailure {
    None,
    NameNotFound,  // the host name does not resolve
    Refused,       // nobody accepts connections there (or unreachable)
    TimedOut,
    CertificateUntrusted,  // see certProblem(): expired, wrong host, ...
    HandshakeFailed,       // TLS could not be agreed on
    TlsNoLongerOffered,    // a server that did TLS before now offers none
    ConnectionLost,        // the connection broke while talking
    ProtocolError,         // the server's answer made no sense, or refused the step
    Aborted,               // the check was ended from outside
    LimitReached,          // a size, count or time bound of ours was reached
};

class [[nodiscard]] NetResult {
public:
    NetResult() = default;  // success

    static NetResult Ok() { return {}; }
    static NetResult Fail(NetFailure failure, std::string text,
                          CertProblem problem = CertProblem::None) {
        NetResult r;
        r.failure_ = failure;
        r.text_ = std::move(text);
        r.certProblem_ = failure == NetFailure::CertificateUntrusted ? problem : CertProblem::None;
        return r;
    }
    // The kind a stream's error stands for, its text, and for a refused
    // certificate its problem and facts.
    static NetResult From(const SocketError& error);

    bool ok() const { return failure_ == NetFailure::None; }
    explicit operator bool() const { return ok(); }
    NetFailure failure() const { return failure_; }
    CertProblem certProblem() const { return certProblem_; }
    // Details for the log: the server's answer, the resolver's or verifier's words.
    const std::string& text() const { return text_; }
    // The refused certificate for CertificateUntrusted, when one was seen.
    const std::shared_ptr<const CertificateFacts>& certificate() const { return cert_; }

    // A short reason for a status line: "name not found", "certificate not
    // trusted: expired", "TLS is no longer offered by the server"; empty on success.
    std::string Reason() const;

private:
    NetFailure failure_ = NetFailure::None;
    CertProblem certProblem_ = CertProblem::None;
    std::string text_;
    std::shared_ptr<const CertificateFacts> cert_;
};

// "name not found", "timed out", ... (empty for None).
const char* NetFailureText(NetFailure failure);
