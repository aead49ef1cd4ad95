// Reading an HTTP/1.0 response from raw bytes: the collector that caps what a
// server may send, and the pure parser that splits header and body and reads
// the status code and the Set-Cookie values. No socket here; any thread.
//
// Implements the parts of RFC 1945 sections 6 and 10 the downloader relies on:
// status line, header block ended by an empty line, body to the end of the
// connection; and, so that a reader need not wait for the server to close,
// the message framing of RFC 9112 section 6.3 (HttpFraming: a valid
// Content-Length, the chunked coding of section 7.1, no body for 204 and
// 304). The header block ends at the first CR LF CR LF only.
//
// All input comes from a remote server and is untrusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The most bytes one response may bring (header and body together).
inline constexpr size_t kMaxResponseBytes = 64u * 1024 * 1024;

// Collects received bytes up to a cap; what lies beyond the cap is dropped.
// Bytes arrive either as copies (Append) or straight from the socket into the
// collector's own storage (Room, then Commit), which saves a copy per chunk.
class HttpResponseCollector {
public:
    explicit HttpResponseCollector(size_t cap = kMaxResponseBytes) : cap_(cap) {}
    // Collects into `storage` (emptied first) so that its allocation is used
    // again: a downloader hands back the buffer of its previous response.
    HttpResponseCollector(size_t cap, std::string storage);

    // Appends `bytes` (or the part that still fits). Returns false once the
    // cap is reached: the caller should stop reading.
    [[nodiscard]] bool Append(std::string_view bytes);
    // Writable space right after the collected bytes: `want` bytes, fewer
    // when the cap is near, none once it is reached. Valid until the next
    // call of any other member.
    std::span<char> Room(size_t want);
    // Keeps the first `n` bytes written into the last Room(). Returns false
    // once the cap is reached, as Append does.
    [[nodiscard]] bool Commit(size_t n);
    // Makes room for `total` bytes in all (at most the cap) without touching
    // it: a size hint, so that a large body is not moved while it grows.
    void Reserve(size_t total);

    bool CapReached() const { return capReached_; }
    std::string_view Bytes() const { return {bytes_.data(), used_}; }
    std::string TakeBytes();

private:
    size_t cap_;
    bool capReached_ = false;
    size_t used_ = 0;  // collected bytes; bytes_ may be longer (room not yet filled)
    std::string bytes_;
};

struct [[nodiscard]] HttpResponse {
    std::string Header;  // everything before the first CR LF CR LF (all of it when none)
    std::string Body;    // everything after it ("" when none)
    // The up to three characters after the header's first space, when they
    // are all decimal digits; 0 otherwise (no status line, "HTTP/1.0 abc").
    int32_t StatusCode = 0;
};

HttpResponse ParseHttpResponse(std::string_view raw);

// 0-based position of the first CR LF CR LF, the end of the header block;
// npos when there is none.
size_t HeaderBlockEnd(std::string_view raw);

// The status code of a header block, as HttpResponse::StatusCode.
int32_t StatusCodeOf(std::string_view header);

// The Content-Length of a header block (a line after the first named
// "content-length" in any case, whose trimmed value is all decimal digits);
// 0 when there is none or it is not a number that fits. Only ever a size
// hint: the body still ends where the connection ends.
size_t ContentLengthHint(std::string_view header);

// The body length a header block announces for framing (RFC 9112 section
// 6.3): every "content-length" line (any case) must hold the same run of
// decimal digits that fits; -1 when there is none, or they disagree or are
// not numbers (then only the end of the connection ends the body).
int64_t ContentLengthOf(std::string_view header);
// Whether a header block's Transfer-Encoding ends in "chunked" (any case).
bool IsChunked(std::string_view header);

// Tells, from the bytes of one response received so far, where that
// response ends, so the reader can stop without waiting for the close.
// Feed() is called with the whole of what arrived (the same bytes, grown);
// each call looks only at what is new, and a chunked body's data is skipped,
// not scanned. A framing that does not hold (a chunk size that is no number,
// a chunk not followed by CR LF, an endless chunk or trailer line) falls back
// to the end of the connection, and the bytes stay as they came.
class HttpFraming {
public:
    enum class Kind {
        Header,      // the header block has not ended yet
        UntilClose,  // no framing: the body ends with the connection
        Length,      // Content-Length
        Chunked,     // Transfer-Encoding: chunked
    };
    static constexpr size_t kMaxChunkLine = 4096;      // a size line, or one trailer line
    static constexpr size_t kMaxTrailerBytes = 16384;  // all trailer lines together

    // The length of the whole response when `received` holds all of it
    // (bytes past it belong to nothing), npos while more is to come.
    size_t Feed(std::string_view received);
    Kind kind() const { return kind_; }
    // The position just after the header block's CR LF CR LF (0 while Header).
    size_t BodyStart() const { return bodyStart_; }
    // A chunked response that Feed() found whole: its chunk data joined in
    // place of the chunked body, header block unchanged.
    void DecodeChunked(std::string& response) const;

private:
    enum class Chunk { SizeLine, Data, Trailer };
    size_t Chunks(std::string_view received);
    Kind kind_ = Kind::Header;
    size_t searched_ = 0;   // Header: bytes already looked through
    size_t bodyStart_ = 0;  // after the header block
    size_t length_ = 0;     // Length: the body's
    Chunk chunk_ = Chunk::SizeLine;
    size_t at_ = 0;        // Chunked: where the next size line, data or trailer begins
    size_t dataSize_ = 0;  // Chunked, Data: the size of the chunk at at_
    size_t trailerStart_ = 0;
    size_t end_ = std::string::npos;                 // the whole response's length, once known
    std::vector<std::pair<size_t, size_t>> pieces_;  // chunk data: start, size
};

// The Set-Cookie values of a header block, in order: every line after the
// first whose name (text before the first ":") is "set-cookie" in any case
// gives the trimmed rest; empty values are left out.
std::vector<std::string> SetCookieValues(std::string_view header);

// Takes one Set-Cookie value into a cookie string "a=1; b=2" (RFC 6265
// section 5.2 and 5.3, as far as a single string can hold it): the value's
// name-value pair (up to its first ";", name and value trimmed) replaces the
// pair of the same name (case kept) in place, or is appended; a pair whose
// Max-Age is 0 or less, or whose Expires date lies before `now` (seconds
// since 1970), removes its name instead. A value without "=" or with an empty
// name is ignored. Domain and path are not kept: every cookie goes to every
// host.
void MergeSetCookie(std::string& cookies, std::string_view setCookie, int64_t now);

// The trimmed name of a Set-Cookie value's pair ("" when it has none), and
// whether the value carries the Secure attribute (RFC 6265 section 5.2.5).
std::string SetCookieName(std::string_view setCookie);
bool SetCookieIsSecure(std::string_view setCookie);
// The cookie string "a=1; b=2" without the pairs whose names are in `names`.
std::string CookiesWithout(std::string_view cookies, const std::vector<std::string>& names);
