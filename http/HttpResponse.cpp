#include "http/HttpResponse.h"

#include <algorithm>
#include <charconv>

#include "http/Url.h"

namespace {

// Calls `visit(name, rest)` for every header line after the status line,
// split at its first ":"; lines without ":" are skipped.
template <typename Visit>
void ForEachHeaderLine(std::string_view header, Visit visit) {
    size_t lineStart = header.find("\r\n");  // the status line is skipped
    while (lineStart != std::string_view::npos) {
        lineStart += 2;
        const size_t lineEnd = header.find("\r\n", lineStart);
        const std::string_view line = header.substr(
            lineStart, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - lineStart);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) visit(line.substr(0, colon), line.substr(colon + 1));
        lineStart = lineEnd;
    }
}

}  // namespace

THttpResponseCollector::THttpResponseCollector(size_t cap, std::string storage)
    : cap_(cap), bytes_(std::move(storage)) {
    bytes_.clear();
}

bool THttpResponseCollector::Append(std::string_view bytes) {
    if (capReached_) return false;
    const std::span<char> room = Room(bytes.size());
    std::copy_n(bytes.data(), room.size(), room.data());
    return Commit(room.size());
}

std::span<char> THttpResponseCollector::Room(size_t want) {
    if (capReached_) return {};
    want = std::min(want, cap_ - used_);
    const size_t need = used_ + want;
    if (bytes_.size() < need) {
        // Grow geometrically but never past the cap; only the part handed
        // out is filled (resize zeroes it), the rest stays untouched.
        if (need > bytes_.capacity())
            bytes_.reserve(std::min(cap_, std::max(need, 2 * bytes_.capacity())));
        bytes_.resize(need);
    }
    return {bytes_.data() + used_, want};
}

bool THttpResponseCollector::Commit(size_t n) {
    used_ = std::min(used_ + n, bytes_.size());
    if (used_ >= cap_) capReached_ = true;
    return !capReached_;
}

void THttpResponseCollector::Reserve(size_t total) {
    total = std::min(total, cap_);
    if (total > bytes_.capacity()) bytes_.reserve(total);
}

std::string THttpResponseCollector::TakeBytes() {
    bytes_.resize(used_);
    used_ = 0;
    return std::move(bytes_);
}

size_t HeaderBlockEnd(std::string_view raw) { return raw.find("\r\n\r\n"); }

int32_t StatusCodeOf(std::string_view header) {
    const size_t space = header.find(' ');
    if (space == std::string_view::npos) return 0;
    const std::string_view digits = header.substr(space + 1, 3);
    int32_t code = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    // from_chars accepts a leading "-": only plain digits count.
    if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() &&
        digits[0] != '-')
        return code;
    return 0;
}

THttpResponse ParseHttpResponse(std::string_view raw) {
    THttpResponse r;
    const size_t blank = HeaderBlockEnd(raw);
    if (blank == std::string_view::npos) {
        r.Header = std::string(raw);
    } else {
        r.Header = std::string(raw.substr(0, blank));
        r.Body = std::string(raw.substr(blank + 4));
    }
    r.StatusCode = StatusCodeOf(r.Header);
    return r;
}

std::vector<std::string> SetCookieValues(std::string_view header) {
    std::vector<std::string> values;
    ForEachHeaderLine(header, [&](std::string_view name, std::string_view rest) {
        if (LowerAscii(name) != "set-cookie") return;
        const std::string_view value = TrimView(rest);
        if (!value.empty()) values.emplace_back(value);
    });
    return values;
}

size_t ContentLengthHint(std::string_view header) {
    size_t length = 0;
    bool found = false;
    ForEachHeaderLine(header, [&](std::string_view name, std::string_view rest) {
        if (found || LowerAscii(name) != "content-length") return;
        found = true;
        const std::string_view value = TrimView(rest);
        size_t parsed = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        if (ec == std::errc() && end == value.data() + value.size() && !value.empty())
            length = parsed;
    });
    return length;
}
