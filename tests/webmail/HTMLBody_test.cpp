// The page-text holder and the page tree: positions, texts and Dump on the
// worked example and the edge cases, hostile nesting, the script rule, and
// the fast builder against the literal reference on generated pages.
#include "webmail/HTMLBody.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/webmail/HTMLPages.h"
#include "tests/webmail/HTMLReference.h"

namespace {

std::string Lines(std::initializer_list<std::string_view> lines) {
    std::string out;
    for (auto l : lines) {
        out += l;
        out += "\r\n";
    }
    return out;
}

std::unique_ptr<THTMLStructure> BuildPage(std::string_view page) {
    auto root = std::make_unique<THTMLStructure>();
    root->Build(page, true, 0);
    return root;
}

std::unique_ptr<THTMLStructure> BuildReference(const std::string& page, htmlref::Options opt = {}) {
    auto root = std::make_unique<THTMLStructure>();
    htmlref::Build(*root, page, true, 0, 0, opt);
    return root;
}

std::string Fields(const THTML_Tag* n) {
    if (!n) return "null";
    return std::to_string(n->Kind) + "@" + std::to_string(n->Position) + " N=[" + n->Name +
           "] V=[" + n->Value + "] E=[" + n->Extra + "]";
}

// ---- Dump of small pages -------------------------------------------------

struct DumpCase {
    const char* name;
    std::string page;
    std::string dump;
};

class BuildDump : public testing::TestWithParam<DumpCase> {};

TEST_P(BuildDump, GivesTheDump) {
    const DumpCase& c = GetParam();
    EXPECT_EQ(BuildPage(c.page)->Dump(), c.dump);
    EXPECT_EQ(BuildReference(c.page)->Dump(), c.dump) << "the reference disagrees";
}

INSTANTIATE_TEST_SUITE_P(
    Pages, BuildDump,
    testing::Values(
        DumpCase{"WorkedExample", "<p>Inbox</p><table><tr><td>x</td></tr></table>",
                 Lines({"<0003 TXT>Inbox", "<000C TAB>", " <0013 ROW>", "  <0017 CEL>",
                        "   <001B TXT>x"})},
        DumpCase{"TextAfterLastTagDropped", "x<b>y", Lines({"<0000 TXT>x"})},
        DumpCase{"LinkTextStripped", "<A HREF='m.htm'>Hello <b>World</b></A>",
                 Lines({"<0000 URL>Hello World"})},
        DumpCase{"NestedTables",
                 "<table><tr><td><table><tr><td>a</td></tr></table></td></tr></table>",
                 Lines({"<0000 TAB>", " <0007 ROW>", "  <000B CEL>", "   <000F TAB>",
                        "    <0016 ROW>", "     <001A CEL>", "      <001E TXT>a"})},
        DumpCase{"StrayCloseEndsFormScan",
                 "<form action=go><input name=a></td><input name=b></form><input name=c>",
                 Lines({"<0000 FOR>", " <0010 CON>a", "<0038 CON>c"})},
        DumpCase{"StrayCloseIgnoredAtTop", "</td>x<input name=d>",
                 Lines({"<0005 TXT>x", "<0006 CON>d"})},
        DumpCase{"StrayScriptCloseEndsPage", "a</script>b<input name=e>", Lines({"<0000 TXT>a"})},
        DumpCase{"EntitiesButNotAmp", "&lt;b&gt; &amp; c<p>", Lines({"<0000 TXT><b> &amp; c"})},
        DumpCase{"TitleAlsoText", "<title>Mail</title>", Lines({"<0007 TXT>Mail"})},
        DumpCase{"CommentIsScanned", "<!-- <b>hidden</b> -->shown<br>",
                 Lines({"<0008 TXT>hidden", "<0012 TXT>-->shown"})},
        DumpCase{"ScriptChildrenNotDumped", "<script>a<b>c</script>d<i>",
                 Lines({"<0000 SCR>", "<0016 TXT>d"})},
        DumpCase{"UnclosedCellRunsToEnd", "<td>a<td>bc",
                 // Each inner text loses its last character: "<td>b" keeps nothing.
                 Lines({"<0000 CEL>", " <0004 TXT>a", " <0005 CEL>"})},
        DumpCase{"TagWithoutGreaterThan", "a<table x", Lines({"<0000 TXT>a", "<0001 TAB>"})},
        DumpCase{"InputWithoutGreaterThan", "<input name=pw value=1", Lines({"<0000 CON>pw"})},
        DumpCase{"CutOffNameIsDropped", "x<td", Lines({"<0000 TXT>x"})},
        DumpCase{"AnyBlankEndsATagsName", "<a\r\n href='m.htm'>Hi</a><input\tname=q><td\n>c</td>",
                 Lines({"<0000 URL>Hi", "<0018 CON>q", "<0026 CEL>", " <002B TXT>c"})},
        DumpCase{"EmptyPage", "", ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(BuildTree, WorkedExampleFields) {
    auto root = BuildPage("<p>Inbox</p><table><tr><td>x</td></tr></table>");
    ASSERT_EQ(root->TableCount(), 1);
    const THTMLStructure* table = root->TableAt(0);
    EXPECT_EQ(table->Position, 12);
    EXPECT_EQ(table->Length, 34);
    EXPECT_EQ(root->RowAt(0)->Position, 19);
    EXPECT_EQ(root->RowAt(0)->Length, 19);
    EXPECT_EQ(Fields(root->TextAt(1)), "0@27 N=[x] V=[] E=[]");
    EXPECT_EQ(root->TextAt(2), nullptr);
}

TEST(BuildTree, LeafFields) {
    auto root = BuildPage(
        "<A HREF='m.htm'>Hello <b>World</b></A>"
        "<input type=password name=pw value=''>"
        "<frame src=top.htm name=t>"
        "<form Method=POST action='/Login?a=1&amp;b=2' name=LF></form>");
    EXPECT_EQ(Fields(root->LinkAt(0)), "1@0 N=[Hello World] V=[m.htm] E=[]");
    EXPECT_EQ(Fields(root->ControlAt(0)), "7@38 N=[pw] V=[] E=[password]");
    EXPECT_EQ(Fields(root->FrameAt(0)), "2@76 N=[t] V=[top.htm] E=[]");
    EXPECT_EQ(Fields(root->FormAt(0)), "6@102 N=[POST] V=[/Login?a=1&amp;b=2] E=[LF]");
}

TEST(BuildTree, NestedTablesInDocumentOrder) {
    auto root = BuildPage("<table><tr><td><table><tr><td>a</td></tr></table></td></tr></table>");
    ASSERT_EQ(root->TableCount(), 2);
    EXPECT_EQ(root->TableAt(0)->Position, 0);
    const THTMLStructure* cell = root->TableAt(0)->RowAt(0)->CellAt(0);
    ASSERT_NE(cell, nullptr);
    ASSERT_EQ(cell->Children().size(), 1u);
    EXPECT_EQ(cell->Children().front(), root->TableAt(1));
    EXPECT_EQ(root->RowCount(), 2);
    EXPECT_EQ(root->TableAt(0)->RowCount(), 2);  // rows at any depth
}

TEST(BuildTree, StrayCloseInsideFormLosesLaterControls) {
    auto root = BuildPage("<form action=go><input name=a></td><input name=b></form><input name=c>");
    ASSERT_EQ(root->FormCount(), 1);
    EXPECT_EQ(root->FormAt(0)->ControlCount(), 1);
    EXPECT_EQ(root->ControlCount(), 2);
    EXPECT_EQ(root->ControlAt(1)->Name, "c");
}

TEST(BuildTree, DirectOnlyLookups) {
    auto root = BuildPage(
        "<table><tr><td><frame src=in.htm></td></tr></table><frame src=top.htm><td>x</td>");
    EXPECT_EQ(root->FrameCount(), 1);
    EXPECT_EQ(root->FrameAt(0)->Value, "top.htm");
    EXPECT_EQ(root->FrameAt(1), nullptr);
    EXPECT_EQ(root->DirectCellCount(), 1);
    EXPECT_EQ(root->CellCount(), 2);
    EXPECT_EQ(root->CellAt(0)->Position, root->TableAt(0)->Length + 19);
    EXPECT_EQ(root->CellAt(1), nullptr);
}

TEST(BuildTree, TextFlattening) {
    auto root = BuildPage("<td>a<a href=u>b</a></td><p>&amp;lt;</p>");
    const THTMLStructure* cell = root->CellAt(0);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->AllText(), " a b");
    EXPECT_EQ(cell->PlainText(), " a");
    // "&amp;" is never decoded, also not when the texts are flattened.
    EXPECT_EQ(root->AllText(), "  a b &amp;lt;");
    EXPECT_EQ(BuildPage("")->Dump(), "");
    EXPECT_EQ(BuildPage("")->AllText(), "");
}

TEST(BuildTree, TitleStrippedAndNotTakenFromScripts) {
    auto root = BuildPage("<title>Mail <b>box</b></title>");
    EXPECT_EQ(root->Name, "Mail box");
    EXPECT_EQ(root->TextAt(0)->Name, "Mail");
    // A script's title-like string is not the page title.
    EXPECT_EQ(BuildPage("<script>'<title>x</title>'</script>")->Name, "");
}

TEST(BuildTree, BaseShiftsPositions) {
    THTMLStructure root;
    root.Build("<p>Inbox</p><table><tr><td>x</td></tr></table>", true, 101);
    EXPECT_EQ(root.TextAt(0)->Position, 103);
    EXPECT_EQ(root.TextAt(1)->Position, 127);
}

TEST(BuildTree, ClearAndRebuildRefreshLookups) {
    THTMLStructure root;
    root.Build("<a href=1>one</a>", true, 0);
    ASSERT_EQ(root.LinkCount(), 1);
    root.Build("<a href=2>two</a>", true, 0);  // Build appends
    EXPECT_EQ(root.LinkCount(), 2);
    root.Clear();
    EXPECT_EQ(root.LinkCount(), 0);
    root.Build("<a href=3>three</a>", true, 0);
    EXPECT_EQ(root.LinkAt(0)->Value, "3");
}

TEST(BuildTree, DumpFormat) {
    auto root = BuildPage(std::string(70000, ' ') + "<td>a</td>");
    // Wider than four digits when needed, upper-case hex, one space per level.
    EXPECT_EQ(root->Dump(), Lines({"<11170 CEL>", " <11174 TXT>a"}));
    EXPECT_EQ(root->Dump(">"), Lines({"><11170 CEL>", "> <11174 TXT>a"}));
}

// ---- Hostile nesting -----------------------------------------------------

std::string Repeat(std::string_view s, int n) {
    std::string out;
    out.reserve(s.size() * n);
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(BuildTree, HundredThousandUnclosedDivs) {
    auto root = BuildPage(Repeat("<div>", 100000) + "x<a href=y>z</a>");
    EXPECT_EQ(root->TextCount(), 1);
    EXPECT_EQ(root->LinkCount(), 1);
}

TEST(BuildTree, UnclosedCellsStopAtTheNestingBound) {
    auto root = BuildPage(Repeat("<td>c", 100000));
    EXPECT_EQ(root->CellCount(), kMaxNestingDepth + 1);
    EXPECT_EQ(root->TextCount(), kMaxNestingDepth);
    const THTML_Tag* deepest = root->FindKind(kMaxNestingDepth, kHtmlCell, false);
    ASSERT_NE(deepest, nullptr);
    EXPECT_EQ(deepest->Position, kMaxNestingDepth * 5);
    EXPECT_TRUE(static_cast<const THTMLStructure*>(deepest)->Children().empty());
    EXPECT_FALSE(root->Dump().empty());
}

TEST(BuildTree, DeepClosedTablesAgreeWithReference) {
    for (int levels : {50, kMaxNestingDepth / 3 + 5}) {
        std::string page = htmlpages::DeepPage(levels);
        EXPECT_EQ(htmlref::FullDump(*BuildPage(page)), htmlref::FullDump(*BuildReference(page)))
            << levels << " levels";
    }
}

// ---- Script content ------------------------------------------------------

TEST(BuildTree, TagsInScriptStringsDoNotKeepElementsOpen) {
    const std::string page =
        "<table><tr><td><script>var s='<td><table>';</script>in</td></tr></table>after<p>";
    auto root = BuildPage(page);
    EXPECT_EQ(root->Dump(), Lines({"<0000 TAB>", " <0007 ROW>", "  <000B CEL>", "   <000F SCR>",
                                   "   <0034 TXT>in", "<0048 TXT>after"}));
    EXPECT_EQ(htmlref::FullDump(*root), htmlref::FullDump(*BuildReference(page)));
    // Counted literally, the table never closes and swallows the rest.
    auto literal = BuildReference(page, {.skipScripts = false});
    ASSERT_EQ(literal->Children().size(), 1u);
    EXPECT_EQ(literal->Children().front()->Length, static_cast<int>(page.size()));
}

TEST(Document, ExtractElementSkipsScriptsForOtherNames) {
    THTMLDocument doc("<td><script>'</td>'</script>x</td>y");
    THTMLDocument::Found cell = doc.ExtractElement("td");
    EXPECT_EQ(cell.Text, "<td><script>'</td>'</script>x</td>");
    EXPECT_EQ(cell.Start, 1);
    THTMLDocument unclosed("<td><script>'</td>'");
    EXPECT_EQ(unclosed.ExtractElement("td").Length, 19);
    // Scripts themselves nest literally.
    THTMLDocument nested("<script>a<script>b</script>c</script>d");
    EXPECT_EQ(nested.ExtractElement("script").Length, 37);
}

// ---- THTMLDocument -------------------------------------------------------

struct AttrCase {
    const char* name;
    std::string text;
    std::string attr;
    std::string value;
};

class AttrValue : public testing::TestWithParam<AttrCase> {};

TEST_P(AttrValue, ReadsTheValue) {
    const AttrCase& c = GetParam();
    EXPECT_EQ(THTMLDocument(c.text).AttrValue(c.attr), c.value);
    EXPECT_EQ(htmlref::AttrOf(c.text, c.attr), c.value) << "the reference disagrees";
}

INSTANTIATE_TEST_SUITE_P(
    Values, AttrValue,
    testing::Values(AttrCase{"InsideLongerWord", "<input username=u name=v>", "name", "u"},
                    AttrCase{"BareEndsAtSpace", "a=1 2", "a", "1"},
                    AttrCase{"BareEndsAtCr", "a=1\r2", "a", "1"},
                    AttrCase{"BareEndsAtLf", "a=1\n2", "a", "1"},
                    AttrCase{"BareEndsAtGreaterThan", "<x a=1>2", "a", "1"},
                    AttrCase{"BareKeepsTab", "a=1\t2>", "a", "1\t2"},
                    AttrCase{"QuotedKeepsGreaterThan", "a=\"x >y\r\nz\" b", "a", "x >y\r\nz"},
                    AttrCase{"SingleQuoted", "a='it\"s' b", "a", "it\"s"},
                    AttrCase{"QuoteRunsToEnd", "a='open", "a", "open"},
                    AttrCase{"EmptyQuoted", "a='' b", "a", ""},
                    AttrCase{"NothingAfterEquals", "a=", "a", ""},
                    AttrCase{"CaseKept", "<A HREF=Index.HTM>", "href", "Index.HTM"},
                    AttrCase{"Missing", "<a b=c>", "href", ""},
                    AttrCase{"EntityNotDecoded", "h=a&amp;b", "h", "a&amp;b"},
                    AttrCase{"FirstOccurrenceWins", "x=1 x=2", "x", "1"}),
    [](const auto& row) { return std::string(row.param.name); });

struct TextCase {
    const char* name;
    std::function<std::string(std::string_view)> fn;
    std::string in;
    std::string out;
};

class TextHelper : public testing::TestWithParam<TextCase> {};

TEST_P(TextHelper, Transforms) { EXPECT_EQ(GetParam().fn(GetParam().in), GetParam().out); }

const auto kDecode = [](std::string_view s) { return THTMLDocument::DecodeEntities(s); };
const auto kStrip = [](std::string_view s) { return THTMLDocument::StripTags(s); };

INSTANTIATE_TEST_SUITE_P(
    Helpers, TextHelper,
    testing::Values(TextCase{"DecodeBreakInEntities", kDecode, "&lt;br&gt;", ""},
                    TextCase{"DecodeBreakInside", kDecode, "a&lt;br&gt;b", "a\r\nb"},
                    TextCase{"DecodeAll", kDecode, " &gt;&nbsp;&quot;&#13;\t&copy;&#34;x ",
                             "> \"\r (c)\"x"},
                    TextCase{"DecodeCaseSensitive", kDecode, "&LT;<BR>&amp;", "&LT;<BR>&amp;"},
                    TextCase{"TrimKeepsHighBytes", kDecode, "\x01 \xA0x\xA0 \x1F", "\xA0x\xA0"},
                    TextCase{"StripNested", kStrip, " <b>Hello</b> <i>World</i> ", "Hello World"},
                    TextCase{"StripStopsAtEarlyGreaterThan", kStrip, "a>b<c>d", "a>b<c>d"},
                    TextCase{"StripStopsAfterTags", kStrip, "<b>x</b>y>z<q>", "xy>z<q>"},
                    TextCase{"StripUnclosed", kStrip, "<b>x<y", "x<y"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Document, StripFirstTagOneAtATime) {
    std::string s = "a<b>c<d>";
    EXPECT_TRUE(THTMLDocument::StripFirstTag(s));
    EXPECT_EQ(s, "ac<d>");
    s = ">a<b>";
    EXPECT_FALSE(THTMLDocument::StripFirstTag(s));
    EXPECT_EQ(s, ">a<b>");
}

TEST(Document, RemoveComments) {
    struct {
        std::string in, out;
    } cases[] = {
        {"a<!-- x -->b<!--y-->c", "abc"},
        {"a<!-- open", "a<!-- open"},
        {"--> a<!-- b -->", "--> a<!-- b -->"},  // first "-->" before the "<!--": stop
        {"<!-->x", "x"},
        {"<!<!-- a -->-- b -->c", "c"},      // the deletion joins a new "<!--"
        {"-<!-- -->-><!-- x", "--><!-- x"},  // ... and a new "-->" before the next "<!--"
    };
    for (const auto& c : cases) {
        THTMLDocument doc(c.in);
        doc.RemoveComments();
        EXPECT_EQ(doc.Text(), c.out) << c.in;
        htmlref::Document ref;
        ref.SetText(c.in);
        ref.RemoveComments();
        EXPECT_EQ(ref.Text, c.out) << "reference: " << c.in;
    }
}

TEST(Document, TextsStayInStep) {
    THTMLDocument doc("A\r\nB<!-- C -->D");
    doc.RemoveLineBreaks();
    doc.RemoveComments();
    EXPECT_EQ(doc.Text(), "ABD");
    EXPECT_EQ(doc.LowerText(), "abd");
    doc.Delete(2, 1);
    EXPECT_EQ(doc.Text(), "AD");
    EXPECT_EQ(doc.LowerText(), "ad");
    doc.Delete(3, 1);
    doc.Delete(0, 1);
    doc.Delete(1, 0);
    EXPECT_EQ(doc.Text(), "AD");
    EXPECT_EQ(doc.Find("d"), 2);
    EXPECT_EQ(doc.Find("d", true), 0);
    EXPECT_EQ(doc.Find(""), 0);
}

TEST(Document, TagLookups) {
    THTMLDocument doc("x<INPUT name=a>y<input>z<td");
    EXPECT_TRUE(doc.IsOpenTag(2, "input"));
    EXPECT_FALSE(doc.IsOpenTag(1, "input"));
    EXPECT_FALSE(doc.IsOpenTag(25, "td"));  // needs its delimiter within the text
    EXPECT_EQ(THTMLDocument::FindTagStart("input", doc.LowerText()), 2);
    THTMLDocument::Found tag = doc.FindTag("input");
    EXPECT_EQ(tag.Text, "<INPUT name=a>");
    EXPECT_EQ(tag.Start, 2);
    EXPECT_EQ(tag.Length, 14);
    THTMLDocument::Found first = doc.FirstTag();
    EXPECT_EQ(first.Text, "<INPUT ");
    EXPECT_EQ(first.Start, 2);
    EXPECT_EQ(first.Length, 14);

    THTMLDocument open("ab<c d");
    first = open.FirstTag();
    EXPECT_EQ(first.Start, 3);
    EXPECT_EQ(first.Length, 5);  // one past the end
    EXPECT_EQ(first.Text, "<c ");
    EXPECT_EQ(THTMLDocument("<input x").FindTag("input").Length, 0);
    EXPECT_EQ(THTMLDocument("none").FirstTag().Start, 0);

    THTMLDocument close("</Td></td >");
    EXPECT_TRUE(close.IsCloseTag(1, "td"));
    EXPECT_FALSE(close.IsCloseTag(6, "td"));
}

TEST(Document, ExtractElementNestingAndEnds) {
    THTMLDocument doc("a<b>1<b>2</b>3</b>4");
    THTMLDocument::Found el = doc.ExtractElement("b");
    EXPECT_EQ(el.Text, "<b>1<b>2</b>3</b>");
    EXPECT_EQ(el.Start, 2);
    EXPECT_EQ(el.Length, 17);
    EXPECT_EQ(THTMLDocument("x<b>open").ExtractElement("b").Text, "<b>open");
    THTMLDocument::Found none = THTMLDocument("<bx>").ExtractElement("b");
    EXPECT_EQ(none.Start, 0);
    EXPECT_EQ(none.Length, 0);
    EXPECT_EQ(none.Text, "");
}

// ---- Against the reference -------------------------------------------------

// The lookups as described: walk the children, lower the index, descend
// into containers right after them.
const THTML_Tag* WalkFind(const THTMLStructure& s, int& index, std::uint8_t kind, bool shallow) {
    for (const THTML_Tag* c : s.Children()) {
        if (c->Kind == kind && --index < 0) return c;
        if (!shallow && c->IsContainer()) {
            auto* found = WalkFind(static_cast<const THTMLStructure&>(*c), index, kind, false);
            if (found) return found;
        }
    }
    return nullptr;
}

void ExpectSameDocumentOps(const std::string& page) {
    THTMLDocument doc(page);
    htmlref::Document ref;
    ref.SetText(page);
    for (const char* name : {"a", "td", "table", "script", "title", "form"}) {
        THTMLDocument::Found f = doc.ExtractElement(name);
        htmlref::Found r = ref.ExtractElement(name);
        ASSERT_EQ(f.Start, r.start) << name;
        ASSERT_EQ(f.Length, r.length) << name;
        ASSERT_EQ(f.Text, r.text) << name;
    }
    for (const char* name : {"input", "frame"}) {
        THTMLDocument::Found f = doc.FindTag(name);
        htmlref::Found r = ref.FindTag(name);
        ASSERT_EQ(f.Start, r.start);
        ASSERT_EQ(f.Length, r.length);
        ASSERT_EQ(f.Text, r.text);
    }
    THTMLDocument::Found f = doc.FirstTag();
    htmlref::Found r = ref.FirstTag();
    ASSERT_EQ(f.Start, r.start);
    ASSERT_EQ(f.Length, r.length);
    ASSERT_EQ(f.Text, r.text);
    for (const char* name : {"name", "href", "value", "x"}) {
        ASSERT_EQ(doc.AttrValue(name), ref.AttrValue(name)) << name;
    }
    ASSERT_EQ(THTMLDocument::StripTags(page), htmlref::StripTags(page));
    ASSERT_EQ(THTMLDocument::DecodeEntities(page), htmlref::DecodeEntities(page));
    doc.RemoveComments();
    ref.RemoveComments();
    ASSERT_EQ(doc.Text(), ref.Text);
    ASSERT_EQ(doc.LowerText(), ref.LowerText);
}

// Every lookup of `s` finds what a walk of its subtree finds (small
// subtrees are walked, large ones indexed: both ways are checked).
void ExpectLookupsAgree(const THTMLStructure& s) {
    for (std::uint8_t kind = 0; kind < kHtmlKindCount; ++kind) {
        for (bool shallow : {false, true}) {
            int count = s.CountKind(kind, shallow);
            for (int i = 0; i <= count; ++i) {
                int index = i;
                ASSERT_EQ(s.FindKind(i, kind, shallow), WalkFind(s, index, kind, shallow))
                    << "kind " << int(kind) << " index " << i;
            }
            int index = count;
            ASSERT_EQ(WalkFind(s, index, kind, shallow), nullptr);
            ASSERT_EQ(s.FindKind(-1, kind, shallow), nullptr);
        }
    }
}

void ExpectSameTree(const std::string& page) {
    auto fast = BuildPage(page);
    auto slow = BuildReference(page);
    ASSERT_EQ(htmlref::FullDump(*fast), htmlref::FullDump(*slow));
    ASSERT_EQ(fast->Dump(), slow->Dump());
    ExpectLookupsAgree(*fast);
    ASSERT_EQ(fast->AllText(), slow->AllText());
    // The flattening agrees with the plain way at every container.
    std::vector<const THTMLStructure*> todo{fast.get()};
    while (!todo.empty()) {
        const THTMLStructure* s = todo.back();
        todo.pop_back();
        ASSERT_EQ(s->AllText(), htmlref::FlatText(*s, true));
        ASSERT_EQ(s->PlainText(), htmlref::FlatText(*s, false));
        ExpectLookupsAgree(*s);
        std::vector<std::pair<std::size_t, std::size_t>> cells{{7, 7}};
        ASSERT_EQ(s->AllText(cells), s->AllText());
        const std::string all = s->AllText();
        ASSERT_EQ(static_cast<int>(cells.size()), s->DirectCellCount());
        for (std::size_t i = 0; i < cells.size(); ++i) {
            ASSERT_LE(cells[i].first + cells[i].second, all.size());
            ASSERT_EQ(all.substr(cells[i].first, cells[i].second),
                      s->CellAt(static_cast<int>(i))->AllText())
                << "cell " << i;
        }
        for (const THTML_Tag* c : s->Children())
            if (c->IsContainer()) todo.push_back(static_cast<const THTMLStructure*>(c));
    }
}

// Texts made of the pieces entities and breaks are made of, in every order:
// the decoding agrees with the replacements done one after another.
TEST(Corpus, EntityPiecesDecodeAsTheReplacementsInTurn) {
    const char* const pieces[] = {"&lt;",   "&gt;",  "&nbsp;", "<br>", "&quot;", "&#13;", "\t",
                                  "&copy;", "&#34;", "&",      "lt;",  "gt;",    "<",     ">",
                                  "br",     "<b",    "r>",     "&#",   "13;",    "34;",   ";",
                                  " ",      "x",     "&amp;",  "&LT;", "\r\n"};
    constexpr size_t kPieces = sizeof pieces / sizeof pieces[0];
    uint32_t state = 12345;
    // Short texts, and some long enough to be decoded in place, not on the stack.
    for (int round = 0; round < 20300; ++round) {
        std::string text;
        const int length = round < 20000 ? 1 + round % 9 : 60 + round % 80;
        for (int i = 0; i < length; ++i) {
            state = state * 1103515245u + 12345u;
            text += pieces[(state >> 8) % kPieces];
        }
        const std::string decoded = THTMLDocument::DecodeEntities(text);
        ASSERT_EQ(decoded, htmlref::DecodeEntities(text)) << text;
        // The flattening relies on this: a decoded text decodes to itself.
        ASSERT_EQ(THTMLDocument::DecodeEntities(decoded), decoded) << text;
    }
}

TEST(Corpus, RandomPagesAgreeWithReference) {
    for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
        std::string page = htmlpages::RandomPage(seed, 5 + seed % 120);
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        ExpectSameTree(page);
        ExpectSameDocumentOps(page);
        if (HasFatalFailure()) return;
    }
}

// Subtrees of many nodes answer deep lookups from the build's own order;
// nodes added by hand, or by a second Build, must be found all the same.
TEST(Corpus, LookupsInLargeSubtreesAgreeWithTheWalk) {
    auto everywhere = [](const THTMLStructure& root) {
        std::vector<const THTMLStructure*> todo{&root};
        while (!todo.empty()) {
            const THTMLStructure* s = todo.back();
            todo.pop_back();
            ExpectLookupsAgree(*s);
            for (const THTML_Tag* c : s->Children())
                if (c->IsContainer()) todo.push_back(static_cast<const THTMLStructure*>(c));
        }
    };
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const std::string page = htmlpages::RandomPage(seed, 600 + 40 * seed);
        THTMLStructure root;
        root.Build(page, true, 0);
        everywhere(root);
        root.Build(htmlpages::RandomPage(seed + 1000, 300), true, 0);
        everywhere(root);
        root.Add(std::make_unique<THTML_Tag>(kHtmlLink)).Name = "by hand";
        EXPECT_EQ(root.LinkAt(root.LinkCount() - 1)->Name, "by hand");
        everywhere(root);
        if (HasFatalFailure()) return;
    }
    // Added first, built after: the added node still counts.
    THTMLStructure root;
    root.Add(std::make_unique<THTML_Tag>(kHtmlText)).Name = "first";
    root.Build(htmlpages::ListPage(60), true, 0);
    EXPECT_EQ(root.TextAt(0)->Name, "first");
    everywhere(root);
}

// Clear keeps the nodes for the next Build to reuse: whatever a reused node
// held before (a longer text, another kind, children, an index filled by a
// lookup) must not show in the tree of the next page.
TEST(Corpus, ATreeBuiltAgainAfterClearIsTheTreeOfItsPage) {
    auto nodesOf = [](const THTMLStructure& s) {
        // Without its "title=[...]" line: the title stays from a page before.
        return htmlref::FullDump(s).substr(s.Name.size() + 9);
    };
    const std::string longText(3000, 'w');
    std::vector<std::string> pages = {htmlpages::ListPage(300), htmlpages::ListPage(20)};
    for (std::uint32_t seed = 1; seed <= 60; ++seed)
        pages.push_back(htmlpages::RandomPage(seed, 20 + (seed * 37) % 700));
    pages.push_back("<table><tr><td>" + longText + "<a href=" + longText + ">" + longText +
                    "</a><input name=" + longText + "></td></tr></table>");
    // Larger than any before: new nodes after the reused ones, then all reused.
    for (int rows : {200, 400, 50, 450}) pages.push_back(htmlpages::ListPage(rows));
    THTMLStructure again;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "page " << i);
        again.Clear();
        if (i % 7 == 3) again.Add(std::make_unique<THTML_Tag>(kHtmlLink)).Name = "by hand";
        if (i % 7 == 3) again.Clear();
        again.Build(pages[i], true, 0);
        const auto fresh = BuildPage(pages[i]);
        ASSERT_EQ(nodesOf(again), nodesOf(*fresh));
        ASSERT_EQ(again.AllText(), fresh->AllText());
        ExpectLookupsAgree(again);
        // Fill the lazy indexes of the subtrees, which the next reuse must drop.
        for (int t = 0; t < again.TableCount(); ++t) ExpectLookupsAgree(*again.TableAt(t));
        if (HasFatalFailure()) return;
    }
}

TEST(Corpus, BenchmarkPagesAgreeWithReference) {
    // The benchmark's pages at sizes the literal reference finishes quickly.
    ExpectSameTree(htmlpages::ListPage(400));
    ExpectSameTree(htmlpages::DeepPage(kMaxNestingDepth / 3 + 2));
}

TEST(Corpus, ListPageShape) {
    auto root = BuildPage(htmlpages::ListPage(300));
    EXPECT_EQ(root->Name, "Inbox - Web Mail");
    ASSERT_EQ(root->FormCount(), 1);
    EXPECT_EQ(root->FormAt(0)->Value, "/read/move.php");
    // Layout table, its nested list table and the top bar.
    ASSERT_EQ(root->TableCount(), 3);
    const THTMLStructure* list = root->TableAt(2);
    EXPECT_EQ(list->RowCount(), 301);
    EXPECT_EQ(list->RowAt(300)->DirectCellCount(), 5);
    const THTMLStructure* row = list->RowAt(300);
    EXPECT_EQ(row->LinkAt(0)->Value,
              "read.php?sid=5f2c9a1e7b3d4c60a8e1f2b3c4d5e6f7&amp;mbox=INBOX&amp;uid=102093"
              "&amp;sort=date&amp;order=desc&amp;start=250");
    EXPECT_EQ(row->LinkAt(0)->Name, "Re: Re: Budget review &quot;299&quot; (3 files)");
    EXPECT_EQ(row->ControlAt(0)->Value, "102093");
    EXPECT_EQ(row->AllText(),
              "   Frank Moreau <frank.moreau299@example.org>  Re: Re: Budget review \"299\" (3 "
              "files)  117k  2024-02-20 21:59");
    EXPECT_EQ(root->ControlCount(), 303);
    EXPECT_EQ(root->ControlAt(302)->Name, "move");
}

// ---- Saved pages -----------------------------------------------------------

std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string WithoutCr(std::string s) {
    std::erase(s, '\r');
    return s;
}

TEST(SavedPages, DumpsMatch) {
    std::filesystem::path dir = std::filesystem::path(QB_SOURCE_DIR) / "tests/data/html";
    int pages = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".htm") continue;
        std::filesystem::path expected = entry.path();
        expected.replace_extension(".dump");
        ASSERT_TRUE(std::filesystem::exists(expected)) << expected;
        std::string page = ReadFile(entry.path());
        SCOPED_TRACE(entry.path().filename().string());
        std::string dump = BuildPage(page)->Dump();
        // The expected files keep plain line ends; the pages use CR LF, so
        // every LF of the dump follows a CR.
        for (std::size_t at = dump.find('\n'); at != std::string::npos;
             at = dump.find('\n', at + 1)) {
            ASSERT_TRUE(at > 0 && dump[at - 1] == '\r');
        }
        EXPECT_EQ(WithoutCr(dump), ReadFile(expected));
        ExpectSameTree(page);
        ++pages;
    }
    EXPECT_GE(pages, 3);
}

// Tag heads that the builder reads in more than one way: a control byte in
// or after a name, names of the longest known length and one longer, a ">"
// 64 KiB or more after its "<", and every cut of a small page, so that the
// page's end falls inside every name and at every head.
TEST(Corpus, TagHeadsAgreeWithReference) {
    const std::string wide(70000, 'w');
    const std::pair<const char*, std::string> rows[] = {
        {"control byte in a name", "<td\x0b x>in</td><a\x01 href=q>t</a><tr\x0c>r</tr>x"},
        {"control byte after a name", std::string("<td\0>a</td><td\x1f>b</td>c", 24)},
        {"longest names and one more",
         "<script>s</script><scripts>t</scripts><table><tr><td>x</td></tr></tablex>"
         "<form method=p>f</formx></form>"},
        {"upper case", "<TABLE><TR><TD>a</TD></Tr></TABLE><A HREF=x>y</A>"},
        {"long tags", "<table><tr><td title='" + wide + "'>c</td></tr></table><a href='" + wide +
                          "'>t</a><input name='" + wide + "'>z<td " + wide},
        {"titles", "<td><title>in cell</title></td><titlex>no</titlex><title>t</title>"},
        // The inner text of the unclosed table ends at the head of the inner
        // "<Td", whose end the outer cell's scan noted: its name is "T".
        {"inner text ending at a noted namesake's head", "<Td><TABLE><Td>\t"},
        {"the same in a form", "<td><form><td> x"},
    };
    for (const auto& [name, page] : rows) {
        SCOPED_TRACE(name);
        ExpectSameTree(page);
        if (HasFatalFailure()) return;
    }
    const std::string small =
        "<table><tr><td class=c>a</td><td\tx>b</TD></tr></table><a href=q>z</a\n><input "
        "name=n><script>'<td>'</script><form>f</form>";
    for (std::size_t cut = 0; cut <= small.size(); ++cut) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut);
        ExpectSameTree(small.substr(0, cut));
        if (HasFatalFailure()) return;
    }
}

// The tags of a page are found a block of bytes at a time, so a tag's "<",
// its name and its ">" may lie in different blocks, or past the end of the
// last whole one. A page of tags of many lengths, shifted by every offset
// within two blocks and cut at every length, agrees with the reference; so
// do names holding a byte that a looser folding of case would read as "/"
// or as a letter.
TEST(Corpus, TagsAcrossBlockEdgesAgreeWithReference) {
    std::string page = "<table><tr>";
    for (int n = 0; n < 80; n += 9)
        page += "<td title='" + std::string(n, 'v') + "'>" + std::to_string(n) + "</td\t>";
    page += "<<<x</tr><TR\r><Th\f>h</th\n><td>c<\x0ftd>d<\xd4\xc4>e</td></tr></table>";
    page +=
        "<a href=q>l<\x0f"
        "a>m<\x01>n</a><a href='" +
        std::string(150, 'w') + "'>far</a>";
    page += "<script>'<td>'</script><title>t</title><input name=i value=v>x>y><form>f</form>";
    for (std::size_t shift = 0; shift <= 64; ++shift) {
        SCOPED_TRACE(testing::Message() << "shifted by " << shift);
        ExpectSameTree(std::string(shift, 'p') + page);
        if (HasFatalFailure()) return;
    }
    for (std::size_t cut = 0; cut <= page.size(); ++cut) {
        SCOPED_TRACE(testing::Message() << "cut at " << cut);
        ExpectSameTree(page.substr(0, cut));
        if (HasFatalFailure()) return;
    }
}

// Where an element ends when scripts lie between its tags: the tags inside a
// script do not count for other elements, a script ends at its first closing
// tag written "</script>" (not at one with a blank before its ">"), and
// scripts nest as written. Random pages of these pieces agree with the
// reference.
TEST(Corpus, ElementEndsAroundScriptsAgreeWithReference) {
    const char* const pieces[] = {
        "<table>",  "</table>",   "<tr>",       "</tr>",       "<td>",
        "</td>",    "<a href=x>", "</a>",       "<form>",      "</form>",
        "<script>", "</script>",  "</script >", "</SCRIPT\t>", "<Script type=x>",
        "'<td>'",   "'</td>'",    "x"};
    constexpr std::size_t kPieces = sizeof pieces / sizeof pieces[0];
    std::uint32_t state = 2024;
    for (int round = 0; round < 1500; ++round) {
        std::string page;
        const int length = 4 + round % 37;
        for (int i = 0; i < length; ++i) {
            state = state * 1103515245u + 12345u;
            page += pieces[(state >> 8) % kPieces];
        }
        SCOPED_TRACE(page);
        ExpectSameTree(page);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
