// libcurl, loaded when the first kind-0 request is made rather than when the
// program starts: the library and its dependencies cost the command-line
// paths more start-up time than all their own work, and most runs never
// fetch a page this way.
//
// Include after <curl/curl.h>, in a .cpp only: the curl_* calls used below
// then go through the loaded library's entry points. When libcurl cannot be
// loaded, curl_easy_init() gives nullptr (and CurlLoadError() says why);
// the other entry points fail harmlessly.
//
// Thread-safe: loading happens once, on whichever thread asks first.
#pragma once

#include <string>

struct CurlEntryPoints {
    CURLcode (*global_init)(long flags);
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
    CURLcode (*easy_perform)(CURL* handle);
    CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
    void (*easy_cleanup)(CURL* handle);
    const char* (*easy_strerror)(CURLcode code);
    curl_slist* (*slist_append)(curl_slist* list, const char* text);
    void (*slist_free_all)(curl_slist* list);
};

// The loaded library's entry points (stand-ins that fail when it is missing).
const CurlEntryPoints& Curl();
// Why libcurl could not be loaded; empty when it was.
std::string CurlLoadError();

#undef curl_easy_setopt
#undef curl_easy_getinfo
#define curl_global_init Curl().global_init
#define curl_easy_init Curl().easy_init
#define curl_easy_setopt Curl().easy_setopt
#define curl_easy_perform Curl().easy_perform
#define curl_easy_getinfo Curl().easy_getinfo
#define curl_easy_cleanup Curl().easy_cleanup
#define curl_easy_strerror Curl().easy_strerror
#define curl_slist_append Curl().slist_append
#define curl_slist_free_all Curl().slist_free_all
