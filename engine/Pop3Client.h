// Pop3Client: our synchronous POP3 client. RFC 1939: section 3 (greeting,
// status indicators, multi-line answers with byte-stuffing), 4-6 (states;
// USER, PASS, STAT, QUIT), 7 (TOP).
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
#include <string>
#include <string_view>

#include "platform/TcpSocket.h"

enum class Pop3State { Disconnected, Authorization, Transaction };

class Pop3Client {
public:
    static constexpr size_t kMaxLineLength = 64 * 1024;

    using ResponseHandler = std::function<void(const std::string& line)>;

    std::string Host;
    std::string Port = "110";  // decimal text
    std::string UserName;      // sent with leading and trailing blanks removed
    std::string PassWord;      // likewise
    std::chrono::milliseconds Timeout{std::chrono::seconds(600)};  // per operation
    int MsgLines = 0;          // TOP line count
    int MsgNum = 0;            // message number for TOP
    ResponseHandler OnResponse;

    Pop3Client();
    ~Pop3Client();

    bool Connect();  // resolve, connect, greeting beginning with "+"; false on a bad Port
    bool User();
    bool Pass();     // success moves to Transaction
    bool Stat();     // fills MsgCount() and MsgSize()
    bool Top();      // "TOP MsgNum MsgLines", multi-line answer to "."
    // Sends QUIT when connected (waits for its answer), then closes; false
    // when not connected, and then nothing goes on the wire.
    bool Quit();

    int MsgCount() const { return msgCount_; }
    long long MsgSize() const { return msgSize_; }
    // Transaction after a successful PASS while the connection stands; a
    // server that has hung up shows as Disconnected here even before the
    // next operation notices it.
    Pop3State ProtocolState() const;
    // The last status line, or a description of why the last step failed.
    const std::string& LastResponse() const { return lastResponse_; }

    void Abort();  // any thread

private:
    void StartOperation();                   // sets deadline_ from Timeout
    bool Command(const std::string& line);   // sends, reads one status line
    bool ReadStatus();                       // one status line, to OnResponse
    bool ReadLine(std::string& line);        // false on close/time-out/abort
    bool ReadMultiLine();                    // lines up to "."
    void Fail();                             // close, state Disconnected

    std::chrono::steady_clock::time_point deadline_;  // of the running operation
    std::unique_ptr<TcpSocket> socket_;      // created once, so Abort() never races a swap
    std::string buffer_;                     // received, not yet split into lines
    std::string lastResponse_;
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

// Removes the stuffed dot of a multi-line answer line ("..x" -> ".x",
// ".x" -> "x"); the closing "." alone comes back unchanged. Points into `line`.
std::string_view UnstuffLine(std::string_view line);
