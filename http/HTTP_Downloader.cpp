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
constexpr std::string_view kMetaRedirected = "META REDIRECTED\r\n\r\n";
// Bytes asked of one read; loopback and fast links deliver this much at once.
constexpr size_t kReceiveChunk = 256 * 1024;
// Content keeps its storage from one response to the next (no new pages to
// fault in for every page fetched), unless the last one was this large.
constexpr size_t kMaxKeptBufferBytes = 16u * 1024 * 1024;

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
    if (r1 != std::errc() || e1 != port.data() + port.size() || r2 != std::errc()) return true;
    return given != def;
}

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

// Once the whole header block has arrived, makes room for the body its
// Content-Length announces, so that a large body is not moved as it grows.
// `searched` is how much was looked through already. Returns true when the
// header block was found (nothing more to look for).
bool ReserveAnnouncedBody(HttpResponseCollector& collector, size_t& searched) {
    const std::string_view got = collector.Bytes();
    // A blank line may straddle the end of what was searched before.
    const size_t from = searched >= 3 ? searched - 3 : 0;
    const size_t blank = HeaderBlockEnd(got.substr(from));
    if (blank == std::string_view::npos) {
        searched = got.size();
        return false;
    }
    const size_t headerEnd = from + blank;
    const size_t length = ContentLengthHint(got.substr(0, headerEnd));
    constexpr size_t kMax = std::numeric_limits<size_t>::max();
    if (length > 0)
        collector.Reserve(length > kMax - headerEnd - 4 ? kMax : headerEnd + 4 + length);
    return true;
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

void LiveDownloaders::AbortAll() {
    std::lock_guard lock(mutex_);
    for (THTTPDownloader* d : list_) d->Abort();
}

LiveDownloaders& DownloaderRegistry() {
    static LiveDownloaders registry;
    return registry;
}

// ---- Downloader ------------------------------------------------------------

THTTPDownloader::THTTPDownloader() {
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
    aborted_ = true;
    std::lock_guard lock(activeMutex_);
    if (activeStream_) activeStream_->Abort();
}

void THTTPDownloader::ThrowIfAborted() const {
    if (aborted_) throw SocketError(SocketError::Kind::Aborted, "Download aborted");
}

void THTTPDownloader::SetActiveStream(ByteStream* stream) {
    std::lock_guard lock(activeMutex_);
    activeStream_ = stream;
    if (stream && aborted_) stream->Abort();
}

std::string THTTPDownloader::Download(const std::string& url, const std::string& postData,
                                      bool keepCookies, bool followMeta, UrlOrigin origin) {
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
    const auto left = duration_cast<milliseconds>(pageDeadline_ - steady_clock::now());
    return std::max(left, milliseconds(0));
}

std::string THTTPDownloader::Fetch(const std::string& requestedUrl, const std::string& firstPost,
                                   UrlOrigin origin) {
    pageDeadline_ = std::chrono::steady_clock::now() + PageTimeout;
    std::string base;
    std::string url = requestedUrl;
    std::string postData = firstPost;
    int hops = 0;  // redirects and refreshes followed in this fetch
    bool firstPass = true;
    BoundReached = false;

    for (;;) {
        ThrowIfAborted();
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
            Content = RequestByWinInet(url, postData, kMaxRedirectsAndRefreshes - hops, taken);
            hops += taken;
        } else {
            RequestBySocket(url, postData, postData.empty() ? "GET" : "POST");
            ParseResponse();
            while (StatusCode >= 300 && StatusCode <= 399) {
                if (hops >= kMaxRedirectsAndRefreshes) {
                    TraceBound(Bound::Hops);
                    break;
                }
                if (PageTimeLeft().count() == 0) {
                    TraceBound(Bound::PageTime);
                    break;
                }
                ++hops;
                WriteTrace("R_:" + UrlForTrace(RedirectUrl));
                StorePage(std::string(kMetaRedirected) + Content);
                lastResult_ = NetResult::Ok();
                RequestBySocket(RedirectUrl, "", "GET");
                ParseResponse();
            }
        }

        if (!FollowMeta) break;
        const std::vector<std::string> targets = FindMetaRefreshTargets(Content);
        for (size_t i = 0; i < targets.size(); ++i)
            StorePage(std::string(kMetaRedirected) + Content);
        if (targets.empty()) break;
        const std::string& target = targets.back();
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
        base = CurrentUrl;
        url = target;
        postData.clear();
    }
    StorePage(Content);
    // A big body is handed over, not copied: its storage would not be kept
    // for the next request anyway.
    if (Content.size() > kMaxKeptBufferBytes) return std::exchange(Content, {});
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

void THTTPDownloader::TraceBound(Bound bound) {
    BoundReached = true;
    WriteTrace("Bound reached: " + BoundText(bound));
}

std::string THTTPDownloader::ReadLocalFile(const std::string& path) {
    if (!FileExists(path)) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Unable to read " + path);
    HttpResponseCollector collector(MaxResponseBytes);
    while (in) {
        const std::span<char> room = collector.Room(kReceiveChunk);
        in.read(room.data(), static_cast<std::streamsize>(room.size()));
        if (!collector.Commit(static_cast<size_t>(in.gcount()))) {
            TraceBound(Bound::LocalFileCap);
            break;
        }
    }
    if (in.bad()) throw std::runtime_error("Unable to read " + path);
    return collector.TakeBytes();
}

std::unique_ptr<ByteStream> THTTPDownloader::OpenStream(const std::string& scheme,
                                                        const std::string& host, uint16_t port) {
    auto socket = std::make_unique<TcpSocket>();
    SetActiveStream(socket.get());
    ActiveStreamGuard registered(*this);
    socket->Connect(ConnectHost(host), port, ConnectTimeout);
    std::unique_ptr<ByteStream> stream = std::move(socket);
    if (scheme == "https") stream = StartTls(std::move(stream), host, port);
    registered.Keep();
    return stream;
}

std::unique_ptr<ByteStream> THTTPDownloader::StartTls(std::unique_ptr<ByteStream> stream,
                                                      const std::string& host, uint16_t port) {
    // The socket below stays registered: aborting it cuts the TLS short too.
    ActiveStreamGuard registered(*this);
    const std::string name = ConnectHost(host);
    auto tls = std::make_unique<TlsStream>(std::move(stream),
                                           TlsOptions{name, LoadServerTrust(name, port).pin});
    tls->Handshake(ConnectTimeout);
    registered.Keep();
    return tls;
}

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
        Content = std::move(answer);
        WriteTrace("Proxy refused the tunnel to " + authority + ": " + statusLine);
        lastResult_ = NetResult::Fail(NetFailure::ProtocolError,
                                      "The proxy refused the tunnel to " + authority +
                                          (statusLine.empty() ? "" : ": " + statusLine));
        return false;
    }
    return true;
}

void THTTPDownloader::RequestBySocket(const std::string& url, const std::string& postData,
                                      const std::string& method) {
    // 1. Choose the address.
    const UrlParts target = SplitTarget(url);
    if (!target.User.empty()) SiteUser = target.User;
    if (!target.Password.empty()) SitePassword = target.Password;
    const std::string targetScheme = target.Scheme.empty() ? "http" : target.Scheme;
    const bool targetHttps = targetScheme == "https";
    const bool viaProxy = ThroughProxy && !ProxyHost.empty();
    // https goes through the proxy in a tunnel: the proxy sees only where to.
    const bool tunnel = viaProxy && targetHttps;

    std::string hostHeader = target.Host;
    if (NamesOtherPort(target.Port, targetScheme)) hostHeader += ":" + target.Port;
    const std::string targetPort =
        target.Port.empty() ? std::string(DefaultPort(targetScheme)) : target.Port;

    std::string requestTarget, connectHost, connectPort, scheme;
    if (viaProxy) {
        requestTarget = tunnel ? (target.Path.empty() ? "/" : target.Path)
                               : targetScheme + "://" + target.Host +
                                     (target.Port.empty() ? "" : ":" + target.Port) + target.Path;
        const UrlParts proxy = SplitUrl(ProxyHost);
        connectHost = proxy.Host;
        connectPort = proxy.Port.empty() ? ProxyPort : proxy.Port;
        scheme = proxy.Scheme;
    } else {
        requestTarget = target.Path.empty() ? "/" : target.Path;
        connectHost = target.Host;
        connectPort = targetPort;
        scheme = targetScheme;
    }
    if (scheme.empty()) scheme = "http";

    // 2, 3.
    CurrentUrl = url;
    Content.clear();
    requestHttps_ = targetHttps;
    if (scheme != "http" && scheme != "https") return;
    if (tunnel && scheme != "http") return;  // a proxy is spoken to in plain http

    // 4. Connect. Refused or unreachable gives an empty page; a name that
    // cannot be used and a server that cannot be trusted reach the caller.
    if (connectHost.empty() || (tunnel && target.Host.empty())) {
        const std::string& address = viaProxy && !tunnel ? ProxyHost : url;
        throw SocketError(SocketError::Kind::Resolve,
                          "No host name in address " + UrlForTrace(address));
    }
    const uint16_t port = PortNumber(connectPort, viaProxy ? ProxyHost : url);
    const uint16_t tunnelPort = tunnel ? PortNumber(targetPort, url) : 0;
    ThrowIfAborted();
    using Clock = std::chrono::steady_clock;
    auto bounded = [this](std::chrono::milliseconds wait) {
        return std::min(wait, PageTimeLeft());
    };
    if (PageTimeLeft().count() == 0) {
        TraceBound(Bound::PageTime);
        return;
    }
    std::unique_ptr<ByteStream> stream;
    // Abort() must not reach the stream once it is gone, whatever ends this.
    ActiveStreamGuard registered(*this);
    const std::chrono::milliseconds connectTimeout = ConnectTimeout;
    const bool pageBoundsConnect = PageTimeLeft() < ConnectTimeout;
    try {
        if (pageBoundsConnect) ConnectTimeout = PageTimeLeft();
        stream = OpenStream(tunnel ? "http" : scheme, connectHost, port);
        if (tunnel) {
            if (!OpenTunnel(*stream, target.Host + ":" + std::to_string(tunnelPort))) {
                ConnectTimeout = connectTimeout;
                return;
            }
            stream = StartTls(std::move(stream), target.Host, tunnelPort);
        }
        ConnectTimeout = connectTimeout;
    } catch (const SocketError& e) {
        ConnectTimeout = connectTimeout;
        lastResult_ = NetResult::From(e);
        if (e.kind() == SocketError::Kind::Connect) return;
        if (e.kind() == SocketError::Kind::Timeout) {
            if (pageBoundsConnect)
                TraceBound(Bound::PageTime);
            else
                TraceBound(Bound::ConnectTime);
            return;
        }
        if (e.kind() == SocketError::Kind::Io) return;  // the proxy hung up
        if (e.kind() == SocketError::Kind::Certificate || e.kind() == SocketError::Kind::Handshake)
            WriteTrace(std::string("TLS: ") + e.what());
        throw;
    }

    // 5. The request, one write per line.
    const bool withBody = method == "POST" && !postData.empty();
    std::vector<std::string> lines;
    lines.push_back(ToUpperAscii(method) + " " + requestTarget + " HTTP/1.0");
    lines.push_back("User-Agent: " + AgentName);
    lines.push_back("Connection: close");
    lines.push_back("Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*");
    lines.push_back("Pragma: no-cache");
    lines.push_back("Proxy-Connection: keep-alive");
    lines.push_back("Host: " + hostHeader);
    const std::string cookies = targetHttps ? Cookies : CookiesWithout(Cookies, secureCookieNames_);
    if (!cookies.empty()) lines.push_back("Cookie: " + cookies);
    if (!SiteUser.empty())
        lines.push_back("Authorization: Basic " + Base64Encode(SiteUser + ":" + SitePassword));
    if (viaProxy && !tunnel && !ProxyUser.empty())
        lines.push_back("Proxy-Authorization: Basic " + Base64Encode(ProxyUser + ":" + ProxyPass));
    if (withBody) {
        lines.push_back("Content-Type: application/x-www-form-urlencoded");
        lines.push_back("Content-Length: " + std::to_string(postData.size()));
    }
    lines.emplace_back();

    bool aborted = false;
    try {
        // One write: the same bytes as line by line, without a packet per line.
        std::string request;
        for (const std::string& line : lines) request.append(line).append(kCrLf);
        if (withBody) request += postData;
        stream->SendAll(request, std::max(bounded(ReadTimeout), std::chrono::milliseconds(1)));
    } catch (const SocketError& e) {
        // The server may have answered and closed early: read what it sent.
        aborted = e.kind() == SocketError::Kind::Aborted;
    }

    // 6. Everything until the server closes, within the bounds, received
    // straight into Content's storage.
    if (Content.capacity() > kMaxKeptBufferBytes) std::string().swap(Content);
    HttpResponseCollector collector(MaxResponseBytes, std::move(Content));
    size_t headerSearched = 0;
    bool headerSeen = false;
    const Clock::time_point headerDeadline = Clock::now() + HeaderTimeout;
    // Which bound a wait ran into: the page's, the header block's, or the
    // time between bytes.
    enum class Wait { Read, Page, Header } waitBound = Wait::Read;
    while (!aborted) {
        try {
            std::chrono::milliseconds wait = ReadTimeout;
            waitBound = Wait::Read;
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
            if (wait.count() == 0) throw SocketError(SocketError::Kind::Timeout, "bound");
            const std::span<char> room = collector.Room(kReceiveChunk);
            const size_t n = stream->ReceiveSome(room.data(), room.size(), wait);
            if (n == 0) break;
            const bool more = collector.Commit(n);
            if (!headerSeen) headerSeen = ReserveAnnouncedBody(collector, headerSearched);
            if (!more) {
                TraceBound(Bound::ResponseCap);
                break;
            }
        } catch (const SocketError& e) {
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

    // 7. Close; errors ignored.
    try {
        stream->Close();
    } catch (...) {
    }
    if (aborted) ThrowIfAborted();
}

void THTTPDownloader::ParseResponse() {
    StatusCode = 0;
    // Split in place: the body stays in Content's storage.
    const size_t blank = HeaderBlockEnd(Content);
    if (blank == std::string::npos) {
        ResponseHeader = Content;
        Content.clear();
    } else {
        ResponseHeader.assign(Content, 0, blank);
        Content.erase(0, blank + 4);
    }
    if (ResponseHeader.empty()) return;
    StatusCode = StatusCodeOf(ResponseHeader);
    RedirectUrl = CombineUrl(CurrentUrl, HeaderValue(ResponseHeader, "location:"));
    if (KeepCookies)
        for (const std::string& value : SetCookieValues(ResponseHeader)) AddCookie(value);
}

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

void THTTPDownloader::ClearCookies() {
    Cookies.clear();
    secureCookieNames_.clear();
    if (curl_) curl_->ClearCookies();
}

std::string THTTPDownloader::RequestByWinInet(const std::string& url, const std::string& postData,
                                              int redirectBudget, int& redirectsTaken) {
    StatusCode = 0;
    CurrentUrl = url;
    redirectsTaken = 0;
    if (!curl_) curl_ = std::make_unique<CurlSession>();

    CurlRequest request;
    request.Url = url;
    request.PostData = postData;
    request.AgentName = AgentName;
    request.ConnectTimeout = ConnectTimeout;
    request.ReadTimeout = ReadTimeout;
    request.TotalTimeout = std::max(PageTimeLeft(), std::chrono::milliseconds(1));
    request.HeaderTimeout = HeaderTimeout;
    request.MaxBytes = MaxResponseBytes;
    request.MaxRedirects = std::max(redirectBudget, 0);
    request.AbortFlag = &aborted_;
    // The pin of the address asked for; a redirect to another server is
    // checked against the same pin.
    const UrlParts target = SplitTarget(url);
    if (target.Scheme == "https" && !target.Host.empty()) {
        uint32_t port = 443;
        if (!target.Port.empty()) {
            auto [end, ec] =
                std::from_chars(target.Port.data(), target.Port.data() + target.Port.size(), port);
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
    if (!result.EffectiveUrl.empty()) CurrentUrl = result.EffectiveUrl;
    switch (result.Ending) {
        case CurlResult::End::Ok: break;
        case CurlResult::End::CapReached: TraceBound(Bound::ResponseCap); break;
        case CurlResult::End::ReadTimeout: TraceBound(Bound::ReadTime); break;
        case CurlResult::End::ConnectTimeout: TraceBound(Bound::ConnectTime); break;
        case CurlResult::End::PageTimeout: TraceBound(Bound::PageTime); break;
        case CurlResult::End::HeaderTimeout: TraceBound(Bound::HeaderTime); break;
        case CurlResult::End::TooManyRedirects: TraceBound(Bound::Hops); break;
        case CurlResult::End::Aborted: ThrowIfAborted(); break;
        case CurlResult::End::Failed: break;
    }
    StatusCode = result.StatusCode;
    return std::move(result.Body);
}
