#include "engine/Pop3Client.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace {

using Clock = std::chrono::steady_clock;

// Bytes asked of the socket per receive.
constexpr size_t kReceiveChunk = 16 * 1024;

// Leading and trailing blanks (and other control bytes) removed, as a user
// typing a name or password into a field would expect.
std::string TrimBlanks(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
    return std::string(text.substr(begin, end - begin));
}

bool ParsePort(std::string_view text, uint16_t& port) {
    const char* first = text.data();
    const char* last = first + text.size();
    unsigned value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || value == 0 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

std::chrono::milliseconds Remaining(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

}  // namespace

// ---- Pure helpers ----------------------------------------------------------

bool TakeLine(std::string& buffer, std::string& line, size_t maxLength) {
    size_t lf = buffer.find('\n');
    if (lf == std::string::npos) return false;
    size_t length = lf;
    if (length > 0 && buffer[length - 1] == '\r') --length;
    line.assign(buffer, 0, std::min(length, maxLength));
    buffer.erase(0, lf + 1);
    return true;
}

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
    if (countError != std::errc() || parsedCount < 0) return false;
    pos = static_cast<size_t>(countEnd - answer.data());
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

std::string_view UnstuffLine(std::string_view line) {
    if (line.size() > 1 && line[0] == '.') line.remove_prefix(1);
    return line;
}

// ---- Pop3Client ------------------------------------------------------------

Pop3Client::Pop3Client() : socket_(std::make_unique<TcpSocket>()) {}

Pop3Client::~Pop3Client() = default;

void Pop3Client::Abort() { socket_->Abort(); }

Pop3State Pop3Client::ProtocolState() const {
    // A server that hung up between two operations is noticed here already.
    if (state_ != Pop3State::Disconnected && socket_->PeerClosed()) return Pop3State::Disconnected;
    return state_;
}

void Pop3Client::Fail() {
    socket_->Close();
    buffer_.clear();
    state_ = Pop3State::Disconnected;
}

void Pop3Client::StartOperation() {
    // "Practically forever" time-outs must not overflow the clock.
    constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24 * 365);
    deadline_ = Clock::now() + std::clamp(Timeout, std::chrono::milliseconds(0), kLongest);
}

bool Pop3Client::ReadLine(std::string& line) {
    for (;;) {
        if (TakeLine(buffer_, line, kMaxLineLength)) return true;
        // No line end yet: keep only what can still belong to the capped line.
        if (buffer_.size() > kMaxLineLength + 1) buffer_.erase(kMaxLineLength + 1);
        char chunk[kReceiveChunk];
        size_t got = 0;
        try {
            got = socket_->ReceiveSome(chunk, sizeof chunk, Remaining(deadline_));
        } catch (const SocketError& error) {
            lastResponse_ = error.what();
            return false;
        }
        if (got == 0) {
            lastResponse_ = "Connection closed by the server";
            return false;
        }
        buffer_.append(chunk, got);
    }
}

bool Pop3Client::ReadStatus() {
    std::string line;
    if (!ReadLine(line)) {
        Fail();
        return false;
    }
    if (OnResponse) OnResponse(line);
    lastResponse_ = line;
    return !line.empty() && line[0] == '+';
}

bool Pop3Client::Command(const std::string& line) {
    if (state_ == Pop3State::Disconnected || !socket_->IsOpen()) {
        lastResponse_ = "Not connected";
        return false;
    }
    // A line break inside an argument would smuggle in a second command.
    if (line.find_first_of("\r\n") != std::string::npos) {
        lastResponse_ = "Command contains a line break";
        return false;
    }
    StartOperation();
    try {
        socket_->SendAll(line + "\r\n", Remaining(deadline_));
    } catch (const SocketError& error) {
        lastResponse_ = error.what();
        Fail();
        return false;
    }
    return ReadStatus();
}

bool Pop3Client::ReadMultiLine() {
    std::string line;
    for (;;) {
        if (!ReadLine(line)) {
            Fail();
            return false;
        }
        if (line == ".") {
            if (OnResponse) OnResponse(line);
            return true;
        }
        if (UnstuffLine(line).size() != line.size()) line.erase(0, 1);
        if (OnResponse) OnResponse(line);
    }
}

bool Pop3Client::Connect() {
    Fail();  // a fresh connection; any earlier one is dropped
    msgCount_ = 0;
    msgSize_ = 0;
    uint16_t port = 0;
    if (!ParsePort(Port, port)) {
        lastResponse_ = "Invalid port: " + Port;
        return false;
    }
    StartOperation();
    try {
        socket_->Connect(Host, port, Remaining(deadline_));
    } catch (const SocketError& error) {
        lastResponse_ = error.what();
        Fail();
        return false;
    }
    state_ = Pop3State::Authorization;
    if (!ReadStatus()) {
        Fail();
        return false;
    }
    return true;
}

bool Pop3Client::User() { return Command("USER " + TrimBlanks(UserName)); }

bool Pop3Client::Pass() {
    if (!Command("PASS " + TrimBlanks(PassWord))) return false;
    state_ = Pop3State::Transaction;
    return true;
}

bool Pop3Client::Stat() {
    if (!Command("STAT")) return false;
    int count = 0;
    long long size = 0;
    if (!ParseStatAnswer(lastResponse_, count, size)) return false;
    msgCount_ = count;
    msgSize_ = size;
    return true;
}

bool Pop3Client::Top() {
    if (!Command("TOP " + std::to_string(MsgNum) + " " + std::to_string(MsgLines))) return false;
    return ReadMultiLine();
}

bool Pop3Client::Quit() {
    if (state_ == Pop3State::Disconnected || !socket_->IsOpen()) {
        Fail();
        return false;
    }
    bool ok = Command("QUIT");
    Fail();
    return ok;
}
