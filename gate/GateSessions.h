// Binding POP3 client connections to gate items: the USER line, the lines of
// unbound connections, and the end of a connection. The listener calls these
// on the main thread, which owns the item list.
//
// Connections are opaque keys (the listener's connection objects). A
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
TWEBPOP3Gate* FindGateSession(const void* connection);

// Whether `line` is a USER command as the listener tells them: its first four
// characters are exactly "USER".
bool IsUserLine(const std::string& line);

// The answer to a line on a connection that is not bound (traced, never the
// password): "-ERR usupported command\r\n".
std::string AnswerUnbound(const std::string& line);

struct [[nodiscard]] BindResult {
    std::string reply;                       // "+OK name is a valid mailbox\r\n" or "-ERR /unknow service/\r\n"
    bool close = false;
    std::unique_ptr<TWEBPOP3Gate> session;   // the new connection session, or null
};
// A USER line: "USER <service id>.<login>" binds the connection to the first
// gate item with that service ID (case counts), making a connection session
// prepared from the item. The reply is traced; the item's count and log grow.
BindResult BindUser(TSyncro_List& list, const void* connection, const std::string& line);

// The connection of `session` ended: lowers the count of the gate item it was
// bound to (if the item is still in the list) and takes it out of
// GateSessions(). The caller frees it once
// its worker is done.
void UnbindSession(TSyncro_List& list, TWEBPOP3Gate& session);
