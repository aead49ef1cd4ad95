// THTMLDocument, the text helpers and the traversals of the page tree. The
// tree builder is in HTMLBuild.cpp.
#include "webmail/HTMLBody.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/Strings.h"
#include "webmail/HTMLScan.h"

using htmlscan::npos;

namespace {

int ToPosition(std::size_t offset) { return static_cast<int>(offset) + 1; }

}  // namespace

// ---- Shared primitives ---------------------------------------------------

namespace htmlscan {

Range ExtractElementIn(std::string_view buf, std::size_t lo, std::size_t hi, std::string_view name,
                       std::vector<Nested>* nested) {
    static constexpr std::string_view kScript = "script";
    static constexpr std::string_view kScriptEnd = "</script>";
    const bool skipScripts = name != kScript;
    // Only from an opening tag at lo is every later close the match of the
    // latest open namesake; before the start the depth may go below 0.
    if (nested != nullptr && !IsOpenTagAt(buf, lo, hi, name)) nested = nullptr;
    std::vector<std::uint32_t> open;  // the namesakes opened after the start, not yet closed
    Range r;
    long depth = 0;
    std::size_t i = lo;
    while ((i = FindChar(buf, '<', i, hi)) != npos) {
        if (skipScripts && IsOpenTagAt(buf, i, hi, kScript)) {
            std::size_t close = FindIn(buf, kScriptEnd, i + 1, hi);
            if (close == npos) break;  // the script runs to the end
            i = close + kScriptEnd.size();
            continue;
        }
        if (IsCloseTagAt(buf, i, hi, name)) {
            --depth;
            if (nested != nullptr && !open.empty()) {
                nested->push_back({open.back(), static_cast<std::uint32_t>(i + name.size() + 3)});
                open.pop_back();
            }
        }
        if (IsOpenTagAt(buf, i, hi, name)) {
            ++depth;
            if (!r.Found()) {
                r.start = i;
            } else if (nested != nullptr) {
                open.push_back(static_cast<std::uint32_t>(i));
            }
        }
        if (r.Found() && depth == 0) {
            std::size_t gt = FindChar(buf, '>', i, hi);
            r.end = gt == npos ? hi : gt + 1;
            return r;
        }
        ++i;
    }
    if (r.Found()) r.end = hi;
    if (nested != nullptr) {
        for (std::uint32_t start : open) nested->push_back({start, static_cast<std::uint32_t>(hi)});
    }
    return r;
}

void AttrValueInto(std::string_view text, std::size_t lo, std::size_t hi, std::string_view name,
                   std::string& out) {
    out.clear();
    if (name.empty() || name.size() + 1 > hi - lo) return;
    // The first name + "=" is the first "=" that the name precedes: the "="
    // are the candidates, and the pattern has one length, so the order of
    // the "=" is the order of the starts. Both searches are short (within a
    // tag): read inline, not by memchr.
    const char* data = text.data();
    std::size_t eq = lo + name.size();
    while (true) {
        eq = FindFirstOf3(data, eq, hi, '=', '=', '=');
        if (eq == hi) return;
        if (EqualsFolded(text, eq - name.size(), name)) break;
        ++eq;
    }
    std::size_t q = eq + 1;
    if (q >= hi) return;
    char quote = text[q];
    std::size_t end;
    if (quote == '"' || quote == '\'') {
        ++q;
        end = FindFirstOf3(data, q, hi, quote, quote, quote);
    } else {
        end = q;
        while (end < hi && text[end] != ' ' && text[end] != '\r' && text[end] != '\n' &&
               text[end] != '>') {
            ++end;
        }
    }
    out.append(data + q, end - q);  // out is empty: assign would check for overlap
}

std::string AttrValueIn(std::string_view text, std::size_t lo, std::size_t hi,
                        std::string_view name) {
    std::string value;
    AttrValueInto(text, lo, hi, name, value);
    return value;
}

void StripTagsInto(std::string_view text, std::string& out) {
    // Same result as StripFirstTag until it fails: the kept part holds no "<"
    // and no ">", so the next first "<" and ">" always lie after the last tag.
    // One look finds whichever comes first: a ">" first ends the stripping
    // (it lies before the next "<", if any).
    out.clear();
    const char* data = text.data();
    std::size_t pos = 0;
    while (true) {
        const std::size_t lt = FindFirstOf3(data, pos, text.size(), '<', '>', '>');
        if (lt == text.size() || data[lt] == '>') break;
        const std::size_t gt = FindFirstOf3(data, lt + 1, text.size(), '>', '>', '>');
        if (gt == text.size()) break;
        out.append(data + pos, lt - pos);
        pos = gt + 1;
    }
    // Trimmed, as TrimSpaceAndControls does.
    std::string_view rest = text.substr(pos);
    if (out.empty()) {
        const std::string_view trimmed = TrimSpaceAndControls(rest);
        out.append(trimmed.data(), trimmed.size());
        return;
    }
    out.append(rest);
    const std::string_view trimmed = TrimSpaceAndControls(out);
    const std::size_t lead = static_cast<std::size_t>(trimmed.data() - out.data());
    out.resize(lead + trimmed.size());
    out.erase(0, lead);
}

}  // namespace htmlscan

// ---- THTMLDocument ---------------------------------------------------------

void THTMLDocument::SetText(std::string text) {
    lowerText_ = ToLowerAscii(text);
    text_ = std::move(text);
}

int THTMLDocument::Find(std::string_view pattern, bool inText) const {
    const std::string& s = inText ? text_ : lowerText_;
    if (pattern.empty()) return 0;
    std::size_t at = s.find(pattern);
    return at == npos ? 0 : ToPosition(at);
}

void THTMLDocument::Delete(int position, int count) {
    if (position < 1 || count < 1 || static_cast<std::size_t>(position) > text_.size()) return;
    text_.erase(position - 1, count);
    lowerText_.erase(position - 1, count);
}

std::string THTMLDocument::AttrValue(std::string_view name) const {
    return htmlscan::AttrValueIn(text_, 0, text_.size(), name);
}

void THTMLDocument::RemoveComments() {
    // One pass over the text with the same result as deleting and searching
    // again from the start: the kept part (`out`) never holds a whole "<!--"
    // or "-->", so each search only looks back over its last few characters,
    // where a deletion may have joined a new marker.
    const std::string& in = text_;
    std::string out;
    std::size_t r = 0;  // input consumed up to here; the virtual text is out + in[r..]
    auto at = [&](std::size_t k) { return k < out.size() ? out[k] : in[r + k - out.size()]; };
    auto size = [&] { return out.size() + (in.size() - r); };
    auto find = [&](std::string_view pat, std::size_t from) -> std::size_t {
        for (std::size_t s = from; s < out.size(); ++s) {
            if (s + pat.size() > size()) return npos;
            std::size_t k = 0;
            while (k < pat.size() && at(s + k) == pat[k]) ++k;
            if (k == pat.size()) return s;
        }
        std::size_t inFrom = r + (from > out.size() ? from - out.size() : 0);
        std::size_t hit = in.find(pat, inFrom);
        return hit == npos ? npos : hit - r + out.size();
    };
    auto back = [&](std::size_t n) { return out.size() > n ? out.size() - n : 0; };

    std::size_t open = find("<!--", 0);
    bool changed = false;
    while (open != npos) {
        std::size_t close = find("-->", back(2));
        if (close == npos || close < open) break;
        std::size_t resume = r + (close + 3 - out.size());  // a whole "-->" never lies in out
        if (open <= out.size()) {
            out.resize(open);
        } else {
            out.append(in, r, open - out.size());
        }
        r = resume;
        changed = true;
        open = find("<!--", back(3));
    }
    if (!changed) return;
    out.append(in, r, npos);
    SetText(std::move(out));
}

void THTMLDocument::RemoveLineBreaks() {
    auto isBreak = [](char c) { return c == '\r' || c == '\n'; };
    text_.erase(std::remove_if(text_.begin(), text_.end(), isBreak), text_.end());
    lowerText_.erase(std::remove_if(lowerText_.begin(), lowerText_.end(), isBreak),
                     lowerText_.end());
}

bool THTMLDocument::IsOpenTag(int position, std::string_view name) const {
    if (position < 1 || static_cast<std::size_t>(position) > lowerText_.size()) return false;
    return htmlscan::IsOpenTagAt(lowerText_, position - 1, lowerText_.size(), name);
}

bool THTMLDocument::IsCloseTag(int position, std::string_view name) const {
    if (position < 1 || static_cast<std::size_t>(position) > lowerText_.size()) return false;
    return htmlscan::IsCloseTagAt(lowerText_, position - 1, lowerText_.size(), name);
}

THTMLDocument::Found THTMLDocument::ExtractElement(std::string_view name) const {
    htmlscan::Range r = htmlscan::ExtractElementIn(lowerText_, 0, lowerText_.size(), name);
    if (!r.Found()) return {};
    return {text_.substr(r.start, r.end - r.start), ToPosition(r.start),
            static_cast<int>(r.end - r.start)};
}

int THTMLDocument::FindTagStart(std::string_view name, std::string_view text) {
    std::size_t best = npos;
    for (char delimiter : {'>', ' ', '\t', '\n', '\r', '\f'}) {
        std::string pattern;
        pattern.reserve(name.size() + 2);
        pattern += '<';
        pattern += name;
        pattern += delimiter;
        best = std::min(best, text.find(pattern));
    }
    return best == npos ? 0 : ToPosition(best);
}

THTMLDocument::Found THTMLDocument::FindTag(std::string_view name) const {
    int start = FindTagStart(name, lowerText_);
    if (start == 0) return {};
    std::size_t gt = lowerText_.find('>', start);  // after the "<"
    if (gt == npos) return {{}, start, 0};
    std::size_t length = gt + 1 - (start - 1);
    return {text_.substr(start - 1, length), start, static_cast<int>(length)};
}

THTMLDocument::Found THTMLDocument::FirstTag() const {
    std::size_t lt = text_.find('<');
    if (lt == npos) return {};
    std::size_t gt = text_.find('>', lt + 1);
    std::size_t length = gt == npos ? text_.size() - lt + 1 : gt - lt + 1;
    std::string head = text_.substr(lt, length);
    std::size_t space = head.find_first_of(" \t\n\r\f");
    if (space != npos) head.resize(space + 1);
    return {std::move(head), ToPosition(lt), static_cast<int>(length)};
}

// The replacements, in their order: &lt; &gt; &nbsp; <br> &quot; &#13; TAB
// &copy; &#34;, each over the text the ones before it left. No replacement
// makes an "&" or a TAB, and each entity starts with "&", so every entity and
// the TAB go in one scan from the left; only "<br>" can be made by earlier
// replacements (from &lt; and &gt;) and none after it can make or break one,
// so a second scan for it over the result gives the same text.
std::string THTMLDocument::DecodeEntities(std::string_view text) {
    std::string s;
    AppendDecoded(text, s);
    return s;
}

namespace {
// Texts up to this length are decoded on the stack.
constexpr std::size_t kShortText = 256;

// The decoding of `text` into `to`, which has room for text.size() bytes (no
// replacement is longer than what it replaces), trimmed; returns its length.
std::size_t DecodeInto(std::string_view text, char* to) {
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t i = 0, write = 0;
    bool angle = false;  // a "<" was written: a "<br>" may be there
    // The character at i, an "&", a tab or a "<": written as it decodes.
    auto special = [&]() __attribute__((always_inline)) {
        const char c = data[i];
        if (c != '&') {
            angle = angle || c == '<';
            to[write++] = c == '\t' ? ' ' : c;
            ++i;
            return;
        }
        // The entities, none a prefix of another, by the character after "&".
        const std::string_view rest(data + i, size - i);
        std::string_view value;
        std::size_t length = 0;
        auto is = [rest, &value, &length](std::string_view entity, std::string_view replacement) {
            if (rest.starts_with(entity)) {
                value = replacement;
                length = entity.size();
            }
        };
        if (rest.size() >= 4) {
            switch (rest[1]) {
                case 'l': is("&lt;", "<"); break;
                case 'g': is("&gt;", ">"); break;
                case 'n': is("&nbsp;", " "); break;
                case 'q': is("&quot;", "\""); break;
                case 'c': is("&copy;", "(c)"); break;
                case '#': rest[2] == '1' ? is("&#13;", "\r") : is("&#34;", "\""); break;
                default: break;
            }
        }
        if (length == 0) {
            to[write++] = '&';
            ++i;
            return;
        }
        angle = angle || value[0] == '<';
        for (const char v : value) to[write++] = v;
        i += length;
    };
#if defined(__SSE2__)
    // Sixteen bytes at a time are copied and searched; the output never runs
    // ahead of the input, so a whole block always fits where it is stored.
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i lt = _mm_set1_epi8('<');
    auto specials = [&](const __m128i block) {
        return static_cast<unsigned>(_mm_movemask_epi8(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, amp), _mm_cmpeq_epi8(block, tab)),
                         _mm_cmpeq_epi8(block, lt))));
    };
    while (i + 16 <= size) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + write), block);
        const unsigned bits = specials(block);
        if (bits == 0) {
            i += 16;
            write += 16;
            continue;
        }
        const std::size_t run = static_cast<std::size_t>(__builtin_ctz(bits));
        i += run;
        write += run;
        special();
    }
    // The tail, under sixteen bytes: searched in the text's last sixteen.
    if (i < size && size >= 16) {
        const std::size_t last = size - 16;
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + last));
        const unsigned bits = specials(block);
        while (i < size) {
            const unsigned ahead = bits >> (i - last);
            const std::size_t run =
                ahead != 0 ? static_cast<std::size_t>(__builtin_ctz(ahead)) : size - i;
            std::memcpy(to + write, data + i, run);
            i += run;
            write += run;
            if (i < size) special();
        }
    }
#endif
    while (i < size) {
        const char c = data[i];
        if (c == '&' || c == '\t' || c == '<') {
            special();
        } else {
            to[write++] = c;
            ++i;
        }
    }
    // "<br>" to CR LF, in place: the result is shorter.
    const std::size_t at = angle ? std::string_view(to, write).find("<br>") : npos;
    if (at != npos) {
        std::size_t kept = at;
        for (std::size_t read = at; read < write;) {
            if (read + 4 <= write && std::memcmp(to + read, "<br>", 4) == 0) {
                to[kept++] = '\r';
                to[kept++] = '\n';
                read += 4;
            } else {
                to[kept++] = to[read++];
            }
        }
        write = kept;
    }
    const std::string_view trimmed = TrimSpaceAndControls(std::string_view(to, write));
    if (trimmed.data() != to) std::memmove(to, trimmed.data(), trimmed.size());
    return trimmed.size();
}
}  // namespace

void THTMLDocument::AppendDecoded(std::string_view text, std::string& out) {
    if (htmlscan::FindFirstOf3(text.data(), 0, text.size(), '&', '<', '\t') == text.size()) {
        const std::string_view trimmed = TrimSpaceAndControls(text);
        out.append(trimmed.data(), trimmed.size());
        return;
    }
    // Most texts with entities are short (a name and its address, a
    // subject): they are decoded on the stack and appended once; a longer
    // one is decoded in place at the end of `out`.
    if (text.size() <= kShortText) {
        char buffer[kShortText];
        out.append(buffer, DecodeInto(text, buffer));
        return;
    }
    const std::size_t from = out.size();
    out.resize(from + text.size());
    out.resize(from + DecodeInto(text, out.data() + from));
}

bool THTMLDocument::StripFirstTag(std::string& text) {
    std::size_t lt = text.find('<');
    std::size_t gt = text.find('>');
    if (lt == npos || gt == npos || gt < lt) return false;
    text.erase(lt, gt - lt + 1);
    return true;
}

std::string THTMLDocument::StripTags(std::string_view text) {
    std::string out;
    htmlscan::StripTagsInto(text, out);
    return out;
}

// ---- Page tree -------------------------------------------------------------

std::string_view KindMarker(std::uint8_t kind) {
    static constexpr std::array<std::string_view, kHtmlKindCount> kMarkers = {
        " TXT>", " URL>", " FRM>", " TAB>", " ROW>", " CEL>", " FOR>", " CON>", " SCR>"};
    return kind < kMarkers.size() ? kMarkers[kind] : std::string_view(" UNK>");
}

struct THTMLStructure::KindIndex {
    std::array<std::vector<const THTML_Tag*>, 2 * kHtmlKindCount> Lists;
    std::array<bool, 2 * kHtmlKindCount> Ready{};
    // In a numbered subtree: where each kind's nodes lie in the build's list.
    std::array<std::pair<std::uint32_t, std::uint32_t>, kHtmlKindCount> Ranges{};
    std::array<bool, kHtmlKindCount> RangeReady{};
};

THTMLStructure::THTMLStructure(std::uint8_t kind) : THTML_Tag(kind) { structure_ = true; }

THTMLStructure::~THTMLStructure() = default;

THTMLStructure::NodeStore& THTMLStructure::Store() {
    if (!store_) store_ = std::make_unique<NodeStore>();
    return *store_;
}

void THTMLStructure::Clear() {
    first_ = last_ = nullptr;
    count_ = 0;
    lastOrder_ = 0;
    tree_ = nullptr;
    index_.reset();
    small_ = -1;
    if (store_) store_->Recycle();
}

void THTMLStructure::DropOwned() {
    store_.reset();
    index_.reset();
}

void THTMLStructure::DropIndex() { index_.reset(); }

THTML_Tag& THTMLStructure::Add(std::unique_ptr<THTML_Tag> child) {
    THTML_Tag& node = *child;
    Store().Added.push_back(std::move(child));
    // The new node has no place in the numbering.
    Store().InOrder = false;
    if (tree_ != nullptr) tree_->InOrder = false;
    Append(node);
    return node;
}

namespace {

const THTMLStructure* AsContainer(const THTML_Tag& node) {
    return node.IsContainer() && node.IsStructure() ? static_cast<const THTMLStructure*>(&node)
                                                    : nullptr;
}

// Subtrees of at most this many nodes answer lookups by walking them: the
// rows and cells of a list page come by the thousand, and an index for each
// would cost more to build and free than the walks it spares.
constexpr int kWalkedSubtree = 48;

// The nodes below `s`, counted until there are more than `limit`.
int CountNodes(const THTMLStructure& s, int limit) {
    int n = 0;
    for (const THTML_Tag* child : s.Children()) {
        if (++n > limit) return n;
        if (const THTMLStructure* sub = AsContainer(*child)) {
            n += CountNodes(*sub, limit - n);
            if (n > limit) return n;
        }
    }
    return n;
}

// Visits the nodes of `kind` in Collect's order until `found` returns true.
template <typename Found>
bool Walk(const THTMLStructure& s, std::uint8_t kind, bool shallow, Found& found) {
    for (const THTML_Tag* child : s.Children()) {
        if (child->Kind == kind && found(child)) return true;
        if (shallow) continue;
        if (const THTMLStructure* sub = AsContainer(*child))
            if (Walk(*sub, kind, false, found)) return true;
    }
    return false;
}

void Collect(const THTMLStructure& s, std::uint8_t kind, bool shallow,
             std::vector<const THTML_Tag*>& out) {
    for (const THTML_Tag* child : s.Children()) {
        if (child->Kind == kind) out.push_back(child);
        if (shallow) continue;
        if (const THTMLStructure* sub = AsContainer(*child)) Collect(*sub, kind, false, out);
    }
}

}  // namespace

const std::vector<const THTML_Tag*>& THTMLStructure::Index(std::uint8_t kind, bool shallow) const {
    static const std::vector<const THTML_Tag*> kNone;
    if (kind >= kHtmlKindCount) return kNone;
    if (!index_) index_ = std::make_unique<KindIndex>();
    std::size_t slot = kind * 2 + (shallow ? 1 : 0);
    if (!index_->Ready[slot]) {
        Collect(*this, kind, shallow, index_->Lists[slot]);
        index_->Ready[slot] = true;
    }
    return index_->Lists[slot];
}

bool THTMLStructure::Walked() const {
    if (small_ < 0) {
        const bool numbered = tree_ != nullptr && tree_->InOrder;
        small_ =
            (numbered ? lastOrder_ - order_ : CountNodes(*this, kWalkedSubtree)) <= kWalkedSubtree
                ? 1
                : 0;
    }
    return small_ == 1;
}

bool THTMLStructure::NumberedRange(std::uint8_t kind, const THTML_Tag* const*& from,
                                   const THTML_Tag* const*& to) const {
    if (tree_ == nullptr || !tree_->InOrder) return false;
    const std::vector<const THTML_Tag*>& list = tree_->ByKind[kind];
    if (!index_) index_ = std::make_unique<KindIndex>();
    auto& range = index_->Ranges[kind];
    if (!index_->RangeReady[kind]) {
        auto before = [](const THTML_Tag* node, std::uint32_t order) {
            return node->order_ < order;
        };
        // The subtree's nodes are numbered order_ + 1 through lastOrder_.
        const auto first = std::lower_bound(list.begin(), list.end(), order_ + 1, before);
        const auto last = std::lower_bound(first, list.end(), lastOrder_ + 1, before);
        range = {static_cast<std::uint32_t>(first - list.begin()),
                 static_cast<std::uint32_t>(last - list.begin())};
        index_->RangeReady[kind] = true;
    }
    from = list.data() + range.first;
    to = list.data() + range.second;
    return true;
}

int THTMLStructure::CountKind(std::uint8_t kind, bool shallow) const {
    if (kind < kHtmlKindCount && !shallow && !Walked()) {
        const THTML_Tag* const* from = nullptr;
        const THTML_Tag* const* to = nullptr;
        if (NumberedRange(kind, from, to)) return static_cast<int>(to - from);
    }
    if (kind < kHtmlKindCount && Walked()) {
        int count = 0;
        auto counted = [&count](const THTML_Tag*) {
            ++count;
            return false;
        };
        Walk(*this, kind, shallow, counted);
        return count;
    }
    return static_cast<int>(Index(kind, shallow).size());
}

const THTML_Tag* THTMLStructure::FindKind(int index, std::uint8_t kind, bool shallow) const {
    if (index < 0) return nullptr;
    if (kind < kHtmlKindCount && !shallow && !Walked()) {
        const THTML_Tag* const* from = nullptr;
        const THTML_Tag* const* to = nullptr;
        if (NumberedRange(kind, from, to)) return index < to - from ? from[index] : nullptr;
    }
    if (kind < kHtmlKindCount && Walked()) {
        const THTML_Tag* hit = nullptr;
        auto at = [&hit, left = index](const THTML_Tag* node) mutable {
            if (left-- > 0) return false;
            hit = node;
            return true;
        };
        Walk(*this, kind, shallow, at);
        return hit;
    }
    const auto& list = Index(kind, shallow);
    if (index < 0 || static_cast<std::size_t>(index) >= list.size()) return nullptr;
    return list[index];
}

// Writes a flattened text into a string from a place on, growing it as
// needed: a row of a list is flattened piece by piece, and the string's own
// appends would check and call for each.
class THTMLStructure::FlatWriter {
public:
    explicit FlatWriter(std::string& out) : out_(out) {}
    void Space() {
        *Room(1) = ' ';
        ++at_;
    }
    void Put(std::string_view piece) {
        std::memcpy(Room(piece.size()), piece.data(), piece.size());
        at_ += piece.size();
    }
    // " " + the decoded Name of a Text or Link node (`decoded`: Name is
    // decoded already).
    void Text(const THTML_Tag& node, bool decoded) {
        Space();
        if (decoded) {
            Put(node.Name);
        } else {
            at_ += DecodeInto(node.Name, Room(node.Name.size()));  // decoding never lengthens
        }
    }
    std::size_t At() const { return at_; }
    void Done() { out_.resize(at_); }

private:
    char* Room(std::size_t n) {
        if (at_ + n > out_.size())
            out_.resize(std::max(at_ + n, std::max(out_.capacity(), 2 * at_)));
        return out_.data() + at_;
    }
    std::string& out_;
    std::size_t at_ = 0;
};

// The Text of every text (and link) node of a subtree, with a blank before
// each container, into `out`.
void THTMLStructure::FlattenInto(bool withLinks, FlatWriter& out) const {
    for (const THTML_Tag* child : Children()) {
        if (child->Kind == kHtmlText || (withLinks && child->Kind == kHtmlLink)) {
            out.Text(*child, child->decoded_);
        } else if (const THTMLStructure* sub = AsContainer(*child)) {
            out.Space();
            sub->FlattenInto(withLinks, out);
        }
    }
}

namespace {

void DumpInto(const THTMLStructure& s, std::string& indent, std::string& out) {
    for (const THTML_Tag* child : s.Children()) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(child->Position));
        out += indent;
        out += '<';
        out += hex;
        out += KindMarker(child->Kind);
        out += child->Name;
        out += "\r\n";
        if (const THTMLStructure* sub = AsContainer(*child)) {
            indent += ' ';
            DumpInto(*sub, indent, out);
            indent.pop_back();
        }
    }
}

}  // namespace

std::string THTMLStructure::AllText() const {
    std::string out;
    FlatWriter writer(out);
    FlattenInto(true, writer);
    writer.Done();
    return out;
}

std::string THTMLStructure::AllText(std::vector<std::pair<std::size_t, std::size_t>>& cells) const {
    std::string out;
    AllTextInto(out, cells);
    return out;
}

void THTMLStructure::AllTextInto(std::string& out,
                                 std::vector<std::pair<std::size_t, std::size_t>>& cells) const {
    cells.clear();
    FlatWriter writer(out);
    for (const THTML_Tag* child : Children()) {
        if (child->Kind == kHtmlText || child->Kind == kHtmlLink) {
            writer.Text(*child, child->decoded_);
        } else if (const THTMLStructure* sub = AsContainer(*child)) {
            writer.Space();
            const std::size_t from = writer.At();
            sub->FlattenInto(true, writer);
            if (child->Kind == kHtmlCell) cells.emplace_back(from, writer.At() - from);
        } else if (child->Kind == kHtmlCell) {
            cells.emplace_back(writer.At(), 0);  // a cell node that holds nothing
        }
    }
    writer.Done();
}

std::string THTMLStructure::PlainText() const {
    std::string out;
    FlatWriter writer(out);
    FlattenInto(false, writer);
    writer.Done();
    return out;
}

std::string THTMLStructure::Dump(const std::string& indent) const {
    std::string out;
    std::string running = indent;
    DumpInto(*this, running, out);
    return out;
}
