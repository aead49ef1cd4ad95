/*
 * Keeps the net items in one vector and moves them to and from the list file. Loading clears the
 * list, reads a count, then for each record reads a kind, has CreateItem build an object of it and
 * lets that object decode its own fields. Saving writes the same sequence, so the two sides must
 * change together. Add, edit and delete change the vector first and then rewrite the whole file.
 * Wherever an item is dropped, EndItem comes before the object is freed.
 */
#include "engine/SyncroList.h"

#include <map>
#include <stdexcept>

#include "engine/IMAPChecker_Object.h"
#include "platform/Files.h"
#include "support/Str_Utilites.h"

namespace {
// Built on the first call, so a RegisterKind that runs during static initialisation still finds a
// constructed map.
std::map<int32_t, TSyncro_List::Factory>& Factories() {
    static std::map<int32_t, TSyncro_List::Factory> factories;
    return factories;
}
}  // namespace

TSyncro_List::~TSyncro_List() { Clear(); }

void TSyncro_List::RegisterKind(int32_t kind, Factory factory) {
    // A second registration of a kind replaces the first. Kinds handled by CreateItem's switch
    // never reach this map.
    Factories()[kind] = std::move(factory);
}

int32_t TSyncro_List::KindOf(const TMainObject& item) {
    // Each class's constructor sets its kind, so the marker is its class.
    return item.Kind();
}

std::unique_ptr<TMainObject> TSyncro_List::CreateItem(int32_t kind) {
    switch (kind) {
        case kKindBase: return std::make_unique<TMainObject>();
        case kKindPop3Checker: return std::make_unique<TPOP3Checker>();
        case kKindImapChecker: return std::make_unique<TIMAPChecker>();
        default: break;
    }
    auto it = Factories().find(kind);
    return it == Factories().end() ? nullptr : it->second();
}

void TSyncro_List::CheckAllNow(bool networkChanged) {
    for (auto& item : items_) {
        if (networkChanged) item->NetworkChanged();
        item->Resume();
    }
}

std::string TSyncro_List::FileName() { return ProgramPath("ini\\poplist.ini"); }

void TSyncro_List::Clear() {
    // Every item is asked first, so that those that log out on their way
    // out do it side by side; then from the front, each ended before it is
    // freed.
    for (auto& item : items_) item->AskToEnd();
    for (auto& item : items_) {
        item->EndItem();
        // The slot stays in the vector as a null pointer until the clear() below, so nothing
        // called from EndItem may walk the list.
        item.reset();
    }
    items_.clear();
}

ListLoadResult TSyncro_List::LoadItems() {
    Clear();
    const std::string path = FileName();
    if (!FileExists(path)) return {};
    const std::optional<std::string> data = ReadWholeFile(path);
    if (!data) return {false, "Cannot open file " + path};
    // A file of zero bytes (a crash between create and write, a user's
    // truncation) holds no item; a damaged one holds at least a count.
    if (data->empty()) return {};
    return LoadFromBytes(*data, path);
}

ListLoadResult TSyncro_List::LoadFromBytes(std::string_view data, const std::string& path) {
    Clear();
    ListReader reader(data);
    int32_t count = 0;
    try {
        count = reader.ReadInt();
    } catch (const ListFileDamage& e) {
        return {false, "The item list " + path + " is damaged: " + e.what() + "."};
    }
    // Tested before the loop because a negative count would skip it and pass for a good, empty
    // list.
    if (count < 0 || count > kMaxItems)
        return {false, "The item list " + path + " is damaged: it claims " + std::to_string(count) +
                           " items."};
    // Counts from 1 for the message: damage in the second of three records reports item 2 and 1
    // item loaded. Bytes after the last record are not looked at.
    for (int32_t i = 1; i <= count; ++i) {
        std::string damage;
        try {
            const int32_t kind = reader.ReadInt();
            std::unique_ptr<TMainObject> item = CreateItem(kind);
            if (!item) {
                damage = "unknown kind " + std::to_string(kind);
            } else {
                try {
                    // The item is not in items_ yet, so Clear() would never end it; it is ended
                    // here before unwinding frees it. Damage then goes to the outer catch, any
                    // other exception to the caller.
                    item->LoadFromStream(reader);
                } catch (...) {
                    item->EndItem();
                    throw;
                }
                items_.push_back(std::move(item));
                continue;
            }
        } catch (const ListFileDamage& e) {
            damage = e.what();
        }
        return {false, "The item list " + path + " is damaged at item " + std::to_string(i) + " (" +
                           damage + "); the " + std::to_string(i - 1) +
                           " items before it were loaded."};
    }
    return {};
}

std::string EncodeItemList(const TSyncro_List& list) {
    ListWriter writer;
    writer.WriteInt(list.Count());
    for (int i = 0; i < list.Count(); ++i) {
        const TMainObject& item = list.Items(i);
        writer.WriteInt(TSyncro_List::KindOf(item));
        item.SaveToStream(writer);
    }
    return writer.Bytes();
}

void TSyncro_List::SaveItems() const {
    const std::string path = FileName();
    // Encoded before the file is touched, and outside the try, so an encoding error keeps its own
    // message.
    const std::string bytes = EncodeItemList(*this);
    try {
        WriteFileAtomic(path, bytes);
    } catch (const std::exception&) {
        throw std::runtime_error("Cannot create file " + path);
    }
}

void TSyncro_List::Append(std::unique_ptr<TMainObject> item) { items_.push_back(std::move(item)); }

bool TSyncro_List::AddItem(int32_t kind) {
    std::unique_ptr<TMainObject> item = CreateItem(kind);
    if (!item) return false;
    if (!item->ShowEditor("Add ")) {
        item->EndItem();
        return false;
    }
    items_.push_back(std::move(item));
    SaveItems();
    return true;
}

bool TSyncro_List::EditItem(int index) {
    if (index < 0 || index >= Count()) return false;
    if (!Items(index).ShowEditor("Edit ")) return false;
    SaveItems();
    return true;
}

bool TSyncro_List::DeleteItem(int index) {
    if (index < 0 || index >= Count()) return false;
    TMainObject& item = Items(index);
    if (!GetItemHost().Confirm("Delete \"" + item.FDescription + "\" service from list?"))
        return false;
    item.EndItem();
    // Frees the object, leaving `item` dangling, and moves later items down by one: after deleting
    // index 1, the old index 2 is 1.
    items_.erase(items_.begin() + index);
    SaveItems();
    return true;
}

int TSyncro_List::IndexOf(const TMainObject* item) const {
    // Compares addresses only. The -1 for no match fails the range checks of EditItem and
    // DeleteItem.
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].get() == item) return static_cast<int>(i);
    return -1;
}
