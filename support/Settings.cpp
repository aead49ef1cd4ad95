// Program folder, the general settings record, start-up and the phrase file.
#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Secrets.h"
#include "support/Str_Utilites.h"

namespace {

constexpr std::string_view kSettingsFile = "ini\\gvars.ini";
constexpr std::string_view kPhraseFile = "ini\\vars.ini";
constexpr std::string_view kConnectionSection = "Alternative_Internet_Connection";
constexpr std::string_view kGeneralSection = "General_Settings";

// The folder string is made at the first call, so ExecutableFolder() runs once and the value is
// ready even for callers in static initialisation. ProgramFolder() hands out a reference to this
// same string, which SetProgramFolder() then overwrites.
std::string& FolderStorage() {
    static std::string folder = ExecutableFolder();
    return folder;
}

// Held just long enough to copy or replace the pointer. Readers work on the record after the lock
// is gone, which is sound because the record behind the pointer is const.
std::mutex settingsMutex;
std::shared_ptr<const SettingsRecord> settings =  // guarded by settingsMutex
    std::make_shared<const SettingsRecord>();

// Written by StartUp on the main thread before workers exist; read-only after.
// The phrase file as last read, and the version of the file it was read from.
struct PhraseFile {
    std::mutex mutex;
    std::string path;                    // "" before StartUp
    std::string version;                 // guarded by mutex
    std::shared_ptr<const IniFile> ini;  // guarded by mutex
};
PhraseFile& Phrases() {
    static PhraseFile phrases;
    return phrases;
}

}  // namespace

const std::string& ProgramFolder() { return FolderStorage(); }

// An empty folder becomes "/", "/opt/app" becomes "/opt/app/", and a name that already ends in "/"
// stays as it is. ProgramPath() relies on that final separator, since it joins the two parts
// without adding one.
void SetProgramFolder(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    FolderStorage() = std::move(folder);
}

std::string ProgramPath(std::string_view relative) {
    std::string path = ProgramFolder();
    path += relative;
    // Translation starts behind the folder part, because a backslash can be a legal character in a
    // real directory name. With the folder "/opt/app/", the name "ini\gvars.ini" gives
    // "/opt/app/ini/gvars.ini".
    for (size_t i = ProgramFolder().size(); i < path.size(); ++i) {
        if (path[i] == '\\') path[i] = '/';
    }
    return path;
}

// The caller gets its own reference to the record current at this moment. A later
// SetGlobalSettings() does not alter it, so code that needs consistent values should call once and
// keep the pointer.
std::shared_ptr<const SettingsRecord> GlobalSettings() {
    std::lock_guard<std::mutex> lock(settingsMutex);
    return settings;
}

void SetGlobalSettings(SettingsRecord record) {
    // The new record is allocated before the lock is taken, so readers are not held up by the
    // copy, and an allocation failure leaves the old record installed.
    auto fresh = std::make_shared<const SettingsRecord>(std::move(record));
    std::lock_guard<std::mutex> lock(settingsMutex);
    settings = std::move(fresh);
}

void LoadGlobalSettings() {
    IniFile ini(ProgramPath(kSettingsFile));
    // Supplies the fallback for each key below from the member initialisers of SettingsRecord, so
    // a default value is changed there and not here.
    const SettingsRecord defaults;
    SettingsRecord s;
    const std::string_view c = kConnectionSection;
    s.ProxyHost = ini.ReadString(c, "EditProxyHost", defaults.ProxyHost);
    s.ProxyUser = ini.ReadString(c, "EditProxyUser", defaults.ProxyUser);
    s.ProxyPass = UnprotectSecret(ini.ReadString(c, "EditProxyPass", defaults.ProxyPass));
    s.AgentName = ini.ReadString(c, "EditAgentName", defaults.AgentName);
    s.ProxyPort = ini.ReadInteger(c, "EditProxyPort", defaults.ProxyPort);
    s.ThroughProxy = ini.ReadBool(c, "CheckBoxThrougthProxy", defaults.ThroughProxy);
    const std::string_view g = kGeneralSection;
    s.ListenerPort = ini.ReadInteger(g, "EditPOP3PortLIstener", defaults.ListenerPort);
    s.ListenerAddress = ini.ReadString(g, "ListenerAddress", defaults.ListenerAddress);
    s.DebugLevel = ini.ReadInteger(g, "ComboBoxDebugLevel", defaults.DebugLevel);
    s.NewsURL = ini.ReadString(g, "NewsURL", defaults.NewsURL);
    s.TraceFileName = ini.ReadString(g, "EditTraceFileName", defaults.TraceFileName);
    s.SpamInfoMess = ini.ReadString(g, "EditSpamInfoMess", defaults.SpamInfoMess);
    s.LookingFor = ini.ReadString(g, "EditLookingFor", defaults.LookingFor);
    s.NotifySound = ini.ReadString(g, "EditNotifySound", defaults.NotifySound);
    s.MinimizeOnRun = ini.ReadBool(g, "CheckBoxMinimizeOnRun", defaults.MinimizeOnRun);
    s.ShowHints = ini.ReadBool(g, "CheckBoxShowHints", defaults.ShowHints);
    // Zero and negative limits are replaced by the default, so a limit cannot be switched off
    // through the file: CheckTimeout=0 or -5 gives 600, while 1 is kept.
    auto positive = [&](std::string_view key, int32_t fallback) {
        const int32_t value = ini.ReadInteger(g, key, fallback);
        return value > 0 ? value : fallback;
    };
    s.ListenerLoginTimeout = positive("ListenerLoginTimeout", defaults.ListenerLoginTimeout);
    s.ListenerIdleTimeout = positive("ListenerIdleTimeout", defaults.ListenerIdleTimeout);
    s.PageTimeout = positive("PageTimeout", defaults.PageTimeout);
    s.CheckTimeout = positive("CheckTimeout", defaults.CheckTimeout);
    s.CheckHeadersLimit = positive("CheckHeadersLimit", defaults.CheckHeadersLimit);
    s.AnnounceOnce = ini.ReadBool(g, "CheckBoxAnnounceOnce", defaults.AnnounceOnce);
    s.PopupWindows = ini.ReadBool(g, "CheckBoxPopupWindows", defaults.PopupWindows);
    // Installed in one step after the last key is read, so other threads see either the old record
    // or the complete new one.
    SetGlobalSettings(std::move(s));
}

StartUpResult StartUp() {
    StartUpResult result;
    // Before anything stores a password; made when first needed.
    ChooseSecretBackendOnFirstUse();
    LoadGlobalSettings();

    // This pointer keeps the loaded record alive while the catch block below installs a changed
    // copy in its place.
    std::shared_ptr<const SettingsRecord> current = GlobalSettings();
    if (current->DebugLevel > 0) {
        try {
            WriteWholeFile(ProgramPath(current->TraceFileName), "");
        } catch (const std::runtime_error& e) {
            // Every later trace line would fail the same way, turning each check's
            // status into a file error; run without a trace instead, and say so.
            SettingsRecord quiet = *current;
            // The installed record is const and may be shared, so tracing is switched off in a
            // copy. Only memory changes here; the settings file keeps its DebugLevel.
            quiet.DebugLevel = 0;
            SetGlobalSettings(std::move(quiet));
            result.warnings.push_back(std::string(e.what()) +
                                      ". Tracing is off until the settings are saved again.");
        }
    }

    {
        PhraseFile& phrases = Phrases();
        std::lock_guard lock(phrases.mutex);
        phrases.path = ProgramPath(kPhraseFile);
        // The version is taken before the content is read. If the file changes between the two
        // steps, the stored version is the older one and the next VarsIni() reads again; in the
        // reverse order that change would go unnoticed.
        phrases.version = FileVersion(phrases.path);
        phrases.ini = std::make_shared<const IniFile>(phrases.path);
    }
    ResetStoredPageNo();
    return result;
}

std::shared_ptr<const IniFile> VarsIni() {
    // One shared empty object for calls made before StartUp() has set phrases.ini, so callers need
    // no null check.
    static const auto empty = std::make_shared<const IniFile>("");
    PhraseFile& phrases = Phrases();
    std::lock_guard lock(phrases.mutex);
    if (!phrases.ini) return empty;
    // An edited file is read again at the next lookup, with no restart.
    std::string version = FileVersion(phrases.path);
    if (version != phrases.version) {
        // A new object replaces the old one, so threads still holding the earlier copy are
        // undisturbed. The version is updated after the read: should the read throw, both members
        // keep their old values and the next call tries again.
        phrases.ini = std::make_shared<const IniFile>(phrases.path);
        phrases.version = std::move(version);
    }
    return phrases.ini;
}
