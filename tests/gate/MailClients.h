// The real mail clients of the gate tests that keep mail on the server or
// delete it (fetchmail, mpop, getmail), each run with its ordinary settings
// for one POP3 account, so one table of them serves every site the gate is
// tried on.
//
// Main thread only (the clients run while the event loop spins).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "tests/gate/GateTestSupport.h"

// Where the gate listens and whom the client logs in as.
struct PopAccount {
    uint16_t port = 0;
    std::string user;  // "service.user", as the gate binds it
    std::string password;
};

struct KeepingClient {
    const char* name;
    // Writes the client's configuration into `dir` and runs it once: keep
    // mail on the server, or delete what it has.
    ProcessRun (*run)(const std::string& dir, const PopAccount& account, bool keep);
    const char* separator;  // how a delivered message starts in DIR/mbox
};
void PrintTo(const KeepingClient& c, std::ostream* os);

ProcessRun RunFetchmail(const std::string& dir, const PopAccount& account, bool keep);
ProcessRun RunMpop(const std::string& dir, const PopAccount& account, bool keep);
ProcessRun RunGetmail(const std::string& dir, const PopAccount& account, bool keep);
// s-nail on the account's box, reading `commands` (one a line) from its
// standard input; messages it reads stay on the server unless deleted.
ProcessRun RunSNail(const std::string& dir, const PopAccount& account, const std::string& commands);

inline const KeepingClient kKeepingClients[] = {
    {"fetchmail", RunFetchmail, "From quillbox-test\n"},
    {"mpop", RunMpop, "From "},
    {"getmail", RunGetmail, "From quillbox-test\n"},
};

// Lines of `text` that begin with `prefix`.
size_t CountLinesStarting(const std::string& text, const std::string& prefix);
// Whether a "Subject:" line of `text` names `subject` (clients may change the blanks).
bool HasSubjectLine(const std::string& text, const std::string& subject);
// Writes `text` to `path` with `mode` (clients refuse configuration files
// others can read).
void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0600);
