// The POP3 answers of a gate connection, worked on its web-mail session.
// Each takes the command's first argument and returns the whole answer text,
// every line ending in CR LF (RFC 1939 sections 5 and 7, with the gate's own
// texts). Message numbers count from 1. Run on the connection's worker; the
// session's downloader errors are not caught here (HandleCommand does).
#pragma once

#include <string>
#include <string_view>

class TPOP3Session;

std::string AnswerPass(TPOP3Session& session, std::string_view password);
std::string AnswerStat(TPOP3Session& session);
std::string AnswerList(TPOP3Session& session, std::string_view argument);
std::string AnswerNoop();
std::string AnswerUidl(TPOP3Session& session, std::string_view argument);
std::string AnswerDele(TPOP3Session& session, std::string_view argument);
std::string AnswerTop(TPOP3Session& session, std::string_view argument);
std::string AnswerQuit(TPOP3Session& session);
