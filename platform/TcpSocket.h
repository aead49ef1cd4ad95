// Client byte streams: ByteStream is what protocol code talks to; TcpSocket is
// the plain TCP one (a TLS stream can sit under the same interface later).
//
// Every wait has a bound given by the caller. Abort() may be called from any
// thread: it makes the current and every later wait of that stream fail at
// once with SocketError::Kind::Aborted, which is how ending an item cuts a
// check short. All other members belong to the one thread that uses the
// stream.
//
// Bytes received come from a remote peer and are untrusted.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

class SocketError : public std::runtime_error {
public:
    enum class Kind { Resolve, Connect, Timeout, Aborted, Io };
    SocketError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Sends all of `data` within `timeout`. Throws SocketError.
    virtual void SendAll(std::string_view data, std::chrono::milliseconds timeout) = 0;
    // Waits up to `timeout` for data and returns what arrived (at most `size`
    // bytes); returns 0 when the peer has closed the connection. Throws
    // SocketError (Timeout when nothing arrived in time).
    virtual size_t ReceiveSome(char* buffer, size_t size, std::chrono::milliseconds timeout) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Any thread. Idempotent.
    virtual void Abort() = 0;
    virtual bool Aborted() const = 0;
};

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

    // True when the socket is closed or the peer has closed or reset the
    // connection; looks without waiting and leaves pending bytes in place.
    bool PeerClosed() const;

private:
    void ThrowIfAborted() const;
    // Waits for `events` on the connection, the wake-up pipe or the deadline.
    void WaitFor(short events, std::chrono::steady_clock::time_point deadline, const char* what);

    int fd_ = -1;
    int wakeRead_ = -1;   // self-pipe: Abort() writes, waits poll it
    int wakeWrite_ = -1;
    std::atomic<bool> aborted_{false};  // set once, never cleared
};
