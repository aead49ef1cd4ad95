/*
 * Numbers equal keys by a per-pass count and keeps an entry under each numbered key from one pass
 * to the next; BeginPass resets the count and seen marks, Present sets them, and EndPass drops
 * what stayed unmarked.
 */
#include "engine/AnnouncedMessages.h"

void AnnouncedMessages::BeginPass() {
    std::lock_guard lock(lock_);
    thisPass_.clear();
    for (auto& [key, entry] : entries_) entry.seenThisPass = false;
}

std::string AnnouncedMessages::NumberedKey(const std::string& key, int n) {
    std::string numbered;
    numbered.reserve(key.size() + 12);
    numbered += key;
    numbered += '\x1f';
    numbered += std::to_string(n);
    return numbered;
}

bool AnnouncedMessages::Present(const std::string& key) {
    std::lock_guard lock(lock_);
    // The second "A" of a pass raises the count to 2 and looks up copy 2; an entry kept from
    // before is found, not added, so its announced flag survives.
    auto [it, added] = entries_.try_emplace(NumberedKey(key, ++thisPass_[key]));
    it->second.seenThisPass = true;
    return added;
}

bool AnnouncedMessages::FirstAnnouncement(const std::string& key) {
    std::lock_guard lock(lock_);
    auto last = thisPass_.find(key);
    if (last == thisPass_.end()) return true;  // not named in this pass: nothing to go by
    // Takes the latest copy's number, so call this before Present names the next equal key, or the
    // earlier copy is passed over.
    Entry& entry = entries_[NumberedKey(key, last->second)];
    if (entry.announced) return false;
    entry.announced = true;
    return true;
}

void AnnouncedMessages::EndPass(bool complete) {
    std::lock_guard lock(lock_);
    // Erasing after a broken pass would make unreached old messages count as new next time.
    if (!complete) return;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.seenThisPass)
            ++it;
        else
            it = entries_.erase(it);
    }
}

void AnnouncedMessages::Clear() {
    std::lock_guard lock(lock_);
    entries_.clear();
    thisPass_.clear();
}

size_t AnnouncedMessages::Size() const {
    std::lock_guard lock(lock_);
    return entries_.size();
}
