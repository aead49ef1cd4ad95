/*
 * Implements two item kinds around a webmail session: one logs in to the site on its own schedule
 * and shows the outcome as its status, the other answers POP3 command lines from the same kind of
 * session. Settings live in the item under SettingsLock(), and the setters copy them to the
 * session as well. A check works on a snapshot of them, logs in, logs out and restarts the
 * countdown. A gate command is split, tested against the login state, passed to an Answer
 * function, then logged and traced with its reply.
 */
#include "gate/WEBChecker_Object.h"

#include <charconv>
#include <exception>

#include "engine/ConnectReport.h"
#include "engine/SyncroList.h"
#include "gate/Answers.h"
#include "gate/GateAnswers.h"
#include "http/HTTP_Downloader.h"
#include "platform/Stream.h"
#include "platform/Strings.h"
#include "support/Str_Utilites.h"
#include "webmail/Session_Object.h"

// Cuts at the first two blanks and upper-cases only the command: "top 3 10" gives TOP, "3" and
// "10". What follows the second blank goes whole into arg2, and missing parts stay empty.
CommandParts SplitCommand(std::string_view line) {
    CommandParts parts;
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) {
        parts.cmd = ToUpperAscii(TrimSpaceAndControls(line));
        return parts;
    }
    parts.cmd = ToUpperAscii(TrimSpaceAndControls(line.substr(0, blank)));
    const std::string_view rest = line.substr(blank + 1);
    const size_t second = rest.find(' ');
    if (second == std::string_view::npos) {
        parts.arg1 = TrimSpaceAndControls(rest);
    } else {
        parts.arg1 = TrimSpaceAndControls(rest.substr(0, second));
        parts.arg2 = TrimSpaceAndControls(rest.substr(second + 1));
    }
    return parts;
}

// Matches replies that begin like "-ERR /": a minus first and a slash at index 5. The size test
// comes first so that index 5 exists.
bool ClosesConnection(std::string_view reply) {
    return reply.size() >= 6 && reply[0] == '-' && reply[5] == '/';
}

void RegisterWebItemKinds() {
    TSyncro_List::RegisterKind(kKindWebChecker, [] { return std::make_unique<TWEBChecker>(); });
    TSyncro_List::RegisterKind(kKindWebPop3Gate, [] { return std::make_unique<TWEBPOP3Gate>(); });
}

// ---- TWEBChecker -------------------------------------------------------------

TWEBChecker::TWEBChecker() {
    FKind = kKindWebChecker;
    // The session starts with copies of the item's settings, which is why the setters below write
    // both places.
    FSession = std::make_unique<TPOP3Session>(FConnectionKind);
    FSession->FLayout = FLayout;
    FSession->FCorrectionList = FCorrectionList;
    FSession->FLoginURL = FHost;
}

TWEBChecker::~TWEBChecker() {
    // The session goes only once the thread that uses it has ended.
    if (!Finished()) EndItem();
}

bool TWEBChecker::ShowEditor(const std::string& prefix) {
    return GetItemHost().ShowEditor(*this, prefix + "WEB checker");
}

// Changes the item's own fields, not the session's copies; Check() hands the current values over
// when it runs.
void TWEBChecker::SetDefaults() {
    TPOP3Checker::SetDefaults();
    std::lock_guard lock(SettingsLock());
    FLayout = 0;
    FConnectionKind = 1;
    FCorrectionList.clear();
}

void TWEBChecker::LoadFromStream(ListReader& stream) {
    TPOP3Checker::LoadFromStream(stream);
    // The order must match SaveToStream(): corrections, layout, kind. All three are read before
    // the lock is taken, so a read that throws leaves these fields as they were.
    std::string corrections = ReadString(stream);
    const int32_t layout = ReadInt(stream);
    const int32_t kind = ReadInt(stream);
    std::lock_guard lock(SettingsLock());
    FCorrectionList = std::move(corrections);
    FLayout = layout;
    FConnectionKind = kind;
}

void TWEBChecker::SaveToStream(ListWriter& stream) const {
    TPOP3Checker::SaveToStream(stream);
    WriteString(stream, FCorrectionList);
    WriteInt(stream, FLayout);
    WriteInt(stream, FConnectionKind);
}

void TWEBChecker::SetLayout(int32_t value) {
    std::lock_guard lock(SettingsLock());
    FLayout = value;
    FSession->FLayout = value;
}

void TWEBChecker::SetConnectionKind(int32_t value) {
    std::lock_guard lock(SettingsLock());
    FConnectionKind = value;
    FSession->SetConnectionKind(value);
}

void TWEBChecker::SetCorrectionList(const std::string& text) {
    std::lock_guard lock(SettingsLock());
    FCorrectionList = text;
    FSession->FCorrectionList = text;
}

void TWEBChecker::AbortWork() { FSession->Downloader().Abort(); }

// Runs one complete check. The settings are copied under the lock and used after it is released,
// so a slow login does not hold up the setters, and a change made meanwhile counts from the next
// check.
void TWEBChecker::Check() {
    std::string host, user, password, corrections;
    int32_t layout = 0, connectionKind = 1;
    SecretProblem unreadable = SecretProblem::None;
    {
        std::lock_guard lock(SettingsLock());
        if (PasswordUnreadable()) unreadable = passwordProblem_;
        host = FHost;
        user = FUserName;
        password = FPassword;
        corrections = FCorrectionList;
        layout = FLayout;
        connectionKind = FConnectionKind;
    }
    TPOP3Session& session = *FSession;
    session.SetConnectionKind(connectionKind);
    SetLog("");
    SetStatus("");
    if (unreadable != SecretProblem::None) {
        // Nothing goes to the site: the protected text is not the password.
        SetStatus(UnreadablePasswordStatus(unreadable));
        // This early exit restarts the countdown too, as the normal end does, so the next attempt
        // comes a full period later.
        FCountdown = FPeriod.load();
        return;
    }
    try {
        SetStatus("Connecting to " + host);
        session.FCorrectionList = corrections;
        // Progress texts from the login become the item's status while it runs.
        const Reporter reporter = [this](const std::string& text) { SetStatus(text); };
        (void)session.Login(host, user, reporter, layout, password);
        // One more attempt, made only when the site could not be reached and the item is not being
        // ended. Any other outcome, such as a refused login, is not repeated.
        if (session.FStatusText == kCantConnectText && !Terminated())
            (void)session.Login(host, user, reporter, layout, password);
        // Why the login page did not come (the library way gives an empty page).
        const NetResult fetched = session.Downloader().LastResult();
        // Both values are taken before Logout(), which works on the same session and could replace
        // them.
        const std::string failedUrl = session.Downloader().CurrentUrl;
        SetStatus("Disconnecting");
        (void)session.Logout();
        if (session.FStatusText == kCantConnectText && !fetched.ok())
            ReportConnectFailure(fetched, failedUrl, std::string(kCantConnectText));
        else
            SetStatus(session.FStatusText);
    } catch (const SocketError& e) {
        // A socket error carries a result that can be explained with server and port; the handler
        // after it has only a fixed text to show.
        ReportConnectFailure(NetResult::From(e), session.Downloader().CurrentUrl,
                             "ERROR: Couldn't load all information due connection error");
    } catch (const std::exception&) {
        SetStatus("ERROR: Couldn't load all information due connection error");
    }
    FCountdown = FPeriod.load();
}

void TWEBChecker::ReportConnectFailure(const NetResult& result, const std::string& url,
                                       const std::string& status) {
    // The server of the address, for the trust command: "scheme://[user@]host[:port]/...".
    std::string authority =
        url.substr(url.find("://") == std::string::npos ? 0 : url.find("://") + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    authority =
        authority.substr(authority.rfind('@') == std::string::npos ? 0 : authority.rfind('@') + 1);
    const bool https = url.rfind("https://", 0) == 0;
    std::string server = authority;
    uint32_t port = https ? 443 : 80;
    const size_t close = authority.rfind(']');
    const size_t colon = authority.rfind(':');
    // A colon separates a port only when it stands after the closing bracket. In "[::1]" the last
    // colon belongs to the address, so the scheme's default port stays.
    if (colon != std::string::npos && (close == std::string::npos || colon > close)) {
        server = authority.substr(0, colon);
        const std::string text = authority.substr(colon + 1);
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
        // The whole text must be a number: "80x" or nothing after the colon gives 0, which stands
        // for an unknown port.
        if (ec != std::errc() || end != text.data() + text.size()) port = 0;
    }
    if (server.size() >= 2 && server.front() == '[' && server.back() == ']')
        server = server.substr(1, server.size() - 2);
    // A number that parsed but is no valid port, such as 70000, becomes 0 instead of being cut to
    // 16 bits.
    const uint16_t shownPort = port <= 65535 ? static_cast<uint16_t>(port) : 0;
    SetLastConnect(result, server, shownPort);
    const bool tls = result.failure() == NetFailure::CertificateUntrusted ||
                     result.failure() == NetFailure::HandshakeFailed;
    // Certificate and handshake failures get a status made from the result, since the caller's
    // text speaks only of the connection. The log entry is written in both cases.
    SetStatus(tls ? ConnectFailureStatus(result) : status);
    AppendLog(ConnectFailureLog(result, server, shownPort));
}

// ---- TWEBPOP3Gate --------------------------------------------------------------

TWEBPOP3Gate::TWEBPOP3Gate() {
    FKind = kKindWebPop3Gate;
    SetConnections(0);
}

TWEBPOP3Gate::~TWEBPOP3Gate() {
    // The thread is ended here, while the object is still a whole TWEBPOP3Gate; after this
    // destructor its Execute() would run on a partly destroyed object.
    if (!Finished()) EndItem();
}

bool TWEBPOP3Gate::ShowEditor(const std::string& prefix) {
    return GetItemHost().ShowEditor(*this, prefix + "WEB-POP3 gate");
}

// The gate's own thread does no work: it sleeps until the item is ended, and commands run on the
// thread that calls HandleCommand(). The loop sends it back to sleep after any other wake-up.
void TWEBPOP3Gate::Execute() {
    while (!Terminated()) SuspendSelf();
}

void TWEBPOP3Gate::SetConnections(int32_t n) {
    FConnections = n;
    // For example, 2 shows "has 2 active connection(s)", while 0 clears the status.
    SetStatus(n != 0 ? "has " + std::to_string(n) + " active connection(s)" : "");
}

void TWEBPOP3Gate::PrepareNextPage() { FSession->Downloader().PrepareNextConnection(); }

// Answers one command line and returns the text to send, along with whether to close and whether a
// message was read. Without a bound socket the Reply stays at its defaults and nothing is logged.
TWEBPOP3Gate::Reply TWEBPOP3Gate::HandleCommand(const std::string& line) {
    Reply reply;
    if (FSocket == GateConnectionId::None) return reply;
    const std::string marker = FServiceID + "=>>";
    // The trace must not stop a command; a failing trace file is the user's
    // to fix and shows in the settings, not here.
    auto trace = [](const std::string& text) {
        try {
            WriteTrace(text);
        } catch (const std::exception&) {
        }
    };
    CommandParts parts;
    bool quit = false;
    try {
        std::string l = line;
        if (const size_t crlf = l.find("\r\n"); crlf != std::string::npos) l.erase(crlf, 2);
        parts = SplitCommand(l);
        // PASS is left out here because its argument is the password; its branch below logs a
        // masked line instead.
        if (parts.cmd != "PASS") {
            const std::string text =
                marker + parts.cmd + " " + parts.arg1 + " " + parts.arg2 + "\r\n";
            AppendLog(text);
            trace(text);
        }
        TPOP3Session& session = *FSession;
        const std::string& cmd = parts.cmd;
        // RFC 1939 states: before a good PASS only the authorization
        // commands; DELE marks, QUIT carries the marks out.
        const bool authorization =
            cmd.empty() || cmd == "PASS" || cmd == "QUIT" || cmd == "CAPA" || cmd == "NOOP";
        if (!loggedIn_ && !authorization) {
            // Tells a real command sent too early from an unknown one: STAT before login gets the
            // not-logged-in text, FOO the unsupported one.
            const bool known = cmd == "STAT" || cmd == "LIST" || cmd == "UIDL" || cmd == "RETR" ||
                               cmd == "DELE" || cmd == "TOP" || cmd == "RSET";
            reply.text = std::string(known ? kNotLoggedInText : kUnsupportedCommandText);
        } else if (cmd.empty()) {
            reply.text = std::string(kOkText);
        } else if (cmd == "CAPA") {
            reply.text = std::string(kCapaAnswer);
        } else if (cmd == "PASS") {
            AppendLog(marker + "PASS *******\r\n");
            trace(marker + "PASS *******\r\n");
            // Cleared before the attempt, so a PASS that fails or throws also ends an earlier
            // login on this item.
            loggedIn_ = false;
            PassAnswer pass = AnswerPass(session, parts.arg1);
            loggedIn_ = pass.ok;
            reply.text = std::move(pass.text);
            if (!pass.ok) reply.itemLog = marker + "PASS refused: " + pass.reason + "\r\n";
        } else if (cmd == "STAT") {
            reply.text = AnswerStat(session);
        } else if (cmd == "LIST") {
            reply.text = AnswerList(session, parts.arg1);
        } else if (cmd == "NOOP") {
            reply.text = AnswerNoop();
        } else if (cmd == "UIDL") {
            reply.text = AnswerUidl(session, parts.arg1);
        } else if (cmd == "RETR") {
            reply.text = AnswerRetr(session, parts.arg1);
            // Only a positive reply counts as a read message; TOP follows the same rule.
            reply.messageRead = !reply.text.empty() && reply.text[0] == '+';
        } else if (cmd == "DELE") {
            DeleAnswer dele = AnswerDele(session, parts.arg1, DeleteOnServer());
            reply.text = std::move(dele.text);
            if (!dele.reason.empty())
                reply.itemLog = marker + "DELE refused: " + dele.reason + "\r\n";
        } else if (cmd == "RSET") {
            reply.text = AnswerRset(session);
        } else if (cmd == "TOP") {
            reply.text = AnswerTop(session, parts.arg1, parts.arg2);
            reply.messageRead = !reply.text.empty() && reply.text[0] == '+';
        } else if (cmd == "QUIT") {
            // Before a login there is nothing to update or log out of.
            if (loggedIn_) {
                QuitAnswer answer = AnswerQuit(session, DeleteOnServer());
                reply.text = std::move(answer.text);
                if (!answer.reason.empty())
                    reply.itemLog = marker + "QUIT: " + answer.reason + "\r\n";
            } else {
                reply.text = std::string(kOkText);
            }
            // Any command handled after this needs a new PASS first.
            loggedIn_ = false;
            quit = true;
        } else {
            reply.text = std::string(kUnsupportedCommandText);
        }
    } catch (const std::exception&) {
        // An exception from an answer becomes an error reply, so the client still gets one and the
        // code below still logs it.
        reply.text = std::string(kUnexpectedErrorText);
    }
    // After QUIT the server ends the connection (RFC 1939 section 6).
    reply.close = quit || ClosesConnection(reply.text);
    // The reason is traced here but not appended to this item's log; it travels back to the caller
    // in the Reply.
    if (!reply.itemLog.empty()) trace(reply.itemLog);
    // A successful RETR is logged as one fixed line, which keeps the message itself out of log and
    // trace. Other replies are written as they are sent.
    const std::string after = parts.cmd == "RETR" && !reply.text.empty() && reply.text[0] == '+'
                                  ? marker + "Message recieved\r\n\r\n"
                                  : marker + reply.text + "\r\n";
    AppendLog(after);
    trace(after);
    return reply;
}
