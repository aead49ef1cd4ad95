// TcpSocket: the plain TCP client stream (getaddrinfo, IPv4 and IPv6), with
// time-outs on every wait and Abort() from any thread (see platform/Stream.h).
// A receive is one blocking recv() bounded by the socket's receive time-out,
// not a poll() before each recv(): a dialogue of command and answer costs the
// least system calls. Abort() shuts the connection down, which ends a blocked
// receive at once; the other waits poll a wake-up pipe as well.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include <sys/socket.h>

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

    // A connection made ahead of its use: StartConnect begins one to
    // `address` (as PeerAddress gave it for an earlier connection) and
    // returns without waiting; false when it failed at once. FinishConnect
    // waits for it within `timeout`: true when it stands and the peer has not
    // closed it, false (and closed) otherwise; throws SocketError (Aborted)
    // only. An open connection is closed first by StartConnect.
    bool StartConnect(const sockaddr_storage& address, socklen_t length);
    bool FinishConnect(std::chrono::milliseconds timeout);
    // The connected peer's address; false when there is none.
    bool PeerAddress(sockaddr_storage& address, socklen_t& length) const;

private:
    void ThrowIfAborted() const;
    // Waits for `events` on the connection, the wake-up pipe or the deadline.
    void WaitFor(short events, std::chrono::steady_clock::time_point deadline, const char* what);

    // Sets the socket's receive time-out so that one blocking receive ends
    // by `left` (more than zero); keeps the one set while it still fits.
    void BoundReceive(std::chrono::milliseconds left);

    // Changed by the owning thread under fdLock_ (connect, close); Abort()
    // shuts it down under the lock, so it never reaches a reused number.
    int fd_ = -1;
    mutable std::mutex fdLock_;
    int wakeRead_ = -1;  // self-pipe: Abort() writes, waits poll it
    int wakeWrite_ = -1;
    std::atomic<bool> aborted_{false};  // set once, never cleared
    // The receive time-out set on fd_, 0 while none is. Owning thread only.
    std::chrono::milliseconds receiveBound_{0};
};
