// Pop3Listener: the local POP3 port of the WEB-POP3 gates.
//
// A QTcpServer on the main thread's event loop, bound to 127.0.0.1 by
// default. Each connection is greeted "+OK\r\n"; its bytes are cut into
// lines (gate/LineAssembler.h), and each line is answered once, in order.
// USER lines and unbound lines are answered on the main thread, which owns
// the item list; a bound connection's commands run on that connection's own
// worker (the web work blocks), one at a time, and their replies are written
// back on the main thread. A connection that ends while its command runs has
// the command's downloads aborted and its session freed once the worker is
// done. At most kMaxConnections connections at once; when a new client
// finds them all taken, the oldest connection that has not logged in (and is
// not at work) makes room. A connection without a login is closed
// ListenerLoginTimeout seconds after it began, one that is logged in after
// ListenerIdleTimeout seconds of silence (settings; RFC 1939's autologout).
//
// Main thread only (construction, Start, destruction).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class TSyncro_List;

class Pop3Listener {
public:
    static constexpr int kMaxConnections = 64;

    explicit Pop3Listener(TSyncro_List& list);
    ~Pop3Listener();  // closes every connection; waits for their workers (bounded)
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
