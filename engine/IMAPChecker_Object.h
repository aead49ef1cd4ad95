// TIMAPChecker: the IMAP checker (item kind 8), a child of the POP3 checker
// for its record, its schedule, its awaited words and its sound.
//
// A check logs in, counts the unseen messages of each folder of folders_
// (STATUS, or SEARCH UNSEEN in an examined folder) and, with extended
// checking, reads From, Subject and Date of each unseen message with
// BODY.PEEK (nothing is ever marked read) into the log, in the POP3
// checker's columns. A server that lists IDLE keeps the connection: between
// checks the worker sits in IDLE on the first folder and checks again as soon
// as the server tells of a change; the minute timer, "Check current" and
// TSyncro_List::CheckAllNow still reach it. Without IDLE it polls like the
// other kinds.
//
// Record in the list file: exactly the POP3 checker's, then folders_.
//
// Threads: as TPOP3Checker. The connection kept between checks belongs to
// the worker; AbortWork (any thread) cuts a check short, but leaves an IDLE
// wait alone so that the worker can leave IDLE and log out (bounded) when it
// sees the item end.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "engine/Main_Object.h"

class ImapClient;

class TIMAPChecker : public TPOP3Checker {
public:
    TIMAPChecker();
    ~TIMAPChecker() override;

    // The folders to watch, separated by commas; empty means INBOX. Names as
    // the user reads them (UTF-8); the client encodes them for the wire.
    std::string folders_;  // guarded by SettingsLock() like the other settings

    // Not saved; tests shorten them. An IDLE that heard nothing from the
    // server for idleSilence_ is ended and begun again, which tells a dead
    // connection from a quiet one; idleRenew_ bounds any one IDLE (servers
    // may drop one after 30 minutes). idleSlice_: how often the worker looks
    // at its own requests (end, check now) while it waits.
    std::chrono::milliseconds idleSilence_{std::chrono::minutes(4)};
    std::chrono::milliseconds idleRenew_{std::chrono::minutes(25)};
    std::chrono::milliseconds idleSlice_{std::chrono::milliseconds(100)};

    bool ShowEditor(const std::string& prefix) override;
    void SetDefaults() override;
    void LoadFromStream(ListReader& stream) override;
    void SaveToStream(ListWriter& stream) const override;
    void NetworkChanged() override;

    // True while the worker waits in IDLE (for tests and the status).
    bool Idling() const { return idling_.load(); }

protected:
    void Execute() override;
    void AbortWork() override;
    void Check() override;
    void WaitAfterCheck() override;

private:
    struct Settings {
        std::string host, user, password, folders;
        int32_t port = 143;
        bool operator==(const Settings&) const = default;
    };
    // Leaves IDLE and logs out within a short bound, then drops the session.
    void CloseSession(bool politely);
    void IdleUntilWanted();
    // Registers the session for AbortWork; worker only.
    void SetSession(std::unique_ptr<ImapClient> session);

    std::unique_ptr<ImapClient> session_;  // worker; kept between checks for IDLE
    Settings sessionSettings_;             // what session_ was opened with
    std::mutex sessionLock_;               // guards activeSession_ and idling_ changes
    ImapClient* activeSession_ = nullptr;  // session_.get(), for AbortWork
    std::atomic<bool> idling_{false};
    std::atomic<bool> stale_{false};   // NetworkChanged() was called
    bool pushed_ = false;              // worker: this check was caused by the server
    std::set<std::string> announced_;  // worker: unseen messages already shown to awaited words
    uint32_t previousUnseen_ = 0;      // worker
};
