// The POP3 answers of a gate connection, worked on its web-mail session.
// Each takes the command's arguments and returns the whole answer text,
// every line ending in CR LF (RFC 1939 sections 5 to 7, RFC 2449 CAPA and
// RESP-CODES, RFC 3206 [SYS/TEMP] and [SYS/PERM], with the gate's own
// texts). Message numbers count from 1; messages marked by DELE count as
// gone until RSET. Run on the connection's worker; the session's downloader
// errors are not caught here (HandleCommand does).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gate/Answers.h"

class TPOP3Session;
class TPOP3Message;

// The size LIST and STAT give: exact once converted, the list's figure before.
int64_t ListedSize(const TPOP3Message& message);

struct [[nodiscard]] PassAnswer {
    std::string text;
    bool ok = false;
    std::string reason;  // for the item's log when not ok
};
// Logs in and reads the message list: +OK only when the list page was
// recognised; otherwise -ERR with [AUTH] (refused) or [SYS/TEMP]/[SYS/PERM]
// and a short reason.
PassAnswer AnswerPass(TPOP3Session& session, std::string_view password);
std::string AnswerStat(TPOP3Session& session);
std::string AnswerList(TPOP3Session& session, std::string_view argument);
std::string AnswerNoop();
std::string AnswerUidl(TPOP3Session& session, std::string_view argument);
std::string AnswerRetr(TPOP3Session& session, std::string_view argument);
struct [[nodiscard]] DeleAnswer {
    std::string text;
    std::string reason;  // for the item's log when a deletion is refused
};
// Marks the message for deletion at QUIT. With `onServer`, the message's
// deletion request must be known (the page is loaded to find it) and the
// message must have been read whole; otherwise -ERR.
DeleAnswer AnswerDele(TPOP3Session& session, std::string_view argument, bool onServer);
std::string AnswerRset(TPOP3Session& session);
std::string AnswerTop(TPOP3Session& session, std::string_view argument, std::string_view lines);
struct [[nodiscard]] QuitAnswer {
    std::string text;
    std::string reason;  // for the item's log when deletions did not take
};
// Carries out the marked deletions (with `onServer`), checks on the list read
// anew that they took ("-ERR some deleted messages not removed" otherwise),
// then logs out.
QuitAnswer AnswerQuit(TPOP3Session& session, bool onServer);
