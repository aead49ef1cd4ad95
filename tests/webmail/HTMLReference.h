// A plain, literal page scanner to check the real one against: it copies and
// deletes from the front of its working texts and searches character by
// character, step by step as the scan is defined, and is slow on
// purpose (quadratic on long pages). Header-only, so that the tests and the
// fuzz target can both use it.
//
// It shares nothing with webmail/ but the node classes it fills. It follows
// the same rules where the description leaves a gap: script content is
// skipped when counting tags of other elements (`skipScripts`, on by default;
// off gives the unmended scan), a tag cut off by the end of the text that does
// not start the element its name promises is dropped, an input or frame tag
// without ">" runs to the end, an element without ">" has no inner text, and
// containers deeper than kMaxNestingDepth are not scanned.
#pragma once

#include <algorithm>
#include <memory>
#include <string>

#include "webmail/HTMLBody.h"

namespace htmlref {

// A default-constructed set is what Build uses when its caller passes none. Build copies the set
// into its working Document and hands it on unchanged, so nested containers are scanned by the
// same setting as the page around them.
struct Options {
    bool skipScripts = true;
};

// 1-based positions throughout; Copy and Delete as in Pascal.
inline std::string Copy(const std::string& s, long from, long count) {
    if (from < 1) from = 1;
    if (count <= 0 || from > static_cast<long>(s.size())) return {};
    return s.substr(from - 1, count);
}
// What ends a tag's name besides ">".
inline bool IsBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f'; }
// Unlike Copy, a start below 1 deletes nothing. A count past the end removes what is left, which
// Build relies on when a tag has no ">".
inline void Delete(std::string& s, long from, long count) {
    if (from < 1 || count <= 0 || from > static_cast<long>(s.size())) return;
    s.erase(from - 1, count);
}
// Returns the 1-based position of the first match, with 0 for no match; an empty pattern counts as
// not found.
inline long Pos(const std::string& pattern, const std::string& s) {
    if (pattern.empty()) return 0;
    auto at = s.find(pattern);
    return at == std::string::npos ? 0 : static_cast<long>(at) + 1;
}
// Changes ASCII letters only, one byte for one byte, so a position found in the lowered text is
// valid in the original too.
inline std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
    }
    return s;
}
// Strips control bytes as well as spaces. The unsigned cast keeps bytes from 0x80 up from
// comparing as negative and being trimmed. For all-blank input b ends one past e, so the count is
// 0 and the result is empty.
inline std::string Trim(const std::string& s) {
    long b = 1, e = static_cast<long>(s.size());
    while (b <= e && static_cast<unsigned char>(s[b - 1]) <= ' ') ++b;
    while (e >= b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return Copy(s, b, e - b + 1);
}
// Replacements go to the output and are not searched again in the same pass, so a replacement that
// contains the pattern cannot loop. The pattern must not be empty, or nothing is replaced.
inline std::string ReplaceAll(const std::string& s, const std::string& from,
                              const std::string& to) {
    std::string out;
    std::string rest = s;
    long p;
    while ((p = Pos(from, rest)) > 0) {
        out += Copy(rest, 1, p - 1) + to;
        Delete(rest, 1, p - 1 + static_cast<long>(from.size()));
    }
    return out + rest;
}
// The order matters, since each pass sees what earlier ones produced: "&lt;br&gt;" first becomes
// "<br>" and then a line break. "&amp;" is left as it is.
inline std::string DecodeEntities(const std::string& text) {
    std::string s = text;
    s = ReplaceAll(s, "&lt;", "<");
    s = ReplaceAll(s, "&gt;", ">");
    s = ReplaceAll(s, "&nbsp;", " ");
    s = ReplaceAll(s, "<br>", "\r\n");
    s = ReplaceAll(s, "&quot;", "\"");
    s = ReplaceAll(s, "&#13;", "\r");
    s = ReplaceAll(s, "\t", " ");
    s = ReplaceAll(s, "&copy;", "(c)");
    s = ReplaceAll(s, "&#34;", "\"");
    return Trim(s);
}
// Pairs the first "<" with the first ">" of the text. If a ">" comes earlier, as in "a>b<i>",
// nothing is removed and false is returned, which also ends the loop in StripTags.
inline bool StripFirstTag(std::string& s) {
    long lt = Pos("<", s), gt = Pos(">", s);
    if (lt > 0 && gt > 0 && gt >= lt) {
        Delete(s, lt, gt - lt + 1);
        return true;
    }
    return false;
}
inline std::string StripTags(const std::string& text) {
    std::string s = text;
    while (StripFirstTag(s)) {
    }
    return Trim(s);
}

// A start of 0 means not found. FindTag also uses length 0 with a nonzero start, for a tag that
// has no ">".
struct Found {
    std::string text;
    long start = 0;
    long length = 0;
};

// Holds the working text twice, as given and lowered. Names are matched in the lowered copy and
// results cut from the original, so both must keep the same length; change them through SetText
// and Delete, not directly.
class Document {
public:
    std::string Text, LowerText;
    Options opt;

    void SetText(const std::string& s) {
        Text = s;
        LowerText = Lower(s);
    }
    void Delete(long from, long count) {
        // The qualification is needed because the member Delete hides the free function of the
        // same name.
        htmlref::Delete(Text, from, count);
        htmlref::Delete(LowerText, from, count);
    }
    long Len() const { return static_cast<long>(Text.size()); }
    // There is no range check: i must lie between 1 and Len().
    char L(long i) const { return LowerText[i - 1]; }

    // The name must be given in lower case. In "<a href=x>" the name href is found at 4, so the
    // value starts at 4 + 4 + 1 = 9 and stops before the ">" at 10, giving "x". A quoted value may
    // hold blanks and ">", and runs to the end of the text if its quote is not closed.
    std::string AttrValue(const std::string& name) const {
        long p = Pos(name + "=", LowerText);
        if (p == 0) return {};
        long q = p + static_cast<long>(name.size()) + 1;
        if (q > Len()) return {};
        char c = Text[q - 1];
        long e;
        if (c == '"' || c == '\'') {
            ++q;
            e = q;
            while (e <= Len() && Text[e - 1] != c) ++e;
        } else {
            e = q;
            while (e <= Len() && Text[e - 1] != ' ' && Text[e - 1] != '\r' && Text[e - 1] != '\n' &&
                   Text[e - 1] != '>') {
                ++e;
            }
        }
        return Copy(Text, q, e - q);
    }
    void RemoveComments() {
        while (Pos("<!--", Text) > 0) {
            long open = Pos("<!--", Text), close = Pos("-->", Text);
            // Without a usable end marker the remaining text stays untouched; returning here also
            // keeps the loop from running forever.
            if (close == 0 || close < open) return;
            Delete(open, close + 3 - open);
        }
    }
    // Requires a blank or ">" right after the name, so "<abbr>" is no "a" tag, and a name that
    // ends the text does not count.
    bool IsOpenTag(long p, const std::string& name) const {
        long n = static_cast<long>(name.size());
        if (p < 1 || p + n + 1 > Len()) return false;
        if (L(p) != '<' || Copy(LowerText, p + 1, n) != name) return false;
        return IsBlank(L(p + n + 1)) || L(p + n + 1) == '>';
    }
    // Matches the exact form "</name>", with no blanks before the ">".
    bool IsCloseTag(long p, const std::string& name) const {
        long n = static_cast<long>(name.size());
        if (p < 1 || p + n + 2 > Len()) return false;
        return Copy(LowerText, p, n + 3) == "</" + name + ">";
    }
    // Finds the first opening tag of the name and counts nested ones of the same name until the
    // depth is back at 0. An element that is not closed runs to the end of the text.
    Found ExtractElement(const std::string& name) const {
        long depth = 0, start = 0, i = 1, stop = 0;
        while (i <= Len()) {
            if (L(i) == '<') {
                // In <td><script>'<td>'</script></td> the quoted tag would raise the depth to 2,
                // the closing tag would bring it to 1, and the cell would run to the end of the
                // text. Skipping is left out when scripts themselves are sought.
                if (opt.skipScripts && name != "script" && IsOpenTag(i, "script")) {
                    long j = i + 1;
                    while (j <= Len() && !IsCloseTag(j, "script")) ++j;
                    i = j + 1;  // past the "<" of "</script>" (or the end)
                    continue;
                }
                if (IsCloseTag(i, name)) --depth;
                if (IsOpenTag(i, name)) {
                    ++depth;
                    if (start == 0) start = i;
                }
                if (start > 0 && depth == 0) {
                    stop = i;
                    break;
                }
            }
            ++i;
        }
        if (start == 0) return {};
        long end = Len();
        if (stop > 0) {
            long gt = stop;
            while (gt <= Len() && L(gt) != '>') ++gt;
            end = gt <= Len() ? gt : Len();
        }
        return {Copy(Text, start, end - start + 1), start, end - start + 1};
    }
    Found FindTag(const std::string& name) const {
        long start = 0;
        // One search per allowed character after the name; the earliest hit wins, whichever
        // character it came with.
        for (char after : {'>', ' ', '\t', '\n', '\r', '\f'}) {
            long at = Pos("<" + name + after, LowerText);
            if (at > 0 && (start == 0 || at < start)) start = at;
        }
        if (start == 0) return {};
        long gt = start + 1;
        while (gt <= Len() && L(gt) != '>') ++gt;
        if (gt > Len()) return {"", start, 0};
        return {Copy(Text, start, gt - start + 1), start, gt - start + 1};
    }
    // Returns only the head of the tag as text, but the length of the whole tag. The length is at
    // least 2 even for a lone "<", so Build makes progress each time round.
    Found FirstTag() const {
        long start = Pos("<", Text);
        if (start == 0) return {};
        long gt = start + 1;
        while (gt <= Len() && Text[gt - 1] != '>') ++gt;
        long length = gt - start + 1;  // without ">": one past the end
        std::string head = Copy(Text, start, length);
        long space = 0;
        for (long k = 1; k <= static_cast<long>(head.size()) && space == 0; ++k)
            if (IsBlank(head[k - 1])) space = k;
        // The blank is kept, so that "<td class=x>" gives "<td " and "<td>" stays whole: both end
        // in one extra character, which Build drops to get the name.
        if (space > 0) head = Copy(head, 1, space);
        return {head, start, length};
    }
};

inline std::string AttrOf(const std::string& text, const std::string& name) {
    Document d;
    d.SetText(text);
    return d.AttrValue(name);
}

// Repeatedly takes the first tag of the remaining text, turns the text before it into a leaf,
// handles the tag or its whole element, and deletes all of that from the front. Containers are
// scanned recursively from their inner text. Text after the last "<" gives no node.
inline void Build(THTMLStructure& node, const std::string& text, bool topLevel, long base,
                  int depth = 0, Options opt = {}) {
    // The 1-based position in the whole page of the first character still in doc.Text; node
    // positions are 0-based. A base of 0 means the same as 1.
    long b = base == 0 ? 1 : base;
    Document doc;
    doc.opt = opt;
    doc.SetText(text);
    Found title = doc.ExtractElement("title");
    if (title.start > 0) node.Name = StripTags(title.text);
    Found tag = doc.FirstTag();
    long start = tag.start, length = tag.length;
    while (start > 0 && length > 0) {
        // Runs before the tag is looked at, so text in front of a closing tag is kept even when
        // that tag ends the scan.
        if (start > 1) {
            std::string t = Trim(DecodeEntities(Copy(doc.Text, 1, start - 1)));
            if (!t.empty()) {
                auto leaf = std::make_unique<THTML_Tag>(kHtmlText);
                leaf->Position = static_cast<std::int32_t>(b - 1);
                leaf->Name = t;
                node.Add(std::move(leaf));
            }
        }
        std::string name = Copy(Lower(tag.text), 2, static_cast<long>(tag.text.size()) - 2);
        bool isContainer = name == "form" || name == "table" || name == "tr" || name == "th" ||
                           name == "td" || name == "script";
        if (name == "a") {
            Found el = doc.ExtractElement("a");
            // A cut-off tag such as "<ax" at the end of the text yields the name "a" but no
            // element. Nothing is added then, and the tag's own start and length still serve for
            // the cut below.
            if (el.start > 0) {
                // Taking over the element's extent makes the cut below skip the link's content, so
                // tags inside a link give no nodes of their own.
                start = el.start;
                length = el.length;
                auto leaf = std::make_unique<THTML_Tag>(kHtmlLink);
                leaf->Position = static_cast<std::int32_t>(b + start - 2);
                leaf->Value = AttrOf(el.text, "href");
                leaf->Name = StripTags(el.text);
                if (Trim(leaf->Name).empty()) {
                    // A link without text: its image's alt text.
                    Document inner;
                    inner.SetText(el.text);
                    Found img = inner.FindTag("img");
                    if (img.start > 0)
                        leaf->Extra = AttrOf(
                            img.length > 0 ? img.text : Copy(el.text, img.start, inner.Len()),
                            "alt");
                }
                node.Add(std::move(leaf));
            }
        } else if (name == "input" || name == "frame") {
            Found t = doc.FindTag(name);
            if (t.start > 0) {
                std::string tagText = t.length > 0 ? t.text : Copy(doc.Text, t.start, doc.Len());
                auto leaf =
                    std::make_unique<THTML_Tag>(name == "input" ? kHtmlControl : kHtmlFrame);
                leaf->Position = static_cast<std::int32_t>(b + start - 2);
                leaf->Name = AttrOf(tagText, "name");
                if (name == "input") {
                    leaf->Value = AttrOf(tagText, "value");
                    leaf->Extra = AttrOf(tagText, "type");
                } else {
                    leaf->Value = AttrOf(tagText, "src");
                }
                node.Add(std::move(leaf));
            }
        } else if (!topLevel && (name == "/form" || name == "/table" || name == "/tr" ||
                                 name == "/th" || name == "/td")) {
            // A closing tag left over inside a container ends that container's scan; at top level
            // the same tag is passed over.
            return;
        } else if (name == "/script") {
            return;
        } else if (isContainer) {
            Found el = doc.ExtractElement(name);
            if (el.start > 0) {
                start = el.start;
                length = el.length;
                std::uint8_t kind = name == "form"     ? kHtmlForm
                                    : name == "table"  ? kHtmlTable
                                    : name == "tr"     ? kHtmlRow
                                    : name == "script" ? kHtmlScript
                                                       : kHtmlCell;
                auto sub = std::make_unique<THTMLStructure>(kind);
                sub->Position = static_cast<std::int32_t>(b + start - 2);
                sub->Length = static_cast<std::int32_t>(length);
                if (kind == kHtmlForm) {
                    sub->Name = AttrOf(el.text, "method");
                    sub->Value = AttrOf(el.text, "action");
                    sub->Extra = AttrOf(el.text, "name");
                }
                // The count leaves off the element's last character. For "<td>x</td>" gt is 4 and
                // the inner text is "x</td": the remaining "<" is what makes the nested scan store
                // "x" as a leaf.
                long gt = Pos(">", el.text);
                std::string inner;
                if (gt > 0)
                    inner = Copy(el.text, gt + 1, static_cast<long>(el.text.size()) - gt - 1);
                // The reference has to be taken before the move, which leaves sub null.
                THTMLStructure& ref = *sub;
                node.Add(std::move(sub));
                // At the depth limit the container itself is still added, but without children.
                // The new base is the page position of the first inner character: with b = 1,
                // start = 1 and gt = 4 it is 5.
                if (depth < kMaxNestingDepth && !inner.empty()) {
                    Build(ref, inner, false, b + start - 1 + gt, depth + 1, opt);
                }
            }
        }
        // For "ab<br>cd<b>" the first tag has start 3 and length 4, so 6 characters go and b moves
        // from 1 to 7; "cd" then gets position 6.
        long cut = start + length - 1;
        doc.Delete(1, cut);
        b += cut;
        tag = doc.FirstTag();
        start = tag.start;
        length = tag.length;
    }
}

// Every field of every node, script children included: a stricter
// comparison than Dump.
inline void FullDump(const THTMLStructure& s, std::string& out, int depth = 0) {
    for (const THTML_Tag* c : s.Children()) {
        out += std::string(depth, ' ') + std::to_string(c->Kind) + "@" +
               std::to_string(c->Position) + "+" + std::to_string(c->Length) + " N=[" + c->Name +
               "] V=[" + c->Value + "] E=[" + c->Extra + "]\n";
        if (auto* sub = dynamic_cast<const THTMLStructure*>(c)) FullDump(*sub, out, depth + 1);
    }
}
// Puts the root's Name first, since the recursive overload prints children only.
inline std::string FullDump(const THTMLStructure& s) {
    std::string out = "title=[" + s.Name + "]\n";
    FullDump(s, out);
    return out;
}

// The flattened text the plain way: " " + the decoded text of each Text
// (and Link) node, " " + the flattened text of each container.
inline std::string FlatText(const THTMLStructure& s, bool withLinks) {
    std::string out;
    for (const THTML_Tag* c : s.Children()) {
        if (c->Kind == kHtmlText || (withLinks && c->Kind == kHtmlLink)) {
            out += " " + DecodeEntities(c->Name);
        } else if (c->IsContainer()) {
            if (auto* sub = dynamic_cast<const THTMLStructure*>(c))
                out += " " + FlatText(*sub, withLinks);
        }
    }
    return out;
}

}  // namespace htmlref
