// The trace file and the stored pages.
#include <atomic>
#include <string>

#include "platform/DisplayText.h"
#include "platform/Files.h"
#include "support/Str_Utilites.h"

namespace {

constexpr int32_t kStoringLevel = 2;  // the one level that stores pages

std::atomic<int32_t> storedPageNo{1};  // written under TraceLock, read without it

}  // namespace

std::recursive_mutex& TraceLock() {
    static std::recursive_mutex lock;
    return lock;
}

void WriteTrace(std::string_view text) {
    std::lock_guard<std::recursive_mutex> lock(TraceLock());
    std::shared_ptr<const SettingsRecord> settings = GlobalSettings();
    if (settings->DebugLevel == 0) return;
    // Lines come from servers and sites too: a reader of the file must not
    // get their control characters as terminal commands.
    std::string line = VisibleBytes(text);
    line += "\r\n";
    // Opened and closed for every line: each line is on disk when we return.
    AppendToFile(ProgramPath(settings->TraceFileName), line);
}

void StorePage(std::string_view text) {
    std::lock_guard<std::recursive_mutex> lock(TraceLock());
    if (GlobalSettings()->DebugLevel != kStoringLevel) return;
    int32_t number = storedPageNo.load();
    WriteWholeFile(ProgramPath("log\\stored" + std::to_string(number) + ".htm"), text);
    storedPageNo.store(number + 1);
}

int32_t StoredPageNo() { return storedPageNo.load(); }

void ResetStoredPageNo() {
    std::lock_guard<std::recursive_mutex> lock(TraceLock());
    storedPageNo.store(1);
}
