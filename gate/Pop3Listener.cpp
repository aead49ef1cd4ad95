#include "gate/Pop3Listener.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <list>

#include "engine/SyncroList.h"
#include "gate/CommandWorker.h"
#include "gate/GateSessions.h"
#include "gate/LineAssembler.h"
#include "http/HTTP_Downloader.h"
#include "support/Str_Utilites.h"
#include "webmail/Session_Object.h"

namespace {
constexpr const char* kOverlong = "\x01overlong";  // stands in the queue for a dropped line
}

struct Pop3Listener::Impl {
    struct Connection {
        uint64_t id = 0;               // never reused, unlike addresses
        QTcpSocket* socket = nullptr;  // owned through deleteLater
        LineAssembler lines;
        std::deque<std::string> queue;  // lines with their CR LF, waiting their turn
        bool busy = false;              // a command is on the worker
        bool closing = false;
        bool loggedIn = false;         // a PASS was answered "+OK"
        std::unique_ptr<QTimer> idle;  // fires when the client has been silent too long
        // Until login the bound counts from the connection's start, so a
        // client that keeps talking without logging in is closed as well.
        std::chrono::steady_clock::time_point loginDeadline;
        std::unique_ptr<TWEBPOP3Gate> session;
        std::unique_ptr<CommandWorker> worker;
    };
    // A session whose connection ended, waiting for its worker to finish.
    struct Retiring {
        std::unique_ptr<TWEBPOP3Gate> session;
        std::unique_ptr<CommandWorker> worker;
    };

    TSyncro_List& list;
    QTcpServer server;
    std::list<std::unique_ptr<Connection>> connections;
    std::list<Retiring> retiring;
    uint64_t nextId = 1;
    // Posted replies look here first: the listener may be gone by then.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    explicit Impl(TSyncro_List& l) : list(l) {}

    Connection* Find(uint64_t id) const {
        for (const auto& p : connections)
            if (p->id == id) return p.get();
        return nullptr;
    }

    // Trace lines must never cost a client its answer.
    static void TraceBound(const std::string& text) {
        try {
            WriteTrace("Bound reached: " + text);
        } catch (const std::exception&) {
        }
    }

    // The oldest connection that has not logged in and is not at work, or null.
    Connection* OldestNotLoggedIn() const {
        for (const auto& p : connections)
            if (!p->loggedIn && !p->busy && !p->closing) return p.get();
        return nullptr;
    }

    // Ends a connection at once, without waiting for the client.
    void Drop(Connection* c, const std::string& reply) {
        QObject::disconnect(c->socket, nullptr, &server, nullptr);
        c->socket->write(reply.data(), static_cast<qint64>(reply.size()));
        c->socket->flush();
        Retire(c);
        c->socket->abort();
        c->socket->deleteLater();
        connections.remove_if([c](const auto& p) { return p.get() == c; });
    }

    // (Re)starts the connection's bound: what is left of the login time
    // before login, the autologout time of silence after it. Stopped while a
    // command is at work.
    void ArmIdle(Connection* c) {
        using namespace std::chrono;
        if (c->loggedIn) {
            c->idle->start(seconds(GlobalSettings()->ListenerIdleTimeout));
            return;
        }
        const auto left = duration_cast<milliseconds>(c->loginDeadline - steady_clock::now());
        c->idle->start(std::max(left, milliseconds(0)));
    }

    void OnIdle(uint64_t id) {
        Connection* c = Find(id);
        if (!c || c->busy || c->closing) return;
        const auto settings = GlobalSettings();
        if (c->loggedIn) {
            TraceBound("a client idle for " + std::to_string(settings->ListenerIdleTimeout) +
                       " s after its login was logged out");
            Send(c, "-ERR /autologout/\r\n", true);
        } else {
            TraceBound("a client without a login after " +
                       std::to_string(settings->ListenerLoginTimeout) + " s was closed");
            Send(c, "-ERR /login time-out/\r\n", true);
        }
    }

    void OnNewConnection() {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            if (static_cast<int>(connections.size()) >= kMaxConnections) {
                // Silent clients must not lock the user's mail client out.
                if (Connection* oldest = OldestNotLoggedIn()) {
                    TraceBound(std::to_string(kMaxConnections) +
                               " connections; the oldest one without a login was closed");
                    Drop(oldest, "-ERR /too many connections/\r\n");
                }
            }
            if (static_cast<int>(connections.size()) >= kMaxConnections) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                socket->write("-ERR /too many connections/\r\n");
                socket->disconnectFromHost();
                continue;
            }
            // Replies are whole answers: send each at once, not after the
            // client's acknowledgement of the one before.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            auto c = std::make_unique<Connection>();
            c->socket = socket;
            const uint64_t id = c->id = nextId++;
            c->idle = std::make_unique<QTimer>();
            c->idle->setSingleShot(true);
            c->loginDeadline = std::chrono::steady_clock::now() +
                               std::chrono::seconds(GlobalSettings()->ListenerLoginTimeout);
            QObject::connect(c->idle.get(), &QTimer::timeout, &server, [this, id] { OnIdle(id); });
            ArmIdle(c.get());
            connections.push_back(std::move(c));
            QObject::connect(socket, &QTcpSocket::readyRead, &server, [this, id] { OnRead(id); });
            QObject::connect(socket, &QTcpSocket::disconnected, &server,
                             [this, id] { OnDisconnected(id); });
            socket->write("+OK\r\n");
        }
    }

    void OnRead(uint64_t id) {
        Connection* c = Find(id);
        if (!c) return;
        const QByteArray bytes = c->socket->readAll();
        if (!c->busy && c->loggedIn) ArmIdle(c);
        for (auto& line : c->lines.Feed(std::string_view(bytes.constData(), bytes.size())))
            c->queue.push_back(line.overlong ? std::string(kOverlong) : line.text + "\r\n");
        ProcessNext(c);
    }

    void Send(Connection* c, const std::string& text, bool close) {
        c->socket->write(text.data(), static_cast<qint64>(text.size()));
        if (close) {
            c->closing = true;
            c->queue.clear();
            c->socket->disconnectFromHost();
        }
    }

    void ProcessNext(Connection* c) {
        while (!c->busy && !c->closing && !c->queue.empty()) {
            const std::string line = std::move(c->queue.front());
            c->queue.pop_front();
            if (line == kOverlong) {
                Send(c, "-ERR usupported command\r\n", false);
            } else if (IsUserLine(line)) {
                if (c->session) Retire(c);  // a second USER binds the connection anew
                c->loggedIn = false;
                BindResult bound = BindUser(list, c->socket, line);
                if (bound.session) {
                    c->session = std::move(bound.session);
                    c->worker = std::make_unique<CommandWorker>();
                }
                Send(c, bound.reply, bound.close);
            } else if (c->session) {
                c->busy = true;
                c->idle->stop();  // the client waits for us, it is not idle
                const bool pass = SplitCommand(line).cmd == "PASS";
                TWEBPOP3Gate* session = c->session.get();
                c->worker->Post([this, alive = alive, id = c->id, session, line, pass] {
                    TWEBPOP3Gate::Reply reply = session->HandleCommand(line);
                    QMetaObject::invokeMethod(
                        &server,
                        [this, alive, id, pass, reply = std::move(reply)] {
                            if (!*alive) return;
                            Connection* c = Find(id);
                            if (!c) return;
                            c->busy = false;
                            if (pass) c->loggedIn = reply.text.compare(0, 3, "+OK") == 0;
                            ArmIdle(c);
                            if (!reply.itemLog.empty() && c->session)
                                LogToGateItem(list, *c->session, reply.itemLog);
                            Send(c, reply.text, reply.close);
                            ProcessNext(c);
                        },
                        Qt::QueuedConnection);
                });
            } else {
                const UnboundAnswer answer = AnswerUnbound(line);
                Send(c, answer.reply, answer.close);
            }
        }
    }

    // Takes the connection's session out of service: counts and the session
    // list at once, the session itself once its worker is done.
    void Retire(Connection* c) {
        if (!c->session) return;
        UnbindSession(list, *c->session);
        c->session->Session().Downloader().Abort();
        Retiring r{std::move(c->session), std::move(c->worker)};
        TWEBPOP3Gate* session = r.session.get();
        r.worker->Stop([this, alive = alive, session] {
            QMetaObject::invokeMethod(
                &server,
                [this, alive, session] {
                    if (*alive) Forget(session);
                },
                Qt::QueuedConnection);
        });
        retiring.push_back(std::move(r));
    }

    void Forget(TWEBPOP3Gate* session) {
        for (auto it = retiring.begin(); it != retiring.end(); ++it) {
            if (it->session.get() == session) {
                it->worker.reset();  // its thread has run its last job: the join is short
                it->session->EndItem();
                retiring.erase(it);
                // A connection may have held pages of many megabytes: hand
                // the freed memory back rather than keep it for good.
                malloc_trim(0);
                return;
            }
        }
    }

    void OnDisconnected(uint64_t id) {
        Connection* c = Find(id);
        if (!c) return;
        Retire(c);
        c->socket->deleteLater();
        connections.remove_if([c](const auto& p) { return p.get() == c; });
    }

    ~Impl() {
        *alive = false;
        server.close();
        for (auto& c : connections) {
            QObject::disconnect(c->socket, nullptr, &server, nullptr);
            Retire(c.get());
            c->socket->abort();
            delete c->socket;
        }
        connections.clear();
        // Every download is aborted, so each worker ends within its current step.
        for (auto& r : retiring) {
            r.worker.reset();
            r.session->EndItem();
        }
        retiring.clear();
    }
};

Pop3Listener::Pop3Listener(TSyncro_List& list) : impl_(std::make_unique<Impl>(list)) {
    QObject::connect(&impl_->server, &QTcpServer::newConnection, &impl_->server,
                     [impl = impl_.get()] { impl->OnNewConnection(); });
}

Pop3Listener::~Pop3Listener() = default;

std::string Pop3Listener::Start(const std::string& address, uint16_t port) {
    QHostAddress host;
    if (!host.setAddress(QString::fromStdString(address)))
        return "The listener address " + address + " is not an IP address";
    impl_->server.setMaxPendingConnections(kMaxConnections);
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
