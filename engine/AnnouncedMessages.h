// What one item knows of the messages in its box between checks: which it
// has seen (so a later check can tell new mail) and which it has announced
// (so an awaited message can be announced once while it stays in the box).
//
// A message is named by a key the checker makes (a POP3 checker: the header
// texts it reads; an IMAP checker: the UID). Equal keys within one pass are
// told apart by their order, so two copies of one message count twice.
// A pass that did not see the whole box (a lost connection) forgets nothing.
//
// Thread-safe: the worker uses it during a check, the main thread may Clear it.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>

class AnnouncedMessages {
public:
    // Starts a pass over the box.
    void BeginPass();
    // The message `key` is in the box in this pass; true when it was not in
    // the box at the end of the last complete pass (it is new).
    bool Present(const std::string& key);
    // True once for a message while it stays in the box: the first call after
    // it came marks it announced. Present() must have named it in this pass.
    bool FirstAnnouncement(const std::string& key);
    // Ends the pass; a complete pass forgets the messages it did not see.
    void EndPass(bool complete);
    // Forgets everything (another box).
    void Clear();
    // Messages remembered (tests, bounds).
    size_t Size() const;

private:
    struct Entry {
        bool announced = false;
        bool seenThisPass = false;
    };
    // The key of the `n`-th message with the text `key` in a pass.
    static std::string NumberedKey(const std::string& key, int n);
    mutable std::mutex lock_;
    std::unordered_map<std::string, Entry> entries_;  // guarded by lock_
    // Per text, how often it came in this pass (its latest key is numbered so).
    std::unordered_map<std::string, int> thisPass_;  // guarded by lock_
};
