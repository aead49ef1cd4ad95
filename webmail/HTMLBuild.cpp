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
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// The page's passes also run 32 bytes at a time where the processor can
// (QB_NO_WIDE_PASSES keeps them to 16, to test those on any machine).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(QB_NO_WIDE_PASSES)
#include <immintrin.h>
#define QB_WIDE_PASSES 1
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
inline constexpr std::uint8_t kTitle = 17;  // only noted, the scan drops it like others
inline constexpr std::uint8_t kCodes = 18;
inline constexpr std::uint8_t kScriptSlot = kScript - 1;
inline constexpr std::uint8_t kNoSlot = 0xFF;

constexpr std::uint8_t OpenCode(int slot) { return static_cast<std::uint8_t>(slot + 1); }
constexpr std::uint8_t CloseCode(int slot) {
    return static_cast<std::uint8_t>(slot + 1 + kElementNames);
}

// The slot whose scans see a tag of this code: its element's for an
// element's opening or closing tag (the script's for a script tag).
inline constexpr std::array<std::uint8_t, kCodes> kSlotOf = {
    kNoSlot, 0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, kNoSlot, kNoSlot, kNoSlot};

// A name of at most kLongestName characters as one number: its characters
// from the lowest byte up, then its length.
constexpr std::uint64_t NameKey(std::string_view lowered) {
    std::uint64_t key = 0;
    for (std::size_t k = 0; k < lowered.size(); ++k)
        key |= static_cast<std::uint64_t>(static_cast<unsigned char>(lowered[k])) << (8 * k);
    return key | static_cast<std::uint64_t>(lowered.size()) << 56;
}

// The known names by a perfect hash of their keys: one multiplication, one
// look-up and one compare per name, however many names a page repeats.
struct NameTable {
    static constexpr std::uint64_t kMultiplier = 0x1622bd795fec898fULL;
    static constexpr int kBits = 5;
    static constexpr std::uint64_t kEmpty = ~0ULL;  // no key: a key's length byte is at most 7
    static constexpr std::size_t Slot(std::uint64_t key) {
        return static_cast<std::size_t>((key * kMultiplier) >> (64 - kBits));
    }
    std::array<std::uint64_t, 1 << kBits> Keys{};
    std::array<std::uint8_t, 1 << kBits> Codes{};
    bool Collides = false;
};

constexpr NameTable MakeNameTable() {
    constexpr std::pair<std::string_view, std::uint8_t> kNames[] = {{"a", kA},
                                                                    {"tr", kTr},
                                                                    {"td", kTd},
                                                                    {"th", kTh},
                                                                    {"form", kForm},
                                                                    {"table", kTable},
                                                                    {"script", kScript},
                                                                    {"/a", kEndA},
                                                                    {"/tr", kEndTr},
                                                                    {"/td", kEndTd},
                                                                    {"/th", kEndTh},
                                                                    {"/form", kEndForm},
                                                                    {"/table", kEndTable},
                                                                    {"/script", kEndScript},
                                                                    {"input", kInput},
                                                                    {"frame", kFrame},
                                                                    {"title", kTitle}};
    NameTable table;
    for (auto& key : table.Keys) key = NameTable::kEmpty;
    for (const auto& [name, code] : kNames) {
        const std::uint64_t key = NameKey(name);
        const std::size_t slot = NameTable::Slot(key);
        if (table.Keys[slot] != NameTable::kEmpty) table.Collides = true;
        table.Keys[slot] = key;
        table.Codes[slot] = code;
    }
    return table;
}

inline constexpr NameTable kNameTable = MakeNameTable();
static_assert(!kNameTable.Collides, "the name hash must keep the known names apart");

inline std::uint8_t CodeOfKey(std::uint64_t key) {
    const std::size_t slot = NameTable::Slot(key);
    return kNameTable.Keys[slot] == key ? kNameTable.Codes[slot] : kOther;
}

// The key of the folded name chars[0, length), length at most 7, from the
// name's first eight bytes already folded (`folded`, lowest byte first).
inline std::uint64_t KeyOfPrefix(std::uint64_t folded, std::size_t length) {
    return (folded & ((std::uint64_t{1} << (8 * length)) - 1)) | static_cast<std::uint64_t>(length)
                                                                     << 56;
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

constexpr TagTraits RoleOfCode(std::uint8_t code) {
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

// RoleOfCode by a look-up, once per tag the scan meets.
inline constexpr std::array<TagTraits, kCodes> kRoles = [] {
    std::array<TagTraits, kCodes> roles{};
    for (std::uint8_t code = 0; code < kCodes; ++code) roles[code] = RoleOfCode(code);
    return roles;
}();

inline TagTraits RoleOf(std::uint8_t code) { return kRoles[code]; }

// One "<" of the page, as every scan of it needs it (12 bytes: a page may
// hold a "<" every few bytes).
struct TagMark {
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;
    // GtDelta: no ">" after the "<"; the ">" lies kLongTag or more bytes
    // after it, and Marking::LongTags holds it.
    static constexpr std::uint16_t kNoGt = 0;
    static constexpr std::uint16_t kLongTag = 0xFFFF;
    static constexpr std::uint8_t kHeadIsGt = 0x80;
    std::uint32_t Pos;  // the "<"
    // The next mark of the same slot (kSlotOf of its Name), or kNone: an
    // element's scans follow these links past every other tag.
    std::uint32_t Next;
    std::uint16_t GtDelta;  // the first ">" after the "<", less Pos
    std::uint8_t Name;      // the code of the name [Pos + 1, Head()); kOther without a Head
    // Head() - Pos (0 without a Head), and kHeadIsGt when the Head is the ">".
    std::uint8_t HeadBits;
    // The first blank or ">" after the "<", when the name before it is at
    // most kLongestName long; kNone when there is none that close.
    std::size_t Head() const {
        const unsigned offset = HeadBits & 0x0Fu;
        return offset != 0 ? Pos + offset : kNone;
    }
    bool HeadIsGt() const { return (HeadBits & kHeadIsGt) != 0; }
};
static_assert(sizeof(TagMark) == 12);

#if defined(QB_WIDE_PASSES)
bool HasWidePasses() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                            __builtin_cpu_supports("bmi2");
    return has;
}

// CountOpenings's rounds over 32-byte blocks, from k on, which it moves on.
__attribute__((target("avx2"))) std::size_t CountOpeningsWide(const char* data, std::size_t size,
                                                              std::size_t& k) {
    const __m256i lt = _mm256_set1_epi8('<');
    std::size_t count = 0;
    while (k + 128 <= size) {
        __m256i counters = _mm256_setzero_si256();
        for (int round = 0; round < 63 && k + 128 <= size; ++round, k += 128) {
            // (A lambda would lose the target: the four blocks are written out.)
            const __m256i* at = reinterpret_cast<const __m256i*>(data + k);
            const __m256i a = _mm256_cmpeq_epi8(_mm256_loadu_si256(at), lt);
            const __m256i b = _mm256_cmpeq_epi8(_mm256_loadu_si256(at + 1), lt);
            const __m256i c = _mm256_cmpeq_epi8(_mm256_loadu_si256(at + 2), lt);
            const __m256i d = _mm256_cmpeq_epi8(_mm256_loadu_si256(at + 3), lt);
            counters = _mm256_sub_epi8(
                counters, _mm256_add_epi8(_mm256_add_epi8(a, b), _mm256_add_epi8(c, d)));
        }
        const __m256i sums = _mm256_sad_epu8(counters, _mm256_setzero_si256());
        count += static_cast<std::size_t>(_mm256_extract_epi64(sums, 0)) +
                 static_cast<std::size_t>(_mm256_extract_epi64(sums, 1)) +
                 static_cast<std::size_t>(_mm256_extract_epi64(sums, 2)) +
                 static_cast<std::size_t>(_mm256_extract_epi64(sums, 3));
    }
    return count;
}

#endif

// The "<" in text.
std::size_t CountOpenings(std::string_view text) {
    const char* data = text.data();
    std::size_t k = 0, count = 0;
#if defined(QB_WIDE_PASSES)
    if (HasWidePasses()) count += CountOpeningsWide(data, text.size(), k);
#endif
#if defined(__SSE2__)
    // Byte counters (a match is -1), summed before any can pass 255: four
    // blocks a round, 63 rounds.
    const __m128i lt = _mm_set1_epi8('<');
    auto hits = [&](std::size_t at) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)), lt);
    };
    while (k + 64 <= text.size()) {
        __m128i counters = _mm_setzero_si128();
        for (int round = 0; round < 63 && k + 64 <= text.size(); ++round, k += 64) {
            const __m128i two = _mm_add_epi8(hits(k), hits(k + 16));
            const __m128i four = _mm_add_epi8(two, _mm_add_epi8(hits(k + 32), hits(k + 48)));
            counters = _mm_sub_epi8(counters, four);
        }
        const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    for (; k < text.size(); ++k) count += data[k] == '<' ? 1 : 0;
    return count;
}

// The head of the tag at `pos` (a "<"): the offset of the first blank or ">"
// after it within kLongestName + 1 characters, 0 when there is none, and
// the name's first bytes folded (lowest byte first).
struct TagHead {
    std::size_t Offset = 0;
    std::uint64_t Folded = 0;
};

inline __attribute__((always_inline)) TagHead ReadHead(const char* data, std::size_t size,
                                                       std::size_t pos) {
    TagHead head;
#if defined(__SSE2__)
    if (pos + 1 + 8 <= size) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + pos + 1));
        const __m128i space = _mm_set1_epi8(' ');
        // ">" or any byte up to " " (the blanks among them, told apart below).
        const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('>')),
                                          _mm_cmpeq_epi8(_mm_min_epu8(bytes, space), bytes));
        const unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(ends)) & 0xFFu;
        const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8('A' - 1)),
                                            _mm_cmplt_epi8(bytes, _mm_set1_epi8('Z' + 1)));
        const std::uint64_t folded = static_cast<std::uint64_t>(
            _mm_cvtsi128_si64(_mm_or_si128(bytes, _mm_and_si128(upper, space))));
        if (bits == 0) return head;
        const std::size_t length = static_cast<std::size_t>(__builtin_ctz(bits));
        const char c = data[pos + 1 + length];
        if (c == '>' || htmlscan::IsTagBlank(c)) return {length + 1, folded};
        // A control byte before any blank: the bytes one by one.
    }
#endif
    const std::size_t limit = std::min<std::size_t>(size, pos + 2 + kLongestName);
    for (std::size_t h = pos + 1; h < limit; ++h) {
        const char c = data[h];
        if (c == '>' || htmlscan::IsTagBlank(c)) {
            head.Offset = h - pos;
            return head;
        }
        head.Folded |= static_cast<std::uint64_t>(static_cast<unsigned char>(ToLowerAscii(c)))
                       << (8 * (h - pos - 1));
    }
    head.Folded = 0;
    return head;
}

// Makes a vector's new elements without clearing them: the marks are all
// written in place right after.
template <typename T>
struct UnclearedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UnclearedAllocator<U>;
    };
    UnclearedAllocator() = default;
    template <typename U>
    UnclearedAllocator(const UnclearedAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};
using TagMarks = std::vector<TagMark, UnclearedAllocator<TagMark>>;

// Every "<" of a text, with the first ">" after it, its name's code and the
// links between the marks of each slot, in one pass over the text.
struct Marking {
    TagMarks Marks;
    std::vector<std::uint32_t> Scripts;       // the marks of script tags, ascending
    std::vector<std::size_t> Titles;          // offsets of "<title" tags, ascending
    std::array<std::size_t, kCodes> Named{};  // marks by name code
    // For marks whose ">" lies kLongTag or more bytes on: their numbers and
    // the ">", ascending.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> LongTags;
    // For the opening tag of an element, the mark of the closing tag that
    // ExtractMarked from it finds in a range that holds that tag's ">": the
    // tags of its slot paired as they nest, passing over scripts (scripts
    // themselves pair as they nest). kNoCloser (the bit) where there is none,
    // and for an opening tag inside a script, whose extraction depends on
    // where its range starts. While the pass runs, an opening tag that waits
    // for its closing tag holds the bit and the one that waited before it.
    static constexpr std::uint32_t kNoCloser = 0x80000000;  // no mark number is as large
    static constexpr std::uint32_t kNoneWaiting = 0x7FFFFFFF;
    std::vector<std::uint32_t, UnclearedAllocator<std::uint32_t>> Closers;

    // The first ">" after mark m's "<", or TagMark::kNone.
    std::uint32_t Gt(std::size_t m) const {
        const TagMark& mark = Marks[m];
        if (mark.GtDelta == TagMark::kNoGt) return TagMark::kNone;
        if (mark.GtDelta != TagMark::kLongTag) return mark.Pos + mark.GtDelta;
        auto it = std::lower_bound(LongTags.begin(), LongTags.end(), static_cast<std::uint32_t>(m),
                                   [](const std::pair<std::uint32_t, std::uint32_t>& e,
                                      std::uint32_t v) { return e.first < v; });
        return it->second;
    }
};

// Where the marking pass stands between its loops.
struct MarkState {
    Marking* Out;
    TagMark* Marks;
    std::size_t Count = 0;
    std::size_t Open = 0;                             // marks from here on have no ">" yet
    std::array<std::uint32_t, kElementNames> Last{};  // the last mark of each slot
    // The last opening tag of each slot that waits for its closing tag.
    std::array<std::uint32_t, kElementNames> Waiting{};
    bool InScript = false;  // past a script's opening tag, before its first closing tag
};

// Pairs the mark `index` of an element's slot other than the script's with
// its opening or closing tag (see Marking::Closers).
__attribute__((always_inline)) inline void PairMark(const TagMark& mark, std::uint32_t index,
                                                    std::uint8_t slot, std::uint32_t* closers,
                                                    std::uint32_t* waiting, bool inScript) {
    if (inScript) {
        closers[index] = Marking::kNoCloser | Marking::kNoneWaiting;
    } else if (mark.Name == OpenCode(slot)) {
        closers[index] = Marking::kNoCloser | waiting[slot];
        waiting[slot] = index;
    } else if (mark.HeadIsGt()) {
        const std::uint32_t open = waiting[slot];
        if (open != Marking::kNoneWaiting) {
            waiting[slot] = closers[open] & ~Marking::kNoCloser;
            closers[open] = index;
        }
    }
}

// PairMark of a script's tag (its name and whether its head is its ">"):
// scripts pair as they nest, and the first closing tag after an opening one
// ends what other slots pass over. Returns whether the pass is inside a
// script after the tag.
__attribute__((noinline)) bool PairScript(std::uint8_t name, bool headIsGt, std::uint32_t index,
                                          std::uint32_t* closers, std::uint32_t* waiting,
                                          bool inScript) {
    TagMark mark{0, TagMark::kNone, TagMark::kNoGt, name,
                 static_cast<std::uint8_t>(headIsGt ? TagMark::kHeadIsGt : 0)};
    PairMark(mark, index, kScriptSlot, closers, waiting, false);
    return name == kScript || (inScript && !headIsGt);
}

// A block's bytes as bits (bit b for byte b): its "<", its ">", and its
// ends of names (a blank or ">").
struct BlockBits {
    std::uint32_t Lt, Gt, Ends;
};

// The bytes' first eight from `at` on with A-Z folded to a-z: bit 6 of a
// byte sets its bit 5. Other bytes change too, but only a letter becomes a
// letter, and "/" (bit 6 clear) stays the only byte that folds to "/".
inline std::uint64_t FoldedEight(const char* at) {
    std::uint64_t bytes;
    std::memcpy(&bytes, at, sizeof bytes);
    return bytes | ((bytes >> 1) & 0x2020202020202020ULL);
}

// The marking of one block at offset k of the text, from its
// bits and the next block's (each bit of gt and ends for the byte as far on
// from the block's start). A "<" takes the first ">" above it in the two
// blocks, and its head the first end of a name within eight bytes; those
// without a ">" (the last of the block: where an earlier "<" has none above
// it, no later has) stay open for the first ">" of a later block.
//   bytes: the block's first byte; eight bytes past a "<" are readable.
// The counts are the loop's own variables, inlined: through the state, every
// byte stored into a mark would make the compiler read them back.
__attribute__((always_inline)) inline void MarkBlock(
    const char* bytes, std::size_t k, std::uint32_t lt, std::uint64_t gt, std::uint64_t ends,
    Marking& out, TagMark* marks, std::uint32_t* lastOfSlot, std::uint32_t* closers,
    std::uint32_t* waiting, bool& inScript, std::size_t& count, std::size_t& open) {
    // The marks still open have no ">" before this block: the first in the
    // two blocks is theirs.
    if (gt != 0 && open < count) {
        const std::size_t g = k + static_cast<std::size_t>(__builtin_ctzll(gt));
        for (; open < count; ++open) {
            TagMark& mark = marks[open];
            const std::size_t delta = g - mark.Pos;
            if (delta < TagMark::kLongTag) {
                mark.GtDelta = static_cast<std::uint16_t>(delta);
            } else {
                mark.GtDelta = TagMark::kLongTag;
                out.LongTags.emplace_back(static_cast<std::uint32_t>(open),
                                          static_cast<std::uint32_t>(g));
            }
        }
    }
    for (; lt != 0; lt &= lt - 1) {
        const unsigned b = static_cast<unsigned>(__builtin_ctz(lt));
        TagMark mark{static_cast<std::uint32_t>(k + b), TagMark::kNone, TagMark::kNoGt, kOther, 0};
        const std::uint64_t gtAbove = gt >> b;  // bit 0 is the "<"
        if (gtAbove != 0) {
            mark.GtDelta = static_cast<std::uint16_t>(__builtin_ctzll(gtAbove));
            open = count + 1;
        }
        const unsigned head = static_cast<unsigned>(ends >> (b + 1)) & 0xFFu;
        if (head != 0) {
            const unsigned length = static_cast<unsigned>(__builtin_ctz(head));
            // The head is the ">" exactly when the first ">" is there.
            const unsigned offset = length + 1;
            mark.HeadBits = static_cast<std::uint8_t>(
                offset | (mark.GtDelta == offset ? TagMark::kHeadIsGt : 0));
            mark.Name = CodeOfKey(KeyOfPrefix(FoldedEight(bytes + b + 1), length));
        }
        marks[count] = mark;
        ++out.Named[mark.Name];
        const std::uint32_t index = static_cast<std::uint32_t>(count++);
        const std::uint8_t slot = kSlotOf[mark.Name];
        if (slot != kNoSlot) {
            std::uint32_t& last = lastOfSlot[slot];
            if (last != TagMark::kNone) marks[last].Next = index;
            last = index;
            if (slot != kScriptSlot) {
                PairMark(mark, index, slot, closers, waiting, inScript);
            } else {
                out.Scripts.push_back(index);
                inScript =
                    PairScript(mark.Name, mark.HeadIsGt(), index, closers, waiting, inScript);
            }
        } else if (mark.Name == kTitle) {
            out.Titles.push_back(mark.Pos);
        }
    }
}

// The bits of 16 bytes.
inline BlockBits BitsOf16(const char* at) {
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    auto is = [&](char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
    const __m128i gt = is('>');
    const __m128i ends = _mm_or_si128(_mm_or_si128(_mm_or_si128(gt, is(' ')), is('\t')),
                                      _mm_or_si128(_mm_or_si128(is('\n'), is('\r')), is('\f')));
    return {static_cast<std::uint32_t>(_mm_movemask_epi8(is('<'))),
            static_cast<std::uint32_t>(_mm_movemask_epi8(gt)),
            static_cast<std::uint32_t>(_mm_movemask_epi8(ends))};
#else
    BlockBits bits{0, 0, 0};
    for (unsigned b = 0; b < 16; ++b) {
        const char c = at[b];
        bits.Lt |= (c == '<' ? 1u : 0u) << b;
        bits.Gt |= (c == '>' ? 1u : 0u) << b;
        bits.Ends |= (c == '>' || htmlscan::IsTagBlank(c) ? 1u : 0u) << b;
    }
    return bits;
#endif
}

// MarkBlock over the 16-byte blocks of bytes[0, size) that have the next
// block in it, from j on; k is the offset of bytes[0] in the text. Returns
// where it stopped.
std::size_t MarkNarrow(const char* bytes, std::size_t size, std::size_t j, std::size_t k,
                       MarkState& state) {
    if (j + 32 > size) return j;
    Marking& out = *state.Out;
    TagMark* const marks = state.Marks;
    std::array<std::uint32_t, kElementNames> last = state.Last, waiting = state.Waiting;
    std::uint32_t* const closers = out.Closers.data();
    bool inScript = state.InScript;
    std::size_t count = state.Count, open = state.Open;
    BlockBits here = BitsOf16(bytes + j);
    for (; j + 32 <= size; j += 16) {
        const BlockBits next = BitsOf16(bytes + j + 16);
        MarkBlock(bytes + j, k + j, here.Lt, here.Gt | std::uint64_t{next.Gt} << 16,
                  here.Ends | std::uint64_t{next.Ends} << 16, out, marks, last.data(), closers,
                  waiting.data(), inScript, count, open);
        here = next;
    }
    state.Last = last;
    state.Waiting = waiting;
    state.InScript = inScript;
    state.Count = count;
    state.Open = open;
    return j;
}

#if defined(QB_WIDE_PASSES)
// A byte whose low half is n and high half 0 ends a name when it is
// kNameEnds[n] (" " stands for the high half 2, ">" for 3): one shuffle and
// one compare find the blanks and ">".
#define QB_NAME_ENDS ' ', 0, 0, 0, 0, 0, 0, 0, 0, '\t', '\n', 0, '\f', '\r', '>', 0

// The bits of 32 bytes.
__attribute__((target("avx2"), always_inline)) inline BlockBits BitsOf32(const char* at) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i ends = _mm256_setr_epi8(QB_NAME_ENDS, QB_NAME_ENDS);
    return {static_cast<std::uint32_t>(
                _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('<')))),
            static_cast<std::uint32_t>(
                _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('>')))),
            static_cast<std::uint32_t>(
                _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_shuffle_epi8(ends, bytes), bytes)))};
}
#undef QB_NAME_ENDS

// MarkBlock over the 32-byte blocks that have the next block in the text,
// from k on; moves k on.
__attribute__((target("avx2,bmi,bmi2"))) void MarkWide(const char* data, std::size_t size,
                                                       std::size_t& from, MarkState& state) {
    std::size_t k = from;
    if (k + 64 > size) return;
    Marking& out = *state.Out;
    TagMark* const marks = state.Marks;
    std::array<std::uint32_t, kElementNames> last = state.Last, waiting = state.Waiting;
    std::uint32_t* const closers = out.Closers.data();
    bool inScript = state.InScript;
    std::size_t count = state.Count, open = state.Open;
    BlockBits here = BitsOf32(data + k);
    for (; k + 64 <= size; k += 32) {
        const BlockBits next = BitsOf32(data + k + 32);
        MarkBlock(data + k, k, here.Lt, here.Gt | std::uint64_t{next.Gt} << 32,
                  here.Ends | std::uint64_t{next.Ends} << 32, out, marks, last.data(), closers,
                  waiting.data(), inScript, count, open);
        here = next;
    }
    state.Last = last;
    state.Waiting = waiting;
    state.InScript = inScript;
    state.Count = count;
    state.Open = open;
    from = k;
}
#endif

void MarkTags(std::string_view text, Marking& out) {
    TagMarks& list = out.Marks;
    // Written in place, one mark for each "<" that CountOpenings counted: a
    // push per tag costs more than the mark's own work.
    list.clear();
    list.resize(CountOpenings(text));
    out.Closers.resize(list.size());
    MarkState state{&out, list.data()};
    state.Last.fill(TagMark::kNone);
    state.Waiting.fill(Marking::kNoneWaiting);
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t k = 0;
#if defined(QB_WIDE_PASSES)
    if (HasWidePasses()) MarkWide(data, size, k, state);
#endif
    k = MarkNarrow(data, size, k, 0, state);
    // The last 16 to 31 bytes (or fewer in a short text) in a copy, blank
    // past the end (zeros: neither "<", ">" nor blanks).
    char rest[64] = {};
    std::memcpy(rest, data + k, size - k);
    MarkNarrow(rest, sizeof rest, 0, k, state);
}

}  // namespace

class THTMLStructure::Builder {
public:
    struct Scratch;
    Builder(THTMLStructure& root, std::string_view text, std::int32_t offset, Scratch& scratch)
        : store_(root.Store()),
          text_(text),
          offset_(offset),
          marking_(scratch.marking),
          openScratch_(scratch.open),
          known_(scratch.known),
          decoded_(scratch.decoded) {
        MarkTags(text, marking_);
        marks_ = {marking_.Marks.data(), marking_.Marks.size()};
        // A node of each kind but text starts at a tag of its name: their
        // lists are sized by these counts, not grown by doubling.
        const auto& named = marking_.Named;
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
                    // Into the reused node's storage (empty: append spares
                    // assign's overlap checks).
                    leaf.Name.append(decoded_.data(), decoded_.size());
                    leaf.decoded_ = true;
                }
            }
            const std::uint32_t markGt = marking_.Gt(mark);
            const std::size_t gt = markGt < hi ? markGt : npos;
            const std::size_t tagEnd = gt == npos ? hi : gt + 1;
            // The name ends at the first blank or ">", unless the end of the
            // text comes first: then it is all but the text's last character.
            std::uint8_t code = kOther;
            std::size_t headEnd = tagEnd;
            const std::size_t head = here.Head();
            if (head < hi) {
                code = here.Name;
                headEnd = head + 1;
            } else if (head == hi) {
                // headEnd is hi: the name less its last character. No known
                // name less its last character is known, so only an unknown
                // name needs reading.
                if (here.Name == kOther) {
                    const TagHead name = ReadHead(text_.data(), text_.size(), start);
                    if (name.Offset >= 2)
                        code = CodeOfKey(KeyOfPrefix(name.Folded, name.Offset - 2));
                }
            } else if (head != TagMark::kNone || hi <= start + 2 + kLongestName) {
                for (std::size_t k = start + 1; k < headEnd; ++k)
                    if (htmlscan::IsTagBlank(text_[k])) {
                        headEnd = k + 1;
                        break;
                    }
                if (headEnd - start >= 2 && headEnd - start - 2 <= kLongestName)
                    code = CodeOfFolded(text_, start + 1, headEnd - 1);
            }
            std::size_t next = tagEnd;               // where the working text starts after this tag
            std::uint32_t endMark = TagMark::kNone;  // the mark that ends an element passed
            TagTraits role = RoleOf(code);
            switch (role.Role) {
                case TagRole::Other: break;
                case TagRole::EndOfInner:
                    if (!topLevel) return;
                    break;
                case TagRole::EndOfScript: return;
                case TagRole::Link: {
                    const Element found = Extract(mark, start, hi, role.Slot);
                    const htmlscan::Range& el = found.Range;
                    if (!el.Found()) break;
                    endMark = found.EndMark;
                    THTML_Tag& link = Add(node, kHtmlLink, start);
                    Attr(el.start, el.end, "href", link.Value);
                    // The link's own tag is stripped first: the text after it
                    // strips to the same.
                    htmlscan::StripTagsInto(
                        gt != npos && gt < el.end ? Slice(gt + 1, el.end) : Slice(el.start, el.end),
                        link.Name);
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
                    const Element found = Extract(mark, start, hi, role.Slot);
                    const htmlscan::Range& el = found.Range;
                    if (!el.Found()) break;
                    endMark = found.EndMark;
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
            if (next > tagEnd)
                mark = FirstMarkFrom(endMark != TagMark::kNone ? endMark : mark, lo) - 1;
        }
    }

private:
    // An element's range as an extraction found it, with the mark whose ">"
    // ends it (kNone when the end of the scanned range cut it off).
    struct Element {
        htmlscan::Range Range;
        std::uint32_t EndMark = TagMark::kNone;
    };
    // A namesake nested in an extracted element, as the scan that passed it
    // saw it (see htmlscan::Nested): the mark of its closing tag, or with
    // kCutOff the end of the scan's range.
    struct KnownEnd {
        static constexpr std::uint32_t kCutOff = 0x80000000;  // no offset is as large
        std::uint32_t Start;
        std::uint32_t EndOrMark;
    };
    // Ends found by earlier scans of one name, ascending by start, and where
    // the last look-up stopped (extractions of a name come in document order).
    struct KnownEnds {
        std::vector<KnownEnd> Ends;
        std::size_t Next = 0;
    };

public:
    // The storage a build works in. Its thread keeps it for the next build,
    // so a page read again and again (a message list) costs no allocation,
    // and no fresh pages of memory, for its marks and lists.
    struct Scratch {
        Marking marking;
        std::array<KnownEnds, kElementNames> known;
        std::vector<std::uint32_t> open;
        std::string decoded;
        bool inUse = false;

        // Empty again, keeping the storage.
        void Reset() {
            marking.Marks.clear();
            marking.Scripts.clear();
            marking.Titles.clear();
            marking.Named.fill(0);
            marking.LongTags.clear();
            marking.Closers.clear();
            for (KnownEnds& k : known) {
                k.Ends.clear();
                k.Next = 0;
            }
            open.clear();
            decoded.clear();
        }
        std::size_t Bytes() const {
            std::size_t bytes = marking.Marks.capacity() * sizeof(TagMark) +
                                marking.Scripts.capacity() * sizeof(std::uint32_t) +
                                marking.Titles.capacity() * sizeof(std::size_t) +
                                marking.LongTags.capacity() * sizeof(marking.LongTags[0]) +
                                marking.Closers.capacity() * sizeof(std::uint32_t) +
                                open.capacity() * sizeof(std::uint32_t) + decoded.capacity();
            for (const KnownEnds& k : known) bytes += k.Ends.capacity() * sizeof(KnownEnd);
            return bytes;
        }
    };

private:
    // ExtractElementIn of the slot's name from mark `at` (at `start`) within
    // [start, hi).
    // Inlined into the scan: most elements' ends are known already.
    __attribute__((always_inline)) Element Extract(std::size_t at, std::size_t start,
                                                   std::size_t hi, int slot) {
        // Mostly the element's closing tag is paired with it already.
        const TagMark& first = marks_[at];
        if (first.Name == OpenCode(slot) && first.Head() < hi) {
            const std::uint32_t closer = marking_.Closers[at];
            if ((closer & Marking::kNoCloser) == 0) {
                const std::size_t closed = marks_[closer].Head() + 1;  // its ">"
                if (closed <= hi) return {{start, closed}, closer};
            }
        }
        KnownEnds& known = known_[slot];
        std::vector<KnownEnd>& ends = known.Ends;
        while (known.Next < ends.size() && ends[known.Next].Start < start) ++known.Next;
        if (known.Next < ends.size() && ends[known.Next].Start == start) {
            // The enclosing scan passed here; hi lies inside its range.
            const std::uint32_t end = ends[known.Next].EndOrMark;
            if ((end & KnownEnd::kCutOff) != 0)
                return {{start, std::min<std::size_t>(end & ~KnownEnd::kCutOff, hi)}};
            const std::size_t closed = marking_.Gt(end) + 1;
            if (closed <= hi) return {{start, closed}, end};
            return {{start, hi}};
        }
        // Closed by the next tag of its name, nothing between that its scan
        // would see (see ExtractMarked).
        const std::uint32_t next = first.Next;
        if (first.Name == OpenCode(slot) && first.Head() < hi && next != TagMark::kNone &&
            (slot == kScriptSlot || marking_.Scripts.empty() || marking_.Scripts.back() < at)) {
            const TagMark& close = marks_[next];
            if (close.Name == CloseCode(slot) && close.HeadIsGt() && close.Head() < hi)
                return {{start, close.Head() + 1}, next};
        }
        return ExtractNew(at, start, hi, slot);
    }

    // Extract of an element whose end no scan has noted.
    __attribute__((noinline)) Element ExtractNew(std::size_t at, std::size_t start, std::size_t hi,
                                                 int slot) {
        std::vector<KnownEnd>& ends = known_[slot].Ends;
        // Noted ends past `start` come from a scan that skipped a script this
        // start lies in; the list stays sorted by noting nothing then.
        bool note = ends.empty() || ends.back().Start < start;
        std::size_t before = ends.size();
        Element el = ExtractMarked(at, hi, slot, note ? &ends : nullptr);
        auto byStart = [](const KnownEnd& a, const KnownEnd& b) { return a.Start < b.Start; };
        // Ends of siblings come in the order of their starts already.
        const auto added = ends.begin() + static_cast<std::ptrdiff_t>(before);
        if (!std::is_sorted(added, ends.end(), byStart)) std::sort(added, ends.end(), byStart);
        return el;
    }

    // htmlscan::ExtractElementIn from the "<" of mark `at` within hi, over
    // the marks of the slot's tags and of the scripts instead of the text:
    // the same tests, each answered by its mark. The slot's marks are
    // followed by their links, the scripts' merged in by their order.
    Element ExtractMarked(std::size_t at, std::size_t hi, int slot,
                          std::vector<KnownEnd>* nested) const {
        constexpr std::uint32_t kNone = TagMark::kNone;
        const std::uint8_t openCode = OpenCode(slot);
        const std::uint8_t closeCode = CloseCode(slot);
        auto opens = [&](const TagMark& m, std::uint8_t code) {
            return m.Name == code && m.Head() < hi;
        };
        auto closes = [&](const TagMark& m, std::uint8_t code) {
            return m.Name == code && m.HeadIsGt() && m.Head() < hi;
        };
        if (nested != nullptr && !opens(marks_[at], openCode)) nested = nullptr;
        // The first mark of the slot from `at` on; other marks come first
        // only where the end of the range cuts the tag at `at`, a few bytes.
        std::uint32_t cur = static_cast<std::uint32_t>(at);
        while (cur < marks_.size() && marks_[cur].Pos < hi && kSlotOf[marks_[cur].Name] != slot)
            ++cur;
        if (cur == marks_.size()) cur = kNone;
        // The next script mark, for the scans that skip scripts.
        std::uint32_t script = kNone;
        if (slot != kScriptSlot && !marking_.Scripts.empty() && marking_.Scripts.back() >= at) {
            auto it = std::lower_bound(marking_.Scripts.begin(), marking_.Scripts.end(), at);
            if (it != marking_.Scripts.end()) script = *it;
        }
        // Mostly the element's own closing tag is the next of its name, and
        // no script lies between: its end without the general walk.
        const TagMark& first = marks_[at];
        if (cur == at && opens(first, openCode) && first.Next != kNone && first.Next < script) {
            const TagMark& close = marks_[first.Next];
            if (closes(close, closeCode))  // its ">" is its Head, before hi
                return {{first.Pos, close.Head() + 1}, first.Next};
        }
        std::vector<std::uint32_t>& open = openScratch_;
        open.clear();
        Element found;
        htmlscan::Range& r = found.Range;
        long depth = 0;
        while (true) {
            const std::uint32_t k = std::min(cur, script);
            if (k == kNone || marks_[k].Pos >= hi) break;
            const TagMark& m = marks_[k];
            if (k == script) {
                script = m.Next;
                if (!opens(m, kScript)) continue;  // nothing to this slot's scan
                std::uint32_t close = m.Next;
                while (close != kNone &&
                       !(marks_[close].Name == kEndScript && marks_[close].HeadIsGt()))
                    close = marks_[close].Next;
                // The script runs to the end.
                if (close == kNone || marks_[close].Head() >= hi) break;
                script = marks_[close].Next;
                while (cur < close) cur = marks_[cur].Next;
                continue;
            }
            cur = m.Next;
            if (closes(m, closeCode)) {
                --depth;
                if (nested != nullptr && !open.empty()) {
                    nested->push_back({open.back(), k});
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
                const std::uint32_t mGt = marking_.Gt(k);
                if (mGt < hi) {
                    r.end = mGt + 1;
                    found.EndMark = k;
                } else {
                    r.end = hi;
                }
                return found;
            }
        }
        if (r.Found()) r.end = hi;
        if (nested != nullptr) {
            for (std::uint32_t start : open)
                nested->push_back({start, static_cast<std::uint32_t>(hi) | KnownEnd::kCutOff});
        }
        return found;
    }

    // The first mark at or after `at`, which lies after mark `from`: a
    // search that widens from there, as elements are mostly short.
    std::size_t FirstMarkFrom(std::size_t from, std::size_t at) const {
        // Mostly the very next mark: after a tag's ">" or an element's end.
        if (from + 1 >= marks_.size() || marks_[from + 1].Pos >= at) return from + 1;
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
        const std::vector<std::size_t>& titles = marking_.Titles;
        if (titles.empty() || titles.back() < lo) return false;  // mostly: titles come first
        auto first = std::lower_bound(titles.begin(), titles.end(), lo);
        return first != titles.end() && *first + 6 < hi;  // "<title" and its delimiter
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
    // The working storage, in the thread's Scratch.
    Marking& marking_;
    // The marks (every "<" of the text, ascending) as a pointer and a count:
    // the scans index them at every tag.
    struct MarkView {
        const TagMark* Data = nullptr;
        std::size_t Count = 0;
        std::size_t size() const { return Count; }
        const TagMark& operator[](std::size_t k) const { return Data[k]; }
        const TagMark* begin() const { return Data; }
        const TagMark* end() const { return Data + Count; }
    };
    MarkView marks_;
    std::vector<std::uint32_t>& openScratch_;
    std::array<KnownEnds, kElementNames>& known_;
    int hidden_ = 0;        // scripts the scan is inside
    std::string& decoded_;  // a text between tags, decoded
};

namespace {
// What a thread keeps of a build's storage at most: the marks of a page of
// about 1.5 MB.
constexpr std::size_t kKeptScratchBytes = 4u << 20;
}  // namespace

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
    // A build within a build (none today) would work in storage of its own.
    thread_local Builder::Scratch kept;
    std::optional<Builder::Scratch> own;
    Builder::Scratch& scratch = kept.inUse ? own.emplace() : kept;
    scratch.inUse = true;
    scratch.Reset();
    Builder(*this, text, offset, scratch).Scan(*this, 0, text.size(), topLevel, 0, 0);
    scratch.inUse = false;
    // A huge page's storage is not kept.
    if (scratch.Bytes() > kKeptScratchBytes) scratch = Builder::Scratch();
    if (tree_ != nullptr) lastOrder_ = store.Numbered;
}
