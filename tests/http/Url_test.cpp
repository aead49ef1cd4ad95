// URL helper tables: reference resolution (RFC 3986 section 5.4 examples and
// the downloader's own rules), the downloader's URL split, header look-up,
// Base64, and the address repairs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "http/Url.h"

namespace {

struct Pair {
    const char* in;
    const char* out;
};

// RFC 3986 section 5.4.1 and 5.4.2, base "http://a/b/c/d;p?q".
const Pair kRfcExamples[] = {
    // normal
    {"g:h", "g:h"},
    {"g", "http://a/b/c/g"},
    {"./g", "http://a/b/c/g"},
    {"g/", "http://a/b/c/g/"},
    {"/g", "http://a/g"},
    {"//g", "http://g"},
    {"?y", "http://a/b/c/d;p?y"},
    {"g?y", "http://a/b/c/g?y"},
    {"#s", "http://a/b/c/d;p?q#s"},
    {"g#s", "http://a/b/c/g#s"},
    {"g?y#s", "http://a/b/c/g?y#s"},
    {";x", "http://a/b/c/;x"},
    {"g;x", "http://a/b/c/g;x"},
    {"g;x?y#s", "http://a/b/c/g;x?y#s"},
    {"", "http://a/b/c/d;p?q"},
    {".", "http://a/b/c/"},
    {"./", "http://a/b/c/"},
    {"..", "http://a/b/"},
    {"../", "http://a/b/"},
    {"../g", "http://a/b/g"},
    {"../..", "http://a/"},
    {"../../", "http://a/"},
    {"../../g", "http://a/g"},
    // abnormal
    {"../../../g", "http://a/g"},
    {"../../../../g", "http://a/g"},
    {"/./g", "http://a/g"},
    {"/../g", "http://a/g"},
    {"g.", "http://a/b/c/g."},
    {".g", "http://a/b/c/.g"},
    {"g..", "http://a/b/c/g.."},
    {"..g", "http://a/b/c/..g"},
    {"./../g", "http://a/b/g"},
    {"./g/.", "http://a/b/c/g/"},
    {"g/./h", "http://a/b/c/g/h"},
    {"g/../h", "http://a/b/c/h"},
    {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {"g;x=1/../y", "http://a/b/c/y"},
    {"g?y/./x", "http://a/b/c/g?y/./x"},
    {"g?y/../x", "http://a/b/c/g?y/../x"},
    {"g#s/./x", "http://a/b/c/g#s/./x"},
    {"g#s/../x", "http://a/b/c/g#s/../x"},
    {"http:g", "http:g"},
};

TEST(CombineUrl, Rfc3986Examples) {
    for (const Pair& p : kRfcExamples)
        EXPECT_EQ(CombineUrl("http://a/b/c/d;p?q", p.in), p.out) << "reference \"" << p.in << "\"";
}

struct Combine {
    const char* base;
    const char* url;
    const char* out;
};

const Combine kOwnRules[] = {
    {"", "a/b.htm", "a/b.htm"},  // empty base: unchanged
    {"", "", ""},
    {"http://h/d/e.htm", "ftp://x/y", "ftp://x/y"},          // absolute: unchanged
    {"http://h/d/e.htm", "HTTP://X/../y", "HTTP://X/../y"},  // not normalised either
    {"http://h/d/e.htm", "a/b.htm", "http://h/d/a/b.htm"},
    {"http://h/d/e.htm", "", "http://h/d/e.htm"},  // empty URL gives the base
    {"http://h", "x.htm", "http://h/x.htm"},       // base without path
    {"http://h:81/a/b", "../c?q=a b&r=%zz#f g", "http://h:81/c?q=a b&r=%zz#f g"},  // as written
    {"http://h/a/", "/login.php?back=http://x/", "http://h/login.php?back=http://x/"},
    // "://" too far in: a relative reference with its own scheme
    {"http://h/a/", "javascript:go('http://x')", "javascript:go('http://x')"},
    {"http://h/a/b", "?x=1", "http://h/a/b?x=1"},
    {"http://u:p@h/a/b", "c", "http://u:p@h/a/c"},
    // Dots that make a segment "." or ".." go, in the base's part and the
    // reference's; dots inside a name stay.
    {"http://h/a/./b", "c", "http://h/a/c"},
    {"http://h/a/b", ".x/..y/z./read.php", "http://h/a/.x/..y/z./read.php"},
    {"http://h/a/b/", "c/..", "http://h/a/b/"},
    {"http://h/a/b", "/x/./y/../z", "http://h/x/z"},
    {"http://h/a/b", "//g/./x", "http://g/x"},
    {"http://h/a/../b", "?q", "http://h/a/../b?q"},  // the base's path as it stands
};

TEST(CombineUrl, OwnRules) {
    for (const Combine& c : kOwnRules)
        EXPECT_EQ(CombineUrl(c.base, c.url), c.out)
            << "base \"" << c.base << "\" url \"" << c.url << "\"";
}

TEST(CombineUrl, ResultThatDoesNotFitIsEmpty) {
    const std::string fits(kMaxCombinedUrlLength - std::string("http://h/").size(), 'x');
    EXPECT_EQ(CombineUrl("http://h/", fits).size(), kMaxCombinedUrlLength);
    EXPECT_EQ(CombineUrl("http://h/", fits + "x"), "");
}

// The prepared base's join against the plain resolution, on the bases and
// references above and on references put together at random from the
// pieces that steer resolution: scheme and authority marks, dot segments,
// query and fragment marks, "://" near and far.
TEST(PreparedBase, SameAsCombineUrlOnManyReferences) {
    std::vector<std::string> bases = {"http://a/b/c/d;p?q",
                                      "http://127.0.0.1/mail/list",
                                      "",
                                      "http://h",
                                      "http://h/",
                                      "http://h/a/./b/",
                                      "http://h/a/../b",
                                      "http://h/..",
                                      "file:///x/y",
                                      "mailto:u@h",
                                      "a/b",
                                      "//h/p/q",
                                      "h/../p",
                                      "http://h/a/b?q#f",
                                      "http://h/a/b/"};
    for (const Combine& c : kOwnRules) bases.emplace_back(c.base);
    std::vector<std::string> references;
    for (const Pair& p : kRfcExamples) references.emplace_back(p.in);
    for (const Combine& c : kOwnRules) references.emplace_back(c.url);
    static const char* const kPieces[] = {
        "a", "read.php", "/", "//",  ".", "..", "./",  "../", "?",     "#",  ":",  "x:",
        "=", "&amp;",    "&", "://", "g", ";p", "%2e", " ",   "http:", ".x", "y.", "?a/../b"};
    std::mt19937 random(16);
    for (int i = 0; i < 20000; ++i) {
        std::string reference;
        const int pieces = static_cast<int>(random() % 7);
        for (int k = 0; k < pieces; ++k) reference += kPieces[random() % std::size(kPieces)];
        references.push_back(reference);
    }
    // At the length bound and one past it, by the fast join and the plain.
    const std::string base = "http://h/d/e";
    references.push_back(
        std::string(kMaxCombinedUrlLength - std::string("http://h/d/").size(), 'x'));
    references.push_back(references.back() + "x");
    references.push_back(references.back() + "/../y");
    bases.push_back(base);
    for (const std::string& b : bases) {
        const PreparedBase prepared(b);
        int differ = 0;
        for (const std::string& r : references)
            if (prepared.Combine(r) != CombineUrl(b, r) && ++differ <= 5)
                ADD_FAILURE() << "base \"" << b << "\" url \"" << r << "\": \""
                              << prepared.Combine(r) << "\" against \"" << CombineUrl(b, r) << "\"";
        EXPECT_EQ(differ, 0) << "base \"" << b << "\"";
        // An address as an attribute writes it: unescaped, then joined, into
        // storage that held the one before.
        std::string reused = "left from an earlier address";
        for (const std::string& r : references) {
            const std::string want = CombineUrl(b, UnescapeAmpInUrl(r));
            prepared.CombineEscaped(r, reused);
            if (reused != want && ++differ <= 5)
                ADD_FAILURE() << "base \"" << b << "\" escaped url \"" << r << "\": \"" << reused
                              << "\" against \"" << want << "\"";
        }
        EXPECT_EQ(differ, 0) << "base \"" << b << "\"";
    }
}

struct Split {
    const char* name;
    const char* url;
    UrlParts parts;
};

const Split kSplits[] = {
    {"empty", "", {}},
    {"full", "http://joe:pw@h:81/p", {"http", "joe", "pw", "h", "81", "/p"}},
    {"path_only", "/p/q", {"http", "", "", "", "", "/p/q"}},
    {"query_in_host", "http://h?x=1", {"http", "", "", "h?x=1", "", ""}},
    {"no_path", "http://h", {"http", "", "", "h", "", ""}},
    {"scheme_kept_as_written", "HTTP://H/x", {"HTTP", "", "", "H", "", "/x"}},
    {"https_not_recognised", "https://h/x", {"", "", "", "", "", "//h/x"}},
    {"ftp_not_recognised", "ftp://h/x", {"", "", "", "", "", "//h/x"}},
    {"no_scheme", "h:81/x", {"", "", "", "h", "81", "/x"}},
    {"http_colon_path", "http:/abc", {"http", "", "", "", "", "/abc"}},
    {"http_colon_word", "http:abc", {"http", "", "", "", "", "abc"}},
    {"double_slash", "//h/x", {"http", "", "", "", "", "/h/x"}},
    {"mailto", "mailto:joe@h", {"mailto", "joe", "", "h", "", ""}},
    {"user_only", "http://joe@h/", {"http", "joe", "", "h", "", "/"}},
    {"password_with_colon", "http://u:p:q@h", {"http", "u", "p:q", "h", "", ""}},
    {"last_colon_is_port", "http://h:81:82/", {"http", "", "", "h:81", "82", "/"}},
    {"last_at_ends_user", "http://a@b@h:1/", {"http", "a@b", "", "h", "1", "/"}},
    {"empty_port", "http://h:/x", {"http", "", "", "h", "", "/x"}},
    {"colon_only_in_user", "http://u:p@h", {"http", "u", "p", "h", "", ""}},
    {"ipv6_literal", "http://[::1]:8080/x", {"http", "", "", "[::1]", "8080", "/x"}},
};

class SplitUrlTable : public testing::TestWithParam<Split> {};

TEST_P(SplitUrlTable, GivesTheSixParts) {
    const Split& s = GetParam();
    const UrlParts got = SplitUrl(s.url);
    EXPECT_EQ(got.Scheme, s.parts.Scheme);
    EXPECT_EQ(got.User, s.parts.User);
    EXPECT_EQ(got.Password, s.parts.Password);
    EXPECT_EQ(got.Host, s.parts.Host);
    EXPECT_EQ(got.Port, s.parts.Port);
    EXPECT_EQ(got.Path, s.parts.Path);
}

INSTANTIATE_TEST_SUITE_P(Rows, SplitUrlTable, testing::ValuesIn(kSplits),
                         [](const testing::TestParamInfo<Split>& i) { return i.param.name; });

TEST(HeaderValue, FindsTheNameAnywhere) {
    const std::string header =
        "HTTP/1.0 302 Found\r\nContent-Location: x\r\nLocation: y\r\nSet-Cookie: a=1";
    EXPECT_EQ(HeaderValue(header, "location:"), "x");  // inside Content-Location
    EXPECT_EQ(HeaderValue(header, "set-cookie:"), "a=1");
    EXPECT_EQ(HeaderValue(header, "refresh:"), "");
    EXPECT_EQ(HeaderValue("HTTP/1.0 302 x\r\nLOCATION:   /Next.htm \t\r\n", "location:"),
              "/Next.htm");
    EXPECT_EQ(HeaderValue("Location:", "location:"), "");
    EXPECT_EQ(HeaderValue("abc", ""), "");
}

TEST(Base64Encode, Rfc4648VectorsAndBytes) {
    const Pair rows[] = {{"", ""},
                         {"f", "Zg=="},
                         {"fo", "Zm8="},
                         {"foo", "Zm9v"},
                         {"foob", "Zm9vYg=="},
                         {"fooba", "Zm9vYmE="},
                         {"foobar", "Zm9vYmFy"},
                         {"user:pass", "dXNlcjpwYXNz"}};
    for (const Pair& p : rows) EXPECT_EQ(Base64Encode(p.in), p.out) << p.in;
    EXPECT_EQ(Base64Encode(std::string("\xff\xfe\x00", 3)), "//4A");
    EXPECT_EQ(Base64Encode(std::string("\xfb\xff", 2)), "+/8=");
    EXPECT_EQ(Base64Encode(std::string(57, 'x')).find('\n'), std::string::npos);
}

TEST(UnescapeAmpInUrl, OnePassLeftToRight) {
    const Pair rows[] = {{"list.php?a=1&amp;b=2&amp;c=3", "list.php?a=1&b=2&c=3"},
                         {"x&amp;amp;y", "x&amp;y"},
                         {"&AMP;&amp", "&AMP;&amp"},
                         {"a&b", "a&b"},
                         {"", ""}};
    for (const Pair& p : rows) EXPECT_EQ(UnescapeAmpInUrl(p.in), p.out) << p.in;
}

// Every "&amp;", "&", "&am" and "amp;" at every place of texts across a few
// blocks, against the rule done by hand: the same text into reused storage.
TEST(UnescapeAmpInUrl, EntitiesAtEveryPlaceIntoReusedStorage) {
    auto byHand = [](std::string_view in) {
        std::string out;
        for (size_t k = 0; k < in.size();) {
            out += in[k];
            k += in.substr(k, 5) == "&amp;" ? 5 : 1;
        }
        return out;
    };
    std::string reused = "left over from an earlier, longer address of another row";
    for (const char* piece : {"&amp;", "&", "&am", "amp;", "&amp;amp;", "&&amp;"}) {
        for (size_t size = 0; size <= 26; ++size) {
            for (size_t at = 0; at <= size; ++at) {
                std::string text;
                for (size_t k = 0; k < size; ++k) text += static_cast<char>('a' + k % 26);
                text.insert(at, piece);
                ASSERT_EQ(UnescapeAmpInUrl(text), byHand(text)) << text;
                UnescapeAmpInUrlInto(text, reused);
                ASSERT_EQ(reused, byHand(text)) << text;
                // Two of them, the second just after the first.
                text.insert(at, piece);
                UnescapeAmpInUrlInto(text, reused);
                ASSERT_EQ(reused, byHand(text)) << text;
            }
        }
    }
}

TEST(UrlForTrace, DropsUserInformation) {
    const Pair rows[] = {{"http://joe:secret@h/x", "http://h/x"},
                         {"https://joe:secret@h", "https://h"},
                         {"joe:secret@h:81/x", "h:81/x"},
                         {"http://a@b@h/x", "http://h/x"},
                         {"http://h/x@y", "http://h/x@y"},
                         {"/p@q", "/p@q"},
                         {"http://h/", "http://h/"}};
    for (const Pair& p : rows) EXPECT_EQ(UrlForTrace(p.in), p.out) << p.in;
}

}  // namespace
