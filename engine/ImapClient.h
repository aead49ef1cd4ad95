// ImapClient: the part of IMAP4rev1 a mail watcher needs, over any ByteStream.
// RFC 3501: 2.2 (tagged, untagged and continuation responses), 4.3 (quoted
// strings and literals), 5.1.3 (modified UTF-7 mailbox names), 6.1.1
// CAPABILITY, 6.1.2 NOOP, 6.1.3 LOGOUT, 6.2.2 AUTHENTICATE, 6.2.3 LOGIN,
// 6.3.2 EXAMINE, 6.3.10 STATUS, 6.4.4 SEARCH, 6.4.5 FETCH, 7 (responses).
// RFC 2177 IDLE; RFC 4616 SASL PLAIN with RFC 4959 SASL-IR; RFC 7888
// LITERAL+ for non-synchronising literals. RFC 3501 6.2.1 STARTTLS and RFC
// 8314 implicit TLS (port 993), through TlsStream.
//
// Every operation waits for its tagged answer at most `Timeout` (one deadline
// for the whole operation) and returns success as a bool; Failure() and
// LastError() say why it failed. A time-out, a lost connection or a reply
// that cannot be parsed leaves the client disconnected; a refusal (NO, BAD)
// keeps the connection.
//
// Threads: one thread drives the client; Abort() may come from any other
// thread and makes the waiting operation, and every later one, fail at once.
//
// Everything the server sends is untrusted: a response (its lines and
// literals together) is capped at kMaxResponseSize, numbers are checked, and
// a malformed reply is an error, never a crash or an endless wait.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/TcpSocket.h"
#include "platform/TlsStream.h"
#include "support/NetResult.h"

// ---- Pure pieces over bytes (tested without sockets) -------------------------

// One value of a response's data: an atom (numbers and flags are atoms too),
// a string (quoted or literal, already unquoted), a parenthesised list, NIL.
struct ImapValue {
    enum class Type { Atom, String, List, Nil };
    Type type = Type::Atom;
    std::string text;              // Atom, String
    std::vector<ImapValue> items;  // List
};

struct ImapResponse {
    enum class Kind { Untagged, Tagged, Continuation };
    Kind kind = Kind::Untagged;
    std::string tag;                 // Tagged only
    std::optional<uint32_t> number;  // "* 3 EXISTS" -> 3
    std::string name;                // upper case: "OK", "BYE", "EXISTS", "FETCH", "SEARCH"...
    // Status responses (OK NO BAD BYE PREAUTH) and continuations: the
    // response code, upper case without brackets ("CAPABILITY", "UIDVALIDITY"),
    // what follows it inside the brackets, and the human text after them.
    std::string code;
    std::string codeText;
    std::string text;
    std::vector<ImapValue> values;  // the data of every other response

    bool IsStatus() const;  // OK NO BAD BYE PREAUTH
};

enum class ImapScan { Complete, Incomplete, TooLong, Malformed };

// Finds where the first response in `buffer` ends: its line, and for every
// literal announced at a line's end ("{12}" CR LF) the literal's bytes and
// the line after them. On Complete, `length` is the response's size with its
// final CR LF. TooLong when the response (or an announced literal) would
// exceed `maxSize`; Malformed for a literal size that is no number.
ImapScan ScanImapResponse(std::string_view buffer, size_t maxSize, size_t& length);

// Parses one complete response as ScanImapResponse delimited it. False, with
// a reason in `error`, for anything RFC 3501 does not allow.
bool ParseImapResponse(std::string_view bytes, ImapResponse& out, std::string& error);

// Mailbox names as users type them (UTF-8) to and from modified UTF-7.
std::string EncodeMailboxName(std::string_view utf8);
// False for a name that is not valid modified UTF-7 (then `utf8` is unchanged).
bool DecodeMailboxName(std::string_view mutf7, std::string& utf8);

// The folders field: names separated by commas, blanks around them dropped,
// empty entries skipped; nothing at all means INBOX.
std::vector<std::string> SplitFolderList(std::string_view text);

// `text` as a quoted string, with "\" and '"' escaped; false when only a
// literal can carry it (8-bit bytes, CR, LF, NUL).
bool QuoteImapString(std::string_view text, std::string& quoted);

// "1:3,7,9:10" for ascending message numbers.
std::string SequenceSet(const std::vector<uint32_t>& ascending);

enum class ImapTls { Starttls, Implicit };

// Where the host field of an IMAP item points: "imaps://host[:port]" is
// implicit TLS, at 993 unless the URL or the item's port (other than the
// plain default 143) says otherwise; "imap://host[:port]" and a bare host use
// STARTTLS when the server offers it, except that a bare host at port 993
// means implicit TLS. IPv6 addresses in URLs go in brackets. A path after the
// host is ignored. `port` 0: the URL's port was no number.
struct ImapEndpoint {
    std::string host;
    int port = 143;
    ImapTls tls = ImapTls::Starttls;
};
ImapEndpoint ParseImapHost(std::string_view field, int itemPort);

// ---- The client ---------------------------------------------------------------

enum class ImapFailure {
    None,
    Connect,  // name not found, refused, no greeting, greeting BYE
    Refused,  // the server answered NO or BAD
    Lost,     // the connection closed or broke
    Timeout,
    Aborted,
    Malformed,  // a reply RFC 3501 does not allow
    TooLong,    // a reply above kMaxResponseSize
};

class ImapClient {
public:
    static constexpr size_t kMaxResponseSize = 4 * 1024 * 1024;

    std::string Host;
    uint16_t Port = 143;
    std::chrono::milliseconds Timeout{std::chrono::seconds(600)};  // per operation
    ImapTls Tls = ImapTls::Starttls;
    bool RequireTls = false;  // with Starttls: a server without it is refused
    std::string Pin;          // TlsOptions::pin: a public key trusted in place of the store

    // A header block fetched for a message of the examined folder.
    struct Headers {
        uint32_t number = 0;  // sequence number
        uint32_t uid = 0;     // 0 when the server gave none
        std::string block;    // the header lines as the server sent them
    };

    ImapClient();
    ~ImapClient();
    ImapClient(const ImapClient&) = delete;
    ImapClient& operator=(const ImapClient&) = delete;

    // Resolves Host, connects to Port, runs TLS as Tls says (STARTTLS when
    // the server lists it; refused when it does not and RequireTls is set),
    // reads the greeting ("* OK" or "* PREAUTH") and the capabilities.
    // ConnectResult() says why it failed, in the kinds every client shares.
    bool Connect();
    const NetResult& ConnectResult() const { return connectResult_; }
    bool TlsActive() const { return tls_ != nullptr; }
    // The same on a stream that is already connected (tests, TLS).
    bool Open(std::unique_ptr<ByteStream> stream);

    bool HasCapability(std::string_view name) const;  // case-insensitive
    bool Capability();                                // asks again
    bool Preauthenticated() const { return preauth_; }

    // AUTHENTICATE PLAIN when the server lists AUTH=PLAIN (the initial
    // response inline with SASL-IR), else LOGIN unless LOGINDISABLED is set.
    // Refused (wrong name or password) keeps the connection. The capabilities
    // are those after the login (asked when the server's OK did not list them).
    bool Login(const std::string& user, const std::string& password);
    // STATUS name (UNSEEN); `name` as the user typed it (UTF-8).
    bool StatusUnseen(const std::string& name, uint32_t& unseen);
    // EXAMINE name: read-only, so nothing is marked seen or un-recent.
    bool Examine(const std::string& name);
    uint32_t Exists() const { return exists_; }
    uint32_t UidValidity() const { return uidValidity_; }
    // SEARCH UNSEEN in the examined folder; ascending numbers.
    bool SearchUnseen(std::vector<uint32_t>& numbers);
    // FETCH of UID and BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)] for the
    // given ascending numbers; one entry per message the server answered, in
    // the order of `numbers`.
    bool FetchHeaders(const std::vector<uint32_t>& numbers, std::vector<Headers>& out);
    bool Noop();
    // LOGOUT (answer awaited) when connected, then close. False when not
    // connected, and then nothing goes on the wire.
    bool Logout();
    void Close();  // without a word

    // IDLE. IdleStart sends IDLE and waits for the continuation. IdleWait
    // waits up to `slice` for the server: Changed for EXISTS, EXPUNGE, RECENT
    // or FETCH, Quiet when nothing (or only a keep-alive) came, Failed when
    // the connection ended or the reply was bad. IdleDone sends DONE and
    // waits for the tagged answer.
    enum class IdleResult { Quiet, Changed, Failed };
    bool IdleStart();
    IdleResult IdleWait(std::chrono::milliseconds slice);
    bool IdleDone();
    bool Idling() const { return idleTag_.size() > 0; }

    bool Connected() const;
    // When bytes last came from the server (the IDLE silence watch).
    std::chrono::steady_clock::time_point LastHeard() const { return lastHeard_; }
    ImapFailure Failure() const { return failure_; }
    const std::string& LastError() const { return lastError_; }
    // True once an untagged EXISTS, EXPUNGE or FETCH arrived since the last
    // TakeChanged(): the box changed under an operation.
    bool TakeChanged();

    void Abort();  // any thread

private:
    using Untagged = std::function<void(const ImapResponse&)>;
    // Sends `tag command` with any literals (pieces after the first follow a
    // continuation, or go at once with LITERAL+), reads to the tagged answer.
    bool Run(const std::vector<std::string>& pieces, const Untagged& untagged = {},
             const std::function<std::optional<std::string>()>& onContinue = {});
    bool ReadResponse(ImapResponse& response);
    bool SendRaw(std::string_view bytes);
    void Note(const ImapResponse& response);  // capability, exists, BYE...
    bool Fail(ImapFailure failure, std::string text);
    bool LoginCommand(const std::string& user, const std::string& password);
    // connectResult_, then Fail(failure).
    bool ConnectFailed(NetResult result, ImapFailure failure = ImapFailure::Connect);
    bool StartTls();
    bool Negotiate();  // STARTTLS as Tls says
    void StartOperation();
    std::string NextTag();
    // An argument: quoted, or a literal piece split off into `pieces`.
    void AddArgument(std::vector<std::string>& pieces, std::string_view text) const;

    std::chrono::steady_clock::time_point deadline_;
    std::chrono::steady_clock::time_point lastHeard_;
    std::mutex streamLock_;  // guards base_ against Abort()
    // The connection below any TLS, which Abort() cuts; the dialogue goes
    // through stream_ (base_, or tls_ over it).
    std::unique_ptr<ByteStream> base_;
    std::unique_ptr<TlsStream> tls_;
    ByteStream* stream_ = nullptr;
    NetResult connectResult_;
    std::atomic<bool> aborted_{false};
    std::string buffer_;  // received, from bufferStart_ on not yet parsed
    size_t bufferStart_ = 0;
    std::vector<std::string> capabilities_;  // upper case
    bool preauth_ = false;
    bool capabilitiesSeen_ = false;  // a CAPABILITY list arrived since Login began
    bool connected_ = false;
    bool changed_ = false;
    uint32_t exists_ = 0;
    uint32_t uidValidity_ = 0;
    unsigned tagCounter_ = 0;
    std::string idleTag_;
    ImapFailure failure_ = ImapFailure::None;
    std::string lastError_;
};
