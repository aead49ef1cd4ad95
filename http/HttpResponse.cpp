#include "http/HttpResponse.h"

#include <charconv>

#include "http/Url.h"

bool THttpResponseCollector::Append(std::string_view bytes) {
    if (capReached_) return false;
    const size_t room = cap_ - bytes_.size();
    if (bytes.size() >= room) {
        bytes_.append(bytes.substr(0, room));
        capReached_ = true;
        return false;
    }
    bytes_.append(bytes);
    return true;
}

THttpResponse ParseHttpResponse(std::string_view raw) {
    THttpResponse r;
    const size_t blank = raw.find("\r\n\r\n");
    if (blank == std::string_view::npos) {
        r.Header = std::string(raw);
    } else {
        r.Header = std::string(raw.substr(0, blank));
        r.Body = std::string(raw.substr(blank + 4));
    }
    const size_t space = r.Header.find(' ');
    if (space != std::string::npos) {
        std::string_view digits = std::string_view(r.Header).substr(space + 1, 3);
        int32_t code = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
        // from_chars accepts a leading "-": only plain digits count.
        if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() &&
            digits[0] != '-')
            r.StatusCode = code;
    }
    return r;
}

std::vector<std::string> SetCookieValues(std::string_view header) {
    std::vector<std::string> values;
    size_t lineStart = header.find("\r\n");  // the status line is skipped
    while (lineStart != std::string_view::npos) {
        lineStart += 2;
        size_t lineEnd = header.find("\r\n", lineStart);
        std::string_view line = header.substr(
            lineStart, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - lineStart);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && LowerAscii(line.substr(0, colon)) == "set-cookie") {
            std::string_view value = TrimView(line.substr(colon + 1));
            if (!value.empty()) values.emplace_back(value);
        }
        lineStart = lineEnd;
    }
    return values;
}
