#include "engine/Main_Object.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <vector>

#include "engine/ConnectReport.h"
#include "engine/Pop3Client.h"
#include "platform/DisplayText.h"
#include "platform/MainThread.h"
#include "platform/Secrets.h"
#include "platform/Strings.h"
#include "platform/TextMeasure.h"
#include "support/ServerTrust.h"
#include "support/Str_Utilites.h"

namespace {

ItemHost g_nullHost;
std::atomic<ItemHost*> g_host{&g_nullHost};

// A failed step of a check; its text becomes the item's status.
class CheckError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A bound's trace line; a broken trace file must not spoil the check.
void TraceBound(const std::string& text) {
    try {
        WriteTrace("Bound reached: " + text);
    } catch (const std::exception&) {
    }
}

// Drops the last `count` characters, never half a UTF-8 sequence.
void DropLastChars(std::string& text, size_t count) {
    const size_t chars = CharCount(text);
    text.resize(CharPrefix(text, chars > count ? chars - count : 0).size());
}

// Keeps the log within its bound: when it grows past it, the oldest lines
// go until a quarter of the bound is free, so the cut runs once per
// kMaxLogBytes / 4 appended, not once per line.
void BoundLog(std::string& log) {
    if (log.size() <= TMainObject::kMaxLogBytes) return;
    const size_t keep = TMainObject::kMaxLogBytes * 3 / 4;
    size_t cut = log.size() - keep;
    const size_t lineEnd = log.find('\n', cut);
    if (lineEnd != std::string::npos && lineEnd + 1 < log.size()) cut = lineEnd + 1;
    log.erase(0, cut);
}

}  // namespace

ItemHost& GetItemHost() { return *g_host.load(); }
void SetItemHost(ItemHost* host) { g_host.store(host ? host : &g_nullHost); }

// ---- TMainObject -----------------------------------------------------------

TMainObject::TMainObject() = default;

TMainObject::~TMainObject() {
    // The owner ends items before freeing them; this only covers a forgotten
    // EndItem while the derived part is still whole enough to stop.
    if (!Finished()) EndItem();
}

std::string TMainObject::Status() const {
    std::lock_guard lock(textLock_);
    return FStatus;
}

std::string TMainObject::Log() const {
    std::lock_guard lock(textLock_);
    return FLog;
}

void TMainObject::Notify(unsigned change) {
    MainThread* main = GetMainThread();
    if (!main || !shownToHost_) return;
    if (main->IsMainThread()) {
        if (!*alive_) return;
        if (change & kStatusChange) GetItemHost().StatusChanged(*this);
        if (change & kLogChange) GetItemHost().LogChanged(*this);
        return;
    }
    // The host reads the texts when told, so one pending notice serves every
    // change until it runs: a check of many messages wakes the main thread
    // about once a frame, not once per status and log line.
    changes_.fetch_or(change);
    if (!noticePending_.exchange(true))
        main->Post([alive = alive_, self = this] { DeliverChanges(alive, self); });
}

// Main thread. Tells the host what changed, then keeps the notice pending for
// one frame; changes made meanwhile go out together at its end.
void TMainObject::DeliverChanges(const std::shared_ptr<bool>& alive, TMainObject* self) {
    if (!*alive) return;
    const unsigned change = self->changes_.exchange(0);
    if (change & kStatusChange) GetItemHost().StatusChanged(*self);
    if (change & kLogChange) GetItemHost().LogChanged(*self);
    MainThread* main = GetMainThread();
    if (!main) return;
    main->PostAfter(kNoticeFrame, [alive, self] {
        if (!*alive) return;
        // Cleared before looking, so a change made just now either sees no
        // notice pending and posts one, or is seen here.
        self->noticePending_ = false;
        if (self->changes_.load() != 0 && !self->noticePending_.exchange(true))
            DeliverChanges(alive, self);
    });
}

void TMainObject::SetStatus(const std::string& text) {
    {
        std::lock_guard lock(textLock_);
        FStatus = text;
    }
    // The trace's line is only built when there is a trace: a check sets a
    // status per message.
    if (GlobalSettings()->DebugLevel != 0) {
        try {
            WriteTrace(text + "\r\n");
        } catch (const std::exception&) {
            // A status change must not fail because the trace file is unwritable.
        }
    }
    Notify(kStatusChange);
}

void TMainObject::SetLog(const std::string& text) {
    {
        std::lock_guard lock(textLock_);
        FLog = text;
        BoundLog(FLog);
    }
    Notify(kLogChange);
}

void TMainObject::AppendLog(const std::string& line) {
    {
        std::lock_guard lock(textLock_);
        FLog += line;
        BoundLog(FLog);
    }
    Notify(kLogChange);
}

void TMainObject::SetDeactivated(bool value) {
    FDeactivated = value;
    SetStatus(value ? "-- DEACTIVATED --" : "");
}

void TMainObject::ShowPopup(const std::string& text) {
    InvokeAndWait([this, text] { GetItemHost().ShowItemPopup(*this, text); },
                  [this] { return Terminated(); });
}

void TMainObject::AnnounceNewMail(const NewMail& mail) {
    InvokeAndWait([this, mail] { GetItemHost().NewMessages(*this, mail); },
                  [this] { return Terminated(); });
}

void TMainObject::PlayNotifySound() {
    InvokeAndWait([] { GetItemHost().PlayNotifySound(); }, [this] { return Terminated(); });
}

bool TMainObject::ShowEditor(const std::string& prefix) { return false; }

void TMainObject::LoadFromStream(ListReader& stream) {
    const bool deactivated = ReadByte(stream) != 0;
    std::string description = ReadString(stream);
    std::string host = ReadString(stream);
    std::lock_guard lock(settingsLock_);
    SetDeactivated(deactivated);
    FDescription = std::move(description);
    FHost = std::move(host);
}

void TMainObject::SaveToStream(ListWriter& stream) const {
    WriteByte(stream, FDeactivated ? 1 : 0);
    WriteString(stream, FDescription);
    WriteString(stream, FHost);
}

void TMainObject::Execute() {
    SetLog("");
    SetStatus("");
}

void TMainObject::AskToEnd() {
    *alive_ = false;
    Terminate();
    AbortWork();
}

void TMainObject::EndItem() {
    AskToEnd();
    WaitFor();
}

// ---- TPOP3Checker ----------------------------------------------------------

TPOP3Checker::TPOP3Checker() { FKind = kKindPop3Checker; }

TPOP3Checker::~TPOP3Checker() {
    if (!Finished()) EndItem();
}

bool TPOP3Checker::ShowEditor(const std::string& prefix) {
    return GetItemHost().ShowEditor(*this, prefix + "POP3 checker");
}

void TPOP3Checker::SetDefaults() {
    std::lock_guard lock(SettingsLock());
    FExtendedChecking = false;
    FPort = 110;
    FPeriod = 30;
    FUserName.clear();
    FPassword.clear();
    unreadablePassword_.clear();
    passwordProblem_ = SecretProblem::None;
}

void TPOP3Checker::Tick() {
    if (FDeactivated) return;
    int32_t c = FCountdown.load();
    while (c > 0 && !FCountdown.compare_exchange_weak(c, c - 1)) {
    }
    if (FCountdown.load() == 0) Resume();
}

void TPOP3Checker::LoadFromStream(ListReader& stream) {
    TMainObject::LoadFromStream(stream);
    const bool extended = ReadByte(stream) != 0;
    std::string user = ReadString(stream);
    std::string stored = ReadString(stream);
    OpenedSecret password = OpenSecret(stored);
    const int32_t period = ReadInt(stream);
    const int32_t port = ReadInt(stream);
    const bool notify = ReadByte(stream) != 0;
    const bool popup = ReadByte(stream) != 0;
    std::lock_guard lock(SettingsLock());
    FExtendedChecking = extended;
    FUserName = std::move(user);
    FPassword = std::move(password.plain);
    passwordProblem_ = password.problem;
    unreadablePassword_ = password.problem != SecretProblem::None ? std::move(stored) : "";
    FPeriod = period;
    FPort = port;
    FNotifySound = notify;
    FPopupWaited = popup;
    FCountdown = period;
}

void TPOP3Checker::SaveToStream(ListWriter& stream) const {
    TMainObject::SaveToStream(stream);
    WriteByte(stream, FExtendedChecking ? 1 : 0);
    WriteString(stream, FUserName);
    WriteString(stream, PasswordUnreadable() ? unreadablePassword_ : ProtectSecret(FPassword));
    WriteInt(stream, FPeriod);
    WriteInt(stream, FPort);
    WriteByte(stream, FNotifySound ? 1 : 0);
    WriteByte(stream, FPopupWaited ? 1 : 0);
}

void TPOP3Checker::Execute() {
    FCountdown = FPeriod.load();
    while (!Terminated()) {
        if (FDeactivated) {
            SuspendSelf();
            continue;
        }
        Check();
        if (Terminated()) break;
        WaitAfterCheck();
    }
}

std::optional<std::chrono::milliseconds> TPOP3Checker::NextRetryDelay() {
    const int32_t period = FPeriod.load();
    if (period < 0) return std::nullopt;  // checks only when asked
    // A period of 0 checks every minute: retries go no further apart.
    const std::chrono::milliseconds cap = std::chrono::minutes(std::max(period, 1));
    std::chrono::milliseconds delay = std::max(firstRetryDelay_, std::chrono::milliseconds(1));
    for (int i = 0; i < retriesInARow_ && delay < cap; ++i) delay *= 2;
    ++retriesInARow_;
    return std::min(delay, cap);
}

void TPOP3Checker::WaitAfterCheck() {
    if (loginWait_ && !singleCheck_) {
        const std::chrono::milliseconds wait = *loginWait_;
        loginWait_.reset();
        (void)TakeMissedResume();
        if (Status().rfind("ERROR", 0) == 0) SetStatus(Status() + NextTryText(wait));
        (void)SuspendSelfFor(wait);
        return;
    }
    if (!retryWanted_ || singleCheck_) {
        retriesInARow_ = 0;
        SuspendSelf();
        return;
    }
    const std::optional<std::chrono::milliseconds> delay = NextRetryDelay();
    if (!delay) {
        SuspendSelf();
        return;
    }
    (void)TakeMissedResume();  // one during the failed check is lost, as always
    SetStatus(Status() + NextTryText(*delay));
    // A resume (the minute timer, "Check current", the network back) tries
    // at once; the time running out tries too.
    (void)SuspendSelfFor(*delay);
}

void TPOP3Checker::AbortWork() {
    std::lock_guard lock(clientLock_);
    if (activeClient_) activeClient_->Abort();
}

void TPOP3Checker::Check() {
    retryWanted_ = false;
    loginWait_.reset();
    if (lastLogin_ && loginDelay_.count() > 0) {
        const auto allowed = *lastLogin_ + loginDelay_;
        const auto now = std::chrono::steady_clock::now();
        if (now < allowed) {
            // The log of the last check stays; nothing goes to the server.
            loginWait_ = std::chrono::ceil<std::chrono::milliseconds>(allowed - now);
            SetStatus("Waiting for the server's login delay" + NextTryText(*loginWait_));
            FCountdown = FPeriod.load();
            return;
        }
    }
    SetLog("");
    SetStatus("");

    Pop3Client client;
    bool notifySound = false;
    bool extended = false;
    SecretProblem unreadable = SecretProblem::None;
    std::string hostField;
    Pop3Endpoint endpoint;
    {
        std::lock_guard lock(SettingsLock());
        if (PasswordUnreadable()) unreadable = passwordProblem_;
        client.UserName = FUserName;
        client.PassWord = FPassword;
        hostField = FHost;
        endpoint = ParsePop3Host(FHost, FPort);
        notifySound = FNotifySound;
        extended = FExtendedChecking;
    }
    client.Host = endpoint.host;
    client.Port = std::to_string(endpoint.port);
    client.Tls = endpoint.tls;
    const auto port = static_cast<uint16_t>(endpoint.port);
    ServerTrustEntry trust;
    if (endpoint.port > 0) trust = LoadServerTrust(endpoint.host, port);
    client.Pin = trust.pin;
    client.RequireTls = trust.tlsSeen;
    // One check has CheckTimeout in all: every step waits at most what is
    // left of it, so a server that drips its answers cannot hold the item.
    const auto settings = GlobalSettings();
    using Clock = std::chrono::steady_clock;
    const auto checkTime = std::chrono::seconds(settings->CheckTimeout);
    const Clock::time_point checkDeadline = Clock::now() + checkTime;
    bool checkBoundsStep = false;  // the running step waits what is left of the check
    auto bounded = [&] {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(checkDeadline - Clock::now());
        client.Timeout = std::clamp(left, std::chrono::milliseconds(0), stepTimeout_);
        checkBoundsStep = left < stepTimeout_;
    };
    bounded();
    size_t responseLines = 0;  // lines received, status lines included
    // The header lines of the answer being read, kept as they came: they are
    // decoded once the next command is out (see the loop below). The last
    // line of each name counts, as Pop3Response() takes them.
    std::string fromLine, subjectLine, dateLine;
    client.OnResponse = [&](const std::string& line) {
        ++responseLines;
        const std::string_view text = line;
        if (StartsWithNoCaseAscii(text, "from:"))
            fromLine.assign(line);
        else if (StartsWithNoCaseAscii(text, "date:"))
            dateLine.assign(line);
        else if (StartsWithNoCaseAscii(text, "subject:"))
            subjectLine.assign(line);
    };
    // Registered for AbortWork until the check ends by any way, an exception
    // too; cleared before the client is gone, so AbortWork never reaches it.
    struct ActiveClientGuard {
        TPOP3Checker& owner;
        ActiveClientGuard(TPOP3Checker& checker, Pop3Client& active) : owner(checker) {
            std::lock_guard lock(owner.clientLock_);
            owner.activeClient_ = &active;
        }
        ~ActiveClientGuard() {
            std::lock_guard lock(owner.clientLock_);
            owner.activeClient_ = nullptr;
        }
        ActiveClientGuard(const ActiveClientGuard&) = delete;
        ActiveClientGuard& operator=(const ActiveClientGuard&) = delete;
    } registered(*this, client);
    // Ending may have been asked before the client was registered.
    if (Terminated()) client.Abort();

    int count = 0;
    retryWanted_ = false;
    NewMail mail;
    SetStatus("try");
    try {
        // Nothing goes to the server: the protected text is not the password.
        if (unreadable != SecretProblem::None)
            throw CheckError(UnreadablePasswordStatus(unreadable));
        SetStatus("Connecting to " + hostField);
        NetResult connected = client.Connect();
        SetLastConnect(connected, endpoint.host, port);
        if (!connected) {
            retryWanted_ = RetryMayMend(connected);
            AppendLog(ConnectFailureLog(connected, endpoint.host, port));
            throw CheckError(ConnectFailureStatus(connected));
        }
        if (client.TlsActive() && !trust.tlsSeen) {
            try {
                MarkTlsSeen(endpoint.host, port);
            } catch (const std::exception& e) {
                WriteTrace(std::string("Can't keep the server's TLS mark: ") + e.what() + "\r\n");
            }
        }
        const std::optional<int> delay = LoginDelaySeconds(client.Capabilities());
        loginDelay_ = std::chrono::seconds(delay ? *delay : 0);
        SetStatus("Sending username");
        bounded();
        if (!client.User()) throw CheckError("ERROR: Invalid username");
        SetStatus("Sending password");
        bounded();
        if (!client.Pass()) {
            if (client.LastResponse().find("[LOGIN-DELAY]") != std::string::npos) {
                // Too soon for the server: the next try waits its delay (or backs off).
                lastLogin_ = std::chrono::steady_clock::now();
                if (loginDelay_.count() > 0)
                    loginWait_ = loginDelay_;
                else
                    retryWanted_ = true;
                AppendLog("Server: " + client.LastResponse() + "\r\n");
                throw CheckError("ERROR: The server allows no login yet");
            }
            throw CheckError("ERROR: Invalid username or password");
        }
        lastLogin_ = std::chrono::steady_clock::now();
        SetStatus("Request of number of messages");
        bounded();
        if (!client.Stat()) {
            // Unanswered (time-out, lost connection) is worth another try; refused is not.
            retryWanted_ = client.ProtocolState() == Pop3State::Disconnected;
            throw CheckError("ERROR: Can't receive count of messages");
        }
        count = client.MsgCount();
        waiting_ = count;
        std::string summary = count == 0 ? "Your box is empty"
                              : count == 1
                                  ? "You have 1 message in box"
                                  : "You have " + std::to_string(count) + " messages in box";
        if (extended) {
            SetStatus("Getting extend information");
            client.MsgLines = 1;
            announced_.BeginPass();
            // The newest messages are the last ones; a box that claims
            // millions gets the headers of its newest few thousand.
            // 64-bit: the loop must end at a count of INT32_MAX too.
            const int64_t limit = settings->CheckHeadersLimit;
            const int64_t first = count > limit ? int64_t{count} - limit + 1 : 1;
            bool whole = first == 1;
            if (!whole) {
                const std::string text = "Headers of the newest " + std::to_string(limit) + " of " +
                                         std::to_string(count) + " messages read";
                AppendLog(text + "\r\n");
                TraceBound(text);
            }
            // A server that offers PIPELINING gets the TOPs in batches, its
            // answers read in order: one round trip per batch, not per message.
            const bool pipelined = client.HasCapability("PIPELINING");
            int64_t sent = first - 1;
            // Whether the check's time is up before message i: past its end,
            // or a step it cut short ends at (about) its end. Then says so.
            // `stillConnected` is only asked near the end (it may cost a system call).
            auto timeUp = [&](int64_t i, auto stillConnected) {
                const auto now = Clock::now();
                const bool stepCut = checkBoundsStep &&
                                     now + std::chrono::milliseconds(100) >= checkDeadline &&
                                     !stillConnected();
                if (now < checkDeadline && !stepCut) return false;
                const std::string text = "check time-out (" + std::to_string(checkTime.count()) +
                                         " s): headers of " + std::to_string(i - first) + " of " +
                                         std::to_string(count - first + 1) + " messages read";
                AppendLog("ERROR: " + text + "\r\n");
                TraceBound(text);
                return true;
            };
            // Texts made once per message, in storage kept across messages.
            std::string statusLine, entryLine;
            const std::string countText = std::to_string(count);
            const char* const kConnectionError =
                "ERROR: Couldn't load all information due connection error";
            for (int64_t i = first; i <= count; ++i) {
                if (timeUp(i, [&] { return client.ProtocolState() == Pop3State::Transaction; })) {
                    whole = false;
                    break;
                }
                statusLine.assign("Checking ").append(std::to_string(i)).append(" from ");
                statusLine.append(countText);
                SetStatus(statusLine);
                client.MsgNum = static_cast<int>(i);  // i <= count, an int
                FMsgFrom.clear();
                FMsgSubject.clear();
                FMsgDate.clear();
                fromLine.clear();
                subjectLine.clear();
                dateLine.clear();
                // The state the last answer left, not a look at the socket per
                // message: a server that hung up since shows below, when its
                // answer does not come.
                if (client.LastState() != Pop3State::Transaction) {
                    AppendLog(kConnectionError);
                    whole = false;
                    break;
                }
                bounded();
                const size_t linesBefore = responseLines;
                bool answered = false;
                if (pipelined) {
                    // Refilled when half the window is answered.
                    if (sent < count && sent - (i - 1) <= Pop3Client::kPipelineWindow / 2) {
                        const int64_t to =
                            std::min<int64_t>(count, i - 1 + Pop3Client::kPipelineWindow);
                        if (client.SendTops(static_cast<int>(sent + 1), static_cast<int>(to)))
                            sent = to;
                    }
                    answered = client.ReadTopAnswer();
                } else if (sent >= i) {
                    answered = client.ReadTopAnswer();  // sent with the message before
                } else {
                    answered = client.Top();
                }
                // Closed without a byte of this answer: the server had hung up
                // before it was asked, which is told as a look at the
                // connection before asking would have told it.
                if (!answered && responseLines == linesBefore &&
                    client.LastResult().failure() == NetFailure::ConnectionLost) {
                    if (!timeUp(i, [] { return false; })) AppendLog(kConnectionError);
                    whole = false;
                    break;
                }
                // One at a time: the next TOP goes out as soon as this answer
                // is complete, before its header texts are decoded, fitted and
                // logged, so the server turns it round meanwhile. Never more
                // than one command is in flight.
                if (!pipelined && i < count && client.LastState() == Pop3State::Transaction &&
                    Clock::now() < checkDeadline) {
                    bounded();
                    if (client.SendTops(static_cast<int>(i + 1), static_cast<int>(i + 1)))
                        sent = i + 1;
                }
                if (!fromLine.empty()) Pop3Response(fromLine);
                if (!subjectLine.empty()) Pop3Response(subjectLine);
                if (!dateLine.empty()) Pop3Response(dateLine);
                // The header texts as read name the message between checks.
                waitedKey_.assign(FMsgFrom).append(1, '\n').append(FMsgSubject);
                waitedKey_.append(1, '\n').append(FMsgDate);
                if (announced_.Present(waitedKey_)) {
                    ++mail.count;
                    if (mail.headers.size() < NewMail::kMaxListed)
                        mail.headers.emplace_back(FMsgFrom, FMsgSubject);
                }
                FMsgFrom = FitToWidth(std::move(FMsgFrom), 120);
                FMsgSubject = FitToWidth(std::move(FMsgSubject), 200);
                entryLine.assign(1, ' ').append(FMsgFrom).append(1, '\t').append(FMsgSubject);
                entryLine.append(1, '\t').append(FMsgDate).append("\r\n");
                AppendLog(entryLine);
                CheckWaited(FMsgFrom, FMsgSubject);
                waitedKey_.clear();
            }
            announced_.EndPass(whole);
        } else if (lastCount_ >= 0 && count > lastCount_) {
            mail.count = count - lastCount_;  // by the count alone
        } else if (lastCount_ < 0) {
            mail.count = count;
        }
        lastCount_ = count;
        mail.total = count;
        SetStatus("Disconnecting");
        bounded();
        client.Quit();
        SetStatus(summary);
    } catch (const CheckError& e) {
        SetStatus(e.what());
    }
    FCountdown = FPeriod.load();
    client.Quit();
    if (mail.count > 0 && !Terminated()) AnnounceNewMail(mail);
    if (notifySound && count > 0 && !Terminated()) PlayNotifySound();
}

void TPOP3Checker::SetLastConnect(NetResult result, std::string host, uint16_t port) {
    std::lock_guard lock(connectLock_);
    lastConnect_ = ConnectOutcome{std::move(result), std::move(host), port};
}

TPOP3Checker::ConnectOutcome TPOP3Checker::LastConnect() const {
    std::lock_guard lock(connectLock_);
    return lastConnect_;
}

void TPOP3Checker::Pop3Response(const std::string& line) {
    // Assigned in place: the texts keep their storage from message to message.
    const std::string_view text = line;
    if (StartsWithNoCaseAscii(text, "from:")) {
        DecodeHeaderWord(TrimSpaceAndControls(text.substr(5)), decodedHeader_);
        FMsgFrom.assign(CharPrefix(decodedHeader_, 32));
    } else if (StartsWithNoCaseAscii(text, "date:")) {
        FMsgDate.assign(text.substr(5, 17));
    } else if (StartsWithNoCaseAscii(text, "subject:")) {
        DecodeHeaderWord(TrimSpaceAndControls(text.substr(8)), decodedHeader_);
        FMsgSubject.assign(CharPrefix(decodedHeader_, 40));
    }
}

std::string TPOP3Checker::FitToWidth(std::string text, int limit) {
    TextMeasurer& measure = GetTextMeasurer();
    const int width = measure.Width(text);
    if (width <= limit) {
        // Widths add up glyph by glyph, so the blanks are counted, not measured
        // one by one. A measurer that gives blanks no width still ends: the
        // count is bounded by the limit.
        const int blank = measure.Width(" ");
        const int blanks = blank > 0 ? (limit - width) / blank + 1 : limit + 1;
        text.append(static_cast<size_t>(blanks), ' ');
        return text;
    }
    if (!IsValidUtf8(text)) {
        // Bytes: cutting may turn the rest into UTF-8 and change how it is
        // read, so each step is measured.
        while (measure.Width(text) > limit && CharCount(text) > 1) {
            DropLastChars(text, 2);
            text += '.';
        }
        return text;
    }
    // UTF-8 stays UTF-8 as whole characters go and a dot comes, so the steps
    // (drop the last two characters, add a dot) are worked out on the width
    // already measured: only the characters that go are measured, one by one.
    size_t characters = 0;
    for (char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    const int dot = measure.Width(".");
    long total = width;
    size_t keptEnd = text.size();  // byte end of the kept characters
    size_t kept = characters;
    bool dotted = false;
    while (total > limit && kept + (dotted ? 1 : 0) > 1) {
        for (int drop = 0; drop < 2 && kept + (dotted ? 1 : 0) > 0; ++drop) {
            if (dotted) {
                dotted = false;
                total -= dot;
                continue;
            }
            size_t start = keptEnd - 1;
            while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
            total -= measure.Width(std::string_view(text).substr(start, keptEnd - start));
            keptEnd = start;
            --kept;
        }
        dotted = true;
        total += dot;
    }
    text.resize(keptEnd);
    if (dotted) text += '.';
    return text;
}

void TPOP3Checker::CheckWaited(const std::string& from, const std::string& subject) {
    {
        std::lock_guard lock(SettingsLock());
        if (!FPopupWaited) return;
    }
    try {
        const std::string lowerFrom = LowerDisplayText(from);
        const std::string lowerSubject = LowerDisplayText(subject);
        for (const std::string& entry : SplitAwaitedList(GlobalSettings()->LookingFor)) {
            if (entry.empty()) continue;
            if (lowerFrom.find(entry) != std::string::npos ||
                lowerSubject.find(entry) != std::string::npos) {
                // Announced at every check unless the user asked for once.
                if (GlobalSettings()->AnnounceOnce && !waitedKey_.empty() &&
                    !announced_.FirstAnnouncement(waitedKey_))
                    break;
                FPopupText = "You have message which you waited\r\n\r\nFrom: " + from +
                             "\r\nSubject: " + subject;
                ShowPopup(FPopupText);
                break;
            }
        }
    } catch (const std::exception&) {
        // A broken awaited list must not spoil the check.
    }
}

std::string UnreadablePasswordStatus(SecretProblem problem) {
    switch (problem) {
        case SecretProblem::KeyMissing:
            return "ERROR: the stored password cannot be read (the key file is missing)";
        case SecretProblem::KeyringLocked:
            return "ERROR: the stored password cannot be read (the keyring is locked)";
        case SecretProblem::KeyringMissing:
            return "ERROR: the stored password cannot be read (the keyring does not hold it)";
        case SecretProblem::KeyringUnavailable:
            return "ERROR: the stored password cannot be read (no keyring on this desktop)";
        default:
            return "ERROR: the stored password cannot be read (it does not open with this user's "
                   "key)";
    }
}

std::string NextTryText(std::chrono::milliseconds delay) {
    const auto when = std::chrono::system_clock::now() +
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(delay);
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, " (next try at %H:%M:%S)", &local);
    return text;
}

// ---- Awaited words -----------------------------------------------------------

std::vector<std::string> SplitAwaitedList(std::string_view text) {
    const std::string lower = LowerDisplayText(text);
    std::vector<std::string> entries;
    size_t p = 0;
    const size_t n = lower.size();
    auto blank = [&](size_t i) {
        return i < n && lower[i] != '\0' && static_cast<unsigned char>(lower[i]) <= ' ';
    };
    auto end = [&](size_t i) { return i >= n || lower[i] == '\0'; };
    while (blank(p)) ++p;
    while (!end(p)) {
        std::string entry;
        if (lower[p] == '"') {
            ++p;
            while (!end(p)) {
                if (lower[p] == '"') {
                    if (p + 1 < n && lower[p + 1] == '"') {
                        entry += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                entry += lower[p++];
            }
        } else {
            while (!end(p) && static_cast<unsigned char>(lower[p]) > ' ' && lower[p] != ',')
                entry += lower[p++];
        }
        entries.push_back(std::move(entry));
        while (blank(p)) ++p;
        if (!end(p) && lower[p] == ',') {
            do {
                ++p;
            } while (blank(p));
        }
    }
    return entries;
}

std::string LowerDisplayText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char32_t c : DisplayCodePoints(bytes)) {
        if (c >= U'A' && c <= U'Z')
            c += 0x20;
        else if (c >= 0x410 && c <= 0x42F)
            c += 0x20;
        else if (c >= 0x400 && c <= 0x40F)
            c += 0x50;
        AppendUtf8(out, c);
    }
    return out;
}
