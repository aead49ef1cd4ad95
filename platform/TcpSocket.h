// TcpSocket: the plain TCP client stream (getaddrinfo, IPv4 and IPv6), with
// time-outs on every wait and Abort() from any thread (see platform/Stream.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Stream.h"

class TcpSocket final : public ByteStream {
public:
    TcpSocket();
    ~TcpSocket() override;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Resolves `host` (name, IPv4 or IPv6 literal) and connects to the first
    // address that answers within `timeout` overall. Throws SocketError
    // (Resolve, Connect, Timeout, Aborted). A name lookup runs on a helper
    // thread so that the time-out and Abort() bound it too. An open
    // connection is closed first.
    void Connect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout);

    void SendAll(std::string_view data, std::chrono::milliseconds timeout) override;
    size_t ReceiveSome(char* buffer, size_t size, std::chrono::milliseconds timeout) override;
    void Close() override;
    bool IsOpen() const override;
    void Abort() override;
    bool Aborted() const override;

    bool PeerClosed() const override;

private:
    void ThrowIfAborted() const;
    // Waits for `events` on the connection, the wake-up pipe or the deadline.
    void WaitFor(short events, std::chrono::steady_clock::time_point deadline, const char* what);

    int fd_ = -1;
    int wakeRead_ = -1;  // self-pipe: Abort() writes, waits poll it
    int wakeWrite_ = -1;
    std::atomic<bool> aborted_{false};  // set once, never cleared
    // The last receive found nothing pending and had to wait: a dialogue of
    // command and answer, where the next one waits first rather than try a
    // read that cannot find anything yet. Receiving thread only.
    bool waitedLast_ = false;
};
