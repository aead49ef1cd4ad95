/*
 * Fetches pages by address, over its own sockets or through a libcurl session, and follows
 * redirects and meta refreshes until a final page or a bound is reached. The fetch loop sends a
 * request, splits the answer into header and body, stores pages passed on the way and goes on with
 * the next address. One page deadline and one hop count cover the whole chain. Bounds do not
 * throw: they are traced and what has arrived is kept, while an abort leaves as an exception. A
 * registry of live downloaders lets another thread abort them, which works through a flag and the
 * stream registered at that moment.
 */
#include "http/HTTP_Downloader.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <span>
#include <utility>

#include "http/CurlFetch.h"
#include "http/HttpResponse.h"
#include "http/MetaRefresh.h"
#include "platform/Files.h"
#include "platform/Strings.h"
#include "platform/TcpSocket.h"
#include "platform/TlsStream.h"
#include "support/ServerTrust.h"
#include "support/Str_Utilites.h"

namespace {

constexpr std::string_view kCrLf = "\r\n";
// Put before a stored page that names another address to go on to, ahead of the page's own text.
constexpr std::string_view kMetaRedirected = "META REDIRECTED\r\n\r\n";
// Bytes asked of one read; loopback and fast links deliver this much at once.
constexpr size_t kReceiveChunk = 256 * 1024;
// The first read of an answer asks for less: the room handed out is zeroed
// first, and most pages are far smaller than kReceiveChunk.
constexpr size_t kFirstReceive = 16 * 1024;
// Content keeps its storage from one response to the next (no new pages to
// fault in for every page fetched), unless the last one was this large.
constexpr size_t kMaxKeptBufferBytes = 16u * 1024 * 1024;

// Whole seconds are shown as seconds and the rest as milliseconds: 30000 gives "30 s", 1500 gives
// "1500 ms".
std::string DurationText(std::chrono::milliseconds ms) {
    const auto count = ms.count();
    if (count % 1000 == 0) return std::to_string(count / 1000) + " s";
    return std::to_string(count) + " ms";
}

// The default port of a scheme as our requests know it ("" when none).
std::string_view DefaultPort(std::string_view scheme) {
    if (scheme.empty() || scheme == "http") return "80";
    if (scheme == "https") return "443";
    return {};
}

// "81" for Host when the port is given and is not the scheme's default.
bool NamesOtherPort(const std::string& port, std::string_view scheme) {
    if (port.empty()) return false;
    uint32_t given = 0, def = 0;
    const std::string_view defText = DefaultPort(scheme);
    auto [e1, r1] = std::from_chars(port.data(), port.data() + port.size(), given);
    auto [e2, r2] = std::from_chars(defText.data(), defText.data() + defText.size(), def);
    // Text that is not wholly a number counts as another port, and so does a scheme without a
    // default. Numbers are compared by value, so "080" is the default of http and is left out of
    // Host.
    if (r1 != std::errc() || e1 != port.data() + port.size() || r2 != std::errc()) return true;
    return given != def;
}

// The whole text must be a number up to 65535. Empty text, "80x" and "65536" all throw as an
// address that cannot be resolved, before a connection is tried.
uint16_t PortNumber(const std::string& text, const std::string& address) {
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535)
        throw SocketError(SocketError::Kind::Resolve,
                          "Invalid port \"" + text + "\" in address " + UrlForTrace(address));
    return static_cast<uint16_t>(value);
}

// A bracketed IPv6 literal is connected to without its brackets.
std::string ConnectHost(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

// SplitUrl knows the four-letter scheme only: an https address is split as
// its http twin and keeps its own scheme.
UrlParts SplitTarget(const std::string& url) {
    if (StartsWithNoCaseAscii(url, "https://")) {
        UrlParts parts = SplitUrl("http://" + url.substr(8));
        parts.Scheme = "https";
        return parts;
    }
    return SplitUrl(url);
}

// Longest answer header a proxy may give to CONNECT.
constexpr size_t kMaxTunnelAnswer = 16 * 1024;

}  // namespace

// ---- Registry --------------------------------------------------------------

void LiveDownloaders::Add(THTTPDownloader* downloader) {
    std::lock_guard lock(mutex_);
    list_.push_back(downloader);
}

// Waits for mutex_, so it cannot finish while AbortAll() is walking the list. The destructor calls
// it, which keeps a downloader's members alive until a running AbortAll() is done with them.
void LiveDownloaders::Remove(THTTPDownloader* downloader) {
    std::lock_guard lock(mutex_);
    list_.erase(std::remove(list_.begin(), list_.end(), downloader), list_.end());
}

bool LiveDownloaders::Contains(const THTTPDownloader* downloader) const {
    std::lock_guard lock(mutex_);
    return std::find(list_.begin(), list_.end(), downloader) != list_.end();
}

size_t LiveDownloaders::Count() const {
    std::lock_guard lock(mutex_);
    return list_.size();
}

// Holds mutex_ during the calls, and Abort() then takes the downloader's own activeMutex_. The
// lock order is registry first, stream second; code that holds activeMutex_ must not call into the
// registry.
void LiveDownloaders::AbortAll() {
    std::lock_guard lock(mutex_);
    for (THTTPDownloader* d : list_) d->Abort();
}

LiveDownloaders& DownloaderRegistry() {
    // Built on first use, so a downloader made during static initialisation finds it ready.
    static LiveDownloaders registry;
    return registry;
}

// ---- Downloader ------------------------------------------------------------

THTTPDownloader::THTTPDownloader() {
    // The settings are copied into this object's own fields here, so one downloader goes on with
    // the values it started with unless its fields are changed.
    const auto settings = GlobalSettings();
    ProxyHost = settings->ProxyHost;
    ProxyUser = settings->ProxyUser;
    ProxyPass = settings->ProxyPass;
    ProxyPort = std::to_string(settings->ProxyPort);
    AgentName = settings->AgentName;
    ThroughProxy = settings->ThroughProxy;
    PageTimeout = std::chrono::seconds(settings->PageTimeout);
    DownloaderRegistry().Add(this);
}

THTTPDownloader::~THTTPDownloader() { DownloaderRegistry().Remove(this); }

void THTTPDownloader::Abort() {
    // The flag is set before the lock is taken, and SetActiveStream() tests it after storing the
    // stream under the same lock. Whichever comes first, a stream registered around this moment is
    // aborted by one side or the other.
    aborted_ = true;
    std::lock_guard lock(activeMutex_);
    if (activeStream_) activeStream_->Abort();
}

void THTTPDownloader::ThrowIfAborted() const {
    if (aborted_) throw SocketError(SocketError::Kind::Aborted, "Download aborted");
}

// Null takes the registration away. Abort() uses the pointer under the same lock, so once this
// returns no abort can reach the former stream.
void THTTPDownloader::SetActiveStream(ByteStream* stream) {
    std::lock_guard lock(activeMutex_);
    activeStream_ = stream;
    if (stream && aborted_) stream->Abort();
}

std::string THTTPDownloader::Download(const std::string& url, const std::string& postData,
                                      bool keepCookies, bool followMeta, UrlOrigin origin) {
    // Both choices are kept in members because ParseResponse() and Fetch() read them on each hop,
    // not only for the first request.
    KeepCookies = keepCookies;
    FollowMeta = followMeta;
    return Fetch(url, postData, origin);
}

std::string THTTPDownloader::DownloadRelative(const std::string& baseUrl, const std::string& url,
                                              const std::string& postData, bool keepCookies,
                                              bool followMeta, UrlOrigin origin) {
    return Download(CombineUrl(baseUrl, url), postData, keepCookies, followMeta, origin);
}

std::chrono::milliseconds THTTPDownloader::PageTimeLeft() const {
    using namespace std::chrono;
    // Cut down to whole milliseconds and never negative, so 0.4 ms left already counts as 0.
    // Callers test for exactly 0 to see that the page's time is over.
    const auto left = duration_cast<milliseconds>(pageDeadline_ - steady_clock::now());
    return std::max(left, milliseconds(0));
}

// Each pass of the loop asks for one address, and a meta refresh starts another pass with the page
// just read as the base. Redirects are handled inside a pass, by FollowRedirects() or by the
// library, and add to the same hop count.
std::string THTTPDownloader::Fetch(const std::string& requestedUrl, const std::string& firstPost,
                                   UrlOrigin origin) {
    // Set once, before the loop: with a page time-out of 60 s, a first page that takes 45 s leaves
    // 15 s for all that follow it.
    pageDeadline_ = std::chrono::steady_clock::now() + PageTimeout;
    std::string base;
    std::string url = requestedUrl;
    std::string postData = firstPost;
    int hops = 0;  // redirects and refreshes followed in this fetch
    bool firstPass = true;
    // Cleared here and not inside the loop, so a bound met on an early hop still shows when the
    // fetch ends.
    BoundReached = false;

    for (;;) {
        ThrowIfAborted();
        // Results of the pass before are wiped, so a hop that fails early cannot show the previous
        // page's text, header or status as its own.
        lastResult_ = NetResult::Ok();
        Content.clear();
        ResponseHeader.clear();
        StatusCode = 0;  // a local file has none
        url = CombineUrl(base, url);
        WriteTrace(std::to_string(StoredPageNo()) + " ::: " + UrlForTrace(url));

        if (url.compare(0, 7, "file://") == 0) {
            // Only the address the caller asked for gets here (refresh
            // targets on file:// are refused below), and only a configured
            // one is read.
            if (firstPass && origin == UrlOrigin::Configured) {
                Content = ReadLocalFile(url.substr(7));
            } else {
                WriteTrace("Local file address taken from a page not opened");
            }
            break;
        }
        firstPass = false;
        CurrentUrl = url;

        if (ConnectionKind == 0) {
            int taken = 0;
            // The library follows redirects itself, so it gets only the hops still unused and
            // reports how many it took. With 3 hops used before, its budget is the limit less 3.
            Content = RequestByWinInet(url, postData, kMaxRedirectsAndRefreshes - hops, taken);
            hops += taken;
        } else {
            // ParseResponse() must run before FollowRedirects(), which goes by the StatusCode and
            // RedirectUrl it sets.
            RequestBySocket(url, postData, postData.empty() ? "GET" : "POST");
            ParseResponse();
            FollowRedirects(hops);
        }

        if (!FollowMeta) break;
        const std::vector<std::string> targets = FindMetaRefreshTargets(Content);
        // The page is stored once for each target found, so one with two targets is stored twice.
        // Only the last target is followed.
        for (size_t i = 0; i < targets.size(); ++i)
            StorePage(std::string(kMetaRedirected) + Content);
        if (targets.empty()) break;
        const std::string& target = targets.back();
        // The target is tested after joining it with the page's address, since a relative one
        // shows its scheme only then.
        if (CombineUrl(CurrentUrl, target).compare(0, 7, "file://") == 0) {
            WriteTrace("Refresh to a local file not followed");
            break;
        }
        if (hops >= kMaxRedirectsAndRefreshes) {
            TraceBound(Bound::Hops);
            break;
        }
        if (PageTimeLeft().count() == 0) {
            TraceBound(Bound::PageTime);
            break;
        }
        ++hops;
        // CurrentUrl is the address after redirects, so a relative refresh target is resolved
        // against the page that held it and not against the one first asked for.
        base = CurrentUrl;
        url = target;
        // The form data belongs to the first request only. With it cleared, the refresh goes out
        // as a GET.
        postData.clear();
    }
    StorePage(Content);
    // A big body is handed over, not copied: its storage would not be kept
    // for the next request anyway.
    if (Content.size() > kMaxKeptBufferBytes) return std::exchange(Content, {});
    // A body up to the limit is copied and also stays in Content. Above the limit Content is left
    // empty and the returned string is the only place that holds the page.
    return Content;
}

std::string THTTPDownloader::BoundText(Bound bound) const {
    switch (bound) {
        case Bound::PageTime:
            return "page time-out (" + DurationText(PageTimeout) +
                   " for one page in all); the rest left out";
        case Bound::ConnectTime: return "connect time-out (" + DurationText(ConnectTimeout) + ")";
        case Bound::HeaderTime:
            return "header time-out (" + DurationText(HeaderTimeout) +
                   " for the header block); the rest left out";
        case Bound::ReadTime:
            return "read time-out (" + DurationText(ReadTimeout) + " without data)";
        case Bound::ResponseCap:
            return "response cap of " + std::to_string(MaxResponseBytes) +
                   " bytes; the rest left out";
        case Bound::LocalFileCap:
            return std::to_string(MaxResponseBytes) +
                   " bytes read from a local file; the rest left out";
        case Bound::TunnelAnswer:
            return "proxy answer to CONNECT over " + std::to_string(kMaxTunnelAnswer) + " bytes";
        case Bound::Hops:
            return std::to_string(kMaxRedirectsAndRefreshes) +
                   " redirects and refreshes in one fetch";
    }
    return "unknown bound";
}

// Marks the fetch as cut short and traces why. It does not stop anything itself: the caller has to
// leave its loop or return.
void THTTPDownloader::TraceBound(Bound bound) {
    BoundReached = true;
    WriteTrace("Bound reached: " + BoundText(bound));
}

// A file that does not exist gives an empty page, while one that exists but cannot be read throws.
// A file over MaxResponseBytes is cut there and traced.
std::string THTTPDownloader::ReadLocalFile(const std::string& path) {
    if (!FileExists(path)) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Unable to read " + path);
    HttpResponseCollector collector(MaxResponseBytes);
    while (in) {
        const std::span<char> room = collector.Room(kReceiveChunk);
        in.read(room.data(), static_cast<std::streamsize>(room.size()));
        // The last read usually comes up short and sets the stream's fail state, but gcount()
        // still tells how many bytes it got. They are committed before the loop condition sees
        // that state.
        if (!collector.Commit(static_cast<size_t>(in.gcount()))) {
            TraceBound(Bound::LocalFileCap);
            break;
        }
    }
    if (in.bad()) throw std::runtime_error("Unable to read " + path);
    return collector.TakeBytes();
}

std::unique_ptr<TcpSocket> THTTPDownloader::TakePreparedSocket(const std::string& host,
                                                               uint16_t port) {
    // Moved out before any test, so a prepared connection is offered once only. That is also what
    // ends the second try in RequestBySocket(): by then there is none left to take.
    std::unique_ptr<TcpSocket> prepared = std::move(prepared_);
    // Only a GET may take it, because a connection that went dead while waiting means sending the
    // request again, and a POST could then take effect twice. Host and port must be the same as
    // those it was opened for.
    if (prepared && requestIsGet_ && preparedHost_ == host && preparedPort_ == port &&
        std::chrono::steady_clock::now() - preparedAt_ < kPreparedConnectionAge)
        return prepared;
    return std::make_unique<TcpSocket>();  // a prepared one not taken closes here
}

// Closes the stream that RequestBySocket() put aside. Errors are dropped, since its answer has
// already been read in full.
void THTTPDownloader::CloseFinished() {
    if (!finished_) return;
    try {
        finished_->Close();
    } catch (...) {
    }
    finished_.reset();
}

void THTTPDownloader::PrepareNextConnection() {
    // From now on RequestBySocket() puts a finished stream aside instead of closing it at once. It
    // is closed by the next call here or just before the next request.
    closeLater_ = true;
    CloseFinished();
    if (aborted_) return;
    if (ConnectionKind == 0) {
        if (curl_) curl_->PrepareConnection(kPreparedConnectionAge);
        return;
    }
    // No peer address is known yet, or the last connection could not tell it.
    if (lastPeer_.length == 0) return;
    const auto now = std::chrono::steady_clock::now();
    // A connection that has used less than half of its allowed age is kept. An older one is
    // replaced, as it might pass the age at which TakePreparedSocket() refuses it before the next
    // request comes.
    if (prepared_ && preparedHost_ == lastPeer_.host && preparedPort_ == lastPeer_.port &&
        now - preparedAt_ < kPreparedConnectionAge / 2)
        return;
    prepared_.reset();
    try {
        auto socket = std::make_unique<TcpSocket>();
        // Only starts the connection, to the address reached last time and so without a name
        // lookup. OpenStream() completes it with FinishConnect().
        if (!socket->StartConnect(lastPeer_.address, lastPeer_.length)) return;
        prepared_ = std::move(socket);
        preparedHost_ = lastPeer_.host;
        preparedPort_ = lastPeer_.port;
        preparedAt_ = now;
    } catch (const std::exception&) {
        // Only a head start: the next request connects as it always did.
    }
}

std::unique_ptr<ByteStream> THTTPDownloader::OpenStream(const std::string& scheme,
                                                        const std::string& host, uint16_t port) {
    std::unique_ptr<TcpSocket> socket = TakePreparedSocket(host, port);
    // Registered before connecting, so that Abort() can also cut short a connection attempt that
    // is still waiting.
    SetActiveStream(socket.get());
    ActiveStreamGuard registered(*this);
    // True only when the prepared connection really came up. A new socket is not open, and one
    // whose connection failed falls through to an ordinary Connect() below.
    onPrepared_ = socket->IsOpen() && socket->FinishConnect(ConnectTimeout);
    if (!onPrepared_) socket->Connect(ConnectHost(host), port, ConnectTimeout);
    // Remembered for PrepareNextConnection(). Through a proxy this is the proxy's address, since
    // that is where the next connection will go too.
    lastPeer_.host = host;
    lastPeer_.port = port;
    if (!socket->PeerAddress(lastPeer_.address, lastPeer_.length)) lastPeer_.length = 0;
    std::unique_ptr<ByteStream> stream = std::move(socket);
    if (scheme == "https") stream = StartTls(std::move(stream), host, port);
    registered.Keep();
    return stream;
}

std::unique_ptr<ByteStream> THTTPDownloader::StartTls(std::unique_ptr<ByteStream> stream,
                                                      const std::string& host, uint16_t port) {
    // The socket below stays registered: aborting it cuts the TLS short too.
    ActiveStreamGuard registered(*this);
    // The bare host, without IPv6 brackets, serves both as the name for TLS and as the key, with
    // the port, for finding the server's pin.
    const std::string name = ConnectHost(host);
    auto tls = std::make_unique<TlsStream>(std::move(stream),
                                           TlsOptions{name, LoadServerTrust(name, port).pin});
    tls->Handshake(ConnectTimeout);
    registered.Keep();
    return tls;
}

// Asks the proxy for a raw connection to the target. On true, the stream stands right after the
// proxy's header, ready for TLS. On false, lastResult_ holds the reason and the stream is of no
// further use.
bool THTTPDownloader::OpenTunnel(ByteStream& stream, const std::string& authority) {
    std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority +
                          "\r\nUser-Agent: " + AgentName + "\r\n";
    if (!ProxyUser.empty())
        request +=
            "Proxy-Authorization: Basic " + Base64Encode(ProxyUser + ":" + ProxyPass) + "\r\n";
    request += "\r\n";
    stream.SendAll(request, std::min(ReadTimeout, PageTimeLeft()));
    // The answer's header only: the proxy sends nothing more before the
    // TLS server's first bytes, which come only after our hello.
    std::string answer;
    char chunk[4096];
    size_t end = std::string::npos;
    while ((end = HeaderBlockEnd(answer)) == std::string::npos) {
        // Tested before each read, so the answer can pass the limit by one chunk at most: 16384 +
        // 4096 = 20480 bytes.
        if (answer.size() > kMaxTunnelAnswer) {
            TraceBound(Bound::TunnelAnswer);
            lastResult_ = NetResult::Fail(NetFailure::LimitReached,
                                          "The proxy's answer to CONNECT is too long");
            return false;
        }
        const size_t n =
            stream.ReceiveSome(chunk, sizeof chunk, std::min(ReadTimeout, PageTimeLeft()));
        if (n == 0) break;
        answer.append(chunk, n);
    }
    const int status = StatusCodeOf(std::string_view(answer).substr(0, end));
    const std::string statusLine = answer.substr(0, answer.find_first_of("\r\n"));
    // Success needs a complete header, a 2xx status and not one byte after the blank line, as an
    // extra byte would be lost to the TLS layer. "HTTP/1.1 200 OK" is 15 characters, so end is 15
    // and the answer must be 19 bytes long.
    if (end == std::string::npos || status < 200 || status > 299 || answer.size() != end + 4) {
        // The proxy's answer is the page, as for a plain request it refuses.
        try {
            while (answer.size() < kMaxTunnelAnswer) {
                const size_t n =
                    stream.ReceiveSome(chunk, sizeof chunk, std::min(ReadTimeout, PageTimeLeft()));
                if (n == 0) break;
                answer.append(chunk, n);
            }
        } catch (const SocketError&) {
        }
        // Kept with its header, so that ParseResponse() splits it like any other answer and the
        // proxy's status becomes StatusCode.
        Content = std::move(answer);
        WriteTrace("Proxy refused the tunnel to " + authority + ": " + statusLine);
        lastResult_ = NetResult::Fail(NetFailure::ProtocolError,
                                      "The proxy refused the tunnel to " + authority +
                                          (statusLine.empty() ? "" : ": " + statusLine));
        return false;
    }
    return true;
}

// Builds the full request as one string, so it can go out in a single write. Optional headers
// appear only when their field is filled, and credentials are encoded here, so the caller passes
// them as plain "user:password".
std::string HttpRequestBytes(const HttpRequestHead& head) {
    const bool withBody = head.Method == "POST" && !head.PostData.empty();
    std::string request = ToUpperAscii(head.Method);
    request.append(" ").append(head.Target).append(" HTTP/1.0\r\n");
    request.append("User-Agent: ").append(head.Agent).append(kCrLf);
    // Asks the server to close after its answer. The close then marks the end of a body that comes
    // without a length.
    request.append("Connection: close\r\n");
    request.append("Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n");
    request.append("Pragma: no-cache\r\n");
    request.append("Proxy-Connection: keep-alive\r\n");
    request.append("Host: ").append(head.Host).append(kCrLf);
    if (!head.Cookies.empty()) request.append("Cookie: ").append(head.Cookies).append(kCrLf);
    if (!head.Credentials.empty())
        request.append("Authorization: Basic ")
            .append(Base64Encode(head.Credentials))
            .append(kCrLf);
    if (!head.ProxyCredentials.empty())
        request.append("Proxy-Authorization: Basic ")
            .append(Base64Encode(head.ProxyCredentials))
            .append(kCrLf);
    if (withBody) {
        request.append("Content-Type: application/x-www-form-urlencoded\r\n");
        // Counts bytes and must match the body exactly: "a=1&b=2" gives 7.
        request.append("Content-Length: ")
            .append(std::to_string(head.PostData.size()))
            .append(kCrLf);
    }
    request.append(kCrLf);
    if (withBody) request += head.PostData;
    return request;
}

// Works out, without any network traffic, where to connect and what to ask for. A direct request
// connects to the target, a proxied http one connects to the proxy, and a proxied https one
// connects to the proxy and then on to the target.
THTTPDownloader::SocketRoute THTTPDownloader::RouteOf(const std::string& url) const {
    SocketRoute r;
    r.target = SplitTarget(url);
    const UrlParts& target = r.target;
    r.targetScheme = target.Scheme.empty() ? "http" : target.Scheme;
    r.targetHttps = r.targetScheme == "https";
    r.viaProxy = ThroughProxy && !ProxyHost.empty();
    // https goes through the proxy in a tunnel: the proxy sees only where to.
    r.tunnel = r.viaProxy && r.targetHttps;
    r.hostHeader = target.Host;
    if (NamesOtherPort(target.Port, r.targetScheme)) r.hostHeader += ":" + target.Port;
    // Always filled for http and https, as the tunnel and the direct connection need a number even
    // when the address names no port.
    r.targetPort = target.Port.empty() ? std::string(DefaultPort(r.targetScheme)) : target.Port;
    if (r.viaProxy) {
        // A proxy needs the full address in the request line to know where to send it. Inside a
        // tunnel the target server itself reads the request, so it gets the path alone, as in a
        // direct connection.
        r.requestTarget = r.tunnel
                              ? (target.Path.empty() ? "/" : target.Path)
                              : r.targetScheme + "://" + target.Host +
                                    (target.Port.empty() ? "" : ":" + target.Port) + target.Path;
        const UrlParts proxy = SplitUrl(ProxyHost);
        r.connectHost = proxy.Host;
        // A port written in ProxyHost itself wins over the separate ProxyPort setting.
        r.connectPort = proxy.Port.empty() ? ProxyPort : proxy.Port;
        r.scheme = proxy.Scheme;
    } else {
        r.requestTarget = target.Path.empty() ? "/" : target.Path;
        r.connectHost = target.Host;
        r.connectPort = r.targetPort;
        r.scheme = r.targetScheme;
    }
    if (r.scheme.empty()) r.scheme = "http";
    return r;
}

std::unique_ptr<ByteStream> THTTPDownloader::Connect(const SocketRoute& route,
                                                     const std::string& url) {
    // Refused or unreachable gives an empty page (null); a name that cannot
    // be used and a server that cannot be trusted reach the caller.
    if (route.connectHost.empty() || (route.tunnel && route.target.Host.empty())) {
        const std::string& address = route.viaProxy && !route.tunnel ? ProxyHost : url;
        throw SocketError(SocketError::Kind::Resolve,
                          "No host name in address " + UrlForTrace(address));
    }
    // Both ports are checked before anything is opened, so a bad target port is reported without
    // bothering the proxy.
    const uint16_t port = PortNumber(route.connectPort, route.viaProxy ? ProxyHost : url);
    const uint16_t tunnelPort = route.tunnel ? PortNumber(route.targetPort, url) : 0;
    ThrowIfAborted();
    if (PageTimeLeft().count() == 0) {
        TraceBound(Bound::PageTime);
        return nullptr;
    }
    std::unique_ptr<ByteStream> stream;
    // A stream given up here leaves the registration first.
    ActiveStreamGuard registered(*this);
    const std::chrono::milliseconds connectTimeout = ConnectTimeout;
    // The shorter of the two limits applies: with a connect time-out of 30 s and 8 s left for the
    // page, connecting gets 8 s. The choice is noted now, because a time-out must later be traced
    // under the limit that caused it.
    const bool pageBoundsConnect = PageTimeLeft() < ConnectTimeout;
    try {
        // OpenStream() and StartTls() read the member, so it is lowered for this attempt and put
        // back afterwards. Otherwise later requests would inherit the shortened time.
        if (pageBoundsConnect) ConnectTimeout = PageTimeLeft();
        // With a tunnel the first leg is plain http, which keeps OpenStream() from starting TLS
        // with the proxy. TLS begins below, once the tunnel stands.
        stream = OpenStream(route.tunnel ? "http" : route.scheme, route.connectHost, port);
        if (route.tunnel) {
            if (!OpenTunnel(*stream, route.target.Host + ":" + std::to_string(tunnelPort))) {
                ConnectTimeout = connectTimeout;
                return nullptr;
            }
            // The handshake uses the target's name and port, not the proxy's, because the target
            // is the server at the other end of the tunnel.
            stream = StartTls(std::move(stream), route.target.Host, tunnelPort);
        }
        ConnectTimeout = connectTimeout;
    } catch (const SocketError& e) {
        ConnectTimeout = connectTimeout;
        // Recorded before the kinds are told apart, so the reason is known even when the caller
        // gets only an empty page.
        lastResult_ = NetResult::From(e);
        if (e.kind() == SocketError::Kind::Connect) return nullptr;
        if (e.kind() == SocketError::Kind::Timeout) {
            TraceBound(pageBoundsConnect ? Bound::PageTime : Bound::ConnectTime);
            return nullptr;
        }
        if (e.kind() == SocketError::Kind::Io) return nullptr;  // the proxy hung up
        if (e.kind() == SocketError::Kind::Certificate || e.kind() == SocketError::Kind::Handshake)
            WriteTrace(std::string("TLS: ") + e.what());
        // What is left, such as an unusable name, an abort or a failed TLS check, goes to the
        // caller. Certificate and handshake errors have been traced on the way.
        throw;
    }
    registered.Keep();
    return stream;
}

// Reads one answer into Content, header included, and gives false only when it was aborted. A
// time-out, a cap or a broken connection still gives true, with the bytes received so far.
bool THTTPDownloader::ReadResponse(ByteStream& stream) {
    using Clock = std::chrono::steady_clock;
    // Received straight into Content's storage, up to the end its framing
    // gives (or the close, when it gives none), within the bounds.
    if (Content.capacity() > kMaxKeptBufferBytes) std::string().swap(Content);
    // Content's storage is lent to the collector and comes back through TakeBytes() after the
    // loop. Until then Content must not be used.
    HttpResponseCollector collector(MaxResponseBytes, std::move(Content));
    HttpFraming framing;
    size_t whole = std::string::npos;
    size_t want = kFirstReceive;
    bool aborted = false;
    // Fixed once for the whole header block. ReadTimeout starts again with each read, so on its
    // own it would let a header that trickles in take far longer.
    const Clock::time_point headerDeadline = Clock::now() + HeaderTimeout;
    // Which bound a wait ran into: the page's, the header block's, or the
    // time between bytes.
    enum class Wait { Read, Page, Header } waitBound = Wait::Read;
    for (;;) {
        try {
            const bool headerSeen = framing.kind() != HttpFraming::Kind::Header;
            std::chrono::milliseconds wait = ReadTimeout;
            waitBound = Wait::Read;
            // The shortest limit sets the wait and gives its name to a time-out. With a read
            // time-out of 30 s, 12 s of page time and 5 s of header time left, the wait is 5 s and
            // counts as the header's; once the header is in, it would be 12 s and count as the
            // page's.
            if (PageTimeLeft() <= wait) {
                wait = PageTimeLeft();
                waitBound = Wait::Page;
            }
            if (!headerSeen) {
                const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               headerDeadline - Clock::now()),
                                           std::chrono::milliseconds(0));
                if (left < wait) {
                    wait = left;
                    waitBound = Wait::Header;
                }
            }
            // Time already used up takes the same way out as a read that timed out, so the bound
            // is traced in one place below.
            if (wait.count() == 0) throw SocketError(SocketError::Kind::Timeout, "bound");
            const std::span<char> room = collector.Room(want);
            const size_t n = stream.ReceiveSome(room.data(), room.size(), wait);
            // The other side has closed, which is the normal end of an answer that gives no
            // length.
            if (n == 0) break;
            const bool more = collector.Commit(n);
            // The framing is shown all bytes so far, not just the new ones, so a header or chunk
            // line split over two reads is seen whole.
            whole = framing.Feed(collector.Bytes());
            // headerSeen was taken before this read, so this runs once, on the read that completes
            // the header.
            if (!headerSeen && framing.kind() != HttpFraming::Kind::Header) {
                // A large body gets its room at once, not moved as it grows.
                const size_t start = framing.BodyStart();
                const size_t length = ContentLengthHint(collector.Bytes().substr(0, start));
                constexpr size_t kMax = std::numeric_limits<size_t>::max();
                // Header and body share one buffer, so room is made for both: a 200-byte header
                // with a length of 5000 asks for 5200. A sum too large for size_t becomes the
                // maximum instead of wrapping round to a small number.
                if (length > 0) collector.Reserve(length > kMax - start ? kMax : start + length);
            }
            if (whole != std::string::npos) break;  // all of it: no wait for the close
            // Tested after the check for a complete answer, so one that ends with the very read
            // that fills the cap is not traced as cut.
            if (!more) {
                TraceBound(Bound::ResponseCap);
                break;
            }
            want = kReceiveChunk;  // more than one read: a long page
        } catch (const SocketError& e) {
            // An abort has no bound to trace and is passed on through the return value.
            // RequestBySocket() closes the stream first and throws after that.
            if (e.kind() == SocketError::Kind::Aborted) {
                aborted = true;
            } else if (e.kind() == SocketError::Kind::Timeout) {
                if (waitBound == Wait::Page) {
                    TraceBound(Bound::PageTime);
                } else if (waitBound == Wait::Header) {
                    TraceBound(Bound::HeaderTime);
                } else {
                    TraceBound(Bound::ReadTime);
                }
            }
            break;  // Io: the connection broke; keep what arrived
        }
    }
    Content = collector.TakeBytes();
    // Without a known end the bytes stay as they came. With one, Content is cut there first, so
    // that decoding chunks sees this answer alone.
    if (whole != std::string::npos) {
        Content.resize(whole);  // what follows belongs to no response of ours
        framing.DecodeChunked(Content);
    }
    return !aborted;
}

// Sends one request and leaves the raw answer, header and body together, in Content for
// ParseResponse(). It does not follow redirects. An empty Content means that nothing was received.
void THTTPDownloader::RequestBySocket(const std::string& url, const std::string& postData,
                                      const std::string& method) {
    const SocketRoute route = RouteOf(url);
    if (!route.target.User.empty()) SiteUser = route.target.User;
    if (!route.target.Password.empty()) SitePassword = route.target.Password;
    CurrentUrl = url;
    Content.clear();
    requestHttps_ = route.targetHttps;
    // This is the scheme of the connection, so the proxy's when there is one. Any other scheme
    // ends here with Content empty, which ParseResponse() turns into status 0.
    if (route.scheme != "http" && route.scheme != "https") return;
    if (route.tunnel && route.scheme != "http") return;  // a proxy is spoken to in plain http

    HttpRequestHead head;
    head.Method = method;
    head.Target = route.requestTarget;
    head.Agent = AgentName;
    head.Host = route.hostHeader;
    // Cookies set as Secure are left out of a plain http request.
    head.Cookies = route.targetHttps ? Cookies : CookiesWithout(Cookies, secureCookieNames_);
    if (!SiteUser.empty()) head.Credentials = SiteUser + ":" + SitePassword;
    // Only a proxy that reads the request itself gets its credentials here. With a tunnel,
    // OpenTunnel() has sent them already, and in this request they would reach the target server.
    if (route.viaProxy && !route.tunnel && !ProxyUser.empty())
        head.ProxyCredentials = ProxyUser + ":" + ProxyPass;
    head.PostData = postData;
    // Has to be set before Connect(), where TakePreparedSocket() decides by it.
    requestIsGet_ = ToUpperAscii(method) == "GET";
    CloseFinished();
    // Runs twice at most: a second pass needs a prepared connection, and the first pass has used
    // it up.
    for (;;) {
        // Declared before the guard and so destroyed after it, which takes the registration away
        // while the stream still exists.
        std::unique_ptr<ByteStream> stream;
        // Abort() must not reach the stream once it is gone, whatever ends this.
        ActiveStreamGuard registered(*this);
        onPrepared_ = false;
        stream = Connect(route, url);
        if (!stream) return;
        // Copied at once, as the member tells only about the latest connection made.
        const bool onPrepared = onPrepared_;
        bool aborted = false;
        // Connecting may have used up the page's time, so sending gets at least 1 ms. With nothing
        // left, ReadResponse() then stops at once and traces the page bound.
        try {
            // One write: the same bytes as line by line, without a packet per line.
            stream->SendAll(HttpRequestBytes(head), std::max(std::min(ReadTimeout, PageTimeLeft()),
                                                             std::chrono::milliseconds(1)));
        } catch (const SocketError& e) {
            // The server may have answered and closed early: read what it sent.
            aborted = e.kind() == SocketError::Kind::Aborted;
        }
        if (!aborted) aborted = !ReadResponse(*stream);

        // Putting the stream aside saves the caller the wait for its closing. After an abort it is
        // closed right here, before the exception leaves.
        if (closeLater_ && !aborted) {
            CloseFinished();
            finished_ = std::move(stream);
        } else {
            try {  // errors ignored
                stream->Close();
            } catch (...) {
            }
        }
        if (aborted) ThrowIfAborted();
        // A prepared connection that the server closed as it was taken gives
        // not a byte: the GET goes once more, on a new connection.
        if (!onPrepared || !Content.empty()) return;
    }
}

// Follows redirects one after another until an answer has another status or a bound is met. hops
// is the caller's own count, so refreshes and redirects use up one shared limit. At a bound the
// redirect answer itself stays as the page.
void THTTPDownloader::FollowRedirects(int& hops) {
    while (StatusCode >= 300 && StatusCode <= 399) {
        if (hops >= kMaxRedirectsAndRefreshes) {
            TraceBound(Bound::Hops);
            return;
        }
        if (PageTimeLeft().count() == 0) {
            TraceBound(Bound::PageTime);
            return;
        }
        ++hops;
        WriteTrace("R_:" + UrlForTrace(RedirectUrl));
        // Stored before the next request, which clears Content.
        StorePage(std::string(kMetaRedirected) + Content);
        lastResult_ = NetResult::Ok();
        // The next address is asked for with GET and no body, even when the first request was a
        // POST.
        RequestBySocket(RedirectUrl, "", "GET");
        ParseResponse();
    }
}

void THTTPDownloader::ParseResponse() {
    StatusCode = 0;
    // Split in place: the body stays in Content's storage.
    const size_t blank = HeaderBlockEnd(Content);
    // An answer without a blank line is taken as header only, and the body is empty.
    if (blank == std::string::npos) {
        ResponseHeader = Content;
        Content.clear();
    } else {
        ResponseHeader.assign(Content, 0, blank);
        Content.erase(0, blank + 4);
    }
    // Nothing came back. RedirectUrl may still hold an older address, but StatusCode is 0, so
    // FollowRedirects() does not use it.
    if (ResponseHeader.empty()) return;
    StatusCode = StatusCodeOf(ResponseHeader);
    // A relative Location is resolved against the address just asked for, so CurrentUrl must
    // already be that of this request.
    RedirectUrl = CombineUrl(CurrentUrl, HeaderValue(ResponseHeader, "location:"));
    if (KeepCookies)
        for (const std::string& value : SetCookieValues(ResponseHeader)) AddCookie(value);
}

// Keeps Cookies and secureCookieNames_ in step. After "id=7; Secure" over https, "id" is listed
// and a plain http answer with "id=8" is ignored. The same "id=8" over https is accepted and takes
// "id" off the list, so plain requests send it again.
void THTTPDownloader::AddCookie(std::string_view value) {
    if (value.empty()) return;
    const std::string name = SetCookieName(value);
    auto secure = std::find(secureCookieNames_.begin(), secureCookieNames_.end(), name);
    // Plain http may neither set a Secure cookie nor replace one.
    if (!requestHttps_ && (SetCookieIsSecure(value) || secure != secureCookieNames_.end())) return;
    if (SetCookieIsSecure(value)) {
        if (secure == secureCookieNames_.end()) secureCookieNames_.push_back(name);
    } else if (secure != secureCookieNames_.end()) {
        secureCookieNames_.erase(secure);
    }
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    MergeSetCookie(Cookies, value, now.count());
}

// The socket requests and the library session keep cookies separately, so both are emptied. The
// list of names goes too, or an old entry would still stop plain http from setting a cookie of
// that name.
void THTTPDownloader::ClearCookies() {
    Cookies.clear();
    secureCookieNames_.clear();
    if (curl_) curl_->ClearCookies();
}

// Runs one request through the library, redirects included, and turns its result into the same
// members that the socket way fills. Bounds are traced and the part of the body received is still
// returned.
std::string THTTPDownloader::RequestByWinInet(const std::string& url, const std::string& postData,
                                              int redirectBudget, int& redirectsTaken) {
    StatusCode = 0;
    CurrentUrl = url;
    redirectsTaken = 0;
    // Made for the first such request and kept, since the session holds the cookies and any
    // prepared connection for later ones.
    if (!curl_) curl_ = std::make_unique<CurlSession>();

    CurlRequest request;
    request.Url = url;
    request.PostData = postData;
    request.AgentName = AgentName;
    request.ConnectTimeout = ConnectTimeout;
    request.ReadTimeout = ReadTimeout;
    // Never 0, which libcurl takes as no time limit at all.
    request.TotalTimeout = std::max(PageTimeLeft(), std::chrono::milliseconds(1));
    request.HeaderTimeout = HeaderTimeout;
    request.MaxBytes = MaxResponseBytes;
    // Kept from going negative, as libcurl reads -1 as unlimited redirects.
    request.MaxRedirects = std::max(redirectBudget, 0);
    // A pointer and not a copy, so that Abort() on another thread is seen while the transfer runs.
    request.AbortFlag = &aborted_;
    // The pin of the address asked for; a redirect to another server is
    // checked against the same pin.
    const UrlParts target = SplitTarget(url);
    if (target.Scheme == "https" && !target.Host.empty()) {
        uint32_t port = 443;
        if (!target.Port.empty()) {
            auto [end, ec] =
                std::from_chars(target.Port.data(), target.Port.data() + target.Port.size(), port);
            // A failed parse can leave port at 443, so it is set to 0 here to mark text that is no
            // usable port, such as "70000" or "44x". The pin lookup is then skipped.
            if (ec != std::errc() || end != target.Port.data() + target.Port.size() || port > 65535)
                port = 0;
        }
        if (port > 0)
            request.Pin =
                LoadServerTrust(ConnectHost(target.Host), static_cast<uint16_t>(port)).pin;
    }
    CurlResult result = curl_->Perform(request);
    lastResult_ = result.Net;
    if (!result.Net.ok() && result.Ending == CurlResult::End::Failed)
        WriteTrace("Library request failed: " + result.Net.Reason() + ": " + result.Error);

    redirectsTaken = result.Redirects;
    // After redirects this is the final address, against which Fetch() resolves a relative refresh
    // target.
    if (!result.EffectiveUrl.empty()) CurrentUrl = result.EffectiveUrl;
    switch (result.Ending) {
        case CurlResult::End::Ok: break;
        case CurlResult::End::CapReached: TraceBound(Bound::ResponseCap); break;
        case CurlResult::End::ReadTimeout: TraceBound(Bound::ReadTime); break;
        case CurlResult::End::ConnectTimeout: TraceBound(Bound::ConnectTime); break;
        case CurlResult::End::PageTimeout: TraceBound(Bound::PageTime); break;
        case CurlResult::End::HeaderTimeout: TraceBound(Bound::HeaderTime); break;
        case CurlResult::End::TooManyRedirects: TraceBound(Bound::Hops); break;
        // Leaves as an exception, as in the socket way, so an aborted request does not return a
        // partial page.
        case CurlResult::End::Aborted: ThrowIfAborted(); break;
        case CurlResult::End::Failed: break;
    }
    StatusCode = result.StatusCode;
    // Read by callers only (a download's file name): the library already
    // followed the redirects and kept the cookies.
    ResponseHeader = std::move(result.Header);
    // The explicit move is needed: a member of a local object is not moved by a plain return, so
    // the whole body would be copied.
    return std::move(result.Body);
}
