/*
 * Answers POP3 commands by reading or changing the session's message list. AnswerPass() logs in
 * and fills the list; the message commands then work on it, a message's number being its index in
 * FMessages plus one. DELE only sets deleteMarked_, which counts and lookups pass over and RSET
 * clears, so the numbers do not shift. The deletion requests go out in AnswerQuit(), which checks
 * them before it logs out.
 */
#include "gate/GateAnswers.h"

#include <charconv>
#include <cstdint>

#include "platform/Strings.h"
#include "webmail/HTMLBody.h"
#include "webmail/Message_Object.h"
#include "webmail/Session_Object.h"

namespace {

int64_t TotalSize(const TPOP3Session& session) {
    int64_t total = 0;  // wide: a long list of large sizes must not wrap
    for (const auto& m : session.FMessages)
        if (!m->deleteMarked_) total += ListedSize(*m);
    return total;
}

// Counts what DELE has left: messages of 100, 200 and 50 octets with the second one marked give 2
// here and 150 from TotalSize().
int64_t Remaining(const TPOP3Session& session) {
    int64_t n = 0;
    for (const auto& m : session.FMessages) n += m->deleteMarked_ ? 0 : 1;
    return n;
}

// A message number that names a message not marked for deletion: the
// message, or null with `error` set.
TPOP3Message* Numbered(TPOP3Session& session, std::string_view argument, bool allowZero,
                       int32_t& number, std::string& error) {
    const auto n = session.CheckMessageNumber(argument, allowZero);
    number = n.Number;
    error = n.Error;
    // Null with an empty `error` means number 0: LIST and UIDL then answer for the whole list.
    if (!error.empty() || n.Number == 0) return nullptr;
    // Message 3 is FMessages[2]; the range check is left to CheckMessageNumber().
    TPOP3Message* m = session.FMessages[static_cast<size_t>(n.Number - 1)].get();
    if (m->deleteMarked_) {
        error = "-ERR message " + std::to_string(n.Number) + " already deleted\r\n";
        return nullptr;
    }
    return m;
}

// Looks at each control of each form; the comparison is in lower case, so "Password" counts too.
bool HasPasswordForm(const THTMLStructure& page) {
    const int forms = page.FormCount();
    for (int i = 0; i < forms; ++i) {
        const THTMLStructure* form = page.FormAt(i);
        const int controls = form->ControlCount();
        for (int c = 0; c < controls; ++c)
            if (ToLowerAscii(form->ControlAt(c)->Extra) == "password") return true;
    }
    return false;
}

}  // namespace

// Single listings and totals both take their sizes from here, so STAT agrees with the sum of the
// LIST lines.
int64_t ListedSize(const TPOP3Message& message) {
    return message.exactSize_ > 0 ? message.exactSize_ : message.listedOctets_;
}

// Login, loading the list and recognising it must succeed in that order. Each failure puts the
// same reason into the client's text and the log, and returns with `ok` still false.
PassAnswer AnswerPass(TPOP3Session& session, std::string_view password) {
    PassAnswer answer;
    session.FWebPassword = std::string(password);
    // A repeated PASS must not answer from the messages of an earlier attempt.
    session.ClearMessages();
    const bool ok = session.Login(session.FLoginURL, session.FWebUser, Reporter{}, session.FLayout,
                                  session.FWebPassword);
    if (!ok) {
        // The response code guides the client: [AUTH] points at the credentials, [SYS/TEMP] at
        // trouble that may pass, [SYS/PERM] at trouble that needs someone to act.
        switch (session.loginFailure_) {
            case LoginFailure::Refused:
                answer.reason = "the site refused the login: wrong user name or password";
                answer.text = "-ERR [AUTH] invalid password: " + answer.reason + "\r\n";
                break;
            case LoginFailure::Unreachable:
            case LoginFailure::HttpStatus:
                answer.reason = "the site is out of service (" + session.loginFailureDetail_ + ")";
                answer.text = "-ERR [SYS/TEMP] " + answer.reason + "\r\n";
                break;
            default:
                answer.reason = "the site's login page was not understood (" +
                                session.loginFailureDetail_ + ")";
                answer.text = "-ERR [SYS/PERM] " + answer.reason + "\r\n";
                break;
        }
        return answer;
    }
    if (!session.LoadMessageList()) {
        // A status such as 503 is shown as "(HTTP 503 for the message list)"; one below 400 would
        // not explain the failure, so the text names none.
        answer.reason = session.listStatus_ >= 400
                            ? "the site is out of service (HTTP " +
                                  std::to_string(session.listStatus_) + " for the message list)"
                            : "the site is out of service (no message list came)";
        answer.text = "-ERR [SYS/TEMP] " + answer.reason + "\r\n";
        return answer;
    }
    if (!session.ListRecognised()) {
        // A site whose refusal the phrases miss shows its login form again.
        if (HasPasswordForm(session.FListStructure)) {
            answer.reason = "the site refused the login: wrong user name or password";
            answer.text = "-ERR [AUTH] invalid password: " + answer.reason + "\r\n";
        } else {
            answer.reason = "the site's pages were not understood (no message list found)";
            answer.text = "-ERR [SYS/PERM] " + answer.reason + "\r\n";
        }
        // After a refused PASS, later commands must not find entries taken from a page that was no
        // message list.
        session.ClearMessages();
        return answer;
    }
    answer.ok = true;
    answer.text = "+OK maildrop locked and ready\r\n";
    return answer;
}

std::string AnswerStat(TPOP3Session& session) {
    return "+OK " + std::to_string(Remaining(session)) + " " + std::to_string(TotalSize(session)) +
           "\r\n";
}

std::string AnswerList(TPOP3Session& session, std::string_view argument) {
    int32_t number = 0;
    std::string error;
    if (const TPOP3Message* m = Numbered(session, argument, true, number, error))
        return "+OK " + std::to_string(number) + " " + std::to_string(ListedSize(*m)) + "\r\n";
    if (!error.empty()) return error;
    std::string lines;
    // Marked messages are left out but keep their place: with message 2 of 3 marked, the lines are
    // numbered 1 and 3.
    for (size_t i = 0; i < session.FMessages.size(); ++i)
        if (!session.FMessages[i]->deleteMarked_)
            lines += std::to_string(i + 1) + " " +
                     std::to_string(ListedSize(*session.FMessages[i])) + "\r\n";
    return "+OK " + std::to_string(Remaining(session)) + " messages (" +
           std::to_string(TotalSize(session)) + " octets)\r\n" + lines + ".\r\n";
}

std::string AnswerNoop() { return std::string(kOkText); }

std::string AnswerUidl(TPOP3Session& session, std::string_view argument) {
    int32_t number = 0;
    std::string error;
    if (const TPOP3Message* m = Numbered(session, argument, true, number, error))
        return "+OK " + std::to_string(number) + " " + m->FUID + "\r\n";
    if (!error.empty()) return error;
    std::string lines;
    // Numbered as in AnswerList(), so a client can match the UIDs with the sizes.
    for (size_t i = 0; i < session.FMessages.size(); ++i)
        if (!session.FMessages[i]->deleteMarked_)
            lines += std::to_string(i + 1) + " " + session.FMessages[i]->FUID + "\r\n";
    return "+OK\r\n" + lines + ".\r\n";
}

std::string AnswerRetr(TPOP3Session& session, std::string_view argument) {
    int32_t number = 0;
    std::string error;
    // With allowZero false, zero is expected to come back as an error, so that `error` is a full
    // answer whenever there is no message.
    TPOP3Message* m = Numbered(session, argument, false, number, error);
    if (!m) return error;
    return session.ConvertMessage(*m, true);
}

DeleAnswer AnswerDele(TPOP3Session& session, std::string_view argument, bool onServer) {
    DeleAnswer answer;
    int32_t number = 0;
    // A bad number's refusal lands in answer.text at once. It is returned as it stands with
    // `onServer`, and overwritten by the deleted text without it.
    TPOP3Message* m = Numbered(session, argument, false, number, answer.text);
    if (!onServer) {
        // Nothing goes to the site: any number is answered as deleted, and a
        // message of the list counts as gone for the rest of the session.
        if (m) m->deleteMarked_ = true;
        answer.text = std::string(kMessageDeletedText);
        return answer;
    }
    if (!m) return answer;
    {
        // A message already cut short is not loaded, since it is refused below whatever its page
        // says. The load has to come before the two tests, because it is what finds the deletion
        // request.
        if (m->FDeleteURL.empty() && !m->cutShort_ && !m->FURL.empty()) {
            // Never retrieved in this connection: the page names the request.
            m->Load(session.FCorrectionList);
        }
        // The message on the site may be the only whole copy, so it has to stay.
        if (m->cutShort_) {
            answer.reason = "message " + std::to_string(number) +
                            " not deleted: a size or time bound cut its conversion short, so "
                            "the copy the client got is not whole";
            answer.text = "-ERR " + answer.reason + "\r\n";
            return answer;
        }
        // Without a request of the page's own, its address would only fetch
        // the page again: the message would stay while the client drops it.
        if (!m->deleteFound_) {
            answer.reason = "message " + std::to_string(number) +
                            " not deleted: its page offers no way to delete it";
            answer.text = "-ERR " + answer.reason + "\r\n";
            return answer;
        }
    }
    // Nothing is sent to the site yet, which is why RSET can still take this back.
    m->deleteMarked_ = true;
    answer.text = std::string(kMessageDeletedText);
    return answer;
}

std::string AnswerRset(TPOP3Session& session) {
    // This also brings back messages "deleted" without `onServer`, as both ways set the same mark.
    for (auto& m : session.FMessages) m->deleteMarked_ = false;
    return std::string(kOkText);
}

std::string AnswerTop(TPOP3Session& session, std::string_view argument, std::string_view lines) {
    int32_t number = 0;
    std::string error;
    TPOP3Message* m = Numbered(session, argument, false, number, error);
    if (!m) return error;
    const std::string text(TrimSpaceAndControls(lines));
    int64_t count = 0;
    // from_chars stops at the first character that is no digit: "10x" gives 10 without an error,
    // and only the test of `end` below refuses it. An empty argument fails through `ec`.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
    // A count too large for 64 bits is taken as the largest one. The test for '-' sends a hugely
    // negative number to the refusal below instead.
    if (ec == std::errc::result_out_of_range && !text.empty() && text[0] != '-')
        count = INT64_MAX;  // "all of it"
    else if (ec != std::errc() || end != text.data() + text.size() || count < 0)
        return "-ERR TOP needs a message number and a line count\r\n";
    return session.AnswerTopLines(*m, count);
}

QuitAnswer AnswerQuit(TPOP3Session& session, bool onServer) {
    QuitAnswer answer;
    // RFC 1939 UPDATE state: only now do the marked messages go.
    std::vector<std::string> gone;
    // Without `onServer` the marks only shaped what the client saw, so no request goes out and
    // `gone` stays empty.
    if (onServer)
        for (auto& m : session.FMessages)
            if (m->deleteMarked_) {
                m->DeleteOnSite();
                // The UID is kept rather than the number, because a list read again may number its
                // messages differently.
                gone.push_back(m->FUID);
            }
    // A site can answer a deletion request and keep the message: the list,
    // read again, tells.
    const bool confirmed = session.ConfirmDeletions(gone);
    // The logout follows the check, which still has to read the list from the site, and it is done
    // even when the check fails.
    const bool signedOff = session.Logout();
    if (!confirmed) {
        answer.reason = std::to_string(gone.size()) +
                        " deleted message(s) still on the site's list after the deletion requests";
        answer.text = "-ERR some deleted messages not removed\r\n";
        return answer;
    }
    // A failed sign-off alone is enough for -ERR, even though the deletion check has passed by
    // then.
    answer.text = signedOff ? "+OK  /pop server signed off/\r\n" : "-ERR /in quit reference/\r\n";
    return answer;
}
