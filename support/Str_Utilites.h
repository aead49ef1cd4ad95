// Process-wide settings and diagnostics: the program folder, the general
// settings record, the trace file, stored pages, the phrase file, header-word
// decoding.
//
// Threads: SetProgramFolder, StartUp and LoadGlobalSettings run on the main
// thread only. GlobalSettings() may be read from any thread: the record is
// replaced as a whole (shared_ptr swap), never changed in place. WriteTrace
// and StorePage may be called from any thread; TraceLock() serialises them.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class IniFile;

// ---- Program folder ------------------------------------------------------

// The folder every data file is reached from; always ends in "/".
const std::string& ProgramFolder();
// Sets it (a missing final "/" is added). Main thread, before StartUp.
void SetProgramFolder(std::string folder);
// ProgramFolder() + relative, with "\" taken as a separator. An absolute name
// is still appended, as the settings files expect.
std::string ProgramPath(std::string_view relative);

// ---- General settings ----------------------------------------------------

struct SettingsRecord {
    // Alternative_Internet_Connection
    std::string ProxyHost;
    std::string ProxyUser;
    std::string ProxyPass;  // plain text in memory; protected in the file
    std::string AgentName = "Mozilla/4.0 (compatible; IE; Windows)";
    int32_t ProxyPort = 0;
    bool ThroughProxy = false;
    // General_Settings
    int32_t ListenerPort = 0;
    std::string ListenerAddress = "127.0.0.1";
    int32_t DebugLevel = 0;
    std::string NewsURL;
    std::string TraceFileName = "log\\tracert.log";
    std::string SpamInfoMess = "[SPAM]";
    std::string LookingFor;
    std::string NotifySound;
    bool MinimizeOnRun = false;
    bool ShowHints = false;
    // Bounds of the long-running program, in seconds unless named otherwise
    // (General_Settings keys of the same names; a value below 1 reads as the
    // default). A gate client that has not logged in, or sits idle after it
    // (RFC 1939's autologout, at least 10 minutes by default); one page with
    // its redirects; one check of an item; the headers one extended check
    // reads (the newest messages).
    int32_t ListenerLoginTimeout = 60;
    int32_t ListenerIdleTimeout = 600;
    int32_t PageTimeout = 300;
    int32_t CheckTimeout = 600;
    int32_t CheckHeadersLimit = 2000;
    // An awaited message is announced at its first check only, not at every
    // check while it stays in the box.
    bool AnnounceOnce = false;
    // Notices as the program's own popup windows even where the desktop has
    // a notification server.
    bool PopupWindows = false;
};

// The current record; never null.
std::shared_ptr<const SettingsRecord> GlobalSettings();
// Reads ProgramPath("ini\\gvars.ini") into a new record and installs it.
void LoadGlobalSettings();
// Installs `settings` as it is (tests, and the anti-spam mark copy).
void SetGlobalSettings(SettingsRecord settings);

// ---- Start-up ------------------------------------------------------------

struct [[nodiscard]] StartUpResult {
    std::vector<std::string> warnings;  // clear texts for the user; start-up went on
};
// The start-up order before any window: settings, trace file emptied when
// DebugLevel > 0, VarsIni opened, TraceLock ready, StoredPageNo = 1.
// ProgramFolder must be set. A trace file that cannot be created gives a
// warning and a run without tracing (DebugLevel 0 in the installed record).
StartUpResult StartUp();

// ---- Trace and stored pages ----------------------------------------------

// Re-entrant process-wide lock around trace lines, stored pages and the
// start of the notification sound.
std::recursive_mutex& TraceLock();

// Appends text + CR LF to the trace file when DebugLevel != 0. Throws
// std::runtime_error when the file cannot be opened or written; the lock is
// released either way.
void WriteTrace(std::string_view text);

// At DebugLevel 2 writes text to ProgramPath("log\\stored<N>.htm") with
// N = StoredPageNo(), then advances the number. Throws like WriteTrace; the
// number advances only after a successful write.
void StorePage(std::string_view text);

// The number the next stored page gets; 1 at start-up. Any thread.
int32_t StoredPageNo();
// Back to 1, as at start-up (StartUp calls it).
void ResetStoredPageNo();

// ---- Phrase file -----------------------------------------------------------

// ProgramPath("ini\\vars.ini") as it is now: read at StartUp and again at
// the first call after the file changed (empty when missing, and before
// StartUp). Any thread; the copy handed out stays valid while it is held.
std::shared_ptr<const IniFile> VarsIni();

// ---- Header words ----------------------------------------------------------

// Decodes the RFC 2047 encoded words of a header text (Q and B), see the
// unit for the exact rules. A text without encoded words comes back unchanged.
std::string DecodeHeaderWord(std::string_view text);
// The same into `out`, whose storage is kept from call to call.
void DecodeHeaderWord(std::string_view text, std::string& out);

// Hexadecimal digits of `text` read left to right, other characters skipped;
// no digit gives 0.
int64_t HexToInt(std::string_view text);
