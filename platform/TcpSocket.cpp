#include "platform/TcpSocket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait for the resolver looks at the abort flag.
constexpr std::chrono::milliseconds kResolveSlice{20};

std::string ErrnoText(int error) { return std::strerror(error); }

[[noreturn]] void ThrowAborted() {
    throw SocketError(SocketError::Kind::Aborted, "Connection aborted");
}

// Milliseconds left until `deadline`, as poll() takes them (0 when past).
int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    // Round up so that a wait never ends just before its deadline and spins.
    long long ms = left.count() + 1;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

Clock::time_point DeadlineAfter(std::chrono::milliseconds timeout) {
    if (timeout.count() < 0) timeout = std::chrono::milliseconds(0);
    // Keep clear of overflow for "practically forever" time-outs.
    constexpr auto kFar = std::chrono::hours(24 * 365);
    return Clock::now() + (timeout > kFar ? std::chrono::milliseconds(kFar) : timeout);
}

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const {
        if (list) freeaddrinfo(list);
    }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// A name lookup running on a thread of its own, so that the caller can give
// up on time-out or abort; an abandoned lookup finishes and frees itself.
struct ResolveJob {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int status = 0;
    AddrList result;
};

addrinfo Hints(int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = flags;
    return hints;
}

}  // namespace

TcpSocket::TcpSocket() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw SocketError(SocketError::Kind::Io,
                          "Can't create a wake-up pipe: " + ErrnoText(errno));
    }
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
}

TcpSocket::~TcpSocket() {
    Close();
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

bool TcpSocket::IsOpen() const { return fd_ >= 0; }

bool TcpSocket::Aborted() const { return aborted_.load(); }

void TcpSocket::Abort() {
    aborted_.store(true);
    // The byte is never read: the pipe stays readable, so every later wait
    // ends at once too. A full pipe already wakes everyone.
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &byte, 1);
    // A receive blocked in recv() sees the end of the stream at once.
    std::lock_guard lock(fdLock_);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void TcpSocket::Close() {
    std::lock_guard lock(fdLock_);
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    receiveBound_ = std::chrono::milliseconds(0);
}

void TcpSocket::ThrowIfAborted() const {
    if (aborted_.load()) ThrowAborted();
}

bool TcpSocket::PeerClosed() const {
    if (fd_ < 0) return true;
    // One look without waiting: bytes pending or nothing yet means the
    // connection stands; the end of the stream or an error means it does not.
    char byte;
    ssize_t got = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got == 0) return true;
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return true;
    return false;
}

// Waits until `fd_` has `events` or the deadline passes; an abort ends the
// wait at once. Throws Timeout or Aborted.
void TcpSocket::WaitFor(short events, std::chrono::steady_clock::time_point deadline,
                        const char* what) {
    for (;;) {
        ThrowIfAborted();
        pollfd fds[2] = {{fd_, events, 0}, {wakeRead_, POLLIN, 0}};
        int n = ::poll(fds, 2, RemainingMs(deadline));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw SocketError(SocketError::Kind::Io, std::string(what) + ": " + ErrnoText(errno));
        }
        ThrowIfAborted();
        if (n == 0) {
            throw SocketError(SocketError::Kind::Timeout, std::string(what) + ": timed out");
        }
        // Errors and hang-ups count as ready: the following call reports them.
        if (fds[0].revents != 0) return;
    }
}

namespace {

// Resolves `host`; gives up at `deadline` or as soon as `aborted` is set.
AddrList Resolve(const std::string& host, uint16_t port, Clock::time_point deadline,
                 const std::atomic<bool>& aborted) {
    const std::string service = std::to_string(port);

    // Literal addresses need no lookup and never block.
    addrinfo numeric = Hints(AI_NUMERICHOST | AI_NUMERICSERV);
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), service.c_str(), &numeric, &list) == 0) return AddrList(list);

    auto job = std::make_shared<ResolveJob>();
    std::thread([job, host, service] {
        // No AI_ADDRCONFIG: on a host with loopback only it would hide "localhost".
        addrinfo hints = Hints(AI_NUMERICSERV);
        addrinfo* found = nullptr;
        int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
        std::lock_guard<std::mutex> lock(job->mutex);
        job->status = status;
        job->result.reset(found);
        job->finished = true;
        job->done.notify_all();
    }).detach();

    std::unique_lock<std::mutex> lock(job->mutex);
    while (!job->finished) {
        if (aborted.load()) ThrowAborted();
        auto now = Clock::now();
        if (now >= deadline) {
            throw SocketError(SocketError::Kind::Timeout, "Name lookup of " + host + " timed out");
        }
        job->done.wait_until(lock, std::min(deadline, now + kResolveSlice));
    }
    if (aborted.load()) ThrowAborted();
    if (job->status != 0 || !job->result) {
        throw SocketError(SocketError::Kind::Resolve,
                          "Can't resolve " + host + ": " + gai_strerror(job->status));
    }
    return std::move(job->result);
}

}  // namespace

void TcpSocket::Connect(const std::string& host, uint16_t port, std::chrono::milliseconds timeout) {
    Close();
    ThrowIfAborted();
    const auto deadline = DeadlineAfter(timeout);

    AddrList addresses = Resolve(host, port, deadline, aborted_);

    std::string lastError = "no address";
    for (addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
        {
            std::lock_guard lock(fdLock_);
            fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                           a->ai_protocol);
        }
        if (fd_ < 0) {
            lastError = ErrnoText(errno);
            continue;
        }
        int rc = ::connect(fd_, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            try {
                WaitFor(POLLOUT, deadline, "Connect");
            } catch (...) {
                Close();
                throw;
            }
            int error = 0;
            socklen_t len = sizeof error;
            rc = ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) == 0 ? 0 : -1;
            if (rc == 0 && error != 0) {
                errno = error;
                rc = -1;
            }
        }
        // Connected: blocking from here on, so that a receive waits in recv()
        // itself; sends and looks ask for no waiting each time.
        if (rc == 0 && ::fcntl(fd_, F_SETFL, 0) == 0) return;
        lastError = ErrnoText(errno);
        Close();
    }
    throw SocketError(SocketError::Kind::Connect,
                      "Can't connect to " + host + ":" + std::to_string(port) + ": " + lastError);
}

bool TcpSocket::StartConnect(const sockaddr_storage& address, socklen_t length) {
    Close();
    if (aborted_.load()) return false;
    fd_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0 ||
        errno == EINPROGRESS)
        return true;
    Close();
    return false;
}

bool TcpSocket::FinishConnect(std::chrono::milliseconds timeout) {
    if (fd_ < 0) return false;
    try {
        WaitFor(POLLOUT, DeadlineAfter(timeout), "Connect");
    } catch (const SocketError& e) {
        Close();
        if (e.kind() == SocketError::Kind::Aborted) throw;
        return false;
    }
    int error = 0;
    socklen_t len = sizeof error;
    // Blocking from here on, as after Connect: a receive waits in recv() itself.
    if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0 || PeerClosed() ||
        ::fcntl(fd_, F_SETFL, 0) != 0) {
        Close();
        return false;
    }
    return true;
}

bool TcpSocket::PeerAddress(sockaddr_storage& address, socklen_t& length) const {
    length = sizeof address;
    return fd_ >= 0 && ::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
}

void TcpSocket::SendAll(std::string_view data, std::chrono::milliseconds timeout) {
    ThrowIfAborted();
    if (fd_ < 0) throw SocketError(SocketError::Kind::Io, "Send: not connected");
    const auto deadline = DeadlineAfter(timeout);
    while (!data.empty()) {
        // MSG_NOSIGNAL: a peer that has gone away gives EPIPE, not SIGPIPE.
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            WaitFor(POLLOUT, deadline, "Send");
            continue;
        }
        throw SocketError(SocketError::Kind::Io, "Send: " + ErrnoText(n < 0 ? errno : EIO));
    }
}

void TcpSocket::BoundReceive(std::chrono::milliseconds left) {
    // Kept while it ends no later than `left` and waits at least half of it:
    // the operations of a dialogue, each with about the same time left, then
    // cost no setsockopt() each. A new one is set a little short of `left`,
    // so that a deadline drawing nearer keeps it for a while.
    if (receiveBound_.count() > 0 && receiveBound_ <= left && 2 * receiveBound_ >= left) return;
    std::chrono::milliseconds bound = left - left / 8;
    if (bound.count() <= 0) bound = std::chrono::milliseconds(1);
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(bound.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>(bound.count() % 1000 * 1000);
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        throw SocketError(SocketError::Kind::Io, "Receive: " + ErrnoText(errno));
    receiveBound_ = bound;
}

size_t TcpSocket::ReceiveSome(char* buffer, size_t size, std::chrono::milliseconds timeout) {
    ThrowIfAborted();
    if (fd_ < 0) throw SocketError(SocketError::Kind::Io, "Receive: not connected");
    if (size == 0) return 0;
    const auto deadline = DeadlineAfter(timeout);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Past the deadline only what is already there is taken.
        const bool wait = left.count() > 0;
        if (wait) BoundReceive(left);
        ssize_t n = ::recv(fd_, buffer, size, wait ? 0 : MSG_DONTWAIT);
        if (n > 0) return static_cast<size_t>(n);
        // Abort() shuts the connection down: its end of stream is not the peer's.
        ThrowIfAborted();
        if (n == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throw SocketError(SocketError::Kind::Io, "Receive: " + ErrnoText(errno));
        // The receive time-out ran out; it may end short of the deadline.
        if (!wait) throw SocketError(SocketError::Kind::Timeout, "Receive: timed out");
    }
}
