#include "engine/ImapClient.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>

#include "platform/DisplayText.h"
#include "platform/Strings.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReceiveChunk = 64 * 1024;
// Parenthesised lists deeper than this are taken as hostile, not as data.
constexpr int kMaxListDepth = 32;
// A FETCH command line stays well under the servers' line limits (Dovecot's
// is 64 KiB); longer sequence sets go in several commands.
constexpr size_t kMaxSequenceSetLength = 8000;
// Literals in commands larger than this are refused: nothing we send is that big.
constexpr size_t kMaxCommandLiteral = 64 * 1024;

bool ParseNumber(std::string_view text, uint32_t& value) {
    if (text.empty()) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

std::chrono::milliseconds Remaining(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 |
                           static_cast<uint8_t>(bytes[i + 1]) << 8 |
                           static_cast<uint8_t>(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += kBase64[(v >> s) & 63];
    }
    if (i < bytes.size()) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kBase64[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// ---- Response parsing -------------------------------------------------------

class Parser {
public:
    explicit Parser(std::string_view bytes) : s_(bytes) {
        // The final line end is not part of any value.
        if (!s_.empty() && s_.back() == '\n') s_.remove_suffix(1);
        if (!s_.empty() && s_.back() == '\r') s_.remove_suffix(1);
    }

    bool AtEnd() const { return p_ >= s_.size(); }
    char Peek() const { return AtEnd() ? '\0' : s_[p_]; }
    void SkipSpaces() {
        while (!AtEnd() && s_[p_] == ' ') ++p_;
    }
    bool Take(char c) {
        if (Peek() != c || AtEnd()) return false;
        ++p_;
        return true;
    }
    std::string_view Rest() const { return AtEnd() ? std::string_view() : s_.substr(p_); }

    // Up to the next blank (or the end); the tag and the response name.
    std::string_view Word() {
        const size_t begin = p_;
        while (!AtEnd() && s_[p_] != ' ') ++p_;
        return s_.substr(begin, p_ - begin);
    }

    bool Value(ImapValue& out, int depth) {
        if (AtEnd()) return Error("a value is missing");
        const char c = s_[p_];
        if (c == '(') {
            if (depth >= kMaxListDepth) return Error("lists nested too deep");
            ++p_;
            out.type = ImapValue::Type::List;
            for (;;) {
                SkipSpaces();
                if (AtEnd()) return Error("a list is not closed");
                if (s_[p_] == ')') {
                    ++p_;
                    return true;
                }
                ImapValue item;
                if (!Value(item, depth + 1)) return false;
                out.items.push_back(std::move(item));
                if (!AtEnd() && s_[p_] != ' ' && s_[p_] != ')') return Error("values run together");
            }
        }
        if (c == '"') return Quoted(out);
        if (c == '{' || (c == '~' && p_ + 1 < s_.size() && s_[p_ + 1] == '{')) return Literal(out);
        if (c == ')') return Error("a list closes that was never opened");
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7f)
            return Error("a control byte in the reply");
        return Atom(out);
    }

    bool Error(std::string text) {
        error_ = std::move(text);
        return false;
    }
    const std::string& ErrorText() const { return error_; }

private:
    bool Quoted(ImapValue& out) {
        ++p_;
        out.type = ImapValue::Type::String;
        while (!AtEnd()) {
            char c = s_[p_++];
            if (c == '"') return true;
            if (c == '\r' || c == '\n') break;
            if (c == '\\') {
                if (AtEnd()) break;
                c = s_[p_++];
                if (c != '\\' && c != '"') return Error("a quoted string escapes something else");
            }
            out.text += c;
        }
        return Error("a quoted string is not closed");
    }

    bool Literal(ImapValue& out) {
        if (s_[p_] == '~') ++p_;
        ++p_;  // '{'
        const size_t begin = p_;
        while (!AtEnd() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
        uint32_t size = 0;
        if (!ParseNumber(s_.substr(begin, p_ - begin), size)) return Error("a literal has no size");
        Take('+');
        if (!Take('}')) return Error("a literal's size is not closed");
        Take('\r');
        if (!Take('\n')) return Error("a literal does not start on a new line");
        if (s_.size() - p_ < size) return Error("a literal is cut short");
        out.type = ImapValue::Type::String;
        out.text.assign(s_.substr(p_, size));
        p_ += size;
        return true;
    }

    bool Atom(ImapValue& out) {
        const size_t begin = p_;
        while (!AtEnd()) {
            const char c = s_[p_];
            if (c == ' ' || c == '(' || c == ')' || c == '"' || c == '{' ||
                static_cast<unsigned char>(c) < ' ' || c == 0x7f)
                break;
            if (c == '[') {
                // A section ("BODY[HEADER.FIELDS (FROM DATE)]") belongs to its atom,
                // blanks and parentheses included.
                const size_t close = s_.find(']', p_);
                if (close == std::string_view::npos) return Error("a section is not closed");
                if (s_.substr(p_, close - p_).find_first_of("\r\n") != std::string_view::npos)
                    return Error("a section is not closed");
                p_ = close + 1;
                continue;
            }
            ++p_;
        }
        if (p_ == begin) return Error("an empty atom");
        const std::string_view text = s_.substr(begin, p_ - begin);
        if (EqualsNoCaseAscii(text, "NIL")) {
            out.type = ImapValue::Type::Nil;
        } else {
            out.type = ImapValue::Type::Atom;
            out.text.assign(text);
        }
        return true;
    }

    std::string_view s_;
    size_t p_ = 0;
    std::string error_;
};

bool ParseRespText(Parser& parser, ImapResponse& out, std::string& error) {
    parser.SkipSpaces();
    std::string_view rest = parser.Rest();
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            error = "a response code is not closed";
            return false;
        }
        std::string_view inside = rest.substr(1, close - 1);
        const size_t blank = inside.find(' ');
        out.code = ToUpperAscii(inside.substr(0, blank));
        if (blank != std::string_view::npos) out.codeText.assign(inside.substr(blank + 1));
        rest.remove_prefix(close + 1);
        if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
    }
    if (rest.find_first_of("\r\n") != std::string_view::npos) {
        error = "a line break inside a status text";
        return false;
    }
    out.text.assign(rest);
    return true;
}

bool IsStatusName(std::string_view name) {
    return name == "OK" || name == "NO" || name == "BAD" || name == "BYE" || name == "PREAUTH";
}

std::vector<std::string> SplitWords(std::string_view text) {
    std::vector<std::string> words;
    size_t p = 0;
    while (p < text.size()) {
        while (p < text.size() && text[p] == ' ') ++p;
        const size_t begin = p;
        while (p < text.size() && text[p] != ' ') ++p;
        if (p > begin) words.push_back(ToUpperAscii(text.substr(begin, p - begin)));
    }
    return words;
}

// Modified Base64 of RFC 3501 section 5.1.3: "," in place of "/", no padding.
const char kMBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int MBase64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == ',') return 63;
    return -1;
}

}  // namespace

// ---- Pure pieces --------------------------------------------------------------

bool ImapResponse::IsStatus() const { return IsStatusName(name); }

ImapScan ScanImapResponse(std::string_view buffer, size_t maxSize, size_t& length) {
    size_t pos = 0;
    for (;;) {
        const size_t lf = buffer.find('\n', pos);
        if (lf == std::string_view::npos) {
            return buffer.size() > maxSize ? ImapScan::TooLong : ImapScan::Incomplete;
        }
        if (lf + 1 > maxSize) return ImapScan::TooLong;
        size_t end = lf;
        if (end > pos && buffer[end - 1] == '\r') --end;
        // A line that ends in "{N}" (or "{N+}") announces N bytes of literal.
        if (end > pos && buffer[end - 1] == '}') {
            const size_t open = buffer.rfind('{', end - 1);
            if (open != std::string_view::npos && open >= pos) {
                std::string_view inside = buffer.substr(open + 1, end - 1 - open - 1);
                if (!inside.empty() && inside.back() == '+') inside.remove_suffix(1);
                const bool digits =
                    !inside.empty() && std::all_of(inside.begin(), inside.end(),
                                                   [](char c) { return c >= '0' && c <= '9'; });
                if (digits) {
                    uint32_t size = 0;
                    if (!ParseNumber(inside, size)) return ImapScan::Malformed;
                    if (size > maxSize || lf + 1 + size > maxSize) return ImapScan::TooLong;
                    pos = lf + 1 + size;
                    if (buffer.size() < pos) return ImapScan::Incomplete;
                    continue;
                }
            }
        }
        length = lf + 1;
        return ImapScan::Complete;
    }
}

bool ParseImapResponse(std::string_view bytes, ImapResponse& out, std::string& error) {
    out = ImapResponse();
    Parser parser(bytes);
    if (parser.Take('+')) {
        out.kind = ImapResponse::Kind::Continuation;
        return ParseRespText(parser, out, error);
    }
    if (parser.Take('*')) {
        out.kind = ImapResponse::Kind::Untagged;
        if (!parser.Take(' ')) {
            error = "no blank after \"*\"";
            return false;
        }
    } else {
        out.kind = ImapResponse::Kind::Tagged;
        out.tag.assign(parser.Word());
        if (out.tag.empty() || !parser.Take(' ')) {
            error = "a reply without a tag";
            return false;
        }
    }
    std::string_view word = parser.Word();
    if (!word.empty() && word[0] >= '0' && word[0] <= '9' &&
        out.kind == ImapResponse::Kind::Untagged) {
        uint32_t number = 0;
        if (!ParseNumber(word, number)) {
            error = "a message number that is no number";
            return false;
        }
        out.number = number;
        if (!parser.Take(' ')) {
            error = "a number without a name";
            return false;
        }
        word = parser.Word();
    }
    if (word.empty()) {
        error = "a reply without a name";
        return false;
    }
    out.name = ToUpperAscii(word);
    if (out.kind == ImapResponse::Kind::Tagged &&
        !(out.name == "OK" || out.name == "NO" || out.name == "BAD")) {
        error = "a tagged reply that is not OK, NO or BAD";
        return false;
    }
    if (out.IsStatus()) {
        if (out.number) {
            error = "a status reply with a number";
            return false;
        }
        return ParseRespText(parser, out, error);
    }
    for (;;) {
        parser.SkipSpaces();
        if (parser.AtEnd()) return true;
        ImapValue value;
        if (!parser.Value(value, 0)) {
            error = parser.ErrorText();
            return false;
        }
        out.values.push_back(std::move(value));
        if (!parser.AtEnd() && parser.Peek() != ' ') {
            error = "values run together";
            return false;
        }
    }
}

std::string EncodeMailboxName(std::string_view utf8) {
    std::string out;
    std::u16string run;
    auto flush = [&] {
        if (run.empty()) return;
        out += '&';
        uint32_t bits = 0;
        int count = 0;
        for (char16_t unit : run) {
            bits = bits << 16 | unit;
            count += 16;
            while (count >= 6) {
                count -= 6;
                out += kMBase64[(bits >> count) & 63];
            }
        }
        if (count > 0) out += kMBase64[(bits << (6 - count)) & 63];
        out += '-';
        run.clear();
    };
    for (char32_t c : DisplayCodePoints(utf8)) {
        if (c >= 0x20 && c <= 0x7e) {
            flush();
            out += static_cast<char>(c);
            if (c == '&') out += '-';
        } else if (c > 0xffff) {
            c -= 0x10000;
            run += static_cast<char16_t>(0xd800 + (c >> 10));
            run += static_cast<char16_t>(0xdc00 + (c & 0x3ff));
        } else {
            run += static_cast<char16_t>(c);
        }
    }
    flush();
    return out;
}

bool DecodeMailboxName(std::string_view mutf7, std::string& utf8) {
    std::string out;
    size_t p = 0;
    while (p < mutf7.size()) {
        const char c = mutf7[p];
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
            return false;
        if (c != '&') {
            out += c;
            ++p;
            continue;
        }
        const size_t dash = mutf7.find('-', p + 1);
        if (dash == std::string_view::npos) return false;
        if (dash == p + 1) {
            out += '&';
            p = dash + 1;
            continue;
        }
        uint32_t bits = 0;
        int count = 0;
        std::u16string units;
        for (size_t i = p + 1; i < dash; ++i) {
            const int v = MBase64Value(mutf7[i]);
            if (v < 0) return false;
            bits = (bits << 6 | static_cast<uint32_t>(v)) & 0xffffff;
            count += 6;
            if (count >= 16) {
                count -= 16;
                units += static_cast<char16_t>((bits >> count) & 0xffff);
            }
        }
        // Left-over bits must be zero padding of less than one unit.
        if (count >= 6 || (bits & ((1u << count) - 1)) != 0 || units.empty()) return false;
        for (size_t i = 0; i < units.size(); ++i) {
            char32_t u = units[i];
            if (u >= 0xd800 && u <= 0xdbff) {
                if (i + 1 >= units.size() || units[i + 1] < 0xdc00 || units[i + 1] > 0xdfff)
                    return false;
                u = 0x10000 + ((u - 0xd800) << 10) + (units[++i] - 0xdc00);
            } else if (u >= 0xdc00 && u <= 0xdfff) {
                return false;
            } else if (u >= 0x20 && u <= 0x7e) {
                return false;  // printable ASCII must stand for itself
            }
            AppendUtf8(out, u);
        }
        p = dash + 1;
    }
    utf8 = std::move(out);
    return true;
}

std::vector<std::string> SplitFolderList(std::string_view text) {
    std::vector<std::string> folders;
    size_t p = 0;
    while (p <= text.size()) {
        size_t comma = text.find(',', p);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view entry = text.substr(p, comma - p);
        while (!entry.empty() && static_cast<unsigned char>(entry.front()) <= ' ')
            entry.remove_prefix(1);
        while (!entry.empty() && static_cast<unsigned char>(entry.back()) <= ' ')
            entry.remove_suffix(1);
        if (!entry.empty()) folders.emplace_back(entry);
        p = comma + 1;
    }
    if (folders.empty()) folders.emplace_back("INBOX");
    return folders;
}

bool QuoteImapString(std::string_view text, std::string& quoted) {
    std::string out = "\"";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u == 0 || c == '\r' || c == '\n' || u >= 0x80) return false;
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    quoted = std::move(out);
    return true;
}

std::string SequenceSet(const std::vector<uint32_t>& ascending) {
    std::string out;
    for (size_t i = 0; i < ascending.size();) {
        size_t j = i;
        while (j + 1 < ascending.size() && ascending[j + 1] == ascending[j] + 1) ++j;
        if (!out.empty()) out += ',';
        out += std::to_string(ascending[i]);
        if (j > i) out += ':' + std::to_string(ascending[j]);
        i = j + 1;
    }
    return out;
}

ImapEndpoint ParseImapHost(std::string_view field, int itemPort) {
    ImapEndpoint e;
    std::string_view rest = field;
    while (!rest.empty() && static_cast<unsigned char>(rest.front()) <= ' ') rest.remove_prefix(1);
    while (!rest.empty() && static_cast<unsigned char>(rest.back()) <= ' ') rest.remove_suffix(1);
    bool url = false;
    if (rest.size() >= 8 && EqualsNoCaseAscii(rest.substr(0, 8), "imaps://")) {
        e.tls = ImapTls::Implicit;
        rest.remove_prefix(8);
        url = true;
    } else if (rest.size() >= 7 && EqualsNoCaseAscii(rest.substr(0, 7), "imap://")) {
        rest.remove_prefix(7);
        url = true;
    }
    if (!url) {
        e.host.assign(rest);
        e.port = itemPort;
        if (itemPort == 993) e.tls = ImapTls::Implicit;
        return e;
    }
    rest = rest.substr(0, rest.find_first_of("/?#"));
    std::string_view portText;
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        e.host.assign(
            rest.substr(1, close == std::string_view::npos ? rest.size() - 1 : close - 1));
        if (close != std::string_view::npos && close + 1 < rest.size() && rest[close + 1] == ':')
            portText = rest.substr(close + 2);
    } else {
        const size_t colon = rest.rfind(':');
        e.host.assign(rest.substr(0, colon));
        if (colon != std::string_view::npos) portText = rest.substr(colon + 1);
    }
    if (!portText.empty()) {
        uint32_t port = 0;
        e.port =
            ParseNumber(portText, port) && port > 0 && port <= 65535 ? static_cast<int>(port) : 0;
    } else if (e.tls == ImapTls::Implicit) {
        e.port = itemPort != 143 && itemPort > 0 ? itemPort : 993;
    } else {
        e.port = itemPort;
    }
    return e;
}

// ---- ImapClient -----------------------------------------------------------------

ImapClient::ImapClient() = default;

ImapClient::~ImapClient() = default;

void ImapClient::Abort() {
    aborted_ = true;
    std::lock_guard lock(streamLock_);
    if (base_) base_->Abort();  // a TLS stream's waits are those of its base
}

bool ImapClient::Connected() const { return connected_ && stream_ && stream_->IsOpen(); }

bool ImapClient::ConnectFailed(NetResult result, ImapFailure failure) {
    connectResult_ = std::move(result);
    if (connectResult_.failure() == NetFailure::TimedOut) failure = ImapFailure::Timeout;
    return Fail(failure,
                connectResult_.text().empty() ? connectResult_.Reason() : connectResult_.text());
}

bool ImapClient::StartTls() {
    tls_ = std::make_unique<TlsStream>(*base_, TlsOptions{Host, Pin});
    try {
        tls_->Handshake(Remaining(deadline_));
    } catch (const SocketError& error) {
        tls_.reset();
        stream_ = base_.get();
        return ConnectFailed(NetResult::From(error));
    }
    stream_ = tls_.get();
    return true;
}

bool ImapClient::Negotiate() {
    if (Tls != ImapTls::Starttls || tls_) return true;
    if (!HasCapability("STARTTLS")) {
        if (!RequireTls) return true;
        return ConnectFailed(NetResult::Fail(
            NetFailure::TlsNoLongerOffered, "The server did TLS before; it now lists no STARTTLS"));
    }
    if (!Run({"STARTTLS"})) {
        if (failure_ != ImapFailure::Refused) {
            return ConnectFailed(NetResult::Fail(failure_ == ImapFailure::Timeout
                                                     ? NetFailure::TimedOut
                                                     : NetFailure::ConnectionLost,
                                                 lastError_));
        }
        const std::string answer = lastError_;
        return ConnectFailed(
            RequireTls
                ? NetResult::Fail(NetFailure::TlsNoLongerOffered,
                                  "The server did TLS before; it refused STARTTLS: " + answer)
                : NetResult::Fail(NetFailure::HandshakeFailed,
                                  "The server lists STARTTLS but refused it: " + answer));
    }
    // Bytes sent before the handshake would pass for bytes that came over
    // TLS: a sign of someone on the path.
    if (bufferStart_ < buffer_.size()) {
        return ConnectFailed(
            NetResult::Fail(NetFailure::ProtocolError, "Data came after the STARTTLS answer"));
    }
    if (!StartTls()) return false;
    // What was listed in the clear does not count (RFC 3501 6.2.1).
    capabilities_.clear();
    if (!Capability()) {
        return ConnectFailed(NetResult::Fail(NetFailure::ConnectionLost, lastError_));
    }
    return true;
}

bool ImapClient::TakeChanged() { return std::exchange(changed_, false); }

bool ImapClient::Fail(ImapFailure failure, std::string text) {
    if (aborted_) failure = ImapFailure::Aborted;
    failure_ = failure;
    lastError_ = std::move(text);
    if (failure != ImapFailure::Refused) Close();
    return false;
}

void ImapClient::Close() {
    if (stream_) stream_->Close();  // TLS: close_notify when it can, then the base
    connected_ = false;
    idleTag_.clear();
    buffer_.clear();
    bufferStart_ = 0;
}

void ImapClient::StartOperation() {
    constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24 * 365);
    deadline_ = Clock::now() + std::clamp(Timeout, std::chrono::milliseconds(0), kLongest);
    failure_ = ImapFailure::None;
    lastError_.clear();
}

std::string ImapClient::NextTag() {
    char tag[16];
    std::snprintf(tag, sizeof tag, "Q%04u", ++tagCounter_);
    return tag;
}

bool ImapClient::SendRaw(std::string_view bytes) {
    try {
        stream_->SendAll(bytes, Remaining(deadline_));
        return true;
    } catch (const SocketError& error) {
        return Fail(
            error.kind() == SocketError::Kind::Timeout ? ImapFailure::Timeout : ImapFailure::Lost,
            error.what());
    }
}

bool ImapClient::ReadResponse(ImapResponse& response) {
    for (;;) {
        const std::string_view pending = std::string_view(buffer_).substr(bufferStart_);
        size_t length = 0;
        switch (ScanImapResponse(pending, kMaxResponseSize, length)) {
            case ImapScan::Complete: {
                std::string error;
                if (!ParseImapResponse(pending.substr(0, length), response, error)) {
                    std::string line(pending.substr(0, std::min<size_t>(length, 200)));
                    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                        line.pop_back();
                    return Fail(ImapFailure::Malformed,
                                "Unreadable reply (" + error + "): " + line);
                }
                bufferStart_ += length;
                // Parsed bytes go in one move once they outweigh the rest.
                if (bufferStart_ > kReceiveChunk && bufferStart_ * 2 > buffer_.size()) {
                    buffer_.erase(0, bufferStart_);
                    bufferStart_ = 0;
                }
                Note(response);
                return true;
            }
            case ImapScan::TooLong:
                return Fail(ImapFailure::TooLong, "A reply longer than the limit of " +
                                                      std::to_string(kMaxResponseSize) + " bytes");
            case ImapScan::Malformed:
                return Fail(ImapFailure::Malformed,
                            "Unreadable reply: a literal size out of range");
            case ImapScan::Incomplete: break;
        }
        if (bufferStart_ > 0) {
            buffer_.erase(0, bufferStart_);
            bufferStart_ = 0;
        }
        const size_t old = buffer_.size();
        buffer_.resize(old + kReceiveChunk);
        size_t got = 0;
        try {
            got = stream_->ReceiveSome(buffer_.data() + old, kReceiveChunk, Remaining(deadline_));
        } catch (const SocketError& error) {
            buffer_.resize(old);
            return Fail(error.kind() == SocketError::Kind::Timeout ? ImapFailure::Timeout
                                                                   : ImapFailure::Lost,
                        error.what());
        }
        buffer_.resize(old + got);
        if (got == 0) return Fail(ImapFailure::Lost, "Connection closed by the server");
        lastHeard_ = Clock::now();
    }
}

void ImapClient::Note(const ImapResponse& response) {
    if (response.code == "CAPABILITY") {
        capabilities_ = SplitWords(response.codeText);
        capabilitiesSeen_ = true;
    } else if (response.code == "UIDVALIDITY") {
        uint32_t value = 0;
        if (ParseNumber(response.codeText, value)) uidValidity_ = value;
    }
    if (response.kind != ImapResponse::Kind::Untagged) return;
    if (response.name == "CAPABILITY") {
        capabilitiesSeen_ = true;
        capabilities_.clear();
        for (const ImapValue& v : response.values) {
            if (v.type == ImapValue::Type::Atom) capabilities_.push_back(ToUpperAscii(v.text));
        }
    } else if (response.number && response.name == "EXISTS") {
        exists_ = *response.number;
        changed_ = true;
    } else if (response.number && (response.name == "EXPUNGE" || response.name == "FETCH" ||
                                   response.name == "RECENT")) {
        if (response.name == "EXPUNGE" && exists_ > 0) --exists_;
        changed_ = true;
    }
}

bool ImapClient::HasCapability(std::string_view name) const {
    return std::any_of(capabilities_.begin(), capabilities_.end(),
                       [&](const std::string& c) { return EqualsNoCaseAscii(c, name); });
}

bool ImapClient::Connect() {
    auto socket = std::make_unique<TcpSocket>();
    TcpSocket& tcp = *socket;
    Close();
    tls_.reset();
    {
        std::lock_guard lock(streamLock_);
        base_ = std::move(socket);
        stream_ = base_.get();
        if (aborted_) base_->Abort();
    }
    connectResult_ = NetResult::Ok();
    StartOperation();
    try {
        tcp.Connect(Host, Port, Remaining(deadline_));
    } catch (const SocketError& error) {
        return ConnectFailed(NetResult::From(error));
    }
    if (Tls == ImapTls::Implicit && !StartTls()) return false;
    return Open(nullptr);
}

bool ImapClient::Open(std::unique_ptr<ByteStream> stream) {
    if (stream) {
        tls_.reset();
        std::lock_guard lock(streamLock_);
        base_ = std::move(stream);
        stream_ = base_.get();
        if (aborted_) base_->Abort();
    }
    connectResult_ = NetResult::Ok();
    buffer_.clear();
    bufferStart_ = 0;
    capabilities_.clear();
    preauth_ = false;
    idleTag_.clear();
    connected_ = true;
    StartOperation();
    ImapResponse greeting;
    if (!ReadResponse(greeting)) {
        const NetFailure kind = failure_ == ImapFailure::Timeout   ? NetFailure::TimedOut
                                : failure_ == ImapFailure::Aborted ? NetFailure::Aborted
                                : failure_ == ImapFailure::Lost    ? NetFailure::ConnectionLost
                                                                   : NetFailure::ProtocolError;
        return ConnectFailed(NetResult::Fail(kind, "Greeting: " + lastError_), failure_);
    }
    if (greeting.kind != ImapResponse::Kind::Untagged ||
        !(greeting.name == "OK" || greeting.name == "PREAUTH")) {
        return ConnectFailed(NetResult::Fail(NetFailure::ProtocolError,
                                             "Greeting: " + greeting.name + " " + greeting.text));
    }
    preauth_ = greeting.name == "PREAUTH";
    if (capabilities_.empty() && !Capability()) {
        return ConnectFailed(
            NetResult::Fail(
                failure_ == ImapFailure::Timeout ? NetFailure::TimedOut : NetFailure::ProtocolError,
                lastError_),
            failure_);
    }
    // A session that began logged in cannot be moved to TLS any more.
    if (preauth_)
        return Tls == ImapTls::Implicit || !RequireTls ||
               ConnectFailed(
                   NetResult::Fail(NetFailure::TlsNoLongerOffered,
                                   "The server did TLS before; it now logs in without it"));
    return Negotiate();
}

bool ImapClient::Capability() { return Run({"CAPABILITY"}); }

void ImapClient::AddArgument(std::vector<std::string>& pieces, std::string_view text) const {
    std::string quoted;
    if (QuoteImapString(text, quoted)) {
        pieces.back() += quoted;
        return;
    }
    const bool plus =
        HasCapability("LITERAL+") || (HasCapability("LITERAL-") && text.size() <= 4096);
    pieces.back() += "{" + std::to_string(text.size()) + (plus ? "+}" : "}");
    if (plus) {
        pieces.back() += "\r\n";
        pieces.back() += text;
    } else {
        pieces.emplace_back(text);
    }
}

bool ImapClient::Run(const std::vector<std::string>& pieces, const Untagged& untagged,
                     const std::function<std::optional<std::string>()>& onContinue) {
    if (!Connected()) {
        failure_ = aborted_ ? ImapFailure::Aborted : ImapFailure::Lost;
        lastError_ = "Not connected";
        return false;
    }
    StartOperation();
    const std::string tag = NextTag();
    size_t next = 1;
    if (!SendRaw(tag + " " + pieces[0] + "\r\n")) return false;
    ImapResponse response;
    for (;;) {
        if (!ReadResponse(response)) return false;
        switch (response.kind) {
            case ImapResponse::Kind::Continuation:
                if (next < pieces.size()) {
                    if (!SendRaw(pieces[next++] + "\r\n")) return false;
                } else if (onContinue) {
                    std::optional<std::string> answer = onContinue();
                    if (!SendRaw(answer ? *answer + "\r\n" : "*\r\n")) return false;
                } else {
                    return Fail(ImapFailure::Malformed, "An unasked-for continuation");
                }
                break;
            case ImapResponse::Kind::Untagged:
                if (response.name == "BYE") {
                    // The server is closing; its reason is worth more than "closed".
                    lastError_ = "BYE " + response.text;
                }
                if (untagged) untagged(response);
                break;
            case ImapResponse::Kind::Tagged:
                if (response.tag != tag) {
                    return Fail(ImapFailure::Malformed,
                                "A reply for another command: " + response.tag);
                }
                if (response.name == "OK") return true;
                return Fail(ImapFailure::Refused, response.name + " " + response.text);
        }
    }
}

bool ImapClient::Login(const std::string& user, const std::string& password) {
    // Capabilities may change with the login (RFC 3501 6.2.3); most servers
    // send the new list with their OK, and only the others are asked.
    capabilitiesSeen_ = false;
    if (!LoginCommand(user, password)) return false;
    return capabilitiesSeen_ || Capability();
}

bool ImapClient::LoginCommand(const std::string& user, const std::string& password) {
    if (HasCapability("AUTH=PLAIN")) {
        const std::string initial = Base64(std::string(1, '\0') + user + '\0' + password);
        if (HasCapability("SASL-IR")) return Run({"AUTHENTICATE PLAIN " + initial});
        bool sent = false;
        return Run({"AUTHENTICATE PLAIN"}, {}, [&]() -> std::optional<std::string> {
            if (sent) return std::nullopt;
            sent = true;
            return initial;
        });
    }
    if (HasCapability("LOGINDISABLED")) {
        failure_ = ImapFailure::Refused;
        lastError_ = "The server allows no login over this connection";
        return false;
    }
    if (user.size() > kMaxCommandLiteral || password.size() > kMaxCommandLiteral) {
        failure_ = ImapFailure::Refused;
        lastError_ = "User name or password too long";
        return false;
    }
    std::vector<std::string> pieces{"LOGIN "};
    AddArgument(pieces, user);
    pieces.back() += ' ';
    AddArgument(pieces, password);
    return Run(pieces);
}

bool ImapClient::StatusUnseen(const std::string& name, uint32_t& unseen) {
    std::string quoted;
    (void)QuoteImapString(EncodeMailboxName(name), quoted);  // always 7-bit printable
    bool found = false;
    const bool ok = Run({"STATUS " + quoted + " (UNSEEN)"}, [&](const ImapResponse& r) {
        if (r.name != "STATUS" || r.values.size() < 2) return;
        const ImapValue& items = r.values[1];
        if (items.type != ImapValue::Type::List) return;
        for (size_t i = 0; i + 1 < items.items.size(); i += 2) {
            if (EqualsNoCaseAscii(items.items[i].text, "UNSEEN") &&
                ParseNumber(items.items[i + 1].text, unseen))
                found = true;
        }
    });
    if (!ok) return false;
    if (!found) {
        failure_ = ImapFailure::Malformed;
        lastError_ = "STATUS gave no UNSEEN count";
        return false;
    }
    return true;
}

bool ImapClient::Examine(const std::string& name) {
    std::string quoted;
    (void)QuoteImapString(EncodeMailboxName(name), quoted);
    exists_ = 0;
    uidValidity_ = 0;
    return Run({"EXAMINE " + quoted});
}

bool ImapClient::SearchUnseen(std::vector<uint32_t>& numbers) {
    numbers.clear();
    bool bad = false;
    const bool ok = Run({"SEARCH UNSEEN"}, [&](const ImapResponse& r) {
        if (r.name != "SEARCH") return;
        for (const ImapValue& v : r.values) {
            uint32_t n = 0;
            if (v.type != ImapValue::Type::Atom || !ParseNumber(v.text, n) || n == 0)
                bad = true;
            else
                numbers.push_back(n);
        }
    });
    if (!ok) return false;
    if (bad) {
        failure_ = ImapFailure::Malformed;
        lastError_ = "SEARCH gave something that is no message number";
        return false;
    }
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    return true;
}

bool ImapClient::FetchHeaders(const std::vector<uint32_t>& numbers, std::vector<Headers>& out) {
    out.clear();
    std::vector<Headers> answered;
    auto collect = [&](const ImapResponse& r) {
        if (r.name != "FETCH" || !r.number || r.values.empty() ||
            r.values[0].type != ImapValue::Type::List)
            return;
        Headers h;
        h.number = *r.number;
        bool hasBody = false;
        const auto& items = r.values[0].items;
        for (size_t i = 0; i + 1 < items.size(); i += 2) {
            const std::string name = ToUpperAscii(items[i].text);
            if (name == "UID") {
                (void)ParseNumber(items[i + 1].text, h.uid);
            } else if (name.rfind("BODY[", 0) == 0) {
                hasBody = true;
                h.block = items[i + 1].text;  // NIL gives an empty block
            }
        }
        // An unasked-for FETCH (a flag change) carries no header block.
        if (hasBody) answered.push_back(std::move(h));
    };
    // Sets of ranges, each short enough for one command line.
    size_t i = 0;
    while (i < numbers.size()) {
        std::string set;
        while (i < numbers.size() && set.size() < kMaxSequenceSetLength) {
            size_t j = i;
            while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
            if (!set.empty()) set += ',';
            set += std::to_string(numbers[i]);
            if (j > i) set += ':' + std::to_string(numbers[j]);
            i = j + 1;
        }
        if (!Run({"FETCH " + set + " (UID BODY.PEEK[HEADER.FIELDS (FROM SUBJECT DATE)])"}, collect))
            return false;
    }
    // In the order asked, once each, whatever order the server answered in.
    std::sort(answered.begin(), answered.end(),
              [](const Headers& a, const Headers& b) { return a.number < b.number; });
    for (uint32_t n : numbers) {
        auto it = std::lower_bound(answered.begin(), answered.end(), n,
                                   [](const Headers& h, uint32_t v) { return h.number < v; });
        if (it != answered.end() && it->number == n) out.push_back(std::move(*it));
    }
    return true;
}

bool ImapClient::Noop() { return Run({"NOOP"}); }

bool ImapClient::Logout() {
    if (!Connected()) {
        Close();
        return false;
    }
    if (Idling() && !IdleDone()) return false;
    const bool ok = Run({"LOGOUT"});
    Close();
    return ok;
}

bool ImapClient::IdleStart() {
    if (!Connected()) {
        failure_ = ImapFailure::Lost;
        lastError_ = "Not connected";
        return false;
    }
    StartOperation();
    const std::string tag = NextTag();
    if (!SendRaw(tag + " IDLE\r\n")) return false;
    ImapResponse response;
    for (;;) {
        if (!ReadResponse(response)) return false;
        if (response.kind == ImapResponse::Kind::Continuation) {
            idleTag_ = tag;
            return true;
        }
        if (response.kind == ImapResponse::Kind::Tagged) {
            if (response.tag != tag)
                return Fail(ImapFailure::Malformed, "A reply for another command");
            if (response.name == "OK") return Fail(ImapFailure::Malformed, "IDLE ended at once");
            return Fail(ImapFailure::Refused, response.name + " " + response.text);
        }
    }
}

ImapClient::IdleResult ImapClient::IdleWait(std::chrono::milliseconds slice) {
    if (!Connected() || !Idling()) return IdleResult::Failed;
    // Something may already wait in the buffer; else wait one slice.
    size_t length = 0;
    const std::string_view pending = std::string_view(buffer_).substr(bufferStart_);
    if (ScanImapResponse(pending, kMaxResponseSize, length) == ImapScan::Incomplete) {
        const size_t old = buffer_.size();
        buffer_.resize(old + kReceiveChunk);
        size_t got = 0;
        try {
            got = stream_->ReceiveSome(buffer_.data() + old, kReceiveChunk, slice);
        } catch (const SocketError& error) {
            buffer_.resize(old);
            if (error.kind() == SocketError::Kind::Timeout) return IdleResult::Quiet;
            Fail(ImapFailure::Lost, error.what());
            return IdleResult::Failed;
        }
        buffer_.resize(old + got);
        if (got == 0) {
            Fail(ImapFailure::Lost,
                 lastError_.rfind("BYE", 0) == 0 ? lastError_ : "Connection closed by the server");
            return IdleResult::Failed;
        }
        lastHeard_ = Clock::now();
    }
    // Read every complete response now in the buffer.
    StartOperation();
    IdleResult result = IdleResult::Quiet;
    for (;;) {
        const std::string_view now = std::string_view(buffer_).substr(bufferStart_);
        const ImapScan scan = ScanImapResponse(now, kMaxResponseSize, length);
        if (scan == ImapScan::Incomplete) break;
        ImapResponse response;
        if (!ReadResponse(response)) return IdleResult::Failed;
        if (response.kind == ImapResponse::Kind::Tagged) {
            // The server ended IDLE by itself.
            idleTag_.clear();
            if (response.name != "OK") {
                Fail(ImapFailure::Refused, response.name + " " + response.text);
                return IdleResult::Failed;
            }
            return IdleResult::Changed;
        }
        if (response.name == "BYE") lastError_ = "BYE " + response.text;
    }
    if (TakeChanged()) result = IdleResult::Changed;
    return result;
}

bool ImapClient::IdleDone() {
    if (!Idling()) return true;
    if (!Connected()) {
        idleTag_.clear();
        failure_ = ImapFailure::Lost;
        lastError_ = "Not connected";
        return false;
    }
    StartOperation();
    const std::string tag = idleTag_;
    if (!SendRaw("DONE\r\n")) return false;
    ImapResponse response;
    for (;;) {
        if (!ReadResponse(response)) return false;
        if (response.kind != ImapResponse::Kind::Tagged) continue;
        if (response.tag != tag) return Fail(ImapFailure::Malformed, "A reply for another command");
        idleTag_.clear();
        if (response.name == "OK") return true;
        return Fail(ImapFailure::Refused, response.name + " " + response.text);
    }
}
