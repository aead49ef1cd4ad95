// Connection kind 0: one page request through libcurl's easy interface, the
// stand-in for the system Internet library. The proxy comes from the usual
// environment variables (http_proxy, https_proxy, all_proxy, no_proxy: libcurl
// reads them itself), redirects are followed for http and https only, cookies
// live in an in-memory engine of this session, nothing is cached. Sends the
// agent name, "Accept: */*", "Accept-Language: en" and the host name as
// Referer; a POST carries the body as a form
// ("Content-Type: application/x-www-form-urlencoded").
//
// Trust is the own client's: the store SSL_CERT_FILE / SSL_CERT_DIR name
// (CURLOPT_CAINFO / CURLOPT_CAPATH; libcurl's fixed bundle otherwise), and a
// pinned public key trusted in place of the store (CURLOPT_PINNEDPUBLICKEY,
// with the chain and name checks off, as TlsStream does it).
//
// Threads: a session belongs to the thread of its downloader. The abort flag
// it is handed may be set from any thread; the transfer then ends within a
// second. Everything received is untrusted.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "support/NetResult.h"

struct CurlRequest {
    std::string Url;
    std::string PostData;  // "" = GET
    std::string AgentName;
    std::chrono::milliseconds ConnectTimeout{30'000};
    std::chrono::milliseconds ReadTimeout{120'000};  // longest wait without data
    std::chrono::milliseconds TotalTimeout{0};       // the request with its redirects; 0: none
    std::chrono::milliseconds HeaderTimeout{0};      // each response's header block; 0: none
    size_t MaxBytes = 0;                             // body cap
    long MaxRedirects = 20;
    const std::atomic<bool>* AbortFlag = nullptr;  // borrowed; may be null
    std::string Pin;                               // "sha256//<Base64>" or empty
};

struct [[nodiscard]] CurlResult {
    enum class End {
        Ok,
        Failed,
        CapReached,
        ReadTimeout,
        ConnectTimeout,
        PageTimeout,
        HeaderTimeout,
        TooManyRedirects,
        Aborted
    };
    End Ending = End::Failed;
    std::string Body;        // "" unless Ok, CapReached or PageTimeout
    std::string Header;      // the last response's header lines (CR LF each) when Ok or CapReached
    int32_t StatusCode = 0;  // 0 unless a response arrived
    std::string EffectiveUrl;  // the URL after redirects ("" when unknown)
    int Redirects = 0;         // redirects followed
    std::string Error;         // libcurl's message when not Ok (its error buffer when it has one)
    NetResult Net;             // the failure's kind; Ok when a response arrived
};

// The host name for the Referer: the text after "://" up to the first "/",
// without user information and port.
std::string RefererHost(const std::string& url);

class CurlSession {
public:
    CurlSession();
    ~CurlSession();
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;

    // One request; never throws for network trouble (the result says).
    CurlResult Perform(const CurlRequest& request);
    // Empties the session's cookie engine.
    void ClearCookies();
    // Begins a connection, without waiting, to the address the last request
    // connected to (server or proxy); the next GET that connects there within
    // `maxAge` takes it (see THTTPDownloader::PrepareNextConnection). None
    // is begun while libcurl keeps its last connection open (the server
    // keeps it alive): the next request goes out on that one. From the
    // first call on, the connections libcurl is done with are closed here
    // (or at the next request), after the caller has answered.
    void PrepareConnection(std::chrono::milliseconds maxAge);

    // What the socket callbacks share with the session (CurlFetch.cpp).
    struct Sockets;

private:
    CurlResult PerformOnce(const CurlRequest& request);

    void* handle_ = nullptr;  // CURL*; its cookie engine lives as long as the session
    std::unique_ptr<Sockets> sockets_;
};
