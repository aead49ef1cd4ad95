// Shared set-up of the phrase, form, session and message tests: a program
// folder of its own with the test's phrase file opened as VarsIni(), readers
// for the case files under tests/data/webmail/, and a small site of fixed
// pages on the scripted HTTP server (path -> page, every request recorded).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "support/Str_Utilites.h"
#include "tests/fixtures/HttpTestServer.h"
#include "tests/fixtures/TempDir.h"

namespace webmailtest {

// Phrases that the tests' pages use.
inline const char* const kTestPhrases =
    "[VARS]\r\n"
    "UNREADMESS=unread_message new_messages\r\n"
    "CHECKURL=inbox,\"message list\"\r\n"
    "QUITURL=logout \"sign out\"\r\n"
    "INVPASSSTR=\"invalid password\",incorrect\r\n"
    "NAMECONTROL=user,username,login\r\n";

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A case file of tests/data/webmail/.
inline std::string CaseFile(const std::string& name) {
    const std::string path = std::string(QB_SOURCE_DIR) + "/tests/data/webmail/" + name;
    if (!std::filesystem::exists(path)) ADD_FAILURE() << "missing case file " << path;
    return ReadFile(path);
}

// A program folder whose ini/vars.ini holds `phrases`, opened by StartUp().
class PhraseFolder {
public:
    explicit PhraseFolder(const std::string& phrases = kTestPhrases) {
        std::filesystem::create_directories(dir_.File("ini"));
        std::filesystem::create_directories(dir_.File("log"));
        std::ofstream(dir_.File("ini/vars.ini"), std::ios::binary) << phrases;
        SetProgramFolder(dir_.Path());
        SetGlobalSettings({});
        (void)StartUp();
    }
    ~PhraseFolder() {
        std::filesystem::remove(dir_.File("ini/vars.ini"));
        (void)StartUp();  // an empty phrase file again
        SetGlobalSettings({});
    }
    const TempDir& Dir() const { return dir_; }

private:
    TempDir dir_{"/tmp/qbwebmail."};
};

// Fixed pages by request path (the request line's target, query included);
// a handler may replace any page. Unknown paths get 404 with an empty body.
class PageSite {
public:
    using Dynamic = std::function<HttpTestReply(const HttpTestRequest&)>;

    PageSite() : server_([this](const HttpTestRequest& r) { return Answer(r); }) {}

    void Put(const std::string& path, std::string page, std::string headers = "") {
        std::lock_guard lock(mutex_);
        pages_[path] = {std::move(headers), std::move(page)};
    }
    void On(const std::string& path, Dynamic handler) {
        std::lock_guard lock(mutex_);
        dynamic_[path] = std::move(handler);
    }
    std::string Url(const std::string& path) const { return server_.BaseUrl() + path; }
    std::string Base() const { return server_.BaseUrl(); }
    // Requests whose target is `path`.
    int Count(const std::string& path) const {
        int n = 0;
        for (const HttpTestRequest& r : server_.Requests())
            if (Target(r) == path) ++n;
        return n;
    }
    std::vector<HttpTestRequest> Requests() const { return server_.Requests(); }
    static std::string Target(const HttpTestRequest& r) {
        const size_t a = r.RequestLine.find(' ');
        const size_t b = r.RequestLine.rfind(' ');
        if (a == std::string::npos || b <= a) return {};
        std::string target = r.RequestLine.substr(a + 1, b - a - 1);
        // The socket way sends the path; strip a scheme and host if present.
        if (target.rfind("http://", 0) == 0) target = target.substr(target.find('/', 7));
        return target;
    }

private:
    HttpTestReply Answer(const HttpTestRequest& request) {
        const std::string target = Target(request);
        std::lock_guard lock(mutex_);
        if (auto d = dynamic_.find(target); d != dynamic_.end()) return d->second(request);
        auto p = pages_.find(target);
        if (p == pages_.end()) return HttpTestServer::Answer(404, "", "");
        return HttpTestServer::Answer(200, "Content-Type: text/html\r\n" + p->second.first,
                                      p->second.second);
    }

    mutable std::recursive_mutex mutex_;
    std::map<std::string, std::pair<std::string, std::string>> pages_;  // guarded by mutex_
    std::map<std::string, Dynamic> dynamic_;                            // guarded by mutex_
    HttpTestServer server_;  // last: stops before the maps go
};

}  // namespace webmailtest
