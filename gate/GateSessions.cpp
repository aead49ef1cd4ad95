/*
 * Ties client connections to gate items and keeps a registry of the sessions made for them.
 * BindUser() finds the item named in a USER line, raises its connection count and hands back a
 * session prepared with the item's settings; UnbindSession() takes back the count and the
 * registration. The registry holds plain pointers, so a session must be unbound before it is
 * freed.
 */
#include "gate/GateSessions.h"

#include <algorithm>
#include <exception>

#include "engine/SyncroList.h"
#include "gate/Answers.h"
#include "gate/GateAnswers.h"
#include "platform/Strings.h"
#include "support/Str_Utilites.h"
#include "webmail/Session_Object.h"

namespace {

void Trace(const std::string& text) {
    try {
        WriteTrace(text);
    } catch (const std::exception&) {
        // A broken trace file must not cost the client its answer.
    }
}

}  // namespace

std::vector<TWEBPOP3Gate*>& GateSessions() {
    static std::vector<TWEBPOP3Gate*> sessions;
    return sessions;
}

TWEBPOP3Gate* FindGateSession(GateConnectionId connection) {
    for (TWEBPOP3Gate* s : GateSessions())
        if (s->FSocket == connection) return s;
    return nullptr;
}

bool IsUserLine(const std::string& line) {
    // Commands are case-insensitive (RFC 1939 section 3); "USERX" is not USER.
    return StartsWithNoCaseAscii(line, "USER") &&
           (line.size() == 4 || line[4] == ' ' || line[4] == '\r' || line[4] == '\n');
}

// Touches neither the item list nor the registry, so a connection's worker can call it without
// going through the main thread.
UnboundAnswer AnswerUnbound(const std::string& line) {
    // Only the first four letters are tested, so a mistyped "PASSsecret" is masked as well.
    Trace(StartsWithNoCaseAscii(line, "PASS") ? std::string("PASS *******\r\n") : line + "\r\n");
    // Without a CR LF, find() gives npos and substr() keeps the whole line.
    const std::string cmd = SplitCommand(line.substr(0, line.find("\r\n"))).cmd;
    UnboundAnswer answer;
    if (cmd == "CAPA") {
        answer.reply = std::string(kCapaAnswer);
    } else if (cmd == "QUIT") {
        answer.reply = std::string(kOkText);
        answer.close = true;
    } else {
        answer.reply = std::string(kUnsupportedCommandText);
    }
    Trace(answer.reply);
    return answer;
}

void LogToGateItem(TSyncro_List& list, const TWEBPOP3Gate& session, const std::string& line) {
    // The session does not own the item, which may have left the list meanwhile, so the list is
    // asked before the pointer is used.
    if (session.gateItem_ && list.IndexOf(session.gateItem_) >= 0)
        session.gateItem_->AppendLog(line);
}

BindResult BindUser(TSyncro_List& list, GateConnectionId connection, const std::string& line) {
    BindResult result;
    result.reply = std::string(kUnknownServiceText);
    const CommandParts parts = SplitCommand(line);
    // The first dot divides the name: "box1.first.last" means service ID "box1" and login
    // "first.last". A login may hold dots, a service ID cannot.
    const size_t dot = parts.arg1.find('.');
    if (dot != std::string::npos) {
        const std::string serviceId = parts.arg1.substr(0, dot);
        const std::string login = parts.arg1.substr(dot + 1);
        for (int i = 0; i < list.Count(); ++i) {
            auto* item = dynamic_cast<TWEBPOP3Gate*>(&list.Items(i));
            if (!item || item->GetServiceID() != serviceId) continue;
            auto s = std::make_unique<TWEBPOP3Gate>();
            s->SetShownToHost(false);  // its dialogue goes to its log and the trace only
            s->FServiceID = item->GetServiceID();
            s->gateItem_ = item;
            s->FSocket = connection;
            GateSessions().push_back(s.get());
            item->SetConnections(item->FConnections + 1);
            // The session's log is never shown and the trace has every line:
            // a copy of the item's log per connection would only cost memory.
            std::string host, corrections;
            int32_t layout = 0, kind = 1;
            {
                // The four settings are copied under one lock so that they belong together; the
                // new session is set up after its release.
                std::lock_guard lock(item->SettingsLock());
                host = item->FHost;
                corrections = item->FCorrectionList;
                layout = item->FLayout;
                kind = item->FConnectionKind;
            }
            s->SetCorrectionList(corrections);
            s->SetLayout(layout);
            s->SetDeleteOnServer(item->DeleteOnServer());
            s->FHost = host;
            s->Session().FLoginURL = host;
            s->SetConnectionKind(kind);
            s->FUserName = login;
            s->Session().FWebUser = login;
            result.reply = std::string(kValidMailboxText);
            item->AppendLog(line + "\r\n");
            result.session = std::move(s);
            break;  // two gates with one service ID: the first serves
        }
    }
    Trace(line + "\r\n");
    Trace(result.reply + "\r\n");
    result.close = ClosesConnection(result.reply);
    return result;
}

void UnbindSession(TSyncro_List& list, TWEBPOP3Gate& session) {
    // The item BindUser raised, even if its service ID was edited since.
    if (session.gateItem_ && list.IndexOf(session.gateItem_) >= 0 &&
        session.gateItem_->FConnections > 0)
        session.gateItem_->SetConnections(session.gateItem_->FConnections - 1);
    // Makes a second call harmless: the listener unbinds when it retires a connection and again
    // when the session ends, but the count may drop only once.
    session.gateItem_ = nullptr;
    auto& sessions = GateSessions();
    sessions.erase(std::remove(sessions.begin(), sessions.end(), &session), sessions.end());
}
