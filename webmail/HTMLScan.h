// Scanning primitives shared by THTMLDocument and the tree builder (internal
// to webmail/). They work on a range [lo, hi) of one buffer, by 0-based
// offsets, so that the builder never copies or shortens the page: what the
// document operations do to a text that starts at lo and ends at hi, these do
// to the range. `lower` is the A-Z-lowered buffer, `text` the unchanged one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace htmlscan {

inline constexpr std::size_t npos = std::string_view::npos;

// First `c` in [from, hi), or npos.
inline std::size_t FindChar(std::string_view buf, char c, std::size_t from, std::size_t hi) {
    if (from >= hi) return npos;
    const void* p = std::memchr(buf.data() + from, c, hi - from);
    return p ? static_cast<const char*>(p) - buf.data() : npos;
}

// First occurrence of `pattern` lying wholly in [from, hi), or npos.
inline std::size_t FindIn(std::string_view buf, std::string_view pattern, std::size_t from,
                          std::size_t hi) {
    if (pattern.empty() || from >= hi || hi - from < pattern.size()) return npos;
    std::size_t at = buf.substr(from, hi - from).find(pattern);
    return at == npos ? npos : from + at;
}

// "<" name (space or ">") at p, within hi.
inline bool IsOpenTagAt(std::string_view lower, std::size_t p, std::size_t hi,
                        std::string_view name) {
    std::size_t after = p + 1 + name.size();
    if (after >= hi || lower[p] != '<') return false;
    if (!name.empty() && lower[p + 1] != name[0]) return false;  // the usual miss, cheaply
    if (lower.compare(p + 1, name.size(), name) != 0) return false;
    return lower[after] == ' ' || lower[after] == '>';
}

// "</" name ">" at p, within hi.
inline bool IsCloseTagAt(std::string_view lower, std::size_t p, std::size_t hi,
                         std::string_view name) {
    std::size_t gt = p + 2 + name.size();
    if (gt >= hi || lower[p] != '<' || lower[p + 1] != '/') return false;
    if (!name.empty() && lower[p + 2] != name[0]) return false;
    return lower.compare(p + 2, name.size(), name) == 0 && lower[gt] == '>';
}

struct Range {
    std::size_t start = npos;  // npos: not found
    std::size_t end = 0;       // one past the last character
    bool Found() const { return start != npos; }
};

// A namesake nested in an extracted element, as the scan that passed it saw
// it: [start, end) with end the ">" + 1 of its closing tag, or the scan's hi
// when none came before it.
struct Nested {
    std::uint32_t start;
    std::uint32_t end;
};

// The element `name` with its nested namesakes, scanning [lo, hi) (see
// THTMLDocument::ExtractElement). When `nested` is given and an opening tag
// of `name` stands at lo, every namesake the scan opens after it is appended
// to `nested` (in the order their ends are found). The scan from such a
// namesake on is the same scan, so its own extraction within any hi' that
// lies inside this element's enclosing range is [start, min(end, hi')).
Range ExtractElementIn(std::string_view lower, std::size_t lo, std::size_t hi,
                       std::string_view name, std::vector<Nested>* nested = nullptr);

// AttrValue over [lo, hi): the pattern must lie in the range, the value ends
// at hi at the latest.
std::string AttrValueIn(std::string_view text, std::string_view lower, std::size_t lo,
                        std::size_t hi, std::string_view name);

}  // namespace htmlscan
