// Binding POP3 client connections to gate items: the USER line, the lines of
// unbound connections, and the end of a connection. The listener calls these
// on the main thread, which owns the item list.
//
// Connections are known by the listener's ids for them. A
// connection session lives in GateSessions() from its USER line until its
// connection ends; the listener owns it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "gate/WEBChecker_Object.h"

class TSyncro_List;

// The connection sessions that exist, in creation order (not owning).
std::vector<TWEBPOP3Gate*>& GateSessions();
TWEBPOP3Gate* FindGateSession(GateConnectionId connection);

// Whether `line` is a USER command: "USER" in any case, then a blank or the
// line's end.
bool IsUserLine(const std::string& line);

struct [[nodiscard]] UnboundAnswer {
    std::string reply;
    bool close = false;
};
// The answer to a line on a connection that is not bound (traced, never the
// password): the capability list for CAPA, "+OK" and the end of the
// connection for QUIT, "-ERR usupported command\r\n" for anything else.
UnboundAnswer AnswerUnbound(const std::string& line);

// Appends `line` to the log of the gate item `session` was made from, when
// that item is still in the list. Main thread.
void LogToGateItem(TSyncro_List& list, const TWEBPOP3Gate& session, const std::string& line);

struct [[nodiscard]] BindResult {
    std::string reply;  // "+OK name is a valid mailbox\r\n" or "-ERR /unknow service/\r\n"
    bool close = false;
    std::unique_ptr<TWEBPOP3Gate> session;  // the new connection session, or null
};
// A USER line: "USER <service id>.<login>" binds the connection to the first
// gate item with that service ID (case counts), making a connection session
// prepared from the item. The reply is traced; the item's count and log grow.
BindResult BindUser(TSyncro_List& list, GateConnectionId connection, const std::string& line);

// The connection of `session` ended: lowers the count of the gate item it was
// bound to (if the item is still in the list) and takes it out of
// GateSessions(). The caller frees it once
// its worker is done.
void UnbindSession(TSyncro_List& list, TWEBPOP3Gate& session);
