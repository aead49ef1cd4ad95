#include "http/MetaRefresh.h"

#include <algorithm>

#include "http/Url.h"
#include "platform/Strings.h"

namespace {

constexpr std::string_view kOpen = "<!--";
constexpr std::string_view kClose = "-->";

// The text being worked on is `done` followed by `rest`; `done` never holds a
// whole "<!--" or "-->", so a match either straddles the joint or lies in
// `rest`. Returns the joined 0-based index, or npos.
size_t FindJoined(const std::string& done, std::string_view rest, std::string_view pattern) {
    const size_t n = pattern.size();
    const size_t total = done.size() + rest.size();
    auto at = [&](size_t j) { return j < done.size() ? done[j] : rest[j - done.size()]; };
    for (size_t k = done.size() >= n - 1 ? done.size() - (n - 1) : 0; k < done.size(); ++k) {
        size_t i = 0;
        while (i < n && k + i < total && at(k + i) == pattern[i]) ++i;
        if (i == n) return k;
    }
    const size_t f = rest.find(pattern);
    return f == std::string_view::npos ? std::string_view::npos : done.size() + f;
}

}  // namespace

std::string RemoveHtmlComments(std::string_view text) {
    std::string done;
    std::string_view rest = text;
    for (;;) {
        const size_t open = FindJoined(done, rest, kOpen);
        if (open == std::string_view::npos) break;
        const size_t close = FindJoined(done, rest, kClose);
        if (close == std::string_view::npos || close < open) break;
        // Delete [open, close + 3) of the joined text. The "-->" is never
        // wholly inside `done`, so the cut always ends inside `rest`.
        const size_t doneSize = done.size();
        const size_t cut = close + kClose.size();
        if (open < doneSize) {
            done.resize(open);
        } else {
            done.append(rest.substr(0, open - doneSize));
        }
        rest.remove_prefix(cut - doneSize);
    }
    done.append(rest);
    return done;
}

std::string AttributeValue(std::string_view text, std::string_view name) {
    const std::string lower = ToLowerAscii(text);
    const std::string key = std::string(name) + "=";
    const size_t at = lower.find(key);
    if (at == std::string::npos) return {};
    std::string_view value = text.substr(at + key.size());
    if (!value.empty() && (value[0] == '"' || value[0] == '\'')) {
        const char quote = value[0];
        value.remove_prefix(1);
        return std::string(value.substr(0, value.find(quote)));
    }
    return std::string(value.substr(0, value.find_first_of(" \r\n>")));
}

std::vector<std::string> FindMetaRefreshTargets(std::string_view page) {
    std::vector<std::string> targets;
    const std::string text = RemoveHtmlComments(page);
    const std::string lower = ToLowerAscii(text);
    constexpr std::string_view kMeta = "<meta";

    size_t nextGt = 0;  // cached position of the first ">" at or after the last search
    bool noMoreGt = false;
    for (size_t p = lower.find(kMeta); p != std::string::npos;
         p = lower.find(kMeta, p + kMeta.size())) {
        const size_t attrStart = p + kMeta.size();
        if (!noMoreGt && nextGt < attrStart) {
            nextGt = lower.find('>', attrStart);
            noMoreGt = nextGt == std::string::npos;
        }
        if (noMoreGt) continue;  // no ">": the attribute text is empty
        const std::string_view attributes =
            std::string_view(text).substr(attrStart, nextGt - attrStart);
        if (ToLowerAscii(AttributeValue(attributes, "http-equiv")) != "refresh") continue;

        std::string joined;
        joined.reserve(attributes.size());
        for (char c : attributes)
            if (c != '\r' && c != '\n') joined += c;
        // The attribute's "&amp;" is a "&" of the address; decoded before the
        // cut at ";", which would otherwise split it.
        const std::string content = UnescapeAmpInUrl(AttributeValue(joined, "content"));
        const size_t url = ToLowerAscii(content).find("url=");
        if (url == std::string::npos) continue;
        std::string_view target = std::string_view(content).substr(url + 4);
        targets.emplace_back(target.substr(0, target.find(';')));
    }
    return targets;
}
