// The page downloader: fetches one web page at a time for the web-mail
// scraping and the news command, over our own HTTP/1.0 client (connection
// kind 1, directly or through the configured proxy) or the system HTTP
// library (kind 0, libcurl). Around either way it reads local files for
// configured file:// addresses, follows redirects (kind 1; the library does
// its own) and META refreshes, writes a trace line per request and stores
// every page it saw (WriteTrace / StorePage).
//
// Implements RFC 1945 (HTTP/1.0) sections 5 and 10 for the requests it sends
// (method line, headers in a fixed order, body), RFC 7617 Basic credentials
// (Authorization and Proxy-Authorization), RFC 7230 section 5.3.2 absolute-form
// targets through a proxy and section 5.4 Host with a non-default port.
// https (RFC 9110 section 4.2.2) runs over TlsStream, also through the proxy
// by a CONNECT tunnel (RFC 9110 section 9.3.6) with the proxy's Basic
// credentials; cookies marked Secure (RFC 6265 section 5.4) go over https
// only. Pins of ini/servers.ini apply to both connection ways.
//
// Threads: a downloader is used by one thread at a time (its owner's);
// Abort() alone may be called from any other thread. DownloaderRegistry() is
// shared by every thread. Pages, headers and redirect targets come from web
// servers and are untrusted.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

#include "http/HttpResponse.h"
#include "http/Url.h"
#include "support/NetResult.h"

class ByteStream;
class CurlSession;
class TcpSocket;

// Bounds of one fetch.
inline constexpr int kMaxRedirectsAndRefreshes = 20;
inline constexpr std::chrono::milliseconds kDefaultConnectTimeout{30'000};
inline constexpr std::chrono::milliseconds kDefaultReadTimeout{120'000};
// The header block of one response, however slowly it drips in.
inline constexpr std::chrono::milliseconds kDefaultHeaderTimeout{120'000};
// A prepared connection is used only this soon: servers close idle ones.
inline constexpr std::chrono::milliseconds kPreparedConnectionAge{5'000};

// Where an address came from. A file:// address is read only when the user
// configured it (an item's host address, the news address); addresses found
// in pages (links, frames, form actions, attachments) never open local files.
enum class UrlOrigin { Configured, FromPage };

class THTTPDownloader {
public:
    // Copies the proxy and agent settings from GlobalSettings() and enters the
    // downloader in DownloaderRegistry().
    THTTPDownloader();
    ~THTTPDownloader();
    THTTPDownloader(const THTTPDownloader&) = delete;
    THTTPDownloader& operator=(const THTTPDownloader&) = delete;

    // Stores the two switches (they stay set for later calls) and fetches.
    std::string Download(const std::string& url, const std::string& postData, bool keepCookies,
                         bool followMeta, UrlOrigin origin = UrlOrigin::FromPage);
    // Download of CombineUrl(baseUrl, url).
    std::string DownloadRelative(const std::string& baseUrl, const std::string& url,
                                 const std::string& postData, bool keepCookies, bool followMeta,
                                 UrlOrigin origin = UrlOrigin::FromPage);
    // The fetch loop with the switches as they are set. `postData` is the
    // complete form-urlencoded body; "" means GET. Returns the raw page bytes
    // ("" for most failures). At most kMaxRedirectsAndRefreshes redirects
    // and refreshes are followed; a fetch that reaches a bound (that count,
    // a time-out, MaxResponseBytes) ends with the page received last and a
    // trace line "Bound reached: ...". Host carries ":port" when the address
    // names a port other than its scheme's default; trace lines never carry
    // a URL's user information. Throws SocketError when the socket way cannot
    // start a connection (no host name, a name that does not resolve, a bad
    // port) and when Abort() ended it; std::runtime_error when a local file
    // or the trace cannot be read or written.
    std::string Fetch(const std::string& url, const std::string& postData,
                      UrlOrigin origin = UrlOrigin::FromPage);
    // Empties `Cookies` and the system library's own cookie store.
    void ClearCookies();

    // Owner thread: begins a connection, without waiting for it, to where the
    // last request of the socket way connected (the server, or the proxy), so
    // that the next GET there need not wait for one. Nothing is sent on it:
    // the server learns no more than that a connection is open. The next GET
    // to that place takes it if it is younger than kPreparedConnectionAge
    // and still stands; any other request closes it. For a caller that
    // expects another page soon (the gate, while its client reads a message).
    // From the first call on, the connection of each request is closed here
    // (or at the next request), after the caller has answered.
    void PrepareNextConnection();

    // Why the last request of the last fetch got no page: a refusal, a
    // time-out, an untrusted certificate, a proxy that refused the tunnel
    // (ProtocolError) ...; Ok when a response arrived (whatever its status).
    const NetResult& LastResult() const { return lastResult_; }

    // Any thread: ends the running request at once and makes every later
    // request of this downloader throw SocketError (Aborted). Used when an
    // item ends and at program end.
    void Abort();
    bool Aborted() const { return aborted_; }

    // ---- State, as the callers see it ----------------------------------
    std::string RedirectUrl;   // Location of the last response, resolved
    std::string SitePassword;  // from a URL's user information; never cleared
    std::string ProxyPass;
    std::string ProxyPort;  // decimal text
    std::string Cookies;    // "a=1; b=2", sent with every socket-way request;
                            // a Set-Cookie replaces the pair of its name
    std::string SiteUser;   // from a URL's user information; never cleared
    std::string ProxyHost;  // may be written as a URL
    std::string ProxyUser;
    int32_t ConnectionKind = 0;  // 0 system library, 1 own socket
    std::string ResponseHeader;  // header block of the last response
    std::string Content;         // bytes of the current request; then the body
    std::string AgentName;
    std::string CurrentUrl;  // the last request's URL; after a fetch the final URL
    bool ThroughProxy = false;
    bool FollowMeta = true;
    bool KeepCookies = true;
    int32_t StatusCode = 0;     // 0 when no status line was read
    bool BoundReached = false;  // the last fetch ended at a bound (its page may be cut)

    // Bounds, adjustable for tests.
    std::chrono::milliseconds ConnectTimeout = kDefaultConnectTimeout;
    std::chrono::milliseconds ReadTimeout = kDefaultReadTimeout;
    // One fetch with its redirects and refreshes in all (setting PageTimeout),
    // and the header block of each response: a server that drips a byte now
    // and then cannot hold a check or a gate command for ever.
    std::chrono::milliseconds PageTimeout;
    std::chrono::milliseconds HeaderTimeout = kDefaultHeaderTimeout;
    size_t MaxResponseBytes = kMaxResponseBytes;

private:
    // One request of the socket way, in its steps: where it goes (RouteOf),
    // the connection and any tunnel (Connect), its bytes
    // (HttpRequestBytes), the answer read by its framing (ReadResponse);
    // FollowRedirects then asks for where a 3xx answer points.
    void RequestBySocket(const std::string& url, const std::string& postData,
                         const std::string& method);
    struct SocketRoute {
        UrlParts target;
        std::string targetScheme, targetPort;
        bool targetHttps = false, viaProxy = false;
        bool tunnel = false;        // https through the proxy, by CONNECT
        std::string hostHeader;     // with ":port" when not the scheme's default
        std::string requestTarget;  // absolute-form through a proxy without a tunnel
        std::string connectHost, connectPort, scheme;  // the server or the proxy
    };
    SocketRoute RouteOf(const std::string& url) const;
    // The connected stream (registered for Abort()), or null when the page
    // is to be empty (refused, unreachable, a bound, a tunnel refused).
    std::unique_ptr<ByteStream> Connect(const SocketRoute& route, const std::string& url);
    // Reads the answer into Content: up to the end its Content-Length or
    // chunked coding gives (a chunked body decoded), else to the close;
    // within ReadTimeout, HeaderTimeout, PageTimeout and MaxResponseBytes.
    // False when Abort() ended it.
    bool ReadResponse(ByteStream& stream);
    void FollowRedirects(int& hops);
    void ParseResponse();
    // The bounds a fetch can reach. Their trace texts are composed in one
    // place, with the figures as they are set when the bound is reached.
    enum class Bound {
        PageTime,
        ConnectTime,
        HeaderTime,
        ReadTime,
        ResponseCap,
        LocalFileCap,
        TunnelAnswer,
        Hops
    };
    std::string BoundText(Bound bound) const;
    // The trace line "Bound reached: <BoundText>", which also sets BoundReached.
    void TraceBound(Bound bound);
    void AddCookie(std::string_view value);
    // Kind 0, the system library way (libcurl here); returns the body. `redirectBudget` caps the
    // library's own redirects; `redirectsTaken` receives how many it followed.
    std::string RequestByWinInet(const std::string& url, const std::string& postData,
                                 int redirectBudget, int& redirectsTaken);
    std::string ReadLocalFile(const std::string& path);

    // The one place a connection's byte stream is made (TLS slots in here):
    // registered as the active stream (so Abort() reaches it) and connected.
    // The caller holds an ActiveStreamGuard declared after the stream's owner.
    std::unique_ptr<ByteStream> OpenStream(const std::string& scheme, const std::string& host,
                                           uint16_t port);
    // The prepared connection when it goes to `host`:`port` and may be used
    // (GET only), else a new socket; the prepared one is given up either way.
    std::unique_ptr<TcpSocket> TakePreparedSocket(const std::string& host, uint16_t port);
    // Asks the proxy on `stream` for a tunnel to `authority` ("host:port");
    // false, with StatusCode and ResponseHeader of its answer, when refused.
    bool OpenTunnel(ByteStream& stream, const std::string& authority);
    // TLS over `stream` (which stays below it, registered for Abort()).
    std::unique_ptr<ByteStream> StartTls(std::unique_ptr<ByteStream> stream,
                                         const std::string& host, uint16_t port);
    void SetActiveStream(ByteStream* stream);
    void ThrowIfAborted() const;
    // Closes finished_, if any (errors ignored).
    void CloseFinished();
    // Clears the active stream when it leaves scope, unless Keep() was called
    // (the stream is handed on to a caller with a guard of its own). Declared
    // after the owner of the registered stream, so that it is cleared before
    // that stream is freed and Abort() never reaches freed memory.
    class ActiveStreamGuard {
    public:
        explicit ActiveStreamGuard(THTTPDownloader& owner) : owner_(owner) {}
        ~ActiveStreamGuard() {
            if (!kept_) owner_.SetActiveStream(nullptr);
        }
        ActiveStreamGuard(const ActiveStreamGuard&) = delete;
        ActiveStreamGuard& operator=(const ActiveStreamGuard&) = delete;
        void Keep() { kept_ = true; }

    private:
        THTTPDownloader& owner_;
        bool kept_ = false;
    };

    // The end of the running fetch's PageTimeout; what is left of it (0 when
    // it has passed).
    std::chrono::steady_clock::time_point pageDeadline_ =
        std::chrono::steady_clock::time_point::max();
    std::chrono::milliseconds PageTimeLeft() const;

    NetResult lastResult_;
    bool requestHttps_ = false;                   // the last socket-way request went over TLS
    std::vector<std::string> secureCookieNames_;  // cookies of Cookies set with Secure
    std::unique_ptr<CurlSession> curl_;           // created on the first kind-0 request
    // Where the last socket-way connection went, for PrepareNextConnection.
    struct LastPeer {
        std::string host;
        uint16_t port = 0;
        sockaddr_storage address{};
        socklen_t length = 0;
    } lastPeer_;
    std::unique_ptr<TcpSocket> prepared_;  // to lastPeer_ as it was then
    // Once a caller prepares connections, the last request's finished
    // connection is closed after the caller's answer is out (at
    // PrepareNextConnection or the next request), not before it: a close
    // costs as much as a short page's conversion.
    bool closeLater_ = false;
    std::unique_ptr<ByteStream> finished_;
    std::string preparedHost_;
    uint16_t preparedPort_ = 0;
    std::chrono::steady_clock::time_point preparedAt_;
    bool requestIsGet_ = false;  // the running socket-way request is a GET
    bool onPrepared_ = false;    // ... and went out on a prepared connection
    std::atomic<bool> aborted_{false};
    std::mutex activeMutex_;
    ByteStream* activeStream_ = nullptr;  // guarded by activeMutex_
};

// The head and body of one socket-way request (RFC 1945 section 5).
struct HttpRequestHead {
    std::string Method;  // upper-cased when written
    std::string Target;  // origin-form, or absolute-form for a proxy
    std::string Agent;
    std::string Host;              // "h" or "h:port"
    std::string Cookies;           // "" for no Cookie line
    std::string Credentials;       // "user:password" for Authorization, or ""
    std::string ProxyCredentials;  // the same for Proxy-Authorization
    std::string PostData;          // the body; a POST without one goes as the GET it is
};
// Its bytes: the method line, the headers in their fixed order (User-Agent,
// Connection, Accept, Pragma, Proxy-Connection, Host, Cookie, Authorization,
// Proxy-Authorization, Content-Type and Content-Length for a body), a blank
// line and the body.
std::string HttpRequestBytes(const HttpRequestHead& head);

// Process-wide list of the live downloaders (not owning). Every member is
// thread-safe; the registry's lock also keeps an entry alive while AbortAll
// reaches it, since a downloader leaves the list (under the lock) before it
// is destroyed.
class LiveDownloaders {
public:
    void Add(THTTPDownloader* downloader);
    void Remove(THTTPDownloader* downloader);
    bool Contains(const THTTPDownloader* downloader) const;
    size_t Count() const;
    // Aborts every live downloader (program end).
    void AbortAll();

private:
    mutable std::mutex mutex_;
    std::vector<THTTPDownloader*> list_;  // guarded by mutex_
};

LiveDownloaders& DownloaderRegistry();
