// Pop3Client: our synchronous POP3 client. RFC 1939: section 3 (greeting,
// status indicators, multi-line answers with byte-stuffing), 4-6 (states;
// USER, PASS, STAT, QUIT), 7 (TOP). RFC 2449 section 5 (CAPA, sent at
// connection when TLS is wanted) and section 6.6 (PIPELINING: TOPs sent in
// bounded batches). RFC 2595 section 4 (STLS; capabilities
// asked again over TLS) and RFC 8314 (implicit TLS, port 995).
//
// TLS: Tls chooses. Implicit runs TLS from the first byte. Starttls asks
// CAPA and upgrades with STLS when the server lists it; a server that lists
// STLS and then refuses it is refused (the password never goes in the clear
// to a server that offered TLS), and with RequireTls a server without STLS is
// refused too (NetFailure::TlsNoLongerOffered). Off: plain RFC 1939, no CAPA.
// The certificate is checked as TlsStream says, against Host and Pin.
//
// Every operation waits for the server's answer at most `Timeout` (one
// deadline for the whole operation: connect covers resolve, connect and
// greeting; TOP covers its status line and every line to ".") and reports
// success as a bool (answer begins with "+"); a time-out or a lost connection
// is a failure and leaves ProtocolState() Disconnected. Every line received,
// status lines and each line of a multi-line answer (after dot-unstuffing,
// without CR LF, the closing "." included), goes to OnResponse first, before
// the client looks at it. An exception thrown by OnResponse reaches the caller
// of the operation.
//
// Threads: one thread drives the client; Abort() may come from any other
// thread and makes the waiting operation, and every later one, fail at once.
// A client is meant for one session: create a fresh one for each check.
//
// Everything the server sends is untrusted: lines are capped at
// kMaxLineLength (longer ones are cut there), numbers are checked.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/TcpSocket.h"
#include "platform/TlsStream.h"
#include "support/NetResult.h"

enum class Pop3State { Disconnected, Authorization, Transaction };

enum class Pop3Tls { Off, Starttls, Implicit };

class Pop3Client {
public:
    static constexpr size_t kMaxLineLength = 64 * 1024;
    static constexpr size_t kMaxCapabilities = 64;  // CAPA lines kept
    static constexpr int kPipelineWindow = 64;      // TOP commands in flight at most

    using ResponseHandler = std::function<void(const std::string& line)>;

    std::string Host;
    std::string Port = "110";  // decimal text
    std::string UserName;      // sent with leading and trailing blanks removed
    std::string PassWord;      // likewise
    std::chrono::milliseconds Timeout{std::chrono::seconds(600)};  // per operation
    int MsgLines = 0;                                              // TOP line count
    int MsgNum = 0;                                                // message number for TOP
    ResponseHandler OnResponse;
    Pop3Tls Tls = Pop3Tls::Off;
    bool RequireTls = false;  // with Starttls: plain text is refused
    std::string Pin;          // TlsOptions::pin: a public key trusted in place of the store

    Pop3Client();
    // Over a stream that is already connected (tests hand a scripted one):
    // Connect() skips name lookup and TCP and starts with the greeting.
    explicit Pop3Client(std::unique_ptr<ByteStream> connected);
    ~Pop3Client();

    // Resolve, connect, TLS as Tls says, greeting beginning with "+". Fails
    // with the kind that says why (a bad Port is a ProtocolError).
    NetResult Connect();
    bool User();
    bool Pass();  // success moves to Transaction
    bool Stat();  // fills MsgCount() and MsgSize()
    bool Top();   // "TOP MsgNum MsgLines", multi-line answer to "."
    // RFC 2449 PIPELINING (only when HasCapability("PIPELINING")): "TOP n
    // MsgLines" for every n in [from, to], sent in one write without waiting;
    // ReadTopAnswer() then reads their answers one by one, oldest first. The
    // caller bounds how many are in flight (kPipelineWindow), so the server's
    // answers never wait on ours. With from == to, any server: one command
    // sent once the answers before it are read, its answer read later.
    bool SendTops(int from, int to);
    // The answer to the oldest TOP sent by SendTops() and not read yet, as
    // Top() reads it: the status line, then the lines to "." after "+".
    bool ReadTopAnswer();
    // Sends QUIT when connected (waits for its answer), then closes; false
    // when not connected, and then nothing goes on the wire.
    bool Quit();

    int MsgCount() const { return msgCount_; }
    long long MsgSize() const { return msgSize_; }
    // Transaction after a successful PASS while the connection stands; a
    // server that has hung up shows as Disconnected here even before the
    // next operation notices it.
    Pop3State ProtocolState() const;
    // The state as the last operation left it, without looking at the
    // connection (ProtocolState() asks the socket, a system call each time).
    Pop3State LastState() const { return state_; }
    // The last status line, or a description of why the last step failed.
    const std::string& LastResponse() const { return lastResponse_; }
    // Why the last operation failed (Ok after a success). An answer "-ERR"
    // is a ProtocolError carrying that answer.
    const NetResult& LastResult() const { return lastResult_; }
    // After Connect: whether the dialogue runs over TLS, which version, and
    // the certificate seen (also when it was refused).
    bool TlsActive() const { return tls_ != nullptr; }
    std::string TlsProtocol() const { return tls_ ? tls_->Protocol() : ""; }
    const std::shared_ptr<const CertificateFacts>& Certificate() const { return cert_; }
    // The CAPA answer's lines (upper-cased first word kept as sent), the
    // latest one asked; empty when not asked or refused.
    const std::vector<std::string>& Capabilities() const { return capabilities_; }
    bool HasCapability(std::string_view name) const;

    void Abort();  // any thread

private:
    void StartOperation();                  // sets deadline_ from Timeout
    bool Command(const std::string& line);  // sends, reads one status line
    bool ReadStatus();                      // one status line, to OnResponse
    bool ReadLine(std::string& line);       // false on close/time-out/abort
    bool ReadMultiLine(std::vector<std::string>* lines = nullptr);  // lines up to "."
    void Fail();                                                    // close, state Disconnected
    void Failed(NetResult result);  // lastResult_ and lastResponse_, then Fail()
    bool StartTls();                // handshake over the connection
    bool AskCapabilities();         // CAPA; false only when the connection broke
    bool Negotiate();               // CAPA and STLS as Tls says

    std::chrono::steady_clock::time_point deadline_;  // of the running operation
    // The connection below any TLS: created once, so Abort() never races a swap.
    std::unique_ptr<ByteStream> base_;
    TcpSocket* socket_ = nullptr;     // base_ when we make the connection
    bool preconnected_ = false;       // base_ came connected
    std::unique_ptr<TlsStream> tls_;  // over base_ once TLS runs
    ByteStream* stream_ = nullptr;    // what the dialogue reads and writes
    std::shared_ptr<const CertificateFacts> cert_;
    std::vector<std::string> capabilities_;
    NetResult lastResult_;
    std::string buffer_;     // received; lines from bufferUsed_ on are not taken yet
    size_t bufferUsed_ = 0;  // bytes of buffer_ already split into lines
    std::string lastResponse_;
    std::string sending_;  // the command being sent, its storage kept between commands
    Pop3State state_ = Pop3State::Disconnected;
    int msgCount_ = 0;
    long long msgSize_ = 0;
};

// ---- Pure helpers over bytes (tested without sockets) ----------------------

// Splits the next line (ending in CR LF or a lone LF) off the front of
// `buffer`. Returns false when no complete line is there yet; a line longer
// than `maxLength` is cut there and the rest of it discarded up to its end.
// A caller waiting for the end of a long line need keep only its first
// maxLength + 1 bytes (the one extra for a CR split from its LF).
bool TakeLine(std::string& buffer, std::string& line, size_t maxLength);

// "+OK 3 1200" -> count 3, size 1200. False unless the answer begins with
// "+" and carries two non-negative decimal numbers that fit.
bool ParseStatAnswer(std::string_view answer, int& count, long long& size);

// The LOGIN-DELAY of a CAPA answer (RFC 2449 section 6.8): the least number
// of seconds between two logins; none when not listed or not a number.
std::optional<int> LoginDelaySeconds(const std::vector<std::string>& capabilities);

// Removes the stuffed dot of a multi-line answer line ("..x" -> ".x",
// ".x" -> "x"); the closing "." alone comes back unchanged. Points into `line`.
std::string_view UnstuffLine(std::string_view line);

// Where the host field of a POP3 item points, and how TLS goes there:
// "pop3s://host[:port]" is implicit TLS, at port 995 unless the URL or the
// item's port (other than the plain default 110) says otherwise;
// "pop3://host[:port]" and a bare host use STLS when the server offers it,
// except that a bare host at port 995 means implicit TLS. An IPv6 address
// in a URL is written in brackets ("pop3s://[::1]:995"). A path after the
// host is ignored. `port` 0 in the result: the URL's port was not a number.
struct Pop3Endpoint {
    std::string host;
    int port = 110;
    Pop3Tls tls = Pop3Tls::Starttls;
};
Pop3Endpoint ParsePop3Host(std::string_view field, int itemPort);
