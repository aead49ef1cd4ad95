// URL and header helpers of the page downloader: relative reference
// resolution, the downloader's own URL split, header look-up, Base64 and the
// small repairs applied to addresses taken from pages. Pure functions over
// byte strings, callable from any thread.
//
// Implements RFC 3986 section 5 (reference resolution: 5.2.2 transform,
// 5.2.3 merge, 5.2.4 dot-segment removal, 5.3 recomposition) with nothing
// encoded or decoded, and RFC 4648 section 4 / RFC 2045 Base64.
//
// URLs and header blocks usually come from web servers and pages: untrusted.
// Every function here accepts any bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A combined URL longer than this is a failed combination (empty result).
inline constexpr size_t kMaxCombinedUrlLength = 3999;

// Resolves `url` against `base`. An empty base gives `url` unchanged; a URL
// with "://" starting within its first nine characters is absolute and comes
// back unchanged; anything else is resolved as a relative reference (RFC 3986
// section 5), query and fragment kept as written. A result longer than
// kMaxCombinedUrlLength gives "".
std::string CombineUrl(std::string_view base, std::string_view url);

// A base address parsed once, for resolving many references against it (the
// rows of a list page): Combine(url) == CombineUrl(base, url) for every url.
// A plain relative path without dot segments, the common case, is joined to
// the base's directory in one copy. Keeps its own copy of the base.
class PreparedBase {
public:
    explicit PreparedBase(std::string_view base);
    std::string Combine(std::string_view url) const;
    // out = Combine(UnescapeAmpInUrl(url)) for an address as a page writes it
    // in an attribute: the unescaped text is written once, into the joined
    // result, and out's storage is reused. `url` must not view `out`.
    void CombineEscaped(std::string_view url, std::string& out) const;

private:
    std::string base_;
    // The base up to and including its directory's last "/", recomposed, and
    // whether a plain relative path may be joined to it as it stands.
    std::string directory_;
    bool joinable_ = false;
};

// The downloader's own split of an address into six parts (all empty for an
// empty URL). Only four-letter schemes before "://" are recognised; a path
// starts at the first "/" after the authority; "?" is not special, so
// "http://h?x=1" has host "h?x=1". The last ":" of the authority starts the
// port, the last "@" ends the user information.
struct UrlParts {
    std::string Scheme;
    std::string User;
    std::string Password;
    std::string Host;
    std::string Port;  // as written; not checked
    std::string Path;
};
UrlParts SplitUrl(std::string_view url);

// Value of the first header named `name` (lower case, with its colon, e.g.
// "location:") in a header block. The name is found anywhere in the
// lower-cased block, not only at a line start; the value runs to the next CR
// or the end and is trimmed. "" when not found.
std::string HeaderValue(std::string_view header, std::string_view name);

// Standard Base64 with "=" padding and no line breaks.
std::string Base64Encode(std::string_view bytes);

// Every "&amp;" turned into "&" (one pass, left to right), as browsers do for
// addresses written in HTML attributes: link href, frame src, form action,
// META refresh target.
std::string UnescapeAmpInUrl(std::string_view url);
// The same into `out` (replaced), reusing its storage: a list page has an
// address in every row. `url` must not view `out`.
void UnescapeAmpInUrlInto(std::string_view url, std::string& out);
// out += UnescapeAmpInUrl(url); `url` must not view `out`.
void AppendUnescapedAmpInUrl(std::string_view url, std::string& out);

// `url` with the user information (name and password before "@" in the
// authority) removed, for trace lines: a password never reaches the trace.
std::string UrlForTrace(std::string_view url);
