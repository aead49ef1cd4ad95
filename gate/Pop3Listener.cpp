#include "gate/Pop3Listener.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTcpServer>

#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/SyncroList.h"
#include "gate/Answers.h"
#include "gate/GateSessions.h"
#include "gate/LineAssembler.h"
#include "http/HTTP_Downloader.h"
#include "support/Str_Utilites.h"
#include "webmail/Session_Object.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kReadChunk = 16 * 1024;
// A client that takes nothing of its answer for this long is gone.
constexpr std::chrono::seconds kReplyStall{60};
// After the last answer of a connection its unread bytes are drained this
// long, so that closing does not reset the connection under that answer.
constexpr milliseconds kCloseDrain{1000};

// Trace lines must never cost a client its answer.
void TraceBound(const std::string& text) {
    try {
        WriteTrace("Bound reached: " + text);
    } catch (const std::exception&) {
    }
}

// Empties an eventfd, so that a knock already seen does not wake again.
void Drain(int eventFd) {
    uint64_t count = 0;
    (void)!read(eventFd, &count, sizeof count);
}

int MillisecondsUntil(Clock::time_point when) {
    const auto left = std::chrono::duration_cast<milliseconds>(when - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 24 * 3600 * 1000));
}

// Accepts on the main thread and hands each socket over as it is: its
// dialogue belongs to the connection's worker, not to the event loop.
class RawServer : public QTcpServer {
public:
    std::function<void(int)> onSocket;

protected:
    void incomingConnection(qintptr fd) override { onSocket(static_cast<int>(fd)); }
};

}  // namespace

struct Pop3Listener::Impl {
    // One client connection. Its socket is read and written only by its
    // worker thread, which answers every line in order; the main thread
    // binds USER lines (the item list is its), counts, and knocks on `wake`
    // to end the connection.
    struct Connection {
        uint64_t id = 0;  // never reused, unlike descriptors
        int fd = -1;      // the worker's; it closes it
        int wake = -1;    // eventfd; closed by the main thread after the join
        Clock::time_point loginDeadline;
        std::atomic<bool> loggedIn{false};  // a PASS was answered "+OK"
        std::atomic<bool> busy{false};      // a command is being answered
        std::mutex mutex;
        std::condition_variable knocked;
        bool stop = false;      // guarded by mutex
        bool silent = false;    // stop without a word (program end); guarded
        std::string stopReply;  // guarded by mutex
        std::optional<std::pair<std::string, bool>> bindAnswer;  // guarded by mutex
        // Changed on the main thread only, while the worker waits for it
        // (USER) or after the worker has ended.
        std::unique_ptr<TWEBPOP3Gate> session;
        std::thread thread;
    };

    TSyncro_List& list;
    RawServer server;
    int watch = -1;  // epoll set: which clients hung up (even while busy)
    std::unique_ptr<QSocketNotifier> watchNotifier;
    std::list<std::unique_ptr<Connection>> connections;  // open, counted
    std::list<std::unique_ptr<Connection>> retiring;     // told to end, not ended yet
    uint64_t nextId = 1;
    // Posted calls look here first: the listener may be gone by then.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    explicit Impl(TSyncro_List& l) : list(l) {
        watch = epoll_create1(EPOLL_CLOEXEC);
        if (watch >= 0) {
            watchNotifier = std::make_unique<QSocketNotifier>(watch, QSocketNotifier::Read);
            QObject::connect(watchNotifier.get(), &QSocketNotifier::activated, &server,
                             [this] { OnHangUps(); });
        }
        server.onSocket = [this](int fd) { OnNewConnection(fd); };
    }

    Connection* Find(uint64_t id) const {
        for (const auto* l : {&connections, &retiring})
            for (const auto& p : *l)
                if (p->id == id) return p.get();
        return nullptr;
    }

    // ---- main thread -------------------------------------------------------

    // Asks the worker to end the connection, with `reply` as its last words.
    static void Knock(Connection& c, const std::string& reply, bool silent) {
        {
            std::lock_guard lock(c.mutex);
            c.stop = true;
            c.silent = silent;
            c.stopReply = reply;
        }
        c.knocked.notify_all();
        const uint64_t one = 1;
        (void)!write(c.wake, &one, sizeof one);
    }

    // Moves `c` out of the counted connections; it goes once its worker ends.
    void Retire(Connection* c, const std::string& reply) {
        Knock(*c, reply, false);
        for (auto it = connections.begin(); it != connections.end(); ++it) {
            if (it->get() != c) continue;
            if (c->session) {
                UnbindSession(list, *c->session);
                c->session->Session().Downloader().Abort();
            }
            retiring.splice(retiring.end(), connections, it);
            return;
        }
    }

    // The oldest connection that has not logged in and is not at work, or null.
    Connection* OldestNotLoggedIn() const {
        for (const auto& p : connections)
            if (!p->loggedIn && !p->busy) return p.get();
        return nullptr;
    }

    static void Refuse(int fd) {
        (void)!send(fd, kTooManyConnectionsText.data(), kTooManyConnectionsText.size(),
                    MSG_NOSIGNAL | MSG_DONTWAIT);
        shutdown(fd, SHUT_WR);
        close(fd);
    }

    void OnNewConnection(int fd) {
        if (static_cast<int>(connections.size()) >= kMaxConnections) {
            // Silent clients must not lock the user's mail client out.
            if (Connection* oldest = OldestNotLoggedIn()) {
                TraceBound(std::to_string(kMaxConnections) +
                           " connections; the oldest one without a login was closed");
                Retire(oldest, std::string(kTooManyConnectionsText));
            }
        }
        if (static_cast<int>(connections.size()) >= kMaxConnections) {
            Refuse(fd);
            return;
        }
        const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) {
            Refuse(fd);
            return;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        // Replies are whole answers: send each at once, not after the
        // client's acknowledgement of the one before.
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Connection>();
        c->id = nextId++;
        c->fd = fd;
        c->wake = wake;
        c->loginDeadline =
            Clock::now() + std::chrono::seconds(GlobalSettings()->ListenerLoginTimeout);
        if (watch >= 0) {
            epoll_event event{};
            event.events = EPOLLRDHUP | EPOLLONESHOT;
            event.data.u64 = c->id;
            epoll_ctl(watch, EPOLL_CTL_ADD, fd, &event);
        }
        Connection* raw = c.get();
        connections.push_back(std::move(c));
        raw->thread = std::thread([this, raw] { Serve(*raw); });
    }

    // Clients that hung up: a command at work for them is cut short.
    void OnHangUps() {
        epoll_event events[64];
        const int n = epoll_wait(watch, events, 64, 0);
        for (int i = 0; i < n; ++i) {
            Connection* c = Find(events[i].data.u64);
            if (c && c->session) c->session->Session().Downloader().Abort();
        }
    }

    // A USER line, for the worker of `id` (which waits for the answer).
    void OnUser(uint64_t id, const std::string& line) {
        Connection* c = nullptr;
        for (const auto& p : connections)
            if (p->id == id) c = p.get();
        if (!c) return;                  // told to end meanwhile: the knock has woken the worker
        if (c->session) EndSession(*c);  // a second USER binds the connection anew
        c->loggedIn = false;
        BindResult bound = BindUser(list, GateConnectionId{c->id}, line);
        c->session = std::move(bound.session);
        {
            std::lock_guard lock(c->mutex);
            c->bindAnswer.emplace(std::move(bound.reply), bound.close);
        }
        c->knocked.notify_all();
    }

    void EndSession(Connection& c) {
        if (!c.session) return;
        UnbindSession(list, *c.session);  // no-op when Retire did it already
        c.session->EndItem();
        c.session.reset();
        // A connection may have held pages of many megabytes: hand the
        // freed memory back rather than keep it for good.
        malloc_trim(0);
    }

    // The worker of `id` has ended (its socket is closed).
    void OnEnded(uint64_t id) {
        for (auto* l : {&connections, &retiring}) {
            for (auto it = l->begin(); it != l->end(); ++it) {
                Connection& c = **it;
                if (c.id != id) continue;
                c.thread.join();  // it has nothing left to do: the join is short
                EndSession(c);
                close(c.wake);
                l->erase(it);
                return;
            }
        }
    }

    void LogToItem(uint64_t id, const std::string& text) {
        Connection* c = Find(id);
        if (c && c->session) LogToGateItem(list, *c->session, text);
    }

    // ---- the connection's worker -----------------------------------------

    // Posts `call` to the main thread, unless the listener is gone by then.
    template <typename F>
    void Post(F call) {
        QMetaObject::invokeMethod(
            &server,
            [alive = alive, call = std::move(call)]() mutable {
                if (*alive) call();
            },
            Qt::QueuedConnection);
    }

    static bool Stopping(Connection& c) {
        std::lock_guard lock(c.mutex);
        return c.stop;
    }

    // Writes all of `text`; false when the client is gone, stopped reading
    // for kReplyStall, or the connection is told to end without a word.
    static bool WriteAll(Connection& c, std::string_view text) {
        Clock::time_point stall = Clock::now() + kReplyStall;
        while (!text.empty()) {
            const ssize_t n = send(c.fd, text.data(), text.size(), MSG_NOSIGNAL);
            if (n > 0) {
                text.remove_prefix(static_cast<size_t>(n));
                stall = Clock::now() + kReplyStall;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
            pollfd fds[2] = {{c.fd, POLLOUT, 0}, {c.wake, POLLIN, 0}};
            const int ready = poll(fds, 2, MillisecondsUntil(stall));
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                TraceBound("a client that took nothing of its answer for " +
                           std::to_string(kReplyStall.count()) + " s was closed");
                return false;
            }
            if (ready < 0 || (fds[0].revents & (POLLERR | POLLHUP))) return false;
            if (fds[1].revents & POLLIN) {
                Drain(c.wake);
                std::lock_guard lock(c.mutex);
                if (c.silent) return false;
            }
        }
        return true;
    }

    // Ends the socket gently: what the client still sends is read and
    // dropped for a short while, so that its last answer is not reset away.
    static void CloseGently(Connection& c) {
        shutdown(c.fd, SHUT_WR);
        const Clock::time_point until = Clock::now() + kCloseDrain;
        char sink[4096];
        for (;;) {
            pollfd fds[2] = {{c.fd, POLLIN, 0}, {c.wake, POLLIN, 0}};
            const int ready = poll(fds, 2, MillisecondsUntil(until));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0 || (fds[1].revents & POLLIN)) break;
            const ssize_t n = recv(c.fd, sink, sizeof sink, 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
        }
    }

    // USER: the main thread binds; waits for its answer or the knock.
    std::pair<std::string, bool> Bind(Connection& c, const std::string& line) {
        {
            std::lock_guard lock(c.mutex);
            c.bindAnswer.reset();
        }
        Post([this, id = c.id, line] { OnUser(id, line); });
        std::unique_lock lock(c.mutex);
        c.knocked.wait(lock, [&] { return c.bindAnswer.has_value() || c.stop; });
        if (!c.bindAnswer) return {std::string(), true};
        return std::move(*c.bindAnswer);
    }

    struct LineAnswer {
        std::string text;
        bool close = false;        // the connection ends after it
        bool messageRead = false;  // see TWEBPOP3Gate::Reply
    };

    static LineAnswer FromPair(std::pair<std::string, bool> answer) {
        return {std::move(answer.first), answer.second, false};
    }

    LineAnswer Answer(Connection& c, const std::string& line, bool overlong) {
        if (overlong) return {std::string(kUnsupportedCommandText), false, false};
        if (IsUserLine(line)) return FromPair(Bind(c, line));
        if (TWEBPOP3Gate* session = c.session.get()) {
            const bool pass = SplitCommand(line).cmd == "PASS";
            c.busy = true;
            TWEBPOP3Gate::Reply reply = session->HandleCommand(line);
            c.busy = false;
            if (pass) c.loggedIn = reply.text.compare(0, 3, "+OK") == 0;
            if (!reply.itemLog.empty())
                Post([this, id = c.id, text = std::move(reply.itemLog)] { LogToItem(id, text); });
            return {std::move(reply.text), reply.close, reply.messageRead};
        }
        UnboundAnswer answer = AnswerUnbound(line);
        return {std::move(answer.reply), answer.close, false};
    }

    void Serve(Connection& c) {
        Dialogue(c);
        if (watch >= 0) epoll_ctl(watch, EPOLL_CTL_DEL, c.fd, nullptr);
        close(c.fd);
        Post([this, id = c.id] { OnEnded(id); });
    }

    void Dialogue(Connection& c) {
        if (!WriteAll(c, kOkText)) return;
        LineAssembler lines;
        std::vector<LineAssembler::Line> pending;
        size_t next = 0;
        // The autologout bound counts from the last thing heard or said.
        Clock::time_point lastActivity = Clock::now();
        std::string buffer(kReadChunk, '\0');
        for (;;) {
            for (; next < pending.size() && !Stopping(c); ++next) {
                const LineAssembler::Line& line = pending[next];
                LineAnswer answer = Answer(c, line.text + "\r\n", line.overlong);
                if (Stopping(c)) break;
                if (!WriteAll(c, answer.text)) return;
                lastActivity = Clock::now();
                if (answer.close) {
                    CloseGently(c);
                    return;
                }
                // Only when no further line waits: that one is answered first.
                if (answer.messageRead && next + 1 == pending.size() && c.session)
                    c.session->PrepareNextPage();
            }
            std::string stopReply;
            bool stop = false, silent = false;
            {
                std::lock_guard lock(c.mutex);
                stop = c.stop;
                silent = c.silent;
                stopReply = std::exchange(c.stopReply, {});
            }
            if (stop) {
                if (!silent && !stopReply.empty() && WriteAll(c, stopReply)) CloseGently(c);
                return;
            }
            const auto settings = GlobalSettings();
            const bool loggedIn = c.loggedIn;
            const Clock::time_point deadline =
                loggedIn ? lastActivity + std::chrono::seconds(settings->ListenerIdleTimeout)
                         : c.loginDeadline;
            if (Clock::now() >= deadline) {
                if (loggedIn) {
                    TraceBound("a client idle for " +
                               std::to_string(settings->ListenerIdleTimeout) +
                               " s after its login was logged out");
                    if (WriteAll(c, kAutologoutText)) CloseGently(c);
                } else {
                    TraceBound("a client without a login after " +
                               std::to_string(settings->ListenerLoginTimeout) + " s was closed");
                    if (WriteAll(c, kLoginTimeOutText)) CloseGently(c);
                }
                return;
            }
            pollfd fds[2] = {{c.fd, POLLIN, 0}, {c.wake, POLLIN, 0}};
            const int ready = poll(fds, 2, MillisecondsUntil(deadline));
            if (ready < 0 && errno != EINTR) return;
            if (ready <= 0) continue;
            if (fds[1].revents & POLLIN) {
                Drain(c.wake);
                continue;  // the knock: handled above
            }
            const ssize_t n = recv(c.fd, buffer.data(), buffer.size(), 0);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) return;  // the client hung up, or the connection broke
            if (c.loggedIn) lastActivity = Clock::now();
            pending = lines.Feed(std::string_view(buffer.data(), static_cast<size_t>(n)));
            next = 0;
        }
    }

    ~Impl() {
        *alive = false;
        server.close();
        watchNotifier.reset();
        for (auto* l : {&connections, &retiring})
            for (auto& c : *l) {
                Knock(*c, {}, true);
                if (c->session) c->session->Session().Downloader().Abort();
            }
        // Every download is aborted, so each worker ends within its current step.
        for (auto* l : {&connections, &retiring}) {
            for (auto& c : *l) {
                c->thread.join();
                if (c->session) {
                    UnbindSession(list, *c->session);
                    c->session->EndItem();
                }
                close(c->wake);
            }
            l->clear();
        }
        if (watch >= 0) close(watch);
    }
};

Pop3Listener::Pop3Listener(TSyncro_List& list) : impl_(std::make_unique<Impl>(list)) {}

Pop3Listener::~Pop3Listener() = default;

std::string Pop3Listener::Start(const std::string& address, uint16_t port) {
    QHostAddress host;
    if (!host.setAddress(QString::fromStdString(address)))
        return "The listener address " + address + " is not an IP address";
    if (!impl_->server.listen(host, port))
        return "Cannot listen on " + address + " port " + std::to_string(port) + ": " +
               impl_->server.errorString().toStdString();
    return {};
}

std::string Pop3Listener::StartFromSettings() {
    const auto settings = GlobalSettings();
    const int32_t port = settings->ListenerPort;
    if (port < 0 || port > 65535)
        return "The listener port " + std::to_string(port) + " is not a port";
    return Start(settings->ListenerAddress, static_cast<uint16_t>(port));
}

uint16_t Pop3Listener::Port() const { return impl_->server.serverPort(); }
int Pop3Listener::Connections() const { return static_cast<int>(impl_->connections.size()); }
int Pop3Listener::RetiringSessions() const { return static_cast<int>(impl_->retiring.size()); }
