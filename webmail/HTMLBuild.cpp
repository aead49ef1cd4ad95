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
// Two guards keep degenerate ends of a text from looping: a tag cut off by the
// end of the text whose name promises an element that does not start there
// (for example "<td\t" at the very end) is dropped like an unlisted tag, and
// an input or frame tag without ">" runs to the end of the text.
#include <algorithm>
#include <array>
#include <vector>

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
// No name that RoleOf knows is longer.
inline constexpr std::size_t kLongestName = 7;

TagTraits RoleOf(std::string_view name) {
    switch (name.size()) {
        case 1:
            if (name == "a") return {TagRole::Link, kHtmlLink, 0};
            break;
        case 2:
            if (name == "tr") return {TagRole::Container, kHtmlRow, 1};
            if (name == "td") return {TagRole::Container, kHtmlCell, 2};
            if (name == "th") return {TagRole::Container, kHtmlCell, 3};
            break;
        case 3:
            if (name == "/tr" || name == "/td" || name == "/th") return {TagRole::EndOfInner, 0};
            break;
        case 4:
            if (name == "form") return {TagRole::Container, kHtmlForm, 4};
            break;
        case 5:
            if (name == "input") return {TagRole::Control, kHtmlControl};
            if (name == "frame") return {TagRole::Frame, kHtmlFrame};
            if (name == "table") return {TagRole::Container, kHtmlTable, 5};
            if (name == "/form") return {TagRole::EndOfInner, 0};
            break;
        case 6:
            if (name == "script") return {TagRole::Container, kHtmlScript, 6};
            if (name == "/table") return {TagRole::EndOfInner, 0};
            break;
        case 7:
            if (name == "/script") return {TagRole::EndOfScript, 0};
            break;
    }
    return {TagRole::Other, 0};
}

}  // namespace

class THTMLStructure::Builder {
public:
    Builder(THTMLStructure& root, std::string_view text, std::int32_t offset)
        : store_(root.Store()), text_(text), offset_(offset) {
        // Where a title could start. Inner texts hardly ever hold one, and
        // this spares each of them a scan for it.
        static constexpr std::string_view kTitle = "<title";
        for (std::size_t at = htmlscan::FindIn(text, kTitle, 0, text.size()); at != npos;
             at = htmlscan::FindIn(text, kTitle, at + 1, text.size())) {
            titles_.push_back(at);
        }
    }

    // Scans [lo, hi) into `node`, `depth` levels of containers below the root.
    void Scan(THTMLStructure& node, std::size_t lo, std::size_t hi, bool topLevel, int depth) {
        if (MayHoldTitle(lo, hi)) {
            htmlscan::Range title = htmlscan::ExtractElementIn(text_, lo, hi, "title");
            if (title.Found()) node.Name = THTMLDocument::StripTags(Slice(title.start, title.end));
        }

        std::size_t start;
        while ((start = FindChar(text_, '<', lo, hi)) != npos) {
            // Blanks between tags (most texts of a page) decode to nothing.
            if (start > lo && !AllBlank(lo, start)) {
                std::string text = THTMLDocument::DecodeEntities(Slice(lo, start));
                if (!text.empty()) Add(node, kHtmlText, lo).Name = std::move(text);
            }
            std::size_t gt = FindChar(text_, '>', start + 1, hi);
            std::size_t tagEnd = gt == npos ? hi : gt + 1;
            std::size_t headEnd = tagEnd;
            for (std::size_t k = start + 1; k < headEnd; ++k)
                if (htmlscan::IsTagBlank(text_[k])) {
                    headEnd = k + 1;
                    break;
                }
            // The name, lowered; longer ones are unlisted and stay empty.
            char lowered[kLongestName];
            std::string_view name;
            if (headEnd - start >= 2 && headEnd - start - 2 <= kLongestName) {
                std::size_t size = headEnd - start - 2;
                for (std::size_t k = 0; k < size; ++k) {
                    lowered[k] = ToLowerAscii(text_[start + 1 + k]);
                }
                name = std::string_view(lowered, size);
            }

            std::size_t next = tagEnd;  // where the working text starts after this tag
            TagTraits role = RoleOf(name);
            switch (role.Role) {
                case TagRole::Other: break;
                case TagRole::EndOfInner:
                    if (!topLevel) return;
                    break;
                case TagRole::EndOfScript: return;
                case TagRole::Link: {
                    htmlscan::Range el = Extract(start, hi, name, role.Slot);
                    if (!el.Found()) break;
                    THTML_Tag& link = Add(node, kHtmlLink, start);
                    link.Value = Attr(el.start, el.end, "href");
                    link.Name = THTMLDocument::StripTags(Slice(el.start, el.end));
                    if (TrimSpaceAndControls(link.Name).empty()) {
                        // A link without text: the alt text of its image, if it holds one.
                        std::size_t img = htmlscan::FindIn(text_, "<img", el.start, el.end);
                        if (img != npos) {
                            std::size_t imgEnd = FindChar(text_, '>', img, el.end);
                            link.Extra = Attr(img, imgEnd == npos ? el.end : imgEnd + 1, "alt");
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
                        tag.Name = Attr(start, tagEnd, "name");
                        tag.Value = Attr(start, tagEnd, "value");
                        tag.Extra = Attr(start, tagEnd, "type");
                    } else {
                        tag.Name = Attr(start, tagEnd, "name");
                        tag.Value = Attr(start, tagEnd, "src");
                    }
                    break;
                }
                case TagRole::Container: {
                    htmlscan::Range el = Extract(start, hi, name, role.Slot);
                    if (!el.Found()) break;
                    THTMLStructure& sub = store_.Structures.Emplace(role.Kind);
                    sub.Position = Position(start);
                    sub.Length = static_cast<std::int32_t>(el.end - el.start);
                    if (role.Kind == kHtmlForm) {
                        sub.Name = Attr(el.start, el.end, "method");
                        sub.Value = Attr(el.start, el.end, "action");
                        sub.Extra = Attr(el.start, el.end, "name");
                    }
                    node.Append(sub);
                    // The inner text: after the element's first ">" (the tag's),
                    // without the element's last character.
                    if (gt != npos && gt + 1 < el.end - 1 && depth < kMaxNestingDepth) {
                        Scan(sub, gt + 1, el.end - 1, false, depth + 1);
                    }
                    next = el.end;
                    break;
                }
            }
            lo = std::min(next, hi);
        }
    }

private:
    // Ends found by earlier scans of one name, ascending by start, and where
    // the last look-up stopped (extractions of a name come in document order).
    struct KnownEnds {
        std::vector<htmlscan::Nested> Ends;
        std::size_t Next = 0;
    };

    // ExtractElementIn of `name` from `start` within [start, hi).
    htmlscan::Range Extract(std::size_t start, std::size_t hi, std::string_view name, int slot) {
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
        htmlscan::Range el =
            htmlscan::ExtractElementIn(text_, start, hi, name, note ? &ends : nullptr);
        auto byStart = [](const htmlscan::Nested& a, const htmlscan::Nested& b) {
            return a.start < b.start;
        };
        std::sort(ends.begin() + static_cast<std::ptrdiff_t>(before), ends.end(), byStart);
        return el;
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
    std::string Attr(std::size_t from, std::size_t to, std::string_view name) const {
        return htmlscan::AttrValueIn(text_, from, to, name);
    }
    std::int32_t Position(std::size_t offset) const {
        return offset_ + static_cast<std::int32_t>(offset);
    }
    THTML_Tag& Add(THTMLStructure& node, std::uint8_t kind, std::size_t offset) {
        THTML_Tag& leaf = store_.Leaves.Emplace(kind);
        leaf.Position = Position(offset);
        node.Append(leaf);
        return leaf;
    }

    NodeStore& store_;
    std::string_view text_;
    std::int32_t offset_;
    std::vector<std::size_t> titles_;  // offsets of "<title", ascending
    std::array<KnownEnds, kElementNames> known_;
};

void THTMLStructure::Build(std::string_view text, bool topLevel, std::int32_t base) {
    if (text.size() > kMaxPageLength) text = text.substr(0, kMaxPageLength);
    std::int32_t offset = base > 0 ? base - 1 : 0;
    if (offset > static_cast<std::int32_t>(kMaxPageLength - text.size())) {
        offset = static_cast<std::int32_t>(kMaxPageLength - text.size());
    }
    Builder(*this, text, offset).Scan(*this, 0, text.size(), topLevel, 0);
}
