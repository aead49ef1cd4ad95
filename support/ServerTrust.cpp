#include "support/ServerTrust.h"

#include <mutex>

#include "platform/IniFile.h"
#include "platform/Strings.h"
#include "support/Str_Utilites.h"

namespace {

constexpr std::string_view kTrustFile = "ini\\servers.ini";

std::mutex& TrustMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::string ServerTrustKey(std::string_view host, uint16_t port) {
    std::string key = ToLowerAscii(host);
    // A section name ends at "]" and a line at CR/LF: such a host is not a
    // name anyone can connect to, but it must not break the file.
    for (char& c : key)
        if (c == ']' || c == '[' || c == '\r' || c == '\n') c = '_';
    return key + ":" + std::to_string(port);
}

ServerTrustEntry LoadServerTrust(std::string_view host, uint16_t port) {
    std::lock_guard lock(TrustMutex());
    IniFile ini(ProgramPath(kTrustFile));
    const std::string section = ServerTrustKey(host, port);
    ServerTrustEntry entry;
    entry.pin = ini.ReadString(section, "Pin", "");
    entry.tlsSeen = ini.ReadBool(section, "TlsSeen", false);
    return entry;
}

void SaveServerPin(std::string_view host, uint16_t port, std::string_view pin) {
    std::lock_guard lock(TrustMutex());
    IniFile ini(ProgramPath(kTrustFile));
    ini.WriteString(ServerTrustKey(host, port), "Pin", pin);
    ini.Save();
}

void MarkTlsSeen(std::string_view host, uint16_t port) {
    std::lock_guard lock(TrustMutex());
    IniFile ini(ProgramPath(kTrustFile));
    const std::string section = ServerTrustKey(host, port);
    if (ini.ReadBool(section, "TlsSeen", false)) return;
    ini.WriteBool(section, "TlsSeen", true);
    ini.Save();
}
