#include "http/CurlFetch.h"

#include <curl/curl.h>

#include "http/CurlLibrary.h"  // after curl.h: the calls go to the library loaded on first use

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <openssl/x509_vfy.h>

#include "platform/TlsStream.h"

namespace {

constexpr size_t kMaxHeaderBlock = 64 * 1024;  // header bytes kept per response

void GlobalInitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    const CurlRequest* request = nullptr;
    std::string body;
    std::string header;  // the latest response's header block
    bool capReached = false;
    bool readTimedOut = false;
    bool headerTimedOut = false;
    bool inHeader = true;  // between a status line and the blank line after it
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point headerStart = start;
    curl_off_t lastDown = -1;
    curl_off_t lastUp = -1;
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
};

size_t OnWrite(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    t->lastActivity = std::chrono::steady_clock::now();
    const size_t room = t->request->MaxBytes - std::min(t->body.size(), t->request->MaxBytes);
    if (n > room) {
        t->body.append(data, room);
        t->capReached = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    t->body.append(data, n);
    return n;
}

// Header lines of every response (redirects too): when each block starts
// and ends, for its time bound.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    const std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        t->inHeader = true;
        t->headerStart = std::chrono::steady_clock::now();
        t->header.clear();
    } else if (line == "\r\n" || line == "\n") {
        t->inHeader = false;
        return n;
    }
    // A bound like the body's: a header block is small.
    if (t->header.size() + n <= kMaxHeaderBlock) t->header.append(line);
    return n;
}

// Called about once a second and whenever data moves: the abort flag, the
// read time-out (no byte in either direction for ReadTimeout) and the header
// block's time end the transfer (the total time is libcurl's own).
int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
    auto* t = static_cast<Transfer*>(user);
    if (t->request->AbortFlag && t->request->AbortFlag->load()) return 1;
    const auto now = std::chrono::steady_clock::now();
    if (t->inHeader && t->request->HeaderTimeout.count() > 0 &&
        now - t->headerStart > t->request->HeaderTimeout) {
        t->headerTimedOut = true;
        return 1;
    }
    if (down != t->lastDown || up != t->lastUp) {
        t->lastDown = down;
        t->lastUp = up;
        t->lastActivity = now;
    } else if (now - t->lastActivity > t->request->ReadTimeout) {
        t->readTimedOut = true;
        return 1;
    }
    return 0;
}

NetFailure FailureOfCurl(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return NetFailure::NameNotFound;
        case CURLE_COULDNT_CONNECT: return NetFailure::Refused;
        case CURLE_OPERATION_TIMEDOUT: return NetFailure::TimedOut;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_CACERT_BADFILE: return NetFailure::CertificateUntrusted;
        case CURLE_SSL_CONNECT_ERROR: return NetFailure::HandshakeFailed;
        case CURLE_TOO_MANY_REDIRECTS:
        case CURLE_WRITE_ERROR: return NetFailure::LimitReached;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE: return NetFailure::ConnectionLost;
        default: return NetFailure::ProtocolError;
    }
}

NetResult NetResultOfCurl(CURLcode code, long verify, const std::string& text, bool readTimedOut) {
    if (code == CURLE_ABORTED_BY_CALLBACK)
        return NetResult::Fail(readTimedOut ? NetFailure::TimedOut : NetFailure::Aborted, text);
    const NetFailure failure = FailureOfCurl(code);
    CertProblem problem = CertProblem::None;
    if (code == CURLE_SSL_PINNEDPUBKEYNOTMATCH) {
        problem = CertProblem::PinMismatch;
    } else if (failure == NetFailure::CertificateUntrusted) {
        // libcurl checks the name itself, after the chain, and says so only in words.
        const bool nameCheck = text.find("host name") != std::string::npos;
        problem = nameCheck || verify == X509_V_OK ? CertProblem::WrongHost
                                                   : CertProblemOfVerifyCode(verify);
    }
    return NetResult::Fail(failure, text, problem);
}

}  // namespace

// The connection opened ahead of a request, and where the last one went.
// Used on the session's thread only, by its calls and libcurl's callbacks.
struct CurlSession::Sockets {
    // The address libcurl last opened a socket for.
    curl_sockaddr last{};
    sockaddr_storage lastAddress{};
    bool haveLast = false;
    int prepared = -1;  // connecting or connected to `preparedAddress`
    sockaddr_storage preparedAddress{};
    socklen_t preparedLength = 0;
    std::chrono::steady_clock::time_point preparedAt;
    std::chrono::milliseconds maxAge{0};
    // Of the running request:
    const CurlRequest* request = nullptr;
    bool mayTake = false;  // a GET
    int handed = -1;       // the prepared socket handed to libcurl
    bool usedPrepared = false;
    // The socket libcurl opened last, while libcurl keeps it: a server that
    // keeps the connection alive gets the next request on it, so none is
    // prepared beside it.
    int kept = -1;
    // Once connections are prepared, the sockets libcurl is done with are
    // closed after the caller's answer (at PrepareConnection or the next
    // request), not inside the request: a close costs as much as a short
    // page's conversion.
    bool closeLater = false;
    std::vector<int> finished;

    ~Sockets() {
        Drop();
        CloseFinished();
    }
    void Drop() {
        if (prepared >= 0) close(prepared);
        prepared = -1;
    }
    void CloseFinished() {
        for (const int fd : finished) close(fd);
        finished.clear();
    }
    // Waits for the prepared connection within the request's connect time,
    // in slices so that an abort ends the wait; true when it stands. One
    // poll tells it all: a failed connect shows as an error or hang-up, a
    // server that closed it as the read side hung up.
    bool Ready() const {
        const auto end = std::chrono::steady_clock::now() + request->ConnectTimeout;
        for (;;) {
            if (request->AbortFlag && request->AbortFlag->load()) return false;
            pollfd p{prepared, POLLOUT | POLLRDHUP, 0};
            const int n = poll(&p, 1, 100);
            if (n > 0)
                return (p.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL)) == 0 &&
                       (p.revents & POLLOUT) != 0;
            if (n < 0 && errno != EINTR) return false;
            if (std::chrono::steady_clock::now() >= end) return false;
        }
    }
};

namespace {

curl_socket_t OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* s = static_cast<CurlSession::Sockets*>(user);
    const socklen_t length = std::min<socklen_t>(address->addrlen, sizeof(sockaddr_storage));
    s->last = *address;
    std::memcpy(&s->lastAddress, &address->addr, length);
    s->haveLast = true;
    if (s->prepared >= 0) {
        const bool same = s->mayTake && length == s->preparedLength &&
                          std::memcmp(&s->preparedAddress, &address->addr, length) == 0 &&
                          std::chrono::steady_clock::now() - s->preparedAt < s->maxAge;
        if (same && s->Ready()) {
            s->handed = std::exchange(s->prepared, -1);
            s->usedPrepared = true;
            s->kept = s->handed;
            return s->handed;  // libcurl closes it
        }
        s->Drop();
    }
    const int fd = socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    s->kept = fd;
    return fd;
}

int OnSocketOptions(void* user, curl_socket_t fd, curlsocktype) {
    auto* s = static_cast<CurlSession::Sockets*>(user);
    return fd == s->handed ? CURL_SOCKOPT_ALREADY_CONNECTED : CURL_SOCKOPT_OK;
}

int OnCloseSocket(void* user, curl_socket_t fd) {
    auto* s = static_cast<CurlSession::Sockets*>(user);
    if (fd == s->kept) s->kept = -1;
    if (!s->closeLater) return close(fd);
    s->finished.push_back(fd);
    return 0;
}

}  // namespace

std::string RefererHost(const std::string& url) {
    std::string host = url;
    if (size_t sep = host.find("://"); sep != std::string::npos) host.erase(0, sep + 3);
    host = host.substr(0, host.find('/'));
    if (size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
    const size_t bracket = host.rfind(']');
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket))
        host.erase(colon);
    return host;
}

CurlSession::CurlSession() {
    GlobalInitOnce();
    CURL* curl = curl_easy_init();
    handle_ = curl;
    if (!curl) return;
    // What every request shares; the rest is set per request. No reset
    // between requests: the cookie engine stays with the handle.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // in-memory cookie engine
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnWrite);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    sockets_ = std::make_unique<Sockets>();
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, sockets_.get());
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, OnSocketOptions);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, sockets_.get());
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, OnCloseSocket);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, sockets_.get());
}

void CurlSession::PrepareConnection(std::chrono::milliseconds maxAge) {
    if (!handle_ || !sockets_->haveLast) return;
    Sockets& s = *sockets_;
    s.closeLater = true;
    s.CloseFinished();
    if (s.kept >= 0) {  // libcurl holds its last connection open for the next request
        s.Drop();
        return;
    }
    const curl_sockaddr& last = s.last;
    const socklen_t length = std::min<socklen_t>(last.addrlen, sizeof(sockaddr_storage));
    const auto now = std::chrono::steady_clock::now();
    if (s.prepared >= 0 && length == s.preparedLength &&
        std::memcmp(&s.preparedAddress, &s.lastAddress, length) == 0 &&
        now - s.preparedAt < maxAge / 2)
        return;
    s.Drop();
    const int fd = socket(last.family, last.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, last.protocol);
    if (fd < 0) return;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&s.lastAddress), length) != 0 &&
        errno != EINPROGRESS) {
        close(fd);
        return;
    }
    s.prepared = fd;
    s.preparedAddress = s.lastAddress;
    s.preparedLength = length;
    s.preparedAt = now;
    s.maxAge = maxAge;
}

void CurlSession::ClearCookies() {
    if (handle_) curl_easy_setopt(static_cast<CURL*>(handle_), CURLOPT_COOKIELIST, "ALL");
}

CurlSession::~CurlSession() {
    if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

CurlResult CurlSession::Perform(const CurlRequest& request) {
    if (sockets_) {
        sockets_->CloseFinished();
        sockets_->request = &request;
        sockets_->mayTake = request.PostData.empty();
        sockets_->usedPrepared = false;
        sockets_->handed = -1;
    }
    CurlResult result = PerformOnce(request);
    if (sockets_ && sockets_->usedPrepared) {
        sockets_->usedPrepared = false;
        sockets_->handed = -1;
        // A prepared connection that the server closed as it was taken gives
        // not a byte: the GET goes once more, on a new connection.
        const bool nothing = result.StatusCode == 0 && result.Body.empty() &&
                             (result.Net.failure() == NetFailure::ConnectionLost);
        if (nothing) result = PerformOnce(request);
    }
    if (sockets_) sockets_->request = nullptr;
    return result;
}

CurlResult CurlSession::PerformOnce(const CurlRequest& request) {
    CurlResult result;
    CURL* curl = static_cast<CURL*>(handle_);
    if (!curl) {
        result.Error = CurlLoadError().empty() ? "libcurl could not be started" : CurlLoadError();
        result.Net = NetResult::Fail(NetFailure::ProtocolError, result.Error);
        return result;
    }
    Transfer transfer;
    transfer.request = &request;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Accept: */*");
    headers = curl_slist_append(headers, "Accept-Language: en");
    // A POST keeps libcurl's "Content-Type: application/x-www-form-urlencoded"
    // (sites ignore a form without it); no "Expect: 100-continue".
    headers = curl_slist_append(headers, "Expect:");
    const std::string referer = RefererHost(request.Url);

    curl_easy_setopt(curl, CURLOPT_URL, request.Url.c_str());
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, request.MaxRedirects);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, request.AgentName.c_str());
    curl_easy_setopt(curl, CURLOPT_REFERER, referer.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.ConnectTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.TotalTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    if (request.PostData.empty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.PostData.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.PostData.data());
    }

    const char* caFile = std::getenv("SSL_CERT_FILE");
    const char* caDir = std::getenv("SSL_CERT_DIR");
    if (caFile && *caFile) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile);
    if (caDir && *caDir) curl_easy_setopt(curl, CURLOPT_CAPATH, caDir);
    const bool pinned = !request.Pin.empty();
    curl_easy_setopt(curl, CURLOPT_PINNEDPUBLICKEY, pinned ? request.Pin.c_str() : nullptr);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, pinned ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, pinned ? 0L : 2L);
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);

    const CURLcode code = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_PINNEDPUBLICKEY, nullptr);
    // Nothing of this request may stay pointed at once it is gone.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
    curl_slist_free_all(headers);

    long status = 0;
    long redirects = 0;
    char* effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        result.EffectiveUrl = effective;
    result.Redirects = static_cast<int>(redirects);

    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && transfer.capReached)) {
        result.Ending = code == CURLE_OK ? CurlResult::End::Ok : CurlResult::End::CapReached;
        result.Body = std::move(transfer.body);
        result.Header = std::move(transfer.header);
        result.StatusCode = static_cast<int32_t>(status);
        return result;
    }
    result.Error = errorText[0] ? errorText : curl_easy_strerror(code);
    long verify = X509_V_OK;
    curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verify);
    result.Net = NetResultOfCurl(code, verify, result.Error, transfer.readTimedOut);
    if (code == CURLE_ABORTED_BY_CALLBACK) {
        result.Ending = transfer.readTimedOut     ? CurlResult::End::ReadTimeout
                        : transfer.headerTimedOut ? CurlResult::End::HeaderTimeout
                                                  : CurlResult::End::Aborted;
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        // libcurl says the same for its connect and its total time-out; its
        // clock may run a little ahead of ours.
        const bool total =
            request.TotalTimeout.count() > 0 &&
            std::chrono::steady_clock::now() - transfer.start + std::chrono::milliseconds(100) >=
                request.TotalTimeout;
        result.Ending = total ? CurlResult::End::PageTimeout : CurlResult::End::ConnectTimeout;
        if (total) {  // the page received so far, as the socket way keeps it
            result.Body = std::move(transfer.body);
            result.StatusCode = static_cast<int32_t>(status);
        }
    } else if (code == CURLE_TOO_MANY_REDIRECTS) {
        result.Ending = CurlResult::End::TooManyRedirects;
    }
    return result;
}
