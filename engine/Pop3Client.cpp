/*
 * Speaks the client side of a POP3 session over a byte stream that may become TLS, and turns a
 * host field into an endpoint. Connect opens the stream, reads the greeting and settles TLS; User
 * and Pass log in; Stat, Top and the SendTops/ReadTopAnswer pair query the box; Quit ends the
 * session. Command sends a line and ReadStatus judges the answer, both within one deadline set by
 * StartOperation. Outcomes are left in lastResponse_ and lastResult_, and a lost transport ends in
 * Fail, which sets state_ to Disconnected. A refusal by the server alone keeps the connection
 * open, so a caller tells the two apart by the state.
 */
#include "engine/Pop3Client.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "platform/Strings.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bytes asked of the socket per receive.
constexpr size_t kReceiveChunk = 16 * 1024;

// Accepts 1 to 65535 and nothing but digits: "995" passes, while "", "995x", " 995" and "70000"
// are refused. The port argument is written only on success.
bool ParsePort(std::string_view text, uint16_t& port) {
    const char* first = text.data();
    const char* last = first + text.size();
    unsigned value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || value == 0 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

// Never negative: a deadline already passed gives zero, so a step that starts late gets no fresh
// time.
std::chrono::milliseconds Remaining(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

}  // namespace

// ---- Pure helpers ----------------------------------------------------------

bool TakeLine(std::string& buffer, std::string& line, size_t maxLength) {
    // Without a line end both strings stay as they are, so the caller can append more bytes and
    // ask again. With "+OK\r\nab" in the buffer, line becomes "+OK" and "ab" remains.
    size_t lf = buffer.find('\n');
    if (lf == std::string::npos) return false;
    size_t length = lf;
    if (length > 0 && buffer[length - 1] == '\r') --length;
    // Text past maxLength is dropped, yet the whole line leaves the buffer, so its tail is not
    // taken for the next line.
    line.assign(buffer, 0, std::min(length, maxLength));
    buffer.erase(0, lf + 1);
    return true;
}

// Reads "+OK 2 320" as count 2 and size 320. Both outputs are written at the very end, so a
// refused answer leaves the caller's values alone.
bool ParseStatAnswer(std::string_view answer, int& count, long long& size) {
    if (answer.empty() || answer[0] != '+') return false;
    // Skip the status word ("+OK"), then read two numbers separated by blanks.
    size_t pos = answer.find(' ');
    if (pos == std::string_view::npos) return false;
    auto skipBlanks = [&] {
        while (pos < answer.size() && answer[pos] == ' ') ++pos;
    };
    skipBlanks();
    int parsedCount = 0;
    auto [countEnd, countError] =
        std::from_chars(answer.data() + pos, answer.data() + answer.size(), parsedCount);
    // from_chars accepts a minus sign, hence the test for negative values besides the error code.
    if (countError != std::errc() || parsedCount < 0) return false;
    pos = static_cast<size_t>(countEnd - answer.data());
    // A second number is required: "+OK 2" stops here.
    if (pos >= answer.size() || answer[pos] != ' ') return false;
    skipBlanks();
    long long parsedSize = 0;
    auto [sizeEnd, sizeError] =
        std::from_chars(answer.data() + pos, answer.data() + answer.size(), parsedSize);
    if (sizeError != std::errc() || parsedSize < 0) return false;
    // RFC 1939 allows more after the two numbers; it must be set off by a blank.
    if (sizeEnd != answer.data() + answer.size() && *sizeEnd != ' ') return false;
    count = parsedCount;
    size = parsedSize;
    return true;
}

std::optional<int> LoginDelaySeconds(const std::vector<std::string>& capabilities) {
    for (const std::string& line : capabilities) {
        // Eleven letters of the keyword plus one blank make 12; the check also keeps line[11]
        // below within the text.
        if (line.size() < 12) continue;
        if (!StartsWithNoCaseAscii(line, "LOGIN-DELAY") || line[11] != ' ') continue;
        // "LOGIN-DELAY 900" or, before the login, "LOGIN-DELAY 900 USER".
        const char* first = line.data() + 12;
        const char* last = line.data() + line.size();
        int seconds = 0;
        auto [end, error] = std::from_chars(first, last, seconds);
        // The first LOGIN-DELAY line decides. If its number is malformed, as in "LOGIN-DELAY 9x",
        // the answer is none and later lines are not looked at.
        if (error != std::errc() || seconds < 0 || (end != last && *end != ' '))
            return std::nullopt;
        return seconds;
    }
    return std::nullopt;
}

// Undoes the doubling of a leading dot: "..x" becomes ".x". A lone "." is returned unchanged,
// since it marks the end of an answer.
std::string_view UnstuffLine(std::string_view line) {
    if (line.size() > 1 && line[0] == '.') line.remove_prefix(1);
    return line;
}

// ---- Pop3Client ------------------------------------------------------------

Pop3Client::Pop3Client() {
    auto socket = std::make_unique<TcpSocket>();
    // The plain pointer is taken before ownership moves to base_; Connect needs it because
    // connecting is done through the TcpSocket and not through ByteStream.
    socket_ = socket.get();
    base_ = std::move(socket);
    stream_ = base_.get();
}

// Takes over a stream that is already open. preconnected_ lets the first Connect use it as it is,
// without closing it first.
Pop3Client::Pop3Client(std::unique_ptr<ByteStream> connected)
    : base_(std::move(connected)), preconnected_(true) {
    stream_ = base_.get();
}

Pop3Client::~Pop3Client() = default;

// Goes to base_, not stream_: Connect and StartTls switch stream_ and tls_, while base_ stays the
// same object from construction on.
void Pop3Client::Abort() { base_->Abort(); }

Pop3State Pop3Client::ProtocolState() const {
    // A server that hung up between two operations is noticed here already.
    if (state_ != Pop3State::Disconnected && stream_->PeerClosed()) return Pop3State::Disconnected;
    return state_;
}

// Drops the connection together with any unread bytes, so a later session can't read leftovers of
// this one. lastResponse_ and lastResult_ are kept, as they tell the caller why it ended.
void Pop3Client::Fail() {
    stream_->Close();
    buffer_.clear();
    bufferUsed_ = 0;
    state_ = Pop3State::Disconnected;
}

void Pop3Client::Failed(NetResult result) {
    // The text is copied out before the result is moved from.
    lastResponse_ = result.text();
    lastResult_ = std::move(result);
    Fail();
}

bool Pop3Client::HasCapability(std::string_view name) const {
    for (const std::string& line : capabilities_) {
        // Compares the first word alone, so "SASL PLAIN" answers to the name "SASL". Without a
        // blank, find gives npos and the whole line is the word.
        std::string_view word = std::string_view(line).substr(0, line.find(' '));
        if (EqualsNoCaseAscii(word, name)) return true;
    }
    return false;
}

// Fixes one point in time that the following sends and receives share through Remaining, so a
// server that trickles bytes can't stretch an operation by restarting the time-out with each one.
void Pop3Client::StartOperation() {
    // "Practically forever" time-outs must not overflow the clock.
    constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24 * 365);
    deadline_ = Clock::now() + std::clamp(Timeout, std::chrono::milliseconds(0), kLongest);
}

// Takes the next line from the buffer, receiving more until one is complete. On failure it records
// the reason but leaves the connection to the caller, which is expected to call Fail.
bool Pop3Client::ReadLine(std::string& line) {
    for (;;) {
        // Lines are taken from the front by moving bufferUsed_, so a block
        // holding many answers (pipelining) is not moved once per line.
        const size_t lf = buffer_.find('\n', bufferUsed_);
        if (lf != std::string::npos) {
            size_t length = lf - bufferUsed_;
            if (length > 0 && buffer_[lf - 1] == '\r') --length;
            line.assign(buffer_, bufferUsed_, std::min(length, kMaxLineLength));
            bufferUsed_ = lf + 1;
            if (bufferUsed_ == buffer_.size()) {
                buffer_.clear();
                bufferUsed_ = 0;
            }
            return true;
        }
        // The consumed front is dropped only here, once before a receive, and the offset must
        // return to zero with it.
        buffer_.erase(0, bufferUsed_);
        bufferUsed_ = 0;
        // No line end yet: keep only what can still belong to the capped line.
        if (buffer_.size() > kMaxLineLength + 1) buffer_.erase(kMaxLineLength + 1);
        char chunk[kReceiveChunk];
        size_t got = 0;
        try {
            got = stream_->ReceiveSome(chunk, sizeof chunk, Remaining(deadline_));
        } catch (const SocketError& error) {
            lastResponse_ = error.what();
            lastResult_ = NetResult::From(error);
            return false;
        }
        // Zero bytes means the server closed its side; an unfinished line in the buffer is not
        // delivered.
        if (got == 0) {
            lastResponse_ = "Connection closed by the server";
            lastResult_ = NetResult::Fail(NetFailure::ConnectionLost, lastResponse_);
            return false;
        }
        buffer_.append(chunk, got);
    }
}

// Returns true for an answer starting with "+". False has two meanings: the connection was lost,
// and state_ is now Disconnected, or the server refused, and the session goes on with its answer
// in lastResponse_.
bool Pop3Client::ReadStatus() {
    std::string line;
    if (!ReadLine(line)) {
        Fail();
        return false;
    }
    if (OnResponse) OnResponse(line);
    lastResponse_ = line;
    if (!line.empty() && line[0] == '+') {
        lastResult_ = NetResult::Ok();
        return true;
    }
    lastResult_ = NetResult::Fail(NetFailure::ProtocolError, line);
    return false;
}

// Sends one line and reads its status line. For a multi-line answer the caller must then call
// ReadMultiLine, or the next command would take the remaining lines for its own answer.
bool Pop3Client::Command(const std::string& line) {
    if (state_ == Pop3State::Disconnected || !stream_->IsOpen()) {
        lastResponse_ = "Not connected";
        lastResult_ = NetResult::Fail(NetFailure::ConnectionLost, lastResponse_);
        return false;
    }
    // A line break inside an argument would smuggle in a second command.
    if (line.find_first_of("\r\n") != std::string::npos) {
        lastResponse_ = "Command contains a line break";
        lastResult_ = NetResult::Fail(NetFailure::ProtocolError, lastResponse_);
        return false;
    }
    // Started after the checks above; it covers the send and the status line, and a ReadMultiLine
    // that follows draws on the same deadline.
    StartOperation();
    try {
        sending_.assign(line).append("\r\n");
        stream_->SendAll(sending_, Remaining(deadline_));
    } catch (const SocketError& error) {
        Failed(NetResult::From(error));
        return false;
    }
    return ReadStatus();
}

// Reads up to the lone "." that ends an answer. Each line goes to OnResponse, the final "."
// included, so a listener sees where the answer ends.
bool Pop3Client::ReadMultiLine(std::vector<std::string>* lines) {
    std::string line;
    for (;;) {
        if (!ReadLine(line)) {
            Fail();
            return false;
        }
        // Tested before the leading dot is removed; otherwise a text line sent as ".." would
        // become "." and end the answer early.
        if (line == ".") {
            if (OnResponse) OnResponse(line);
            return true;
        }
        if (UnstuffLine(line).size() != line.size()) line.erase(0, 1);
        if (OnResponse) OnResponse(line);
        // A capability list is short; a server that sends more is ignored past it.
        if (lines && lines->size() < kMaxCapabilities) lines->push_back(line);
    }
}

// Wraps base_ in TLS within the deadline already running. stream_ is switched only after the
// handshake succeeds, so on failure Failed closes base_ and not the wrapper just destroyed.
bool Pop3Client::StartTls() {
    tls_ = std::make_unique<TlsStream>(*base_, TlsOptions{Host, Pin});
    try {
        tls_->Handshake(Remaining(deadline_));
    } catch (const SocketError& error) {
        // The certificate is fetched before tls_ is reset, so that cert_ can still show what the
        // server presented when the handshake failed.
        cert_ = error.certificate() ? error.certificate() : tls_->PeerCertificate();
        tls_.reset();
        Failed(NetResult::From(error));
        return false;
    }
    cert_ = tls_->PeerCertificate();
    stream_ = tls_.get();
    return true;
}

// False means the connection is gone. A server that refuses CAPA gives true with an empty list, so
// HasCapability finds nothing afterwards.
bool Pop3Client::AskCapabilities() {
    capabilities_.clear();
    if (Command("CAPA")) return ReadMultiLine(&capabilities_);
    // "-ERR": a server without CAPA has no STLS either.
    return state_ != Pop3State::Disconnected;
}

// Returns whether the session may go on, which is not the same as being encrypted: with Starttls
// and no STLS on offer it goes on in plain text unless RequireTls is set.
bool Pop3Client::Negotiate() {
    if (Tls == Pop3Tls::Off) return true;
    if (!AskCapabilities()) return false;
    // With Implicit the handshake came before the greeting, so the one CAPA just read is all that
    // is needed.
    if (Tls != Pop3Tls::Starttls || tls_) return true;
    if (!HasCapability("STLS")) {
        if (!RequireTls) return true;
        Failed(NetResult::Fail(NetFailure::TlsNoLongerOffered,
                               "The server did TLS before; its CAPA now lists no STLS"));
        return false;
    }
    if (!Command("STLS")) {
        if (state_ == Pop3State::Disconnected) return false;
        // Copied because Failed overwrites lastResponse_ while the message is built from it.
        const std::string answer = lastResponse_;
        Failed(RequireTls ? NetResult::Fail(NetFailure::TlsNoLongerOffered,
                                            "The server did TLS before; it refused STLS: " + answer)
                          : NetResult::Fail(NetFailure::HandshakeFailed,
                                            "The server lists STLS but refused it: " + answer));
        return false;
    }
    // Bytes sent before the handshake would be taken as if they came over
    // TLS: a sign of someone on the path.
    if (buffer_.size() > bufferUsed_) {
        Failed(NetResult::Fail(NetFailure::ProtocolError, "Data came after the STLS answer"));
        return false;
    }
    if (!StartTls()) return false;
    // The first list came before encryption; asking again replaces it with the one the server
    // gives over TLS.
    return AskCapabilities();
}

// Ends with the session ready for User, or with state_ Disconnected and the reason in the returned
// result. Connecting, an implicit handshake and the greeting share one deadline; the commands in
// Negotiate each start their own.
NetResult Pop3Client::Connect() {
    if (preconnected_) {
        buffer_.clear();
        bufferUsed_ = 0;
        state_ = Pop3State::Disconnected;
    } else {
        Fail();  // a fresh connection; any earlier one is dropped
    }
    // Comes after Fail above, which may still close the old session through tls_. stream_ must be
    // pointed back to base_ at once, since it may have referred to the wrapper destroyed here.
    tls_.reset();
    stream_ = base_.get();
    cert_.reset();
    capabilities_.clear();
    msgCount_ = 0;
    msgSize_ = 0;
    lastResult_ = NetResult::Ok();
    uint16_t port = 0;
    if (!ParsePort(Port, port)) {
        Failed(NetResult::Fail(NetFailure::ProtocolError, "Invalid port: " + Port));
        return lastResult_;
    }
    StartOperation();
    if (socket_) {
        try {
            socket_->Connect(Host, port, Remaining(deadline_));
        } catch (const SocketError& error) {
            Failed(NetResult::From(error));
            return lastResult_;
        }
    } else if (!preconnected_ || !base_->IsOpen()) {
        Failed(NetResult::Fail(NetFailure::ConnectionLost, "Not connected"));
        return lastResult_;
    }
    // A second Connect on the same given stream therefore ends in "Not connected" after Fail has
    // closed it.
    preconnected_ = false;  // a given stream serves one session
    if (Tls == Pop3Tls::Implicit && !StartTls()) return lastResult_;
    state_ = Pop3State::Authorization;
    if (!ReadStatus()) {
        // A refusal gets a "Greeting: " prefix so it can be told from a later one; a lost
        // connection or time-out keeps the failure ReadLine recorded.
        if (lastResult_.failure() == NetFailure::ProtocolError)
            lastResult_ = NetResult::Fail(NetFailure::ProtocolError, "Greeting: " + lastResponse_);
        Fail();
        return lastResult_;
    }
    const std::string greeting = lastResponse_;
    if (!Negotiate()) return lastResult_;
    // Negotiate leaves its last answer here, possibly a refused CAPA with a failure result. Both
    // are put back so that a successful Connect shows the greeting and Ok.
    lastResponse_ = greeting;
    lastResult_ = NetResult::Ok();
    return lastResult_;
}

bool Pop3Client::User() { return Command("USER " + std::string(TrimSpaceAndControls(UserName))); }

// Follows User. Blanks and control characters around the password are cut off before sending, so a
// password that begins or ends with one is sent without it. state_ changes only when the server
// accepts.
bool Pop3Client::Pass() {
    if (!Command("PASS " + std::string(TrimSpaceAndControls(PassWord)))) return false;
    state_ = Pop3State::Transaction;
    return true;
}

bool Pop3Client::Stat() {
    if (!Command("STAT")) return false;
    int count = 0;
    long long size = 0;
    // An answer with "+" but no readable numbers counts as a failure, yet the connection stays
    // open and the previous count and size remain.
    if (!ParseStatAnswer(lastResponse_, count, size)) {
        lastResult_ = NetResult::Fail(NetFailure::ProtocolError, lastResponse_);
        return false;
    }
    msgCount_ = count;
    msgSize_ = size;
    return true;
}

// The header and body lines are not stored; they reach the caller through OnResponse while this
// runs.
bool Pop3Client::Top() {
    if (!Command("TOP " + std::to_string(MsgNum) + " " + std::to_string(MsgLines))) return false;
    return ReadMultiLine();
}

// Sends all TOP commands in one go without waiting. With MsgLines 0, SendTops(3, 4) sends "TOP 3
// 0" and "TOP 4 0". The caller must then call ReadTopAnswer once per number, in the same order,
// before any other command, because answers are matched by order alone.
bool Pop3Client::SendTops(int from, int to) {
    if (state_ == Pop3State::Disconnected || !stream_->IsOpen()) {
        lastResponse_ = "Not connected";
        lastResult_ = NetResult::Fail(NetFailure::ConnectionLost, lastResponse_);
        return false;
    }
    // Built in the command storage kept between commands, numbers written in place.
    sending_.clear();
    // The longest 64-bit number takes 20 characters with its sign, so to_chars can't run out of
    // room and its error is not looked at.
    char number[24];
    auto append = [&](int64_t value) {
        const auto [end, error] = std::to_chars(number, number + sizeof number, value);
        sending_.append(number, end);
    };
    // 64-bit: `to` may be INT32_MAX (a box that claims that many).
    for (int64_t n = from; n <= to; ++n) {
        sending_ += "TOP ";
        append(n);
        sending_ += ' ';
        append(MsgLines);
        sending_ += "\r\n";
    }
    StartOperation();
    try {
        stream_->SendAll(sending_, Remaining(deadline_));
    } catch (const SocketError& error) {
        Failed(NetResult::From(error));
        return false;
    }
    return true;
}

// Each answer gets a deadline of its own. After a refusal the state is still connected and the
// next answer can be read; once Disconnected, the outstanding answers are lost.
bool Pop3Client::ReadTopAnswer() {
    if (state_ == Pop3State::Disconnected) {
        lastResponse_ = "Not connected";
        lastResult_ = NetResult::Fail(NetFailure::ConnectionLost, lastResponse_);
        return false;
    }
    StartOperation();
    if (!ReadStatus()) return false;
    return ReadMultiLine();
}

bool Pop3Client::Quit() {
    if (state_ == Pop3State::Disconnected || !stream_->IsOpen()) {
        Fail();
        return false;
    }
    bool ok = Command("QUIT");
    // Closes whatever the server said; ok was taken first and tells whether it confirmed the QUIT.
    Fail();
    return ok;
}

// ---- Host field --------------------------------------------------------------

Pop3Endpoint ParsePop3Host(std::string_view field, int itemPort) {
    constexpr int kPlainPort = 110;
    constexpr int kImplicitTlsPort = 995;
    Pop3Endpoint endpoint;
    // Blanks and control bytes around it go, as a user typing into a field expects.
    std::string text(TrimSpaceAndControls(field));
    auto hasScheme = [&](std::string_view scheme) { return StartsWithNoCaseAscii(text, scheme); };
    bool implicit = false;
    bool url = false;
    if (hasScheme("pop3s://")) {
        implicit = true;
        url = true;
        text.erase(0, 8);
    } else if (hasScheme("pop3://")) {
        url = true;
        text.erase(0, 7);
    }
    if (!url) {
        // Without a scheme the text is the host as a whole; a colon in it is not split off as a
        // port. The item's port then also decides the TLS mode.
        endpoint.host = text;
        endpoint.port = itemPort;
        endpoint.tls = itemPort == kImplicitTlsPort ? Pop3Tls::Implicit : Pop3Tls::Starttls;
        return endpoint;
    }
    // Cuts off a path, query or fragment: "mail.example:1995/box" becomes "mail.example:1995".
    text = text.substr(0, text.find_first_of("/?#"));
    std::string_view hostPort = text;
    std::string_view portText;
    // Brackets keep the colons of an IPv6 address apart from the port: "[::1]:1995" gives host
    // "::1" and port 1995. Without a closing bracket the text stays the host unsplit.
    if (!hostPort.empty() && hostPort[0] == '[') {
        size_t close = hostPort.find(']');
        if (close != std::string_view::npos) {
            endpoint.host = std::string(hostPort.substr(1, close - 1));
            if (close + 1 < hostPort.size() && hostPort[close + 1] == ':')
                portText = hostPort.substr(close + 2);
        } else {
            endpoint.host = std::string(hostPort);
        }
    } else {
        size_t colon = hostPort.rfind(':');
        endpoint.host = std::string(hostPort.substr(0, colon));
        if (colon != std::string_view::npos) portText = hostPort.substr(colon + 1);
    }
    if (!portText.empty()) {
        uint16_t port = 0;
        // An unreadable port becomes 0, a value ParsePort itself refuses, and does not silently
        // fall back to the item's port.
        endpoint.port = ParsePort(portText, port) ? port : 0;
    } else if (implicit) {
        // The plain default 110 makes no sense for pop3s and becomes 995; another item port, say
        // 2995, is taken as chosen on purpose.
        endpoint.port = itemPort == kPlainPort ? kImplicitTlsPort : itemPort;
    } else {
        endpoint.port = itemPort;
    }
    endpoint.tls = implicit ? Pop3Tls::Implicit : Pop3Tls::Starttls;
    return endpoint;
}
