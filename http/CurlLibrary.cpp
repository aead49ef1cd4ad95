#include <curl/curl.h>

#include "http/CurlLibrary.h"
#include "platform/SharedLibrary.h"

namespace {

constexpr const char* kLibraryName = "libcurl.so.4";  // the ABI we are built against

CURLcode NoGlobalInit(long) { return CURLE_FAILED_INIT; }
CURL* NoEasyInit() { return nullptr; }
CURLcode NoSetopt(CURL*, CURLoption, ...) { return CURLE_FAILED_INIT; }
CURLcode NoPerform(CURL*) { return CURLE_FAILED_INIT; }
CURLcode NoGetinfo(CURL*, CURLINFO, ...) { return CURLE_FAILED_INIT; }
void NoCleanup(CURL*) {}
const char* NoStrerror(CURLcode) { return "libcurl could not be loaded"; }
// Gives back the list it was passed, so a caller that assigns the result to its list variable
// keeps its pointer.
curl_slist* NoSlistAppend(curl_slist* list, const char*) { return list; }
void NoSlistFreeAll(curl_slist*) {}

constexpr CurlEntryPoints kMissing{NoGlobalInit, NoEasyInit,    NoSetopt,
                                   NoPerform,    NoGetinfo,     NoCleanup,
                                   NoStrerror,   NoSlistAppend, NoSlistFreeAll};

struct Loaded {
    CurlEntryPoints entry = kMissing;
    std::string error;
};

template <typename Fn>
bool Resolve(void* library, const char* name, Fn& into, std::string& error) {
    return ResolveSymbol(library, name, into, "libcurl", error);
}

Loaded Load() {
    Loaded loaded;
    // Kept for the life of the process: sessions may exist until exit.
    void* library = OpenSharedLibrary(kLibraryName, "libcurl", loaded.error);
    if (library == nullptr) return loaded;
    CurlEntryPoints e{};
    std::string& error = loaded.error;
    if (Resolve(library, "curl_global_init", e.global_init, error) &&
        Resolve(library, "curl_easy_init", e.easy_init, error) &&
        Resolve(library, "curl_easy_setopt", e.easy_setopt, error) &&
        Resolve(library, "curl_easy_perform", e.easy_perform, error) &&
        Resolve(library, "curl_easy_getinfo", e.easy_getinfo, error) &&
        Resolve(library, "curl_easy_cleanup", e.easy_cleanup, error) &&
        Resolve(library, "curl_easy_strerror", e.easy_strerror, error) &&
        Resolve(library, "curl_slist_append", e.slist_append, error) &&
        Resolve(library, "curl_slist_free_all", e.slist_free_all, error))
        loaded.entry = e;
    return loaded;
}

const Loaded& Library() {
    static const Loaded loaded = Load();
    return loaded;
}

}  // namespace

const CurlEntryPoints& Curl() { return Library().entry; }
std::string CurlLoadError() { return Library().error; }
