// The HTML scanner and page tree of the web-mail scraping.
//
// Goals: read web-mail pages with a small, forgiving scanner that never fails
// on any input, keep source offsets, and stay fast on pages of several
// megabytes. Non-goals: this is not an HTML5 parser; it knows a handful of
// tags (a, input, frame, form, table, tr, th, td, script, title), drops all
// others and decodes only a fixed set of entities ("&amp;" is left alone).
//
// THTMLDocument holds one text twice, as written and with A-Z lowered, and
// offers the searches everything else is built from. Its positions are
// 1-based and refer to both texts alike.
//
// THTML_Tag / THTMLStructure form the page tree that Build makes of a page.
// Node positions are 0-based offsets into the text given to the top-level
// Build. Nodes own copies of their texts, so the tree does not depend on the
// page text after Build returns. Nodes live until the root's next Clear or
// Build, or its destruction; the pointers that the lookups return are
// borrowed from the root.
//
// Page texts come from web servers and are untrusted: every operation accepts
// any bytes. Threads: a document or a tree belongs to one thread at a time
// (the lookups fill a per-node index lazily, so even reading is not safe from
// two threads at once). The static functions may be called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// ---- Page-text holder ------------------------------------------------------

class THTMLDocument {
public:
    // A range of the text: its 1-based start and its length; Text is that
    // range of the unchanged text (for FirstTag only its head). Start 0 and
    // length 0 when nothing was found.
    struct Found {
        std::string Text;
        int Start = 0;
        int Length = 0;
    };

    THTMLDocument() = default;
    explicit THTMLDocument(std::string text) { SetText(std::move(text)); }

    void SetText(std::string text);
    const std::string& Text() const { return text_; }
    const std::string& LowerText() const { return lowerText_; }  // A-Z lowered only
    // Hands the text over without a copy (a big page is tens of MB); the
    // document is empty afterwards.
    std::string TakeText() {
        std::string text = std::move(text_);
        SetText({});
        return text;
    }

    // 1-based position of the first occurrence of `pattern` in LowerText (the
    // caller passes it in lower case), or in Text when `inText`; 0 when it
    // does not occur or is empty.
    int Find(std::string_view pattern, bool inText = false) const;
    // Deletes `count` characters from 1-based `position` in both texts;
    // nothing for a position outside the text or a count below 1.
    void Delete(int position, int count);

    // The value written after the first "name=" anywhere in the text (also
    // inside a longer word: "name" matches "username="). `name` is lower case.
    // A quoted value runs to the same quote (or the end); a bare one ends at a
    // space, CR, LF or ">" (not at a tab). Case kept, nothing decoded; empty
    // when the name does not occur.
    std::string AttrValue(std::string_view name) const;

    // Deletes every "<!--" through the first "-->", while the first "-->"
    // lies after the first "<!--".
    void RemoveComments();
    void RemoveLineBreaks();  // deletes every CR and LF

    // At 1-based `position`: "<" + name + (space or ">"), resp. "</" + name +
    // ">", all within the text. `name` in lower case.
    bool IsOpenTag(int position, std::string_view name) const;
    bool IsCloseTag(int position, std::string_view name) const;

    // The first element of that name with its nested namesakes, from its "<"
    // through the ">" of the closing tag that brings the depth back to 0, or
    // to the end of the text when it is never closed. For any name but
    // "script", the content of script elements is skipped while tags are
    // counted (browsers read it as raw text), so "<td" inside a script string
    // neither opens nor closes anything.
    Found ExtractElement(std::string_view name) const;
    // 1-based position of the earliest "<" name followed by ">" or a blank
    // (space, tab, line break, form feed) in `text`; 0 when none occurs.
    static int FindTagStart(std::string_view name, std::string_view text);
    // The tag found by FindTagStart in LowerText, through its first ">".
    // Without a ">" after it: empty text, length 0 and the tag's start.
    Found FindTag(std::string_view name) const;
    // The first tag: from the first "<" through the first ">" after it (or to
    // one past the end of the text: Length then counts one more than there
    // is). Text is the head: that range cut after its first blank.
    Found FirstTag() const;

    // Fixed replacements, in this order and case-sensitive: "&lt;" "&gt;"
    // "&nbsp;" "<br>" (CR LF) "&quot;" "&#13;" (CR) tab (space) "&copy;"
    // ("(c)") "&#34;"; then the result is trimmed.
    static std::string DecodeEntities(std::string_view text);
    // out += DecodeEntities(text), without a string of its own.
    static void AppendDecoded(std::string_view text, std::string& out);
    // Removes tags from the front on: repeats StripFirstTag, then trims.
    static std::string StripTags(std::string_view text);
    // Deletes from the first "<" through the first ">" when both occur and
    // the ">" is not before the "<"; returns whether it deleted.
    static bool StripFirstTag(std::string& text);

private:
    std::string text_;
    std::string lowerText_;
};

// ---- Page tree -------------------------------------------------------------

// The node kinds (THTML_Tag::Kind).
inline constexpr std::uint8_t kHtmlText = 0;   // " TXT>" Name: the text
inline constexpr std::uint8_t kHtmlLink = 1;   // " URL>" Name: link text, Value: href
inline constexpr std::uint8_t kHtmlFrame = 2;  // " FRM>" Name: name, Value: src
inline constexpr std::uint8_t kHtmlTable = 3;  // " TAB>" containers: Name is a title inside, if any
inline constexpr std::uint8_t kHtmlRow = 4;    // " ROW>"
inline constexpr std::uint8_t kHtmlCell = 5;   // " CEL>" th or td
inline constexpr std::uint8_t kHtmlForm = 6;   // " FOR>" Name: method, Value: action, Extra: name
inline constexpr std::uint8_t kHtmlControl = 7;  // " CON>" Name: name, Value: value, Extra: type
inline constexpr std::uint8_t kHtmlScript =
    8;  // " SCR>" built, but never visited by the traversals
inline constexpr int kHtmlKindCount = 9;

// Containers nested deeper than this below the root keep their node (kind,
// position, length, form attributes) but their content is not scanned, so
// hostile nesting costs neither stack nor time.
inline constexpr int kMaxNestingDepth = 256;
// Longer texts are scanned only up to this length: positions are 32-bit.
inline constexpr std::size_t kMaxPageLength = 0x7FFFFFF0;

class THTMLStructure;
namespace htmlscan {
template <typename T>
class Pool;
}

class THTML_Tag {
public:
    explicit THTML_Tag(std::uint8_t kind = kHtmlText) : Kind(kind) {}
    virtual ~THTML_Tag() = default;
    THTML_Tag(const THTML_Tag&) = delete;
    THTML_Tag& operator=(const THTML_Tag&) = delete;

    // A plain node has no content: Build does nothing.
    virtual void Build(std::string_view text, bool topLevel, std::int32_t base) {}

    // Kinds 3 to 6 (table, row, cell, form): the only nodes that traversals,
    // Dump and the text flattening descend into.
    static bool IsContainerKind(std::uint8_t kind) {
        return kind >= kHtmlTable && kind <= kHtmlForm;
    }
    bool IsContainer() const { return IsContainerKind(Kind); }
    // Made as a THTMLStructure (a node of a container kind that a test adds
    // by hand may be a plain tag, which traversals do not descend into).
    bool IsStructure() const { return structure_; }

    std::string Extra;
    std::string Name;
    std::string Value;
    std::int32_t Position = 0;  // 0-based offset in the top-level text ("<" of an element)
    std::int32_t Length = 0;    // element nodes: element length, closing tag included
    std::uint8_t Kind;          // after the 32-bit fields: the flags below share its word

private:
    friend class THTMLStructure;
    friend class htmlscan::Pool<THTML_Tag>;
    // What a new node of `kind` holds, keeping the texts' storage (within a
    // bound, so a huge text once read is not held by every reuse).
    void Reuse(std::uint8_t kind) {
        Emptied(Extra);
        Emptied(Name);
        Emptied(Value);
        Position = 0;
        Length = 0;
        Kind = kind;
        decoded_ = false;
        small_ = -1;
        order_ = 0;
        next_ = nullptr;
    }
    static void Emptied(std::string& text) {
        // Most of a node's texts are empty already (and then hold no more
        // than the bound: nothing grows a text without filling it).
        if (text.empty()) return;
        if (text.capacity() > kKeptText)
            std::string().swap(text);
        else
            text.clear();
    }
    static constexpr std::size_t kKeptText = 256;

    bool structure_ = false;
    bool decoded_ = false;  // Name is decoded already (decoding it again changes nothing)
    // A structure's: its subtree is walked for look-ups: 1, indexed: 0, -1
    // unknown. Here it fills the word of the flags, so structures stay small.
    mutable std::int8_t small_ = -1;
    std::uint32_t order_ = 0;    // place in its build's traversal order; 0: none
    THTML_Tag* next_ = nullptr;  // the next sibling (not owned: a structure's store owns both)
};

class THTMLStructure : public THTML_Tag {
public:
    // The children in document order, as a forward range of borrowed
    // pointers; valid until the structure's next Clear, Build or Add.
    class ChildRange {
    public:
        class iterator {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = const THTML_Tag*;
            using difference_type = std::ptrdiff_t;
            using pointer = const THTML_Tag* const*;
            using reference = const THTML_Tag*;

            iterator() = default;
            explicit iterator(const THTML_Tag* node) : node_(node) {}
            const THTML_Tag* operator*() const { return node_; }
            iterator& operator++() {
                node_ = node_->next_;
                return *this;
            }
            iterator operator++(int) {
                iterator was = *this;
                ++*this;
                return was;
            }
            bool operator==(const iterator&) const = default;

        private:
            const THTML_Tag* node_ = nullptr;
        };

        ChildRange(const THTML_Tag* first, std::size_t count) : first_(first), count_(count) {}
        iterator begin() const { return iterator(first_); }
        iterator end() const { return iterator(); }
        std::size_t size() const { return count_; }
        bool empty() const { return count_ == 0; }
        const THTML_Tag* front() const { return first_; }  // null when empty

    private:
        const THTML_Tag* first_;
        std::size_t count_;
    };

    explicit THTMLStructure(std::uint8_t kind = 0);
    ~THTMLStructure() override;

    // Appends the nodes found in `text` to the children. Callers call Clear
    // first, pass topLevel true and base 0; base > 0 is the 1-based position
    // of text's first character in a larger text (positions then refer to
    // that). Never fails; cost grows with the text length times the nesting.
    // The nodes it makes, at every depth, are kept in blocks owned by this
    // structure, so a page costs a few hundred allocations, not one per node.
    void Build(std::string_view text, bool topLevel, std::int32_t base) override;
    // Ends all children. Their nodes are kept, with their texts' storage,
    // for the next Build to reuse, and freed when the structure is
    // destroyed. Name (the title) stays until a Build finds one.
    void Clear();

    ChildRange Children() const { return {first_, count_}; }

    // Nodes of `kind` among the children, and unless `shallow` in the
    // subtrees of container children: pre-order, document order. Index 0-based.
    int CountKind(std::uint8_t kind, bool shallow) const;
    const THTML_Tag* FindKind(int index, std::uint8_t kind, bool shallow) const;

    int TextCount() const { return CountKind(kHtmlText, false); }
    const THTML_Tag* TextAt(int i) const { return FindKind(i, kHtmlText, false); }
    int LinkCount() const { return CountKind(kHtmlLink, false); }
    const THTML_Tag* LinkAt(int i) const { return FindKind(i, kHtmlLink, false); }
    int FrameCount() const { return CountKind(kHtmlFrame, true); }
    const THTML_Tag* FrameAt(int i) const { return FindKind(i, kHtmlFrame, true); }
    int TableCount() const { return CountKind(kHtmlTable, false); }
    const THTMLStructure* TableAt(int i) const { return Container(FindKind(i, kHtmlTable, false)); }
    int RowCount() const { return CountKind(kHtmlRow, false); }
    const THTMLStructure* RowAt(int i) const { return Container(FindKind(i, kHtmlRow, false)); }
    int CellCount() const { return CountKind(kHtmlCell, false); }
    int DirectCellCount() const { return CountKind(kHtmlCell, true); }
    const THTMLStructure* CellAt(int i) const { return Container(FindKind(i, kHtmlCell, true)); }
    int FormCount() const { return CountKind(kHtmlForm, false); }
    const THTMLStructure* FormAt(int i) const { return Container(FindKind(i, kHtmlForm, false)); }
    int ControlCount() const { return CountKind(kHtmlControl, false); }
    const THTML_Tag* ControlAt(int i) const { return FindKind(i, kHtmlControl, false); }

    // " " + decoded Name of every Text and Link node, containers flattened in
    // place (" " + their AllText). PlainText: the same with Text nodes only.
    std::string AllText() const;
    std::string PlainText() const;
    // AllText, and where the AllText of each cell among the children lies in
    // it: offset and length, in CellAt order. Spares a second flattening of
    // a row whose cells are read after the row.
    std::string AllText(std::vector<std::pair<std::size_t, std::size_t>>& cells) const;
    // The same into `out`, replacing what it held (its storage is reused).
    void AllTextInto(std::string& out,
                     std::vector<std::pair<std::size_t, std::size_t>>& cells) const;
    // One line per node: indent, "<", Position as at least four upper-case
    // hex digits, the kind's marker, Name, CR LF; a container's lines follow
    // it with one more space of indent.
    std::string Dump(const std::string& indent = {}) const;

    // Adds a child and takes it over (lets tests and tools assemble trees).
    THTML_Tag& Add(std::unique_ptr<THTML_Tag> child);

private:
    class Builder;
    class FlatWriter;
    struct KindIndex;
    struct NodeStore;
    friend class htmlscan::Pool<THTMLStructure>;

    void Reuse(std::uint8_t kind) {
        THTML_Tag::Reuse(kind);
        count_ = 0;
        lastOrder_ = 0;
        first_ = last_ = nullptr;
        tree_ = nullptr;
        if (store_ || index_) DropOwned();
    }
    void DropOwned();  // store_ and index_, whose types are not known here

    static const THTMLStructure* Container(const THTML_Tag* node) {
        return static_cast<const THTMLStructure*>(node);  // containers are always structures
    }
    const std::vector<const THTML_Tag*>& Index(std::uint8_t kind, bool shallow) const;
    bool Walked() const;  // lookups walk the subtree (a small one) instead of indexing it
    // The nodes of `kind` in this subtree, as a range of its build's list of
    // them; false when the subtree's numbering cannot tell.
    bool NumberedRange(std::uint8_t kind, const THTML_Tag* const*& from,
                       const THTML_Tag* const*& to) const;
    void Append(THTML_Tag& child) {
        child.next_ = nullptr;
        (last_ != nullptr ? last_->next_ : first_) = &child;
        last_ = &child;
        ++count_;
        if (index_) DropIndex();
        small_ = -1;
    }
    void DropIndex();  // index_, whose type is not known here
    NodeStore& Store();
    void FlattenInto(bool withLinks, FlatWriter& out) const;

    std::uint32_t count_ = 0;
    std::uint32_t lastOrder_ = 0;  // the highest order_ in the subtree (built subtrees)
    THTML_Tag* first_ = nullptr;
    THTML_Tag* last_ = nullptr;
    NodeStore* tree_ = nullptr;                 // the store of the build that made the subtree
    std::unique_ptr<NodeStore> store_;          // the nodes this structure's Build or Add made
    mutable std::unique_ptr<KindIndex> index_;  // filled on the first lookup in a large subtree
};

// The marker of a kind in Dump (" TXT>" ...); " UNK>" for an unknown kind.
std::string_view KindMarker(std::uint8_t kind);
