#include "http/Url.h"
#include "platform/Strings.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// ---- RFC 3986 reference parts (Appendix B split) ---------------------------

struct Reference {
    bool hasScheme = false, hasAuthority = false, hasQuery = false, hasFragment = false;
    std::string_view scheme, authority, path, query, fragment;
};

// The first of the characters of `set` in s, or s.size(): a plain loop, as
// find_first_of looks each character up in the set with memchr.
template <size_t N>
size_t FirstOf(std::string_view s, const char (&set)[N]) {
    for (size_t k = 0; k < s.size(); ++k)
        for (size_t c = 0; c + 1 < N; ++c)
            if (s[k] == set[c]) return k;
    return s.size();
}

Reference ParseReference(std::string_view s) {
    Reference r;
    // scheme: a run without ":/?#" followed by ":" (non-empty).
    size_t colon = FirstOf(s, ":/?#");
    if (colon < s.size() && colon > 0 && s[colon] == ':') {
        r.hasScheme = true;
        r.scheme = s.substr(0, colon);
        s.remove_prefix(colon + 1);
    }
    if (s.size() >= 2 && s[0] == '/' && s[1] == '/') {
        s.remove_prefix(2);
        size_t end = FirstOf(s, "/?#");
        r.hasAuthority = true;
        r.authority = s.substr(0, end);
        s.remove_prefix(end);
    }
    size_t pathEnd = FirstOf(s, "?#");
    r.path = s.substr(0, pathEnd);
    s.remove_prefix(pathEnd);
    if (!s.empty() && s[0] == '?') {
        size_t end = std::min(s.find('#'), s.size());
        r.hasQuery = true;
        r.query = s.substr(1, end - 1);
        s.remove_prefix(end);
    }
    if (!s.empty() && s[0] == '#') {
        r.hasFragment = true;
        r.fragment = s.substr(1);
    }
    return r;
}

// A segment of `path` (split at "/") is "." or "..": only then does dot
// removal change a path. The start of `path` counts as a segment start.
bool HasDotSegment(std::string_view path) {
    for (size_t p = path.find('.'); p != std::string_view::npos; p = path.find('.', p + 1)) {
        if (p > 0 && path[p - 1] != '/') continue;
        size_t end = p + 1;
        if (end < path.size() && path[end] == '.') ++end;
        if (end == path.size() || path[end] == '/') return true;
    }
    return false;
}

// RFC 3986 section 5.2.4, the result appended to `out` (whose text before
// is not touched).
void AppendDotSegmentsRemoved(std::string_view in, std::string& out) {
    if (!HasDotSegment(in)) {
        out.append(in);
        return;
    }
    const size_t from = out.size();
    auto dropLastSegment = [&out, from] {
        size_t slash = out.rfind('/');
        out.erase(slash == std::string::npos || slash < from ? from : slash);
    };
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./")) {
            in.remove_prefix(2);
        } else if (in.starts_with("/./")) {
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../")) {
            in.remove_prefix(3);
            dropLastSegment();
        } else if (in == "/..") {
            in = "/";
            dropLastSegment();
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            size_t next = in.find('/', 1);
            if (next == std::string_view::npos) next = in.size();
            out.append(in.substr(0, next));
            in.remove_prefix(next);
        }
    }
}

// RFC 3986 section 5.2.3 and then 5.2.4, appended to `out`. The merged
// path's two parts meet at a "/", so each holds its own dot segments.
void AppendMergedPath(const Reference& base, std::string_view refPath, std::string& out) {
    std::string_view head;
    if (base.hasAuthority && base.path.empty()) {
        head = "/";
    } else if (size_t slash = base.path.rfind('/'); slash != std::string_view::npos) {
        head = base.path.substr(0, slash + 1);
    }
    if (!HasDotSegment(head) && !HasDotSegment(refPath)) {
        out.append(head).append(refPath);
        return;
    }
    std::string merged;
    merged.reserve(head.size() + refPath.size());
    merged.append(head).append(refPath);
    AppendDotSegmentsRemoved(merged, out);
}

std::string ResolveReference(std::string_view baseText, std::string_view refText) {
    const Reference base = ParseReference(baseText);
    const Reference ref = ParseReference(refText);
    // Section 5.2.2 transform and 5.3 recomposition in one: the target's
    // parts are written out in their order as they are chosen.
    std::string out;
    out.reserve(baseText.size() + refText.size() + 4);
    auto authority = [&out](const Reference& r) {
        if (r.hasAuthority) out.append("//").append(r.authority);
    };
    if (ref.hasScheme) {
        out.append(ref.scheme).append(":");
        authority(ref);
        AppendDotSegmentsRemoved(ref.path, out);
        if (ref.hasQuery) out.append("?").append(ref.query);
    } else {
        if (base.hasScheme) out.append(base.scheme).append(":");
        if (ref.hasAuthority) {
            authority(ref);
            AppendDotSegmentsRemoved(ref.path, out);
            if (ref.hasQuery) out.append("?").append(ref.query);
        } else {
            authority(base);
            if (ref.path.empty()) {
                out.append(base.path);
                if (ref.hasQuery || base.hasQuery)
                    out.append("?").append(ref.hasQuery ? ref.query : base.query);
            } else {
                if (ref.path[0] == '/') {
                    AppendDotSegmentsRemoved(ref.path, out);
                } else {
                    AppendMergedPath(base, ref.path, out);
                }
                if (ref.hasQuery) out.append("?").append(ref.query);
            }
        }
    }
    if (ref.hasFragment) out.append("#").append(ref.fragment);
    return out;
}

bool IsAbsoluteForCombine(std::string_view url) {
    size_t p = url.find("://");
    return p != std::string_view::npos && p < 9;
}

}  // namespace

std::string CombineUrl(std::string_view base, std::string_view url) {
    if (base.empty() || IsAbsoluteForCombine(url)) return std::string(url);
    std::string out = ResolveReference(base, url);
    if (out.size() > kMaxCombinedUrlLength) return {};
    return out;
}

PreparedBase::PreparedBase(std::string_view base) : base_(base) {
    if (base_.empty()) return;
    const Reference parsed = ParseReference(base_);
    if (parsed.hasScheme) directory_.append(parsed.scheme).append(":");
    if (parsed.hasAuthority) directory_.append("//").append(parsed.authority);
    // The head of the merged path, as the general resolution takes it.
    std::string_view head;
    if (parsed.hasAuthority && parsed.path.empty()) {
        head = "/";
    } else if (size_t slash = parsed.path.rfind('/'); slash != std::string_view::npos) {
        head = parsed.path.substr(0, slash + 1);
    }
    directory_.append(head);
    joinable_ = !HasDotSegment(head);
}

namespace {

// `url` starts with a path, not "/", "?", "#" or ":", has no scheme (a ":"
// before any "/") and no "." or ".." segment in its path (up to "?" or "#"):
// resolution joins it to the base's directory as it stands, query and
// fragment as written. One scan of the path.
bool IsPlainRelativePath(std::string_view url) {
    const size_t n = url.size();
    bool slash = false;  // after a "/", a ":" is part of the path
    // The rule at one byte: 1 plain, 0 not, -1 to read on. Other bytes than
    // "?#/:." never decide.
    auto decide = [url, n, &slash](size_t k) {
        const char c = url[k];
        if (c == '?' || c == '#') return k > 0 ? 1 : 0;
        if (c == '/') {
            if (k == 0) return 0;
            slash = true;
        } else if (c == ':') {
            if (!slash) return 0;
        } else if (c == '.' && (k == 0 || url[k - 1] == '/')) {
            size_t end = k + 1;
            if (end < n && url[end] == '.') ++end;
            if (end == n || url[end] == '/' || url[end] == '?' || url[end] == '#') return 0;
        }
        return -1;
    };
#if defined(__SSE2__)
    // Only those five bytes are looked at, found sixteen places at a time.
    const __m128i question = _mm_set1_epi8('?'), hash = _mm_set1_epi8('#');
    const __m128i slashes = _mm_set1_epi8('/'), colon = _mm_set1_epi8(':');
    const __m128i dot = _mm_set1_epi8('.');
    for (size_t i = 0; i < n; i += 16) {
        __m128i v;
        if (n - i >= 16) {
            v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(url.data() + i));
        } else {
            alignas(16) char tail[16] = {};  // a zero byte decides nothing
            std::memcpy(tail, url.data() + i, n - i);
            v = _mm_load_si128(reinterpret_cast<const __m128i*>(tail));
        }
        const __m128i marks = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, question), _mm_cmpeq_epi8(v, hash)),
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, slashes), _mm_cmpeq_epi8(v, colon)),
                         _mm_cmpeq_epi8(v, dot)));
        for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(marks)); bits != 0;
             bits &= bits - 1) {
            const int result = decide(i + static_cast<size_t>(__builtin_ctz(bits)));
            if (result >= 0) return result == 1;
        }
    }
#else
    for (size_t k = 0; k < n; ++k) {
        const int result = decide(k);
        if (result >= 0) return result == 1;
    }
#endif
    return n > 0;
}

}  // namespace

std::string PreparedBase::Combine(std::string_view url) const {
    if (joinable_ && !IsAbsoluteForCombine(url) && IsPlainRelativePath(url)) {
        const size_t size = directory_.size() + url.size();
        if (size > kMaxCombinedUrlLength) return {};
        std::string out;
        out.reserve(size);
        out.append(directory_).append(url);
        return out;
    }
    return CombineUrl(base_, url);
}

void PreparedBase::CombineEscaped(std::string_view url, std::string& out) const {
    if (!joinable_) {
        out = Combine(UnescapeAmpInUrl(url));
        return;
    }
    out.clear();
    out.reserve(directory_.size() + url.size());
    out.append(directory_);
    AppendUnescapedAmpInUrl(url, out);
    const std::string_view reference = std::string_view(out).substr(directory_.size());
    if (IsAbsoluteForCombine(reference) || !IsPlainRelativePath(reference))
        out = CombineUrl(base_, reference);
    else if (out.size() > kMaxCombinedUrlLength)
        out.clear();
}

UrlParts SplitUrl(std::string_view url) {
    UrlParts parts;
    if (url.empty()) return parts;

    std::string_view rest;
    const size_t found = url.find("://");
    const size_t p = found == std::string_view::npos ? 0 : found + 1;  // 1-based, 0 = none
    const std::string lower5 = ToLowerAscii(url.substr(0, 5));
    if (p == 5) {
        parts.Scheme = std::string(url.substr(0, 4));
        rest = url.substr(7);
    } else if (url[0] == '/') {
        parts.Scheme = "http";
        if (url.size() > 1 && url[1] != '/') {
            parts.Path = std::string(url);
            return parts;
        }
        rest = url.substr(1);
    } else if (lower5 == "http:") {
        parts.Scheme = "http";
        if (url.size() > 6 && url[6] != '/') {
            parts.Path = std::string(url.substr(5));
            return parts;
        }
        rest = url.substr(std::min<size_t>(6, url.size()));
    } else if (ToLowerAscii(url.substr(0, 7)) == "mailto:") {
        parts.Scheme = "mailto";
        rest = url.substr(url.find(':') + 1);
    } else {
        // Other schemes are not recognised: the text from "://" on (its
        // "//" then starts the path) or the whole URL.
        rest = url.substr(p);
    }

    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    if (slash != std::string_view::npos) parts.Path = std::string(rest.substr(slash));

    const size_t c = authority.rfind(':');
    const size_t a = authority.rfind('@');
    if (c == std::string_view::npos && a == std::string_view::npos) {
        parts.Host = std::string(authority);
        return parts;
    }
    if (a == std::string_view::npos || (c != std::string_view::npos && a < c)) {
        parts.Port = std::string(authority.substr(c + 1));
        const size_t hostStart = a == std::string_view::npos ? 0 : a + 1;
        parts.Host = std::string(authority.substr(hostStart, c - hostStart));
        if (a == std::string_view::npos) return parts;
    } else {
        parts.Host = std::string(authority.substr(a + 1));
    }
    std::string_view userInfo = authority.substr(0, a);
    const size_t colon = userInfo.find(':');
    parts.User = std::string(userInfo.substr(0, colon));
    if (colon != std::string_view::npos) parts.Password = std::string(userInfo.substr(colon + 1));
    return parts;
}

std::string HeaderValue(std::string_view header, std::string_view name) {
    if (name.empty()) return {};
    const size_t at = ToLowerAscii(header).find(name);
    if (at == std::string::npos) return {};
    std::string_view value = header.substr(at);
    value = value.substr(0, value.find('\r'));
    value.remove_prefix(name.size());
    return std::string(TrimSpaceAndControls(value));
}

std::string Base64Encode(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t n = static_cast<uint8_t>(bytes[i]) << 16 |
                           static_cast<uint8_t>(bytes[i + 1]) << 8 |
                           static_cast<uint8_t>(bytes[i + 2]);
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += kAlphabet[n >> 6 & 63];
        out += kAlphabet[n & 63];
    }
    const size_t left = bytes.size() - i;
    if (left > 0) {
        uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
        if (left == 2) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        out += kAlphabet[n >> 18 & 63];
        out += kAlphabet[n >> 12 & 63];
        out += left == 2 ? kAlphabet[n >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::string UnescapeAmpInUrl(std::string_view url) {
    std::string out;
    UnescapeAmpInUrlInto(url, out);
    return out;
}

void UnescapeAmpInUrlInto(std::string_view url, std::string& out) {
    out.clear();
    AppendUnescapedAmpInUrl(url, out);
}

void AppendUnescapedAmpInUrl(std::string_view url, std::string& out) {
    const size_t start = out.size();
    out.resize(start + url.size());  // the text never grows
    char* to = out.data() + start;
    const char* from = url.data();
    const char* const end = from + url.size();
    // Just after an "&": the rest of "&amp;" is dropped.
    auto skipEntity = [&from, end] {
        if (end - from >= 4 && std::memcmp(from, "amp;", 4) == 0) from += 4;
    };
#if defined(__SSE2__)
    // Sixteen bytes at a time up to the next "&". The output never runs ahead
    // of the input, so a whole block always fits where it is stored.
    const __m128i amp = _mm_set1_epi8('&');
    while (end - from >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), block);
        const auto bits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, amp)));
        if (bits == 0) {
            to += 16;
            from += 16;
            continue;
        }
        const size_t run = static_cast<size_t>(__builtin_ctz(bits)) + 1;  // the "&" with it
        to += run;
        from += run;
        skipEntity();
    }
#endif
    // The rest, under sixteen bytes after the blocks: most often no "&".
    while (from < end) {
        const void* found = std::memchr(from, '&', static_cast<size_t>(end - from));
        const char* stop = found ? static_cast<const char*>(found) + 1 : end;
        std::memcpy(to, from, static_cast<size_t>(stop - from));
        to += stop - from;
        from = stop;
        if (found) skipEntity();
    }
    out.resize(static_cast<size_t>(to - out.data()));
}

std::string UrlForTrace(std::string_view url) {
    // The authority as the downloader's split sees it: after "://", or the
    // whole start of a scheme-less address; it ends at the first "/".
    size_t start = 0;
    if (size_t sep = url.find("://"); sep != std::string_view::npos) {
        start = sep + 3;
    } else if (url.starts_with("/")) {
        return std::string(url);
    }
    const size_t end = std::min(url.find('/', start), url.size());
    const size_t at = url.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    std::string out(url.substr(0, start));
    out.append(url.substr(start + at + 1));
    return out;
}
