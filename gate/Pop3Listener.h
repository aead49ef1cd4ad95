// Pop3Listener: the local POP3 port of the WEB-POP3 gates.
//
// A QTcpServer on the main thread's event loop, bound to 127.0.0.1 by
// default. It only accepts, counts and ends connections: each accepted
// socket goes at once to that connection's own worker thread, which greets
// it "+OK\r\n", cuts its bytes into lines (gate/LineAssembler.h) and answers
// each line once, in order, writing the reply itself (no hop through the
// main thread per command). USER lines are bound on the main thread, which
// owns the item list, while the worker waits for the answer. A client that
// hangs up while its command runs has the command's downloads aborted (the
// main thread watches for hang-ups); its session is freed once the worker is
// done. At most kMaxConnections connections at once; when a new client
// finds them all taken, the oldest connection that has not logged in (and is
// not at work) makes room. A connection without a login is closed
// ListenerLoginTimeout seconds after it began, one that is logged in after
// ListenerIdleTimeout seconds of silence (settings; RFC 1939's autologout).
//
// Main thread only (construction, Start, destruction). The destructor aborts
// every connection's downloads and waits for the workers (bounded by that).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class TSyncro_List;

class Pop3Listener {
public:
    static constexpr int kMaxConnections = 64;

    explicit Pop3Listener(TSyncro_List& list);
    ~Pop3Listener();
    Pop3Listener(const Pop3Listener&) = delete;
    Pop3Listener& operator=(const Pop3Listener&) = delete;

    // Listens on `address`:`port` (port 0: any free one). Returns "" or the
    // reason it cannot listen, for the user.
    [[nodiscard]] std::string Start(const std::string& address, uint16_t port);
    // Start on the settings' ListenerAddress and ListenerPort.
    [[nodiscard]] std::string StartFromSettings();
    uint16_t Port() const;
    // Open connections, and connection sessions still winding down.
    int Connections() const;
    int RetiringSessions() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
