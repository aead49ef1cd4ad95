// Reading an HTTP/1.0 response from raw bytes: the collector that caps what a
// server may send, and the pure parser that splits header and body and reads
// the status code and the Set-Cookie values. No socket here; any thread.
//
// Implements the parts of RFC 1945 sections 6 and 10 the downloader relies on:
// status line, header block ended by an empty line, body to the end of the
// connection (no Content-Length handling, no chunked coding: we speak 1.0).
// The header block ends at the first CR LF CR LF only.
//
// All input comes from a remote server and is untrusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The most bytes one response may bring (header and body together).
inline constexpr size_t kMaxResponseBytes = 64u * 1024 * 1024;

// Collects received bytes up to a cap; what lies beyond the cap is dropped.
class THttpResponseCollector {
public:
    explicit THttpResponseCollector(size_t cap = kMaxResponseBytes) : cap_(cap) {}

    // Appends `bytes` (or the part that still fits). Returns false once the
    // cap is reached: the caller should stop reading.
    [[nodiscard]] bool Append(std::string_view bytes);
    bool CapReached() const { return capReached_; }
    const std::string& Bytes() const { return bytes_; }
    std::string TakeBytes() { return std::move(bytes_); }

private:
    size_t cap_;
    bool capReached_ = false;
    std::string bytes_;
};

struct [[nodiscard]] THttpResponse {
    std::string Header;  // everything before the first CR LF CR LF (all of it when none)
    std::string Body;    // everything after it ("" when none)
    // The up to three characters after the header's first space, when they
    // are all decimal digits; 0 otherwise (no status line, "HTTP/1.0 abc").
    int32_t StatusCode = 0;
};

THttpResponse ParseHttpResponse(std::string_view raw);

// The Set-Cookie values of a header block, in order: every line after the
// first whose name (text before the first ":") is "set-cookie" in any case
// gives the trimmed rest; empty values are left out.
std::vector<std::string> SetCookieValues(std::string_view header);
