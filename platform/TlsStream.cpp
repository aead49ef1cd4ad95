/*
 * Runs a TLS client through OpenSSL over another byte stream, moving the encrypted records by
 * hand. OpenSSL reads and writes two memory buffers. FlushOut carries what it queued down to the
 * inner stream and FillIn brings what arrived back up, so the inner stream does the waiting.
 * Handshake() has to succeed first: it builds the SSL object from a shared context, drives the
 * exchange, then judges the certificate by the pin or by the collected verification errors.
 * SendAll and ReceiveSome then repeat one cycle of trying OpenSSL, flushing, and filling when it
 * wants input, under one deadline per call.
 */
#include "platform/TlsStream.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "platform/OpenSslLibrary.h"  // after the OpenSSL headers: loaded on the first TLS connection

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Bytes moved between OpenSSL's buffers and the stream below at a time.
constexpr size_t kChunk = 16 * 1024;
// How long Close() may spend on sending close_notify.
constexpr std::chrono::milliseconds kCloseNotifyBound{200};

// Turns a timeout into one fixed end point, so a loop of several waits cannot exceed it in total.
// Negative timeouts count as zero. The cap of a year keeps a huge value such as
// milliseconds::max() from overflowing the clock's finer ticks in the addition.
Clock::time_point DeadlineAfter(std::chrono::milliseconds timeout) {
    if (timeout.count() < 0) timeout = std::chrono::milliseconds(0);
    constexpr auto kFar = std::chrono::hours(24 * 365);
    return Clock::now() + (timeout > kFar ? std::chrono::milliseconds(kFar) : timeout);
}

// Never negative. The cast drops fractions, so 0.9 ms left already gives 0.
std::chrono::milliseconds Remaining(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

// OpenSSL's reason for the last failure, or `fallback`.
std::string OpenSslReason(const char* fallback) {
    // Takes the newest queue entry and empties the queue, so this must run before other OpenSSL
    // calls and gives only the fallback when called twice. The queue can also be empty after a
    // real failure, for example when the transport simply ended.
    unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    if (code == 0) return fallback;
    const char* reason = ERR_reason_error_string(code);
    if (reason) return reason;
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// The buffer is sized for IPv6 (16 bytes), which also holds the 4 bytes of an IPv4 address; only
// the return value matters.
bool IsIpAddress(const std::string& host) {
    unsigned char buffer[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Several codes fold into one problem: a missing issuer, an unverifiable leaf signature and an
// unknown self-signed root all mean UnknownIssuer. SelfSigned is kept for a server certificate
// that signed itself. Codes without a case become Other, so no error is ever mapped to None.
CertProblem ProblemOf(int code) {
    switch (code) {
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT: return CertProblem::SelfSigned;
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return CertProblem::UnknownIssuer;
        case X509_V_ERR_CERT_HAS_EXPIRED: return CertProblem::Expired;
        case X509_V_ERR_CERT_NOT_YET_VALID: return CertProblem::NotYetValid;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH: return CertProblem::WrongHost;
        default: return CertProblem::Other;
    }
}

// Reserves one slot number for the whole process on first use; every SSL object then stores its
// own VerifyLog pointer under that number. Initialisation of the static is thread-safe.
int StateIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Every verification error of a handshake, so that the one to report can be
// chosen afterwards (OpenSSL keeps only the last).
struct VerifyLog {
    std::vector<int> errors;
};

// Lets the handshake finish whatever the chain: the decision is taken after
// it, with the pin and all the errors in view.
int CollectVerifyErrors(int ok, X509_STORE_CTX* store) {
    if (!ok) {
        // The context is shared by many connections, so the log can't hang on it. The way to this
        // connection's log leads from the store context to its SSL object, and from there to the
        // slot of StateIndex().
        auto* ssl = static_cast<SSL*>(
            X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* log = ssl ? static_cast<VerifyLog*>(SSL_get_ex_data(ssl, StateIndex())) : nullptr;
        if (log) log->errors.push_back(X509_STORE_CTX_get_error(store));
    }
    // Returning 1 makes OpenSSL carry on with the remaining checks, so one chain can log several
    // errors. The refusal therefore rests entirely on Handshake() looking at the log afterwards.
    return 1;
}

struct CtxDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

// One client context per trust store (SSL_CERT_FILE / SSL_CERT_DIR as they
// were when it was made): loading the store is the costly part.
SSL_CTX* SharedContext() {
    // Returns a counted reference which the caller must release with SSL_CTX_free. Contexts stay
    // in the cache until exit, one for each pair of variable values seen.
    if (!OpenSslLoaded())
        throw SocketError(SocketError::Kind::Handshake, "TLS: " + OpenSslLoadError());
    static std::mutex mutex;
    static std::map<std::pair<std::string, std::string>, std::unique_ptr<SSL_CTX, CtxDeleter>>
        cache;
    const char* file = std::getenv(X509_get_default_cert_file_env());
    const char* dir = std::getenv(X509_get_default_cert_dir_env());
    std::pair<std::string, std::string> key(file ? file : "", dir ? dir : "");
    std::lock_guard<std::mutex> lock(mutex);
    // If creation fails below, the slot stays null and the next call tries again.
    auto& slot = cache[key];
    if (!slot) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        if (!ctx)
            throw SocketError(SocketError::Kind::Handshake, "TLS: " + OpenSslReason("no context"));
        slot.reset(ctx);
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, CollectVerifyErrors);
        // A store that fails to load leaves nothing trusted: every
        // certificate is then refused as of an unknown issuer.
        SSL_CTX_set_default_verify_paths(ctx);
        // A failed store load leaves entries in this thread's error queue; without clearing, a
        // later failure could be reported with that stale reason.
        ERR_clear_error();
    }
    // The extra reference is taken while the lock is held; the cache keeps its own.
    SSL_CTX_up_ref(slot.get());
    return slot.get();
}

std::string NameText(const X509_NAME* name) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return {};
    // RFC 2253 style, but with the escaping of bytes above 127 switched off, so that non-ASCII
    // names stay readable instead of turning into \XX sequences.
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    // The pointer leads into the BIO's own memory, so the text must be copied before BIO_free.
    std::string text(data ? data : "", size > 0 ? static_cast<size_t>(size) : 0);
    BIO_free(bio);
    return text;
}

std::string TimeText(const ASN1_TIME* time) {
    std::tm tm{};
    // The null test is needed: ASN1_TIME_to_tm takes a null time to mean the current time. An
    // unreadable date gives an empty text.
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return {};
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

// Upper-case pairs joined by colons: the bytes 0x0A 0xFF give "0A:FF", and a 32-byte SHA-256
// digest gives 95 characters.
std::string HexPairs(const unsigned char* bytes, size_t size) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        if (i) text += ':';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 15];
    }
    return text;
}

// Hashes the DER public key info with SHA-256 and encodes the digest in Base64. The 32 bytes
// become 44 characters, so a pin is 52 characters long with its "sha256//" prefix. Any failure
// gives an empty string.
std::string PinOf(X509* cert) {
    EVP_PKEY* key = X509_get0_pubkey(cert);
    if (!key) return {};
    unsigned char* der = nullptr;
    // With a null pointer passed in, i2d_PUBKEY allocates the buffer itself, hence the
    // OPENSSL_free below. The key from X509_get0_pubkey is only borrowed and must not be freed.
    int length = i2d_PUBKEY(key, &der);
    if (length <= 0) return {};
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    bool ok = EVP_Digest(der, static_cast<size_t>(length), digest, &digestLength, EVP_sha256(),
                         nullptr) == 1;
    OPENSSL_free(der);
    if (!ok) return {};
    // Room for the largest digest: 64 bytes need 4 * 22 = 88 characters, plus the terminating NUL
    // that EVP_EncodeBlock writes but does not count.
    unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    int written = EVP_EncodeBlock(base64, digest, static_cast<int>(digestLength));
    return "sha256//" + std::string(reinterpret_cast<char*>(base64), static_cast<size_t>(written));
}

// The sha256 fact covers the whole certificate and the pin only its key, so a certificate renewed
// with the same key changes the first and keeps the second. The problem field is left for
// Handshake() to set.
CertificateFacts FactsOf(X509* cert) {
    CertificateFacts facts;
    facts.subject = NameText(X509_get_subject_name(cert));
    facts.issuer = NameText(X509_get_issuer_name(cert));
    facts.notBefore = TimeText(X509_get0_notBefore(cert));
    facts.notAfter = TimeText(X509_get0_notAfter(cert));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert, EVP_sha256(), digest, &length) == 1)
        facts.sha256 = HexPairs(digest, length);
    facts.publicKeyPin = PinOf(cert);
    return facts;
}

}  // namespace

struct TlsStream::State {
    SSL* ssl = nullptr;
    BIO* in = nullptr;   // records from the server, fed by us; owned by ssl
    BIO* out = nullptr;  // records to the server, drained by us; owned by ssl
    VerifyLog verify;
    bool handshaken = false;
    bool closed = false;
    bool peerEof = false;

    // Frees both BIOs as well once SSL_set_bio has handed them over. It runs before the members
    // are destroyed, so the log that ssl points to is still there.
    ~State() { SSL_free(ssl); }
};

TlsStream::TlsStream(ByteStream& inner, TlsOptions options)
    : inner_(inner), options_(std::move(options)), state_(std::make_unique<State>()) {}

// inner_ refers to the object held by owned_, so owned_ must stay declared before inner_, and the
// pointer passed in must not be null.
TlsStream::TlsStream(std::unique_ptr<ByteStream> inner, TlsOptions options)
    : owned_(std::move(inner)),
      inner_(*owned_),
      options_(std::move(options)),
      state_(std::make_unique<State>()) {}

// Defined here because State is incomplete in the header. It sends no close_notify; that takes a
// call to Close().
TlsStream::~TlsStream() = default;

namespace {

// Sends every record OpenSSL has queued.
void FlushOut(BIO* out, ByteStream& inner, Clock::time_point deadline) {
    char chunk[kChunk];
    while (BIO_ctrl_pending(out) > 0) {
        int n = BIO_read(out, chunk, sizeof chunk);
        if (n <= 0) break;
        inner.SendAll(std::string_view(chunk, static_cast<size_t>(n)), Remaining(deadline));
    }
}

// Feeds what the server sent next to OpenSSL; false when the server closed.
bool FillIn(BIO* in, ByteStream& inner, Clock::time_point deadline) {
    char chunk[kChunk];
    size_t n = inner.ReceiveSome(chunk, sizeof chunk, Remaining(deadline));
    if (n == 0) return false;
    // A memory BIO grows as needed, so it takes the whole chunk, and the size of at most 16384
    // fits the int.
    BIO_write(in, chunk, static_cast<int>(n));
    return true;
}

}  // namespace

void TlsStream::Handshake(std::chrono::milliseconds timeout) {
    const auto deadline = DeadlineAfter(timeout);
    State& s = *state_;
    // One attempt per stream: ssl stays set after a failed handshake too, so a retry needs a new
    // TlsStream.
    if (s.ssl) throw SocketError(SocketError::Kind::Handshake, "TLS handshake already run");
    if (inner_.Aborted()) throw SocketError(SocketError::Kind::Aborted, "Connection aborted");

    SSL_CTX* ctx = SharedContext();
    s.ssl = SSL_new(ctx);
    SSL_CTX_free(ctx);  // the SSL holds its own reference
    s.in = BIO_new(BIO_s_mem());
    s.out = BIO_new(BIO_s_mem());
    if (!s.ssl || !s.in || !s.out) {
        // The BIOs do not belong to the SSL object yet, so they are freed here; BIO_free accepts
        // null. The SSL object itself is left to ~State().
        BIO_free(s.in);
        BIO_free(s.out);
        s.in = s.out = nullptr;
        throw SocketError(SocketError::Kind::Handshake, "TLS: " + OpenSslReason("out of memory"));
    }
    // From here on ssl owns both BIOs, and s.in and s.out are mere views of them.
    SSL_set_bio(s.ssl, s.in, s.out);
    SSL_set_connect_state(s.ssl);
    // Must precede SSL_do_handshake, since the verify callback looks the log up while the
    // handshake runs.
    SSL_set_ex_data(s.ssl, StateIndex(), &s.verify);
    // An address is matched against the certificate's IP entries and gets no SNI, which can carry
    // only host names.
    if (IsIpAddress(options_.host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s.ssl), options_.host.c_str());
    } else if (!options_.host.empty()) {
        SSL_set_tlsext_host_name(s.ssl, options_.host.c_str());
        SSL_set_hostflags(s.ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(s.ssl, options_.host.c_str());
    }

    for (;;) {
        // SSL_get_error also looks at the thread's error queue, so leftovers from earlier calls
        // would make a plain "want read" look like a failure.
        ERR_clear_error();
        int rc = SSL_do_handshake(s.ssl);
        int error = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(s.ssl, rc);
        if (error == SSL_ERROR_SSL || error == SSL_ERROR_SYSCALL) {
            // Taken before the alert is flushed, while the queue still holds the cause.
            std::string reason = OpenSslReason("broken handshake");
            // Our alert tells the server why; it may help its log.
            try {
                // Uses a short bound of its own, because the handshake's deadline may be used up
                // by now. A failure to send is swallowed so that the original reason gets thrown.
                FlushOut(s.out, inner_, DeadlineAfter(kCloseNotifyBound));
            } catch (const SocketError&) {
            }
            inner_.Close();
            s.closed = true;
            throw SocketError(SocketError::Kind::Handshake, "TLS handshake failed: " + reason);
        }
        // Flushing comes before both the exit and the wait. Our last handshake message may still
        // be queued when OpenSSL reports success, and waiting for an answer to an unsent message
        // would only run into the timeout.
        FlushOut(s.out, inner_, deadline);
        if (error == SSL_ERROR_NONE) break;
        if (error == SSL_ERROR_WANT_READ) {
            if (!FillIn(s.in, inner_, deadline)) {
                inner_.Close();
                s.closed = true;
                throw SocketError(SocketError::Kind::Handshake,
                                  "TLS handshake failed: the server closed the connection");
            }
            continue;
        }
        if (error == SSL_ERROR_WANT_WRITE) continue;
        inner_.Close();
        s.closed = true;
        throw SocketError(SocketError::Kind::Handshake, "TLS handshake failed: unexpected state");
    }

    // A borrowed pointer that lives as long as ssl, so there is no X509_free.
    X509* peer = SSL_get0_peer_certificate(s.ssl);
    if (!peer) {
        inner_.Close();
        s.closed = true;
        throw SocketError(SocketError::Kind::Handshake,
                          "TLS handshake failed: no server certificate");
    }
    auto facts = std::make_shared<CertificateFacts>(FactsOf(peer));
    // With a pin, the key alone decides and the logged errors are ignored, so an expired or
    // self-signed certificate passes if its key matches.
    if (!options_.pin.empty()) {
        if (facts->publicKeyPin != options_.pin) {
            facts->problem = CertProblem::PinMismatch;
            facts->verifyError = "the server's public key is not the one trusted for it";
        }
    } else {
        std::vector<int> errors = s.verify.errors;
        // OpenSSL's own final result joins the logged codes; a duplicate does no harm to the
        // choice below.
        long result = SSL_get_verify_result(s.ssl);
        if (result != X509_V_OK) errors.push_back(static_cast<int>(result));
        int chosen = X509_V_OK;
        for (int code : errors) {
            // The lowest CertProblem value wins, so the order of the enumerators is the order of
            // priority. On a tie the earlier code stays: a missing local issuer followed by an
            // unverifiable leaf signature are both UnknownIssuer, and the text of the first is
            // shown.
            if (chosen == X509_V_OK || ProblemOf(code) < ProblemOf(chosen)) chosen = code;
        }
        if (chosen != X509_V_OK) {
            facts->problem = ProblemOf(chosen);
            facts->verifyError = X509_verify_cert_error_string(chosen);
        }
    }
    // Stored before the verdict, so PeerCertificate() and the exception can show the facts of a
    // refused certificate.
    cert_ = facts;
    if (facts->problem != CertProblem::None) {
        inner_.Close();
        s.closed = true;
        throw SocketError(SocketError::Kind::Certificate,
                          std::string("Certificate not trusted (") +
                              CertProblemText(facts->problem) + "): " + facts->verifyError,
                          cert_);
    }
    // Set last: SendAll and ReceiveSome refuse to work until the certificate has been accepted.
    s.handshaken = true;
}

std::string TlsStream::Protocol() const { return state_->ssl ? SSL_get_version(state_->ssl) : ""; }

// The timeout covers the whole of data. When this throws, earlier pieces may already have reached
// the server.
void TlsStream::SendAll(std::string_view data, std::chrono::milliseconds timeout) {
    State& s = *state_;
    if (inner_.Aborted()) throw SocketError(SocketError::Kind::Aborted, "Connection aborted");
    if (!s.handshaken || s.closed) throw SocketError(SocketError::Kind::Io, "Send: not connected");
    const auto deadline = DeadlineAfter(timeout);
    while (!data.empty()) {
        size_t piece = std::min(data.size(), kChunk);
        size_t written = 0;
        ERR_clear_error();
        // Writes at most 16 KB per turn, and flushing after each turn keeps the outgoing buffer
        // from growing with the size of data.
        int rc = SSL_write_ex(s.ssl, data.data(), piece, &written);
        int error = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(s.ssl, rc);
        if (error == SSL_ERROR_SSL || error == SSL_ERROR_SYSCALL ||
            error == SSL_ERROR_ZERO_RETURN) {
            throw SocketError(SocketError::Kind::Io,
                              "Send: TLS: " + OpenSslReason("connection closed"));
        }
        FlushOut(s.out, inner_, deadline);
        if (error == SSL_ERROR_NONE) {
            // data advances only on success. After WANT_READ the next turn thus repeats the write
            // with the same pointer and length, as OpenSSL requires of a retry.
            data.remove_prefix(written);
        } else if (error == SSL_ERROR_WANT_READ) {
            if (!FillIn(s.in, inner_, deadline))
                throw SocketError(SocketError::Kind::Io, "Send: the server closed the connection");
        }
    }
}

size_t TlsStream::ReceiveSome(char* buffer, size_t size, std::chrono::milliseconds timeout) {
    State& s = *state_;
    if (inner_.Aborted()) throw SocketError(SocketError::Kind::Aborted, "Connection aborted");
    if (!s.handshaken || s.closed)
        throw SocketError(SocketError::Kind::Io, "Receive: not connected");
    // A zero size also returns 0, which then does not mean that the server closed. Once the end
    // was seen, it is reported again without touching OpenSSL.
    if (size == 0 || s.peerEof) return 0;
    const auto deadline = DeadlineAfter(timeout);
    for (;;) {
        size_t got = 0;
        ERR_clear_error();
        // Reading comes before waiting, because decrypted bytes may be left from an earlier
        // record. A 16000-byte record read with a 4096-byte buffer takes four calls (three full,
        // then 3712 bytes), and the last three need nothing from the network.
        int rc = SSL_read_ex(s.ssl, buffer, size, &got);
        int error = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(s.ssl, rc);
        if (error == SSL_ERROR_NONE) return got;
        // The server's close_notify: an orderly end.
        if (error == SSL_ERROR_ZERO_RETURN) {
            s.peerEof = true;
            return 0;
        }
        if (error == SSL_ERROR_SSL || error == SSL_ERROR_SYSCALL) {
            throw SocketError(SocketError::Kind::Io,
                              "Receive: TLS: " + OpenSslReason("broken record"));
        }
        // Answers to the server's own messages (key updates) go out first.
        FlushOut(s.out, inner_, deadline);
        if (error == SSL_ERROR_WANT_READ && !FillIn(s.in, inner_, deadline)) {
            // Closed without close_notify: what arrived is all there is; the
            // protocols above tell a short answer by their own framing.
            s.peerEof = true;
            return 0;
        }
    }
}

void TlsStream::Close() {
    State& s = *state_;
    // A second call finds closed set and sends no further close_notify. After an abort, or when
    // the stream below is already shut, there is nothing to send it on.
    if (s.handshaken && !s.closed && !inner_.Aborted() && inner_.IsOpen()) {
        ERR_clear_error();
        // Called once, so it only queues our close_notify and doesn't wait for the server's.
        SSL_shutdown(s.ssl);
        try {
            FlushOut(s.out, inner_, DeadlineAfter(kCloseNotifyBound));
        } catch (const SocketError&) {
        }
        ERR_clear_error();
    }
    s.closed = true;
    inner_.Close();
}

bool TlsStream::IsOpen() const { return !state_->closed && inner_.IsOpen(); }

bool TlsStream::PeerClosed() const {
    return state_->closed || state_->peerEof || inner_.PeerClosed();
}

// Touches only the inner stream and no OpenSSL state, which belongs to the thread driving this
// one.
void TlsStream::Abort() { inner_.Abort(); }

bool TlsStream::Aborted() const { return inner_.Aborted(); }

std::string PublicKeyPinOfCertificate(std::string_view certificate) {
    if (!OpenSslLoaded()) return {};
    BIO* bio = BIO_new_mem_buf(certificate.data(), static_cast<int>(certificate.size()));
    if (!bio) return {};
    // PEM is tried first; if that fails, the same bytes are parsed as DER.
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert) {
        // d2i_X509 moves the pointer it is given, hence a separate variable.
        const auto* der = reinterpret_cast<const unsigned char*>(certificate.data());
        cert = d2i_X509(nullptr, &der, static_cast<long>(certificate.size()));
    }
    // A DER certificate has always failed the PEM attempt first; the errors from that must not
    // linger for the next TLS call on this thread.
    ERR_clear_error();
    if (!cert) return {};
    std::string pin = PinOf(cert);
    X509_free(cert);
    return pin;
}

CertProblem CertProblemOfVerifyCode(long code) {
    return code == X509_V_OK ? CertProblem::None : ProblemOf(static_cast<int>(code));
}

const char* CertProblemText(CertProblem problem) {
    switch (problem) {
        case CertProblem::None: return "";
        case CertProblem::SelfSigned: return "self-signed";
        case CertProblem::UnknownIssuer: return "unknown issuer";
        case CertProblem::Expired: return "expired";
        case CertProblem::NotYetValid: return "not yet valid";
        case CertProblem::WrongHost: return "wrong host";
        case CertProblem::PinMismatch: return "changed key";
        case CertProblem::Other: return "refused";
    }
    // Reached only by a value outside the enumerators.
    return "";
}
