// Scanning primitives shared by THTMLDocument and the tree builder (internal
// to webmail/). They work on a range [lo, hi) of one buffer, by 0-based
// offsets, so that the builder never copies or shortens the page: what the
// document operations do to a text that starts at lo and ends at hi, these do
// to the range. They compare with A-Z folded to a-z as they go, so the buffer
// may be the unchanged text or its lowered copy alike (the results agree) and
// the builder needs no lowered copy of the page. Names and patterns passed in
// are lower case.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/Strings.h"
#include "webmail/HTMLBody.h"

namespace htmlscan {

inline constexpr std::size_t npos = std::string_view::npos;

// First `c` in [from, hi), or npos.
inline std::size_t FindChar(std::string_view buf, char c, std::size_t from, std::size_t hi) {
    if (from >= hi) return npos;
    const void* p = std::memchr(buf.data() + from, c, hi - from);
    return p ? static_cast<const char*>(p) - buf.data() : npos;
}

// The first offset in [from, to) of `data` that holds a, b or c; `to` when
// none does. Texts between tags are read this way sixteen bytes at a time.
inline std::size_t FindFirstOf3(const char* data, std::size_t from, std::size_t to, char a, char b,
                                char c) {
    std::size_t k = from;
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    const __m128i vc = _mm_set1_epi8(c);
    for (; k + 16 <= to; k += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + k));
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, va), _mm_cmpeq_epi8(block, vb)),
                         _mm_cmpeq_epi8(block, vc));
        const int bits = _mm_movemask_epi8(hit);
        if (bits != 0)
            return k + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(bits)));
    }
#endif
    for (; k < to; ++k)
        if (data[k] == a || data[k] == b || data[k] == c) return k;
    return to;
}

// What ends a tag's name besides ">": any blank HTML allows there, so
// "<a\n href=...>" is a link as "<a href=...>" is.
inline bool IsTagBlank(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f';
}

// buf[p, p + lower.size()) equals `lower` once folded; the range lies in buf.
inline bool EqualsFolded(std::string_view buf, std::size_t p, std::string_view lower) {
    for (std::size_t k = 0; k < lower.size(); ++k) {
        if (ToLowerAscii(buf[p + k]) != lower[k]) return false;
    }
    return true;
}

// First occurrence of `pattern` (lower case) lying wholly in [from, hi),
// compared folded, or npos.
inline std::size_t FindIn(std::string_view buf, std::string_view pattern, std::size_t from,
                          std::size_t hi) {
    if (pattern.empty() || from >= hi || hi - from < pattern.size()) return npos;
    const std::size_t last = hi - pattern.size();  // the last start that fits
    const char first = pattern[0];
    if (first >= 'a' && first <= 'z') {
        for (std::size_t at = from; at <= last; ++at) {
            if (ToLowerAscii(buf[at]) == first && EqualsFolded(buf, at + 1, pattern.substr(1)))
                return at;
        }
        return npos;
    }
    // Not a letter: memchr finds the candidates.
    for (std::size_t at = FindChar(buf, first, from, last + 1); at != npos;
         at = FindChar(buf, first, at + 1, last + 1)) {
        if (EqualsFolded(buf, at + 1, pattern.substr(1))) return at;
    }
    return npos;
}

// "<" name (a blank or ">") at p, within hi.
inline bool IsOpenTagAt(std::string_view buf, std::size_t p, std::size_t hi,
                        std::string_view name) {
    std::size_t after = p + 1 + name.size();
    if (after >= hi || buf[p] != '<') return false;
    if (!EqualsFolded(buf, p + 1, name)) return false;
    return IsTagBlank(buf[after]) || buf[after] == '>';
}

// "</" name ">" at p, within hi.
inline bool IsCloseTagAt(std::string_view buf, std::size_t p, std::size_t hi,
                         std::string_view name) {
    std::size_t gt = p + 2 + name.size();
    if (gt >= hi || buf[p] != '<' || buf[p + 1] != '/') return false;
    return EqualsFolded(buf, p + 2, name) && buf[gt] == '>';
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
Range ExtractElementIn(std::string_view buf, std::size_t lo, std::size_t hi, std::string_view name,
                       std::vector<Nested>* nested = nullptr);

// AttrValue over [lo, hi) of the unchanged text: the pattern must lie in the
// range, the value ends at hi at the latest.
std::string AttrValueIn(std::string_view text, std::size_t lo, std::size_t hi,
                        std::string_view name);
// The same into `out`, replacing what it held (its storage is reused).
void AttrValueInto(std::string_view text, std::size_t lo, std::size_t hi, std::string_view name,
                   std::string& out);
// THTMLDocument::StripTags(text) into `out`, replacing what it held.
void StripTagsInto(std::string_view text, std::string& out);

}  // namespace htmlscan

// ---- Node store ------------------------------------------------------------

namespace htmlscan {

// Objects made in place in chunks that never move them, destroyed with the
// pool in the order they were made. Chunks grow from a few objects to
// kChunkBytes, so a small tree stays small and a large one costs one
// allocation per many nodes rather than one per node. After Recycle the
// objects made so far are handed out again, in the order they were made,
// through T::Reuse: a page read again and again (a message list) costs no
// allocation per node, and its nodes keep their texts' storage.
template <typename T>
class Pool {
public:
    Pool() = default;
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    ~Pool() {
        for (std::size_t c = 0; c < chunks_.size(); ++c) {
            std::size_t made = c + 1 == chunks_.size() ? used_ : chunks_[c].Capacity;
            // Every object is exactly a T: no virtual call per object.
            for (std::size_t k = 0; k < made; ++k) chunks_[c].Items[k].T::~T();
            ::operator delete(chunks_[c].Items);
        }
    }

    template <typename... Args>
    T& Emplace(Args&&... args) {
        if (reuseNext_ != reuseEnd_ || NextSpareChunk()) {
            T& item = *reuseNext_++;
            item.Reuse(std::forward<Args>(args)...);
            return item;
        }
        if (chunks_.empty() || used_ == chunks_.back().Capacity) {
            std::size_t capacity = chunks_.empty()
                                       ? kFirstChunk
                                       : std::min(2 * chunks_.back().Capacity, kLargestChunk);
            chunks_.reserve(chunks_.size() + 1);  // so that the push below cannot throw
            chunks_.push_back({static_cast<T*>(::operator new(capacity * sizeof(T))), capacity});
            used_ = 0;
        }
        T* item = new (chunks_.back().Items + used_) T(std::forward<Args>(args)...);
        ++used_;
        return *item;
    }

    // Every object made so far is free to be handed out again. When they run
    // out, Emplace makes new ones after them, as it did before.
    void Recycle() {
        spareChunks_ = chunks_.size();
        spareInLast_ = used_;
        reuseChunk_ = 0;
        reuseNext_ = reuseEnd_ = nullptr;
    }

private:
    static constexpr std::size_t kChunkBytes = 64 * 1024;
    static constexpr std::size_t kLargestChunk = std::max<std::size_t>(kChunkBytes / sizeof(T), 1);
    static constexpr std::size_t kFirstChunk = std::min<std::size_t>(8, kLargestChunk);
    struct Chunk {
        T* Items;
        std::size_t Capacity;
    };
    std::vector<Chunk> chunks_;
    // Moves the reuse on to the objects of the next chunk that has been
    // handed out before; false when there is none.
    bool NextSpareChunk() {
        if (reuseChunk_ >= spareChunks_) return false;
        const Chunk& chunk = chunks_[reuseChunk_];
        const std::size_t made = reuseChunk_ + 1 == spareChunks_ ? spareInLast_ : chunk.Capacity;
        ++reuseChunk_;
        reuseNext_ = chunk.Items;
        reuseEnd_ = chunk.Items + made;
        return made > 0;
    }

    std::size_t used_ = 0;  // objects made in the last chunk
    // What the last Recycle found made: its chunks, the objects in its last.
    // Objects made after it come after these, so they are never handed out
    // twice.
    std::size_t spareChunks_ = 0;
    std::size_t spareInLast_ = 0;
    // The objects [reuseNext_, reuseEnd_) of the chunk before reuseChunk_
    // are still to be handed out again.
    std::size_t reuseChunk_ = 0;
    T* reuseNext_ = nullptr;
    T* reuseEnd_ = nullptr;
};

}  // namespace htmlscan

// The nodes a structure's Build or Add made, at every depth below it:
// destroying the store destroys them all, however deep, without recursion.
struct THTMLStructure::NodeStore {
    htmlscan::Pool<THTML_Tag> Leaves;
    htmlscan::Pool<THTMLStructure> Structures;
    std::vector<std::unique_ptr<THTML_Tag>> Added;
    // The nodes the traversals visit, numbered 1, 2, ... in their order as
    // Build makes them (THTML_Tag::order_), and listed by kind in that
    // order: the nodes of a kind in a built subtree are one range of a list.
    // Any node that comes in otherwise (Add) ends the numbering's use.
    std::array<std::vector<const THTML_Tag*>, kHtmlKindCount> ByKind;
    std::uint32_t Numbered = 0;
    bool InOrder = true;

    // Ends every node's place in the tree; the pools hand them out again.
    void Recycle() {
        Leaves.Recycle();
        Structures.Recycle();
        Added.clear();
        for (auto& list : ByKind) list.clear();
        Numbered = 0;
        InOrder = true;
    }
};
