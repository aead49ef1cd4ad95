// TSyncro_List: the program's one list of net items, which owns them, and its
// file ini/poplist.ini.
//
// The file is a binary stream: the item count, then per item its kind and
// its record (see ListStream.h for the encodings). It has no signature or
// lengths, so a reader can only step from record to record by decoding each
// one; a damaged file keeps the items read before the damage.
//
// Main thread only. Items are ended (thread stopped) before they are freed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Main_Object.h"

struct [[nodiscard]] ListLoadResult {
    bool ok = true;
    std::string message;  // for the user when !ok: names the file and the item
};

class TSyncro_List {
public:
    // More than this many items in a file is taken as damage (each is a thread).
    static constexpr int32_t kMaxItems = 4096;

    using Factory = std::function<std::unique_ptr<TMainObject>()>;

    TSyncro_List() = default;
    ~TSyncro_List();  // ends and frees the items from the front; does not save
    TSyncro_List(const TSyncro_List&) = delete;
    TSyncro_List& operator=(const TSyncro_List&) = delete;

    // Units of later kinds register their class here (kinds 2 and 4).
    static void RegisterKind(int32_t kind, Factory factory);

    static int32_t KindOf(const TMainObject& item);
    // A new suspended item of that kind, or nullptr for an unknown kind.
    static std::unique_ptr<TMainObject> CreateItem(int32_t kind);

    // ProgramPath("ini\\poplist.ini").
    static std::string FileName();

    // Ends every item, then reads the file (none: an empty list).
    ListLoadResult LoadItems();
    // LoadItems' work on the file's bytes; `fileName` names it in messages.
    ListLoadResult LoadFromBytes(std::string_view data, const std::string& fileName);
    // Replaces the file atomically. Throws std::runtime_error("Cannot create
    // file <path>") when it cannot; the list in memory stays as it is.
    void SaveItems() const;

    // The user-facing commands; each saves after an accepted change (and so
    // may throw like SaveItems, the change in memory staying made).
    bool AddItem(int32_t kind);
    bool EditItem(int index);
    bool DeleteItem(int index);

    // "Check all": every item checks now. With `networkChanged` (the network
    // came back, the machine woke up) connections kept open are dropped first.
    void CheckAllNow(bool networkChanged = false);

    // Direct changes without the editor (tests, the command line).
    void Append(std::unique_ptr<TMainObject> item);
    void Clear();

    int Count() const { return static_cast<int>(items_.size()); }
    TMainObject& Items(int index) const { return *items_.at(static_cast<size_t>(index)); }
    int IndexOf(const TMainObject* item) const;

private:
    std::vector<std::unique_ptr<TMainObject>> items_;
};

// The list file's bytes for `list`, and the reverse; exposed for tests.
std::string EncodeItemList(const TSyncro_List& list);
