#include "engine/IMAPChecker_Object.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "engine/ConnectReport.h"
#include "engine/ImapClient.h"
#include "platform/Secrets.h"
#include "support/ServerTrust.h"
#include "support/Str_Utilites.h"

namespace {

using Clock = std::chrono::steady_clock;

// Leaving IDLE and logging out on the way out, and telling a dead IDLE
// connection from a live one, never take longer than this.
constexpr std::chrono::milliseconds kGoodbyeBound{std::chrono::seconds(2)};
constexpr std::chrono::milliseconds kProbeBound{std::chrono::seconds(30)};

// A failed step of a check; its text becomes the item's status, `detail`
// goes to the log, `retry` says whether a later try may mend it.
class CheckError : public std::runtime_error {
public:
    CheckError(const std::string& status, std::string detail, bool retry)
        : std::runtime_error(status), detail_(std::move(detail)), retry_(retry) {}
    const std::string& detail() const { return detail_; }
    bool retry() const { return retry_; }

private:
    std::string detail_;
    bool retry_;
};

bool Retryable(ImapFailure failure) {
    return failure == ImapFailure::Connect || failure == ImapFailure::Lost ||
           failure == ImapFailure::Timeout;
}

std::string Summary(uint32_t unseen) {
    if (unseen == 0) return "No unread messages";
    if (unseen == 1) return "You have 1 unread message";
    return "You have " + std::to_string(unseen) + " unread messages";
}

// The header block's lines, each without its line end.
std::vector<std::string> Lines(const std::string& block) {
    std::vector<std::string> lines;
    size_t p = 0;
    while (p < block.size()) {
        size_t lf = block.find('\n', p);
        if (lf == std::string::npos) lf = block.size();
        size_t end = lf;
        if (end > p && block[end - 1] == '\r') --end;
        lines.push_back(block.substr(p, end - p));
        p = lf + 1;
    }
    return lines;
}

}  // namespace

TIMAPChecker::TIMAPChecker() {
    FKind = kKindImapChecker;
    FPort = 143;
}

TIMAPChecker::~TIMAPChecker() {
    if (!Finished()) EndItem();
}

bool TIMAPChecker::ShowEditor(const std::string& prefix) {
    return GetItemHost().ShowEditor(*this, prefix + "IMAP checker");
}

void TIMAPChecker::SetDefaults() {
    TPOP3Checker::SetDefaults();
    std::lock_guard lock(SettingsLock());
    FPort = 143;
    folders_.clear();
}

void TIMAPChecker::LoadFromStream(ListReader& stream) {
    TPOP3Checker::LoadFromStream(stream);
    std::string folders = ReadString(stream);
    std::lock_guard lock(SettingsLock());
    folders_ = std::move(folders);
}

void TIMAPChecker::SaveToStream(ListWriter& stream) const {
    TPOP3Checker::SaveToStream(stream);
    WriteString(stream, folders_);
}

void TIMAPChecker::NetworkChanged() { stale_ = true; }

void TIMAPChecker::SetSession(std::unique_ptr<ImapClient> session) {
    std::unique_ptr<ImapClient> old;
    {
        std::lock_guard lock(sessionLock_);
        old = std::move(session_);
        session_ = std::move(session);
        activeSession_ = session_.get();
        // Ending may have been asked before this session was registered.
        if (session_ && Terminated()) session_->Abort();
    }
}

void TIMAPChecker::AbortWork() {
    std::lock_guard lock(sessionLock_);
    // An IDLE wait sees the end within one slice and logs out; a check is cut.
    if (activeSession_ && !idling_) activeSession_->Abort();
}

void TIMAPChecker::CloseSession(bool politely) {
    if (!session_) return;
    if (politely && session_->Connected()) {
        session_->Timeout = std::min(stepTimeout_, kGoodbyeBound);
        (void)session_->Logout();
    }
    session_->Close();
    SetSession(nullptr);
}

void TIMAPChecker::Execute() {
    TPOP3Checker::Execute();
    CloseSession(true);
}

void TIMAPChecker::Check() {
    Settings settings;
    bool extended = false, notifySound = false;
    SecretProblem unreadable = SecretProblem::None;
    {
        std::lock_guard lock(SettingsLock());
        if (PasswordUnreadable()) unreadable = passwordProblem_;
        settings.host = FHost;
        settings.port = FPort;
        settings.user = FUserName;
        settings.password = FPassword;
        settings.folders = folders_;
        extended = FExtendedChecking;
        notifySound = FNotifySound;
    }
    const bool pushed = std::exchange(pushed_, false);
    retryWanted_ = false;
    std::string log;
    uint32_t unseen = 0;
    bool fresh = false;  // some unseen message was not there at the last check
    if (!pushed) {
        SetLog("");
        SetStatus("");
    }

    try {
        // Nothing goes to the server: the protected text is not the password.
        if (unreadable != SecretProblem::None) {
            throw CheckError(UnreadablePasswordStatus(unreadable), "", false);
        }
        if (stale_.exchange(false) && session_) CloseSession(false);
        if (session_ && !(sessionSettings_ == settings)) CloseSession(true);
        if (session_ && session_->Idling()) {
            session_->Timeout = std::min(stepTimeout_, kProbeBound);
            if (!session_->IdleDone()) CloseSession(false);
        }
        if (session_ && !session_->Connected()) CloseSession(false);
        if (!session_) {
            const ImapEndpoint endpoint = ParseImapHost(settings.host, settings.port);
            if (endpoint.port <= 0 || endpoint.port > 65535) {
                throw CheckError(
                    "ERROR: Can't connect to host",
                    "Invalid port in " + settings.host + ": " + std::to_string(endpoint.port),
                    false);
            }
            const auto port = static_cast<uint16_t>(endpoint.port);
            const ServerTrustEntry trust = LoadServerTrust(endpoint.host, port);
            auto client = std::make_unique<ImapClient>();
            client->Host = endpoint.host;
            client->Port = port;
            client->Tls = endpoint.tls;
            client->Pin = trust.pin;
            client->RequireTls = trust.tlsSeen;
            client->Timeout = stepTimeout_;
            ImapClient& c = *client;
            SetSession(std::move(client));
            sessionSettings_ = settings;
            SetStatus("try");
            SetStatus("Connecting to " + settings.host);
            const bool connected = c.Connect();
            SetLastConnect(connected ? NetResult::Ok() : c.ConnectResult(), endpoint.host, port);
            if (!connected) {
                const NetResult& result = c.ConnectResult();
                log += ConnectFailureLog(result, endpoint.host, port);
                throw CheckError(ConnectFailureStatus(result), "", RetryMayMend(result));
            }
            if (c.TlsActive() && !trust.tlsSeen) {
                try {
                    MarkTlsSeen(endpoint.host, port);
                } catch (const std::exception& e) {
                    WriteTrace(std::string("Can't keep the server's TLS mark: ") + e.what() +
                               "\r\n");
                }
            }
            if (!c.Preauthenticated()) {
                SetStatus("Sending password");
                if (!c.Login(settings.user, settings.password)) {
                    if (c.Failure() == ImapFailure::Refused) {
                        throw CheckError("ERROR: Invalid username or password", c.LastError(),
                                         false);
                    }
                    throw CheckError("ERROR: Can't connect to host", c.LastError(),
                                     Retryable(c.Failure()));
                }
            }
        }
        ImapClient& c = *session_;
        c.Timeout = stepTimeout_;
        const bool idle = c.HasCapability("IDLE");
        const std::vector<std::string> folders = SplitFolderList(settings.folders);
        if (!pushed) SetStatus("Request of number of messages");
        std::vector<std::pair<std::string, ImapClient::Headers>> messages;
        std::string examined;
        auto fail = [&](const std::string& folder) {
            throw CheckError("ERROR: Can't receive count of messages",
                             "Folder " + folder + ": " + c.LastError(), Retryable(c.Failure()));
        };
        for (size_t i = 0; i < folders.size(); ++i) {
            const std::string& folder = folders[i];
            if (extended || (idle && i == 0)) {
                if (!c.Examine(folder)) fail(folder);
                examined = folder;
                std::vector<uint32_t> numbers;
                if (!c.SearchUnseen(numbers)) fail(folder);
                unseen += static_cast<uint32_t>(numbers.size());
                if (extended && !numbers.empty()) {
                    if (!pushed) SetStatus("Getting extend information");
                    std::vector<ImapClient::Headers> headers;
                    if (!c.FetchHeaders(numbers, headers)) fail(folder);
                    const std::string prefix = folder + "/" + std::to_string(c.UidValidity()) + "/";
                    for (auto& h : headers) messages.emplace_back(prefix, std::move(h));
                }
            } else {
                uint32_t count = 0;
                if (!c.StatusUnseen(folder, count)) fail(folder);
                unseen += count;
            }
        }
        // IDLE watches the first folder.
        if (idle && examined != folders[0] && !c.Examine(folders[0])) fail(folders[0]);
        (void)c.TakeChanged();

        std::set<std::string> nowUnseen;
        for (auto& [prefix, h] : messages) {
            FMsgFrom.clear();
            FMsgSubject.clear();
            FMsgDate.clear();
            for (const std::string& line : Lines(h.block)) Pop3Response(line);
            FMsgFrom = FitToWidth(FMsgFrom, 120);
            FMsgSubject = FitToWidth(FMsgSubject, 200);
            log += " " + FMsgFrom + "\t" + FMsgSubject + "\t" + FMsgDate + "\r\n";
            // Without a UID the header itself tells messages apart.
            const std::string key =
                prefix + (h.uid ? std::to_string(h.uid) : FMsgFrom + FMsgSubject + FMsgDate);
            nowUnseen.insert(key);
            if (announced_.count(key) == 0) {
                fresh = true;
                CheckWaited(FMsgFrom, FMsgSubject);
            }
        }
        if (!extended) fresh = unseen > previousUnseen_;
        // Only what is still unseen is remembered, so the memory stays small.
        announced_ = std::move(nowUnseen);
        previousUnseen_ = unseen;
        SetLog(log);
        if (!idle) {
            if (!pushed) SetStatus("Disconnecting");
            CloseSession(true);
        }
        SetStatus(Summary(unseen));
    } catch (const CheckError& e) {
        retryWanted_ = e.retry() && !Terminated();
        if (!e.detail().empty()) log += "ERROR: " + e.detail() + "\r\n";
        SetLog(log);
        SetStatus(e.what());
        unseen = 0;
        CloseSession(!e.retry());
    }
    FCountdown = FPeriod.load();
    // A push that changed nothing new (a message read elsewhere) stays quiet.
    if (notifySound && unseen > 0 && (!pushed || fresh) && !Terminated()) PlayNotifySound();
}

void TIMAPChecker::WaitAfterCheck() {
    if (retryWanted_ || singleCheck_ || !session_ || !session_->Connected() ||
        !session_->HasCapability("IDLE") || FDeactivated) {
        CloseSession(true);
        TPOP3Checker::WaitAfterCheck();
        return;
    }
    IdleUntilWanted();
}

void TIMAPChecker::IdleUntilWanted() {
    ImapClient& c = *session_;
    (void)TakeMissedResume();  // a resume during the check is lost, as for every kind
    c.Timeout = std::min(stepTimeout_, kProbeBound);
    {
        // From here an ending is left to the loop below, which logs out: cut
        // during IDLE's own start, the connection would go without LOGOUT.
        std::lock_guard lock(sessionLock_);
        idling_ = true;
    }
    if (!c.IdleStart()) {
        {
            std::lock_guard lock(sessionLock_);
            idling_ = false;
        }
        // Listed but refused: poll instead, from a fresh connection next time.
        CloseSession(c.Failure() == ImapFailure::Refused);
        TPOP3Checker::WaitAfterCheck();
        return;
    }
    auto begun = Clock::now();
    auto heard = begun;
    bool lost = false;
    for (;;) {
        if (Terminated() || FDeactivated || stale_ || TakeMissedResume()) break;
        const ImapClient::IdleResult r = c.IdleWait(idleSlice_);
        if (r == ImapClient::IdleResult::Changed) {
            pushed_ = true;
            break;
        }
        if (r == ImapClient::IdleResult::Failed) {
            lost = true;
            break;
        }
        const auto now = Clock::now();
        if (c.LastHeard() > heard) heard = c.LastHeard();
        if (now - heard >= idleSilence_ || now - begun >= idleRenew_) {
            // DONE must be answered: a dead connection shows here.
            if (!c.IdleDone() || !c.IdleStart()) {
                lost = true;
                break;
            }
            begun = heard = Clock::now();
        }
    }
    bool ending = false;
    {
        std::lock_guard lock(sessionLock_);
        idling_ = false;
        ending = Terminated();
    }
    if (ending) {
        CloseSession(true);
        return;
    }
    if (FDeactivated) CloseSession(true);
    // A lost connection is checked at once: the check opens a new one (and,
    // when that fails, retries with its growing delay).
    (void)lost;
}
