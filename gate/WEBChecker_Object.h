// The two web item kinds: the WEB checker (kind 2), which logs in to a
// web-mail site on schedule and shows the site's unread sentence, and the
// WEB-POP3 gate (kind 4), which holds one web-mail service for the POP3
// listener. A gate object also serves as a connection session: one per
// client connection, with a web-mail session of its own, never in the list.
//
// TWEBPOP3Gate plays both roles with one set of fields:
//   field              gate item (in the list)          connection session
//   FUserName          the service ID (GetServiceID)    the web-mail login
//   FExtendedChecking  "Delete messages on server"      copied from the item
//   FHost, FLayout,    the service's settings           copied from the item
//    FConnectionKind,
//    FCorrectionList
//   FConnections       connections bound to it          0, unused
//   FSocket            None                             its connection's id
//   FServiceID         empty                            the item's service ID at USER
//   gateItem_          null                             the item it was made from
//   loggedIn_          unused                           a PASS was accepted
//   FSession           never used                       the web-mail session it works
//   log                USER lines of its connections    its dialogue (never shown)
//   status             "has N active connection(s)"     unused
// Only gate items are saved: their record is the web checker's, unchanged.
//
// Threads: as every item (engine/Main_Object.h). A connection session's
// HandleCommand runs on its connection's worker (gate/Pop3Listener), one
// command at a time; everything else of a session is main-thread work.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Main_Object.h"

class TPOP3Session;

class TWEBChecker : public TPOP3Checker {
public:
    TWEBChecker();
    ~TWEBChecker() override;

    // Read by the worker at the start of a check, under SettingsLock().
    int32_t FLayout = 0;          // 0 table list, 1 script-array list
    int32_t FConnectionKind = 1;  // 0 system HTTP library, 1 own socket
    std::string FCorrectionList;

    TPOP3Session& Session() { return *FSession; }

    bool ShowEditor(const std::string& prefix) override;
    void SetDefaults() override;
    void LoadFromStream(ListReader& stream) override;
    void SaveToStream(ListWriter& stream) const override;

    // Also update the session (the listener prepares connection sessions so).
    void SetLayout(int32_t value);
    void SetConnectionKind(int32_t value);
    void SetCorrectionList(const std::string& text);

protected:
    void AbortWork() override;
    // One pass: log in, take the unread sentence, log out.
    void Check() override;
    // A login that failed for want of a connection: the status (`status`, or
    // the TLS reason), the reason in the log, and the last connection's
    // outcome for the trust question. `url` is the address that failed.
    void ReportConnectFailure(const NetResult& result, const std::string& url,
                              const std::string& status);

    std::unique_ptr<TPOP3Session> FSession;
};

// The listener's handle of one client connection: a number it never gives
// twice while the program runs; None in a gate item.
enum class GateConnectionId : uint64_t { None = 0 };

class TWEBPOP3Gate : public TWEBChecker {
public:
    TWEBPOP3Gate();
    ~TWEBPOP3Gate() override;

    // A gate item: connections bound to it. Main thread.
    int32_t FConnections = 0;
    // A connection session: the connection it serves (None in a gate item)
    // and the service ID it was made from.
    GateConnectionId FSocket = GateConnectionId::None;
    std::string FServiceID;
    // The gate item it was made from (the list's, not owned; looked up in the
    // list before use, since the user may delete it meanwhile).
    TWEBPOP3Gate* gateItem_ = nullptr;

    bool ShowEditor(const std::string& prefix) override;

    std::string GetServiceID() const { return FUserName; }
    void SetServiceID(const std::string& id) { FUserName = id; }
    bool DeleteOnServer() const { return FExtendedChecking; }
    void SetDeleteOnServer(bool flag) { FExtendedChecking = flag; }
    void SetConnections(int32_t n);

    // A connection session: PASS was accepted (RFC 1939 TRANSACTION state).
    // The connection's worker only.
    bool loggedIn_ = false;

    struct [[nodiscard]] Reply {
        std::string text;
        bool close = false;   // the text begins "-ERR /", or it answers QUIT
        std::string itemLog;  // a line for the gate item's log ("" for none)
        // A message's page was read for it: the client will likely ask for
        // the next one soon (see PrepareNextPage).
        bool messageRead = false;
    };
    // Answers one command line of a connection session (worker thread).
    Reply HandleCommand(const std::string& line);
    // Worker thread, once a messageRead reply is written: opens the site
    // connection of the next page while the client reads this one. Asks the
    // site for nothing.
    void PrepareNextPage();

protected:
    void Execute() override;
};

// Registers kinds 2 and 4 with the item list. Call once at start-up.
void RegisterWebItemKinds();

// A command line cut as the gate reads it: the command upper-cased and up to
// two arguments, each trimmed of blanks and control characters.
struct CommandParts {
    std::string cmd, arg1, arg2;
};
CommandParts SplitCommand(std::string_view line);

// "-ERR /...": the answers after which the gate closes the connection.
bool ClosesConnection(std::string_view reply);
