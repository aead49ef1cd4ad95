/*
 * Gives each downloader test a program folder of its own and reads back the trace and the stored
 * pages from its log directory. SetUp must run before a derived fixture changes `settings_`, and
 * such a change takes effect only through ApplySettings. ProxyEnvironment replaces environment
 * variables for the length of a scope; like the settings, these belong to the whole process.
 */
#include "tests/http/DownloaderTestSupport.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// A file that can't be opened gives nullopt, an empty one gives "", so StoredPageCount still
// counts an empty page.
std::optional<std::string> Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

const char* const kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

}  // namespace

void DownloaderTest::SetUp() {
    // mkdir also fails on an existing directory, so `dir_` must be fresh for each test.
    ASSERT_EQ(mkdir(dir_.File("log").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir_.File("ini").c_str(), 0700), 0);
    SetProgramFolder(dir_.Path());
    settings_.DebugLevel = 2;
    ApplySettings();
    ResetStoredPageNo();
}

void DownloaderTest::TearDown() { SetGlobalSettings(SettingsRecord{}); }

void DownloaderTest::ApplySettings() { SetGlobalSettings(settings_); }

std::string DownloaderTest::Trace() const {
    return Slurp(dir_.File("log/tracert.log")).value_or("");
}

std::vector<std::string> DownloaderTest::TraceLines() const {
    std::vector<std::string> lines;
    const std::string text = Trace();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        // Skips the CR LF. "a\r\nb\r\n" gives starts 0, 3 and 6, so two lines and no empty last
        // one.
        start = end + 2;
    }
    return lines;
}

std::optional<std::string> DownloaderTest::StoredPage(int n) const {
    return Slurp(dir_.File("log/stored" + std::to_string(n) + ".htm"));
}

int DownloaderTest::StoredPageCount() const {
    // Numbering starts at 1 and counting stops at the first gap: pages 1, 2 and 4 count as 2.
    int n = 0;
    while (StoredPage(n + 1)) ++n;
    return n;
}

ProxyEnvironment::ProxyEnvironment(std::map<std::string, std::optional<std::string>> values) {
    for (const auto& [name, value] : values) {
        const char* old = std::getenv(name.c_str());
        // Copied at once, since setenv may invalidate the pointer. nullopt records a variable that
        // was unset, so the destructor removes it again instead of leaving it empty.
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

ProxyEnvironment::~ProxyEnvironment() {
    for (const auto& [name, value] : saved_) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

ProxyEnvironment ProxyEnvironment::Only(std::map<std::string, std::string> set) {
    std::map<std::string, std::optional<std::string>> values;
    // Every listed variable is first marked for removal, then `set` overrides: one entry for
    // http_proxy leaves the other seven unset. The caller must keep the result in a named object,
    // as its destructor restores the old values.
    for (const char* name : kProxyVariables) values[name] = std::nullopt;
    for (auto& [name, value] : set) values[name] = value;
    return ProxyEnvironment(std::move(values));
}
