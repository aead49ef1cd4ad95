// TlsStream: TLS (OpenSSL 3) over another ByteStream, as the client side.
// RFC 8446 / RFC 5246 through OpenSSL; server identity checked as RFC 6125
// says (DNS names without partial wildcards, or the IP address); SNI
// (RFC 6066 section 3) sent for host names; TLS 1.2 at least.
//
// Trust: the system trust store as OpenSSL's default verify paths find it, so
// SSL_CERT_FILE and SSL_CERT_DIR choose another store. A pinned public key
// (TlsOptions::pin) is trusted in place of the store: a certificate with that
// key is accepted whatever signed it and whatever names it carries; any other
// key is refused with CertProblem::PinMismatch.
//
// Threads: one thread drives the stream; Abort() may come from any thread
// and cuts every wait short at once (it aborts the stream underneath, whose
// waits are the only ones). OpenSSL never calls back into our code: records
// go through memory buffers, so exceptions never cross C frames.
//
// Bytes received are untrusted; the certificate facts come from the server.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Stream.h"

struct TlsOptions {
    // The name or address the user gave: checked against the certificate and,
    // when it is a name, sent as SNI.
    std::string host;
    // "sha256//<Base64>" of a public key to trust in place of the store, or empty.
    std::string pin;
};

class TlsStream final : public ByteStream {
public:
    // Borrows `inner`, which must outlive this stream (a STARTTLS client keeps
    // its socket and puts TLS over it half way).
    TlsStream(ByteStream& inner, TlsOptions options);
    // Owns `inner`.
    TlsStream(std::unique_ptr<ByteStream> inner, TlsOptions options);
    ~TlsStream() override;
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    // Runs the handshake and checks the certificate, within `timeout`.
    // Throws SocketError: Certificate (with the facts), Handshake, Timeout,
    // Aborted, Io. Must succeed before any SendAll / ReceiveSome.
    void Handshake(std::chrono::milliseconds timeout);

    // The server's certificate as last seen (also after a refusal); null
    // before a handshake got that far.
    const std::shared_ptr<const CertificateFacts>& PeerCertificate() const { return cert_; }
    // "TLSv1.3" and the like after the handshake.
    std::string Protocol() const;

    void SendAll(std::string_view data, std::chrono::milliseconds timeout) override;
    // Returns 0 when the server has closed (with or without close_notify).
    size_t ReceiveSome(char* buffer, size_t size, std::chrono::milliseconds timeout) override;
    // Sends close_notify when it can at once, then closes the stream below.
    void Close() override;
    bool IsOpen() const override;
    // The connection below has closed, or the server's close_notify was read.
    bool PeerClosed() const override;
    void Abort() override;
    bool Aborted() const override;

private:
    struct State;
    std::unique_ptr<ByteStream> owned_;
    ByteStream& inner_;
    TlsOptions options_;
    std::unique_ptr<State> state_;
    std::shared_ptr<const CertificateFacts> cert_;
};

// "sha256//<Base64>" of the DER public key info inside a PEM or DER
// certificate; empty when it does not parse. The form CURLOPT_PINNEDPUBLICKEY
// takes, so both connection ways share one pin.
std::string PublicKeyPinOfCertificate(std::string_view certificate);

// The problem an OpenSSL verification result (X509_V_ERR_...) stands for.
CertProblem CertProblemOfVerifyCode(long code);

// "expired", "wrong host", ... for a status line; empty for None.
const char* CertProblemText(CertProblem problem);
