// THTMLStructure::Build: the page scan.
//
// The scan takes the first tag of a working text, records the text before
// it, handles the tag (or the whole element it opens) and deletes the text
// through it, again and again; an element's inner text is scanned the same
// way for its own node. Every working text is a range of the one page
// buffer (deleting from the front moves the range's start, an inner text is a
// sub-range); names are compared with A-Z folded on the fly, so the page is
// neither copied nor lowered. Each level of nesting reads
// only its own text; finding where an element ends would read its whole
// inside once more per level, so the scan that finds an element's end also
// notes the ends of the namesakes nested in it, and their own extraction is a
// look-up. The cost thus grows with the page size (plus, for elements nested
// in script texts, with the size times the nesting, which kMaxNestingDepth
// bounds). The nodes go into the blocks of the structure that Build was
// called on, and the lists of known ends die with the builder.
//
// The page's bytes are read once: one pass marks every "<" with the first
// ">" after it, the first blank or ">" after it and the name between, and
// the scans work on these marks. An element's end is searched among the
// marks of its own name and of scripts only. A mark answers for a range
// [lo, hi) only where what it found lies before hi; where the end of the
// range cuts a tag, the tag is read from the text as before.
//
// Two guards keep degenerate ends of a text from looping: a tag cut off by the
// end of the text whose name promises an element that does not start there
// (for example "<td\t" at the very end) is dropped like an unlisted tag, and
// an input or frame tag without ">" runs to the end of the text.
#include <algorithm>
#include <array>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/Strings.h"
#include "webmail/HTMLBody.h"
#include "webmail/HTMLScan.h"

using htmlscan::FindChar;
using htmlscan::npos;

namespace {

enum class TagRole { Other, Link, Control, Frame, Container, EndOfInner, EndOfScript };

struct TagTraits {
    TagRole Role;
    std::uint8_t Kind;
    std::uint8_t Slot = 0;  // elements: which list of known ends serves the name
};

inline constexpr int kElementNames = 7;  // a, tr, td, th, form, table, script
// No name that CodeOf knows is longer.
inline constexpr std::size_t kLongestName = 7;

// The names the scan tells apart. An element's slot s opens with code s + 1
// and closes with code s + 1 + kElementNames.
inline constexpr std::uint8_t kOther = 0;
inline constexpr std::uint8_t kA = 1;
inline constexpr std::uint8_t kTr = 2;
inline constexpr std::uint8_t kTd = 3;
inline constexpr std::uint8_t kTh = 4;
inline constexpr std::uint8_t kForm = 5;
inline constexpr std::uint8_t kTable = 6;
inline constexpr std::uint8_t kScript = 7;
inline constexpr std::uint8_t kEndA = 8;
inline constexpr std::uint8_t kEndTr = 9;
inline constexpr std::uint8_t kEndTd = 10;
inline constexpr std::uint8_t kEndTh = 11;
inline constexpr std::uint8_t kEndForm = 12;
inline constexpr std::uint8_t kEndTable = 13;
inline constexpr std::uint8_t kEndScript = 14;
inline constexpr std::uint8_t kInput = 15;
inline constexpr std::uint8_t kFrame = 16;
inline constexpr std::uint8_t kScriptSlot = kScript - 1;

constexpr std::uint8_t OpenCode(int slot) { return static_cast<std::uint8_t>(slot + 1); }
constexpr std::uint8_t CloseCode(int slot) {
    return static_cast<std::uint8_t>(slot + 1 + kElementNames);
}

// A name of at most kLongestName characters as one number: its characters
// from the lowest byte up, then its length.
constexpr std::uint64_t NameKey(std::string_view lowered) {
    std::uint64_t key = 0;
    for (std::size_t k = 0; k < lowered.size(); ++k)
        key |= static_cast<std::uint64_t>(static_cast<unsigned char>(lowered[k])) << (8 * k);
    return key | static_cast<std::uint64_t>(lowered.size()) << 56;
}

std::uint8_t CodeOfKey(std::uint64_t key) {
    switch (key) {
        case NameKey("a"): return kA;
        case NameKey("tr"): return kTr;
        case NameKey("td"): return kTd;
        case NameKey("th"): return kTh;
        case NameKey("form"): return kForm;
        case NameKey("table"): return kTable;
        case NameKey("script"): return kScript;
        case NameKey("/a"): return kEndA;
        case NameKey("/tr"): return kEndTr;
        case NameKey("/td"): return kEndTd;
        case NameKey("/th"): return kEndTh;
        case NameKey("/form"): return kEndForm;
        case NameKey("/table"): return kEndTable;
        case NameKey("/script"): return kEndScript;
        case NameKey("input"): return kInput;
        case NameKey("frame"): return kFrame;
        default: return kOther;
    }
}

// The code of the name folded from buf[from, to), a range of at most
// kLongestName characters.
std::uint8_t CodeOfFolded(std::string_view buf, std::size_t from, std::size_t to) {
    std::uint64_t key = static_cast<std::uint64_t>(to - from) << 56;
    for (std::size_t k = from; k < to; ++k)
        key |= static_cast<std::uint64_t>(static_cast<unsigned char>(ToLowerAscii(buf[k])))
               << (8 * (k - from));
    return CodeOfKey(key);
}

TagTraits RoleOf(std::uint8_t code) {
    switch (code) {
        case kA: return {TagRole::Link, kHtmlLink, 0};
        case kTr: return {TagRole::Container, kHtmlRow, 1};
        case kTd: return {TagRole::Container, kHtmlCell, 2};
        case kTh: return {TagRole::Container, kHtmlCell, 3};
        case kForm: return {TagRole::Container, kHtmlForm, 4};
        case kTable: return {TagRole::Container, kHtmlTable, 5};
        case kScript: return {TagRole::Container, kHtmlScript, 6};
        case kEndTr:
        case kEndTd:
        case kEndTh:
        case kEndForm:
        case kEndTable: return {TagRole::EndOfInner, 0};
        case kEndScript: return {TagRole::EndOfScript, 0};
        case kInput: return {TagRole::Control, kHtmlControl};
        case kFrame: return {TagRole::Frame, kHtmlFrame};
        default: return {TagRole::Other, 0};
    }
}

// One "<" of the page, as every scan of it needs it (12 bytes: a page may
// hold a "<" every few bytes).
struct TagMark {
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    std::uint32_t Pos;  // the "<"
    std::uint32_t Gt;   // the first ">" after it, or kNone
    // Head() - Pos, or 0 without a Head.
    std::uint8_t HeadOffset;
    std::uint8_t Name;  // the code of the name [Pos + 1, Head()); kOther without a Head
    bool HeadIsGt;      // the Head is the ">"
    // The first blank or ">" after the "<", when the name before it is at
    // most kLongestName long; kNone when there is none that close.
    std::size_t Head() const { return HeadOffset != 0 ? Pos + HeadOffset : kNone; }
};

// The "<" in text.
std::size_t CountOpenings(std::string_view text) {
    const char* data = text.data();
    std::size_t k = 0, count = 0;
#if defined(__SSE2__)
    // Byte counters (a match is -1), summed before any can pass 255.
    const __m128i lt = _mm_set1_epi8('<');
    while (k + 16 <= text.size()) {
        __m128i counters = _mm_setzero_si128();
        for (int round = 0; round < 255 && k + 16 <= text.size(); ++round, k += 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + k));
            counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(block, lt));
        }
        const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    for (; k < text.size(); ++k) count += data[k] == '<' ? 1 : 0;
    return count;
}

// Every "<" of `text` with the first ">" after it, in one pass.
void MarkTags(std::string_view text, std::vector<TagMark>& marks) {
    marks.clear();
    marks.reserve(CountOpenings(text));
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t open = 0;  // marks from here on have no ">" yet
    auto at = [&](std::size_t k) {
        if (data[k] == '<') {
            marks.push_back({static_cast<std::uint32_t>(k), TagMark::kNone, 0, kOther, false});
        } else if (data[k] == '>') {
            for (; open < marks.size(); ++open) marks[open].Gt = static_cast<std::uint32_t>(k);
        }
    };
    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i gt = _mm_set1_epi8('>');
    for (; k + 16 <= size; k += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + k));
        unsigned bits = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, lt), _mm_cmpeq_epi8(block, gt))));
        while (bits != 0) {
            at(k + static_cast<std::size_t>(__builtin_ctz(bits)));
            bits &= bits - 1;
        }
    }
#endif
    for (; k < size; ++k) at(k);
    for (TagMark& mark : marks) {
        const std::size_t limit = std::min<std::size_t>(size, mark.Pos + 2 + kLongestName);
        // The name is folded into its key on the way to its end.
        std::uint64_t key = 0;
        for (std::size_t h = mark.Pos + 1; h < limit; ++h) {
            const char c = data[h];
            if (c == '>' || htmlscan::IsTagBlank(c)) {
                const std::size_t length = h - mark.Pos - 1;
                mark.HeadOffset = static_cast<std::uint8_t>(length + 1);
                mark.HeadIsGt = c == '>';
                if (length > 0)
                    mark.Name = CodeOfKey(key | static_cast<std::uint64_t>(length) << 56);
                break;
            }
            key |= static_cast<std::uint64_t>(static_cast<unsigned char>(ToLowerAscii(c)))
                   << (8 * (h - mark.Pos - 1));
        }
    }
}

}  // namespace

class THTMLStructure::Builder {
public:
    Builder(THTMLStructure& root, std::string_view text, std::int32_t offset)
        : store_(root.Store()), text_(text), offset_(offset) {
        MarkTags(text, marks_);
        // Each element's scans see only its own tags and the scripts. The
        // lists are sized first: a large page's marks are most of the memory
        // its build needs beside the tree.
        auto slotOf = [](std::uint8_t code) {
            return code == kScript || code == kEndScript ? -1
                   : code >= kA && code < kEndA          ? code - kA
                   : code >= kEndA && code < kEndScript  ? code - kEndA
                                                         : -2;
        };
        std::array<std::size_t, kElementNames> sizes{};
        std::array<std::size_t, kFrame + 1> named{};  // marks by name code
        std::size_t scripts = 0;
        for (const TagMark& mark : marks_) {
            const int slot = slotOf(mark.Name);
            if (slot >= 0) ++sizes[static_cast<std::size_t>(slot)];
            if (slot == -1) ++scripts;
            ++named[mark.Name];
        }
        // A node of each kind but text starts at a tag of its name: their
        // lists are sized by these counts, not grown by doubling.
        auto reserve = [this](std::uint8_t kind, std::size_t more) {
            auto& list = store_.ByKind[kind];
            list.reserve(list.size() + more);
        };
        reserve(kHtmlLink, named[kA]);
        reserve(kHtmlRow, named[kTr]);
        reserve(kHtmlCell, named[kTd] + named[kTh]);
        reserve(kHtmlForm, named[kForm]);
        reserve(kHtmlTable, named[kTable]);
        reserve(kHtmlScript, named[kScript]);
        reserve(kHtmlControl, named[kInput]);
        reserve(kHtmlFrame, named[kFrame]);
        for (int slot = 0; slot < kElementNames; ++slot)
            elementMarks_[static_cast<std::size_t>(slot)].reserve(
                sizes[static_cast<std::size_t>(slot)] + scripts);
        for (std::uint32_t m = 0; m < marks_.size(); ++m) {
            const TagMark& mark = marks_[m];
            // Where a title could start. Inner texts hardly ever hold one, and
            // this spares each of them a scan for it.
            if (mark.Pos + 6 <= text.size() && htmlscan::EqualsFolded(text, mark.Pos + 1, "title"))
                titles_.push_back(mark.Pos);
            const int slot = slotOf(mark.Name);
            if (slot == -1) {
                for (auto& list : elementMarks_) list.push_back(m);
            } else if (slot >= 0) {
                elementMarks_[static_cast<std::size_t>(slot)].push_back(m);
            }
        }
    }

    // Scans [lo, hi) into `node`, `depth` levels of containers below the root.
    // `mark` is the first mark at or after lo.
    void Scan(THTMLStructure& node, std::size_t lo, std::size_t hi, bool topLevel, int depth,
              std::size_t mark) {
        if (MayHoldTitle(lo, hi)) {
            htmlscan::Range title = htmlscan::ExtractElementIn(text_, lo, hi, "title");
            if (title.Found()) node.Name = THTMLDocument::StripTags(Slice(title.start, title.end));
        }

        for (; mark < marks_.size() && marks_[mark].Pos < hi; ++mark) {
            const TagMark& here = marks_[mark];
            if (here.Pos < lo) continue;  // inside the tag or element before
            const std::size_t start = here.Pos;
            // Blanks between tags (most texts of a page) decode to nothing.
            if (start > lo && !AllBlank(lo, start)) {
                decoded_.clear();
                THTMLDocument::AppendDecoded(Slice(lo, start), decoded_);
                if (!decoded_.empty()) {
                    THTML_Tag& leaf = Add(node, kHtmlText, lo);
                    leaf.Name.assign(decoded_);  // into the reused node's storage
                    leaf.decoded_ = true;
                }
            }
            const std::size_t gt = here.Gt < hi ? here.Gt : npos;
            const std::size_t tagEnd = gt == npos ? hi : gt + 1;
            // The name ends at the first blank or ">", unless the end of the
            // text comes first: then it is all but the text's last character.
            std::uint8_t code = kOther;
            std::size_t headEnd = tagEnd;
            const std::size_t head = here.Head();
            if (head < hi) {
                code = here.Name;
                headEnd = head + 1;
            } else if (head != TagMark::kNone || hi <= start + 2 + kLongestName) {
                for (std::size_t k = start + 1; k < headEnd; ++k)
                    if (htmlscan::IsTagBlank(text_[k])) {
                        headEnd = k + 1;
                        break;
                    }
                if (headEnd - start >= 2 && headEnd - start - 2 <= kLongestName)
                    code = CodeOfFolded(text_, start + 1, headEnd - 1);
            }
            std::size_t next = tagEnd;  // where the working text starts after this tag
            TagTraits role = RoleOf(code);
            switch (role.Role) {
                case TagRole::Other: break;
                case TagRole::EndOfInner:
                    if (!topLevel) return;
                    break;
                case TagRole::EndOfScript: return;
                case TagRole::Link: {
                    htmlscan::Range el = Extract(start, hi, role.Slot);
                    if (!el.Found()) break;
                    THTML_Tag& link = Add(node, kHtmlLink, start);
                    Attr(el.start, el.end, "href", link.Value);
                    htmlscan::StripTagsInto(Slice(el.start, el.end), link.Name);
                    if (TrimSpaceAndControls(link.Name).empty()) {
                        // A link without text: the alt text of its image, if it holds one.
                        std::size_t img = htmlscan::FindIn(text_, "<img", el.start, el.end);
                        if (img != npos) {
                            std::size_t imgEnd = FindChar(text_, '>', img, el.end);
                            Attr(img, imgEnd == npos ? el.end : imgEnd + 1, "alt", link.Extra);
                        }
                    }
                    next = el.end;
                    break;
                }
                case TagRole::Control:
                case TagRole::Frame: {
                    // Found by its name and a space or ">", which the head ends in
                    // unless the end of the text cut it off.
                    char last = text_[headEnd - 1];
                    if (!htmlscan::IsTagBlank(last) && last != '>') break;
                    THTML_Tag& tag = Add(node, role.Kind, start);
                    if (role.Role == TagRole::Control) {
                        Attr(start, tagEnd, "name", tag.Name);
                        Attr(start, tagEnd, "value", tag.Value);
                        Attr(start, tagEnd, "type", tag.Extra);
                    } else {
                        Attr(start, tagEnd, "name", tag.Name);
                        Attr(start, tagEnd, "src", tag.Value);
                    }
                    break;
                }
                case TagRole::Container: {
                    htmlscan::Range el = Extract(start, hi, role.Slot);
                    if (!el.Found()) break;
                    THTMLStructure& sub = store_.Structures.Emplace(role.Kind);
                    Number(sub);
                    sub.Position = Position(start);
                    sub.Length = static_cast<std::int32_t>(el.end - el.start);
                    if (role.Kind == kHtmlForm) {
                        Attr(el.start, el.end, "method", sub.Name);
                        Attr(el.start, el.end, "action", sub.Value);
                        Attr(el.start, el.end, "name", sub.Extra);
                    }
                    node.Append(sub);
                    // The inner text: after the element's first ">" (the tag's),
                    // without the element's last character.
                    if (gt != npos && gt + 1 < el.end - 1 && depth < kMaxNestingDepth) {
                        // What a script holds is never visited: it takes no numbers.
                        const bool script = role.Kind == kHtmlScript;
                        hidden_ += script ? 1 : 0;
                        Scan(sub, gt + 1, el.end - 1, false, depth + 1,
                             FirstMarkFrom(mark, gt + 1));
                        hidden_ -= script ? 1 : 0;
                    }
                    if (sub.tree_ != nullptr) sub.lastOrder_ = store_.Numbered;
                    next = el.end;
                    break;
                }
            }
            lo = std::min(next, hi);
            if (lo >= hi) break;
            // Past a whole element, look its end up rather than walk its tags.
            if (next > tagEnd) mark = FirstMarkFrom(mark, lo) - 1;
        }
    }

private:
    // Ends found by earlier scans of one name, ascending by start, and where
    // the last look-up stopped (extractions of a name come in document order).
    struct KnownEnds {
        std::vector<htmlscan::Nested> Ends;
        std::size_t Next = 0;
    };

    // ExtractElementIn of the slot's name from `start` within [start, hi).
    htmlscan::Range Extract(std::size_t start, std::size_t hi, int slot) {
        KnownEnds& known = known_[slot];
        std::vector<htmlscan::Nested>& ends = known.Ends;
        while (known.Next < ends.size() && ends[known.Next].start < start) ++known.Next;
        if (known.Next < ends.size() && ends[known.Next].start == start) {
            // The enclosing scan passed here; hi lies inside its range.
            return {start, std::min<std::size_t>(ends[known.Next].end, hi)};
        }
        // Noted ends past `start` come from a scan that skipped a script this
        // start lies in; the list stays sorted by noting nothing then.
        bool note = ends.empty() || ends.back().start < start;
        std::size_t before = ends.size();
        htmlscan::Range el = ExtractMarked(start, hi, slot, note ? &ends : nullptr);
        auto byStart = [](const htmlscan::Nested& a, const htmlscan::Nested& b) {
            return a.start < b.start;
        };
        // Ends of siblings come in the order of their starts already.
        const auto added = ends.begin() + static_cast<std::ptrdiff_t>(before);
        if (!std::is_sorted(added, ends.end(), byStart)) std::sort(added, ends.end(), byStart);
        return el;
    }

    // htmlscan::ExtractElementIn over the marks of the slot's tags and the
    // scripts instead of the text: the same tests, each answered by its mark.
    htmlscan::Range ExtractMarked(std::size_t lo, std::size_t hi, int slot,
                                  std::vector<htmlscan::Nested>* nested) const {
        const std::vector<std::uint32_t>& list = elementMarks_[slot];
        const std::uint8_t openCode = OpenCode(slot);
        const std::uint8_t closeCode = CloseCode(slot);
        const bool skipScripts = slot != kScriptSlot;
        auto opens = [&](const TagMark& m, std::uint8_t code) {
            return m.Name == code && m.Head() < hi;
        };
        auto closes = [&](const TagMark& m, std::uint8_t code) {
            return m.Name == code && m.HeadIsGt && m.Head() < hi;
        };
        // Extractions of a slot mostly come in document order: search on
        // from where the last one started.
        std::size_t& hint = listHint_[slot];
        auto before = [&](std::uint32_t m, std::size_t at) { return marks_[m].Pos < at; };
        std::size_t k;
        if (hint < list.size() && marks_[list[hint]].Pos < lo) {
            std::size_t low = hint, high = hint + 1, step = 1;
            while (high < list.size() && marks_[list[high]].Pos < lo) {
                low = high;
                high = hint + (step *= 2);
            }
            high = std::min(high, list.size());
            k = static_cast<std::size_t>(
                std::lower_bound(list.begin() + static_cast<std::ptrdiff_t>(low) + 1,
                                 list.begin() + static_cast<std::ptrdiff_t>(high), lo, before) -
                list.begin());
        } else {
            k = static_cast<std::size_t>(std::lower_bound(list.begin(), list.end(), lo, before) -
                                         list.begin());
        }
        hint = k;
        if (nested != nullptr &&
            (k == list.size() || marks_[list[k]].Pos != lo || !opens(marks_[list[k]], openCode)))
            nested = nullptr;
        std::vector<std::uint32_t>& open = openScratch_;
        open.clear();
        htmlscan::Range r;
        long depth = 0;
        for (; k < list.size() && marks_[list[k]].Pos < hi; ++k) {
            const TagMark& m = marks_[list[k]];
            if (skipScripts && opens(m, kScript)) {
                std::size_t close = k + 1;
                while (close < list.size() &&
                       !(marks_[list[close]].Name == kEndScript && marks_[list[close]].HeadIsGt))
                    ++close;
                // The script runs to the end.
                if (close == list.size() || marks_[list[close]].Head() >= hi) break;
                k = close;
                continue;
            }
            if (closes(m, closeCode)) {
                --depth;
                if (nested != nullptr && !open.empty()) {
                    nested->push_back({open.back(), static_cast<std::uint32_t>(m.Head() + 1)});
                    open.pop_back();
                }
            } else if (opens(m, openCode)) {
                ++depth;
                if (!r.Found()) {
                    r.start = m.Pos;
                } else if (nested != nullptr) {
                    open.push_back(m.Pos);
                }
            }
            if (r.Found() && depth == 0) {
                r.end = m.Gt < hi ? m.Gt + 1 : hi;
                return r;
            }
        }
        if (r.Found()) r.end = hi;
        if (nested != nullptr) {
            for (std::uint32_t start : open)
                nested->push_back({start, static_cast<std::uint32_t>(hi)});
        }
        return r;
    }

    // The first mark at or after `at`, which lies after mark `from`: a
    // search that widens from there, as elements are mostly short.
    std::size_t FirstMarkFrom(std::size_t from, std::size_t at) const {
        std::size_t lo = from, step = 1;
        std::size_t hi = from + 1;
        while (hi < marks_.size() && marks_[hi].Pos < at) {
            lo = hi;
            hi = from + (step *= 2);
        }
        hi = std::min(hi, marks_.size());
        // marks_[lo].Pos < at, and marks_[hi] (if any) is at or after it.
        auto it = std::lower_bound(marks_.begin() + static_cast<std::ptrdiff_t>(lo) + 1,
                                   marks_.begin() + static_cast<std::ptrdiff_t>(hi), at,
                                   [](const TagMark& m, std::size_t p) { return m.Pos < p; });
        return static_cast<std::size_t>(it - marks_.begin());
    }

    bool MayHoldTitle(std::size_t lo, std::size_t hi) const {
        auto first = std::lower_bound(titles_.begin(), titles_.end(), lo);
        return first != titles_.end() && *first + 6 < hi;  // "<title" and its delimiter
    }
    bool AllBlank(std::size_t from, std::size_t to) const {
        for (std::size_t k = from; k < to; ++k)
            if (static_cast<unsigned char>(text_[k]) > ' ') return false;
        return true;
    }
    std::string_view Slice(std::size_t from, std::size_t to) const {
        return text_.substr(from, to - from);
    }
    // Nodes' texts are written into their own storage, which reused nodes
    // keep from the tree before.
    void Attr(std::size_t from, std::size_t to, std::string_view name, std::string& out) const {
        htmlscan::AttrValueInto(text_, from, to, name, out);
    }
    std::int32_t Position(std::size_t offset) const {
        return offset_ + static_cast<std::int32_t>(offset);
    }
    THTML_Tag& Add(THTMLStructure& node, std::uint8_t kind, std::size_t offset) {
        THTML_Tag& leaf = store_.Leaves.Emplace(kind);
        Number(leaf);
        leaf.Position = Position(offset);
        node.Append(leaf);
        return leaf;
    }
    // Gives a node that the traversals visit its place in their order; a
    // structure also learns the build whose numbers its subtree holds.
    void Number(THTML_Tag& node) {
        if (hidden_ > 0) return;
        node.order_ = ++store_.Numbered;
        store_.ByKind[node.Kind].push_back(&node);
        if (node.IsStructure()) static_cast<THTMLStructure&>(node).tree_ = &store_;
    }

    NodeStore& store_;
    std::string_view text_;
    std::int32_t offset_;
    std::vector<std::size_t> titles_;  // offsets of "<title", ascending
    std::vector<TagMark> marks_;       // every "<" of the text, ascending
    // Per element slot: the indices in marks_ of its opening and closing
    // tags and of every script tag.
    std::array<std::vector<std::uint32_t>, kElementNames> elementMarks_;
    mutable std::vector<std::uint32_t> openScratch_;
    mutable std::array<std::size_t, kElementNames> listHint_{};
    std::array<KnownEnds, kElementNames> known_;
    int hidden_ = 0;       // scripts the scan is inside
    std::string decoded_;  // a text between tags, decoded
};

void THTMLStructure::Build(std::string_view text, bool topLevel, std::int32_t base) {
    if (text.size() > kMaxPageLength) text = text.substr(0, kMaxPageLength);
    std::int32_t offset = base > 0 ? base - 1 : 0;
    if (offset > static_cast<std::int32_t>(kMaxPageLength - text.size())) {
        offset = static_cast<std::int32_t>(kMaxPageLength - text.size());
    }
    NodeStore& store = Store();
    // Numbers continue after an earlier Build's: its nodes come first in
    // the traversals too.
    if (store.InOrder) tree_ = &store;
    Builder(*this, text, offset).Scan(*this, 0, text.size(), topLevel, 0, 0);
    if (tree_ != nullptr) lastOrder_ = store.Numbered;
}
