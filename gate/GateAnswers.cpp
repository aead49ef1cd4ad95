#include "gate/GateAnswers.h"

#include <cstdint>

#include "webmail/Message_Object.h"
#include "webmail/Session_Object.h"

namespace {

int64_t TotalSize(const TPOP3Session& session) {
    int64_t total = 0;  // wide: a long list of large sizes must not wrap
    for (const auto& m : session.FMessages) total += m->FSize;
    return total;
}

}  // namespace

std::string AnswerPass(TPOP3Session& session, std::string_view password) {
    session.FWebPassword = std::string(password);
    const bool ok = session.Login(session.FLoginURL, session.FWebUser, TReporter{},
                                  session.FLayout, session.FWebPassword);
    return ok ? "+OK maildrop locked and ready\r\n" : "-ERR /invalid password/\r\n";
}

std::string AnswerStat(TPOP3Session& session) {
    return "+OK " + std::to_string(session.FMessages.size()) + " " +
           std::to_string(TotalSize(session)) + "\r\n";
}

std::string AnswerList(TPOP3Session& session, std::string_view argument) {
    if (!session.LoadMessageList()) return "-ERR in list command\r\n";
    const auto n = session.CheckMessageNumber(argument, true);
    if (!n.Error.empty()) return n.Error;
    if (n.Number > 0) {
        return "+OK " + std::to_string(n.Number) + " " +
               std::to_string(session.FMessages[n.Number - 1]->FSize) + "\r\n";
    }
    std::string lines;
    for (size_t i = 0; i < session.FMessages.size(); ++i)
        lines += std::to_string(i + 1) + " " + std::to_string(session.FMessages[i]->FSize) + "\r\n";
    return "+OK " + std::to_string(session.FMessages.size()) + " messages (" +
           std::to_string(TotalSize(session)) + " octets)\r\n" + lines + ".\r\n";
}

std::string AnswerNoop() { return "+OK\r\n"; }

std::string AnswerUidl(TPOP3Session& session, std::string_view argument) {
    const auto n = session.CheckMessageNumber(argument, true);
    if (!n.Error.empty()) return n.Error;
    if (n.Number > 0)
        return "+OK " + std::to_string(n.Number) + " " + session.FMessages[n.Number - 1]->FUID +
               "\r\n";
    std::string lines;
    for (size_t i = 0; i < session.FMessages.size(); ++i)
        lines += std::to_string(i + 1) + " " + session.FMessages[i]->FUID + "\r\n";
    return "+OK\r\n" + lines + ".\r\n";
}

std::string AnswerDele(TPOP3Session& session, std::string_view argument) {
    const auto n = session.CheckMessageNumber(argument, false);
    if (!n.Error.empty()) return n.Error;
    session.FMessages[n.Number - 1]->DeleteOnSite();
    return "+OK message was deleted\r\n";
}

std::string AnswerTop(TPOP3Session& session, std::string_view argument) {
    const auto n = session.CheckMessageNumber(argument, false);
    if (!n.Error.empty()) return n.Error;
    std::string answer = "+OK\r\nReceived: by Quillbox 4.00\r\n";
    AppendDotStuffed(answer, session.FMessages[n.Number - 1]->FHeaders);
    answer += "Content-Type: text/plain\r\n\r\nNo body loaded\r\n.\r\n";
    return answer;
}

std::string AnswerQuit(TPOP3Session& session) {
    return session.Logout() ? "+OK  /pop server signed off/\r\n" : "-ERR /in quit reference/\r\n";
}
