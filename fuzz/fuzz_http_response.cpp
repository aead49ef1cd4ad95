// libFuzzer target: the HTTP response reader on hostile bytes. The input is
// fed to the collector in pieces (its first byte picks the piece size and a
// small cap), parsed, and its Set-Cookie values, Location and META refresh
// targets are read, as the downloader does with every answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/HttpResponse.h"
#include "http/MetaRefresh.h"
#include "http/Url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = 1 + data[0] % 64;
    const size_t cap = data[0] & 0x80 ? 256 : kMaxResponseBytes;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    HttpResponseCollector collector(cap);
    for (size_t at = 0; at < bytes.size(); at += piece)
        if (!collector.Append(bytes.substr(at, piece))) break;
    if (collector.Bytes().size() > cap) __builtin_trap();

    const HttpResponse r = ParseHttpResponse(collector.Bytes());
    if (r.StatusCode < 0 || r.StatusCode > 999) __builtin_trap();
    for (const std::string& cookie : SetCookieValues(r.Header))
        if (cookie.empty()) __builtin_trap();
    const std::string location = HeaderValue(r.Header, "location:");
    const std::string combined = CombineUrl("http://h/a/b?q", location);
    if (combined.size() > kMaxCombinedUrlLength) __builtin_trap();
    if (PreparedBase("http://h/a/b?q").Combine(location) != combined) __builtin_trap();
    (void)SplitUrl(combined);
    // A base taken from the page as well: the prepared join must agree on any.
    const std::string base = HeaderValue(r.Header, "content-location:");
    for (const std::string& target : FindMetaRefreshTargets(r.Body)) {
        (void)CombineUrl("http://h/", target);
        if (PreparedBase(base).Combine(target) != CombineUrl(base, target)) __builtin_trap();
        std::string escaped = "left over";
        PreparedBase(base).CombineEscaped(target, escaped);
        if (escaped != CombineUrl(base, UnescapeAmpInUrl(target))) __builtin_trap();
    }
    return 0;
}
