// Net items: the base of every kind (TMainObject) and the POP3 checker.
//
// Every item is a worker thread of its own (WorkerThread): created
// suspended, one check per resume, suspended again; a resume during a check
// is lost. Threads:
// - main thread: construction, Tick, ShowEditor, LoadFromStream,
//   SaveToStream, SetDeactivated from the editor, EndItem, field setters;
// - the item's worker: Execute and so SetStatus/SetLog during a check;
// - any thread: Status(), Log(), Countdown().
// Status and log texts are guarded by the item's own lock; changes reach the
// user interface through ItemHost on the main thread: at once when made there,
// else the first change at once and later ones at most once a frame (16 ms),
// the last state always told.
// The check reads host, port, user and password when it starts, so an edit
// made during a check takes effect at the next check.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/AnnouncedMessages.h"
#include "engine/ListStream.h"
#include "platform/Secrets.h"
#include "platform/WorkerThread.h"
#include "support/NetResult.h"

class TMainObject;
class Pop3Client;
// The main window's row of a shown item. The window defines it (a row of its
// list view); the engine only carries it and never looks inside.
class ListRow;

// Mail a check found that the box did not hold at the end of the last check.
struct NewMail {
    int count = 0;  // new messages
    int total = 0;  // messages in the box
    // From and Subject of the new messages, as read (up to kMaxListed).
    std::vector<std::pair<std::string, std::string>> headers;
    static constexpr size_t kMaxListed = 5;
};

// What the items need of the user interface. Every call arrives on the main
// thread. The default does nothing, which is what an engine without windows
// wants; the desktop program and the command-line check install their own.
class ItemHost {
public:
    virtual ~ItemHost() = default;
    virtual void StatusChanged(TMainObject& item) {}
    virtual void LogChanged(TMainObject& item) {}
    // Opens one popup showing `text` and returns without waiting for the user.
    virtual void ShowPopup(const std::string& text) {}
    // The awaited-message popup of `item`; a desktop with notifications may
    // show it as one that replaces the item's previous notice.
    virtual void ShowItemPopup(TMainObject& item, const std::string& text) { ShowPopup(text); }
    // A check of `item` found new mail. Returns without waiting for the user.
    virtual void NewMessages(TMainObject& item, const NewMail& mail) {}
    // Starts the notification sound and returns without waiting for its end.
    virtual void PlayNotifySound() {}
    // The kind's editor binding: fills the editor from the item, shows it with
    // `caption` and copies it back on OK. Returns whether the user accepted.
    virtual bool ShowEditor(TMainObject& item, const std::string& caption) { return false; }
    // A Yes/No question; true for Yes.
    virtual bool Confirm(const std::string& question) { return false; }
};

// The installed host (never null: a do-nothing host until one is installed).
ItemHost& GetItemHost();
void SetItemHost(ItemHost* host);  // nullptr: the do-nothing host again

// The item kinds, as FKind and the list file hold them: one bit each, so a
// view can show a set of kinds as a mask.
inline constexpr int32_t kKindBase = 0;
inline constexpr int32_t kKindPop3Checker = 1;
inline constexpr int32_t kKindWebChecker = 2;
inline constexpr int32_t kKindWebPop3Gate = 4;
inline constexpr int32_t kKindImapChecker = 8;

class TMainObject : public WorkerThread {
public:
    TMainObject();
    ~TMainObject() override;

    // Fields the main thread owns (the editor and the list set them).
    std::string FDescription;
    std::string FHost;
    std::string FUserName;
    std::atomic<bool> FDeactivated{false};
    ListRow* FListItem = nullptr;  // the item's row while shown; the window's, not owned

    int32_t Kind() const { return FKind; }
    // Messages waiting in the box as the last check that counted them found;
    // -1 before any such check or for kinds that do not count. Any thread.
    int32_t WaitingMessages() const { return waiting_.load(); }

    // Held by the main thread while it changes the item's settings (editor,
    // loading) and by the worker while it copies them at the start of a check.
    std::mutex& SettingsLock() const { return settingsLock_; }

    std::string Status() const;  // any thread
    std::string Log() const;     // any thread

    void SetStatus(const std::string& text);  // also traced; never fails
    // The log keeps at most about kMaxLogBytes: a long-running item (a gate
    // serving thousands of connections) would otherwise grow without end.
    // The oldest whole lines go first; the trace keeps everything.
    static constexpr size_t kMaxLogBytes = 256 * 1024;
    void SetLog(const std::string& text);
    void AppendLog(const std::string& line);  // SetLog(Log() + line), without the copy
    void SetDeactivated(bool value);
    // An item the user interface never shows (a gate's connection session)
    // keeps its texts to itself. Main thread, before the item is at work.
    void SetShownToHost(bool shown) { shownToHost_ = shown; }

    // Main-thread services for the worker: hand the call to the main thread
    // and wait for it there (given up when the item is being ended).
    void ShowPopup(const std::string& text);
    void PlayNotifySound();
    void AnnounceNewMail(const NewMail& mail);

    virtual bool ShowEditor(const std::string& prefix);
    virtual void SetDefaults() {}
    virtual void Tick() {}
    virtual void LoadFromStream(ListReader& stream);
    virtual void SaveToStream(ListWriter& stream) const;

    // Ends the item: asks its thread to terminate, cuts a check in progress
    // short and waits for the thread. Main thread; must precede destruction.
    void EndItem();
    // EndItem's first half, without the wait: the list asks every item
    // first, so that items that log out on their way out do it side by side.
    void AskToEnd();

    // The network came back or the machine woke up: connections kept open
    // from before may be dead. Any thread; the next check opens fresh ones.
    virtual void NetworkChanged() {}

protected:
    void Execute() override;
    // Cuts the current check short (closes its connection). Any thread.
    virtual void AbortWork() {}

    int32_t FKind = kKindBase;
    std::atomic<int32_t> waiting_{-1};  // see WaitingMessages

private:
    mutable std::mutex settingsLock_;
    static constexpr unsigned kStatusChange = 1, kLogChange = 2;
    // The shortest time between two notices of one item to the host: a frame.
    static constexpr std::chrono::milliseconds kNoticeFrame{16};
    void Notify(unsigned change);
    static void DeliverChanges(const std::shared_ptr<bool>& alive, TMainObject* self);

    mutable std::mutex textLock_;
    std::string FStatus;  // guarded by textLock_
    std::string FLog;     // guarded by textLock_
    // Tells posted notifications whether the item still exists; both are
    // looked at only on the main thread.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool shownToHost_ = true;
    std::atomic<unsigned> changes_{0};        // not yet told to the host
    std::atomic<bool> noticePending_{false};  // a notice is on its way, or its frame runs
};

class TPOP3Checker : public TMainObject {
public:
    TPOP3Checker();
    ~TPOP3Checker() override;

    int32_t FPort = 110;
    std::atomic<int32_t> FPeriod{30};  // read by the worker at the end of each check
    bool FNotifySound = false;
    bool FPopupWaited = false;
    std::string FPassword;
    bool FExtendedChecking = true;
    // A stored password that could not be opened (key file gone or another
    // user's key): kept as it was stored, so the list file keeps it byte for
    // byte until the user types a new one, and never sent. Main thread,
    // under SettingsLock().
    std::string unreadablePassword_;
    SecretProblem passwordProblem_ = SecretProblem::None;
    bool PasswordUnreadable() const {
        return passwordProblem_ != SecretProblem::None && FPassword.empty();
    }

    // Not saved. The check's per-step time-out; tests shorten it.
    std::chrono::milliseconds stepTimeout_{std::chrono::seconds(600)};
    // Not saved. A check that failed in a way a later try may mend (no
    // connection, connection lost, time-out) is tried again after this, then
    // after twice as long each time, up to the item's period.
    std::chrono::milliseconds firstRetryDelay_{std::chrono::seconds(15)};
    // Not saved. Each resume does one check and nothing after it: no retry,
    // no connection kept open (the command-line check).
    std::atomic<bool> singleCheck_{false};

    int32_t Countdown() const { return FCountdown.load(); }
    void SetCountdown(int32_t minutes) { FCountdown.store(minutes); }

    bool ShowEditor(const std::string& prefix) override;
    void SetDefaults() override;
    void Tick() override;
    void LoadFromStream(ListReader& stream) override;
    void SaveToStream(ListWriter& stream) const override;

    // Worker: every line the POP3 client receives.
    void Pop3Response(const std::string& line);
    // Measured with the list's font: wider than `limit` pixels is cut with
    // ".", narrower is padded with blanks until just wider.
    static std::string FitToWidth(std::string text, int limit);
    void CheckWaited(const std::string& from, const std::string& subject);

    // How the last check's connection went: the result of the connect call
    // and the server it went to (host and port as connected). Any thread.
    struct ConnectOutcome {
        NetResult result;
        std::string host;
        uint16_t port = 0;
    };
    ConnectOutcome LastConnect() const;

    // The header texts of the message being read (worker).
    std::string FMsgFrom;
    std::string FMsgDate;
    std::string FMsgSubject;
    std::string FPopupText;
    std::string decodedHeader_;  // kept storage for a header text being decoded

    // The messages this item has seen and announced (worker; Clear from any thread).
    AnnouncedMessages& Announced() { return announced_; }

protected:
    // The loop every checking kind runs; each pass is one Check(), then
    // WaitAfterCheck().
    void Execute() override;
    void AbortWork() override;
    virtual void Check();
    // Until the next check is due: after a failure worth retrying, the retry
    // delay (the status says when), else until resumed.
    virtual void WaitAfterCheck();
    // The delay before the next retry (growing with each failure in a row),
    // or none when the item never checks by itself.
    std::optional<std::chrono::milliseconds> NextRetryDelay();

    std::atomic<int32_t> FCountdown{0};
    // Set by Check(): the check failed, and a later try may succeed.
    bool retryWanted_ = false;
    int retriesInARow_ = 0;  // worker

    void SetLastConnect(NetResult result, std::string host, uint16_t port);

    // The server's LOGIN-DELAY (RFC 2449): no login sooner than this after
    // the last one. Worker only.
    std::chrono::seconds loginDelay_{0};
    std::optional<std::chrono::steady_clock::time_point> lastLogin_;
    // Set by Check() when it did not log in because it was too soon.
    std::optional<std::chrono::milliseconds> loginWait_;

private:
    mutable std::mutex connectLock_;
    ConnectOutcome lastConnect_;  // guarded by connectLock_
    std::mutex clientLock_;
    Pop3Client* activeClient_ = nullptr;  // guarded by clientLock_; the check's, not owned
    AnnouncedMessages announced_;
    std::string waitedKey_;  // worker: the message CheckWaited is looking at ("" for none)
    int lastCount_ = -1;     // worker: the count of the last check that read one
};

// The awaited list: lower-cased entries separated by commas and by blanks or
// control characters; "..." groups (doubled quote inside = one quote); two
// commas in a row give an empty entry.
std::vector<std::string> SplitAwaitedList(std::string_view text);

// " (next try at 07:45:12)" for a try `delay` from now, in local time.
std::string NextTryText(std::chrono::milliseconds delay);

// Lower case of ASCII and Cyrillic letters, the text first read as shown
// (UTF-8, else Windows-1251); the result is UTF-8.
std::string LowerDisplayText(std::string_view bytes);

// The status of a check whose stored password cannot be read.
std::string UnreadablePasswordStatus(SecretProblem problem);
