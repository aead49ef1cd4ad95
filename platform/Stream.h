// Client byte streams: ByteStream is what protocol code talks to. TcpSocket
// (platform/TcpSocket.h) is the plain TCP one; TlsStream (platform/TlsStream.h)
// runs TLS over any other stream. Tests hand protocol code scripted streams.
//
// Every wait has a bound given by the caller. Abort() may be called from any
// thread: it makes the current and every later wait of that stream fail at
// once with SocketError::Kind::Aborted, which is how ending an item cuts a
// check short. All other members belong to the one thread that uses the
// stream.
//
// Bytes received come from a remote peer and are untrusted.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

// Why a server's certificate was not trusted. Checked in this order, so a
// certificate with several faults names the one the user must fix first.
enum class CertProblem {
    None,
    SelfSigned,     // signed by its own key, not by a known authority
    UnknownIssuer,  // the chain ends at an authority not in the trust store
    Expired,
    NotYetValid,
    WrongHost,    // names neither the host name nor the address connected to
    PinMismatch,  // a pinned server now shows another public key
    Other,        // anything else the verifier refused (bad signature, purpose...)
};

// What the client saw of a server's certificate; filled even when it was
// refused, so that the user can decide whether to trust it.
struct CertificateFacts {
    std::string subject;  // one-line distinguished names (RFC 2253)
    std::string issuer;
    std::string notBefore;  // "2026-12-25 07:00:00 UTC"
    std::string notAfter;
    std::string sha256;        // certificate fingerprint, hex pairs with ':'
    std::string publicKeyPin;  // "sha256//" + Base64 of SHA-256 of the public key info
    CertProblem problem = CertProblem::None;
    std::string verifyError;  // the verifier's own text for `problem`, empty when trusted
};

class SocketError : public std::runtime_error {
public:
    enum class Kind {
        Resolve,  // name not found
        Connect,  // refused or unreachable
        Timeout,
        Aborted,
        Io,           // connection lost or broken while talking
        Certificate,  // TLS: the server's certificate is not trusted; see certificate()
        Handshake,    // TLS: no common protocol or cipher, or a broken handshake
    };
    SocketError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    SocketError(Kind kind, const std::string& what, std::shared_ptr<const CertificateFacts> cert)
        : std::runtime_error(what), kind_(kind), cert_(std::move(cert)) {}
    Kind kind() const { return kind_; }
    // The refused certificate for Kind::Certificate, else null.
    const std::shared_ptr<const CertificateFacts>& certificate() const { return cert_; }

private:
    Kind kind_;
    std::shared_ptr<const CertificateFacts> cert_;
};

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Sends all of `data` within `timeout`. Throws SocketError.
    virtual void SendAll(std::string_view data, std::chrono::milliseconds timeout) = 0;
    // Waits up to `timeout` for data and returns what arrived (at most `size`
    // bytes); returns 0 when the peer has closed the connection. Throws
    // SocketError (Timeout when nothing arrived in time).
    virtual size_t ReceiveSome(char* buffer, size_t size, std::chrono::milliseconds timeout) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // True when the stream is closed or the peer has closed or reset the
    // connection; looks without waiting and leaves pending bytes in place.
    virtual bool PeerClosed() const { return !IsOpen(); }
    // Any thread. Idempotent.
    virtual void Abort() = 0;
    virtual bool Aborted() const = 0;
};
