#include "webmail/Session_Object.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>

#include "http/HTTP_Downloader.h"
#include "http/Url.h"
#include "platform/Strings.h"
#include "support/Str_Utilites.h"
#include "webmail/FormFiller.h"
#include "webmail/Vars.h"

namespace {

constexpr std::string_view kCrLf = "\r\n";

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool IsBlankText(std::string_view text) { return TrimSpaceAndControls(text).empty(); }

// A decimal integer with an optional sign, all of `text`.
bool ReadInt32(std::string_view text, int32_t& value) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (last - first > 1 && *first == '+' && first[1] != '-') ++first;
    const auto [end, ec] = std::from_chars(first, last, value);
    return !text.empty() && ec == std::errc() && end == last;
}

uint32_t Fnv1a(std::string_view bytes) {
    uint32_t hash = 2166136261u;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

bool HasPasswordControl(const THTMLStructure& page) {
    const int forms = page.FormCount();
    for (int i = 0; i < forms; ++i) {
        const THTMLStructure* form = page.FormAt(i);
        const int controls = form->ControlCount();
        for (int c = 0; c < controls; ++c)
            if (form->ControlAt(c)->Extra == "password") return true;
    }
    return false;
}

}  // namespace

// ---- Free functions --------------------------------------------------------

bool IsListHeader(std::string_view text) {
    return (Contains(text, "from") || Contains(text, "sender")) &&
           (Contains(text, "date") || Contains(text, "received")) &&
           (Contains(text, "subject") || Contains(text, "title"));
}

namespace {

// The cells among the row's children into `direct`; returns the cells at
// every depth (CellCount). One walk instead of a look-up per cell.
int RowCells(const THTMLStructure& row, std::vector<const THTML_Tag*>& direct) {
    direct.clear();
    int cells = 0;
    auto walk = [&cells](const THTMLStructure& s, auto& self) -> void {
        for (const THTML_Tag* child : s.Children()) {
            if (child->Kind == kHtmlCell) ++cells;
            if (child->IsContainer() && child->IsStructure())
                self(static_cast<const THTMLStructure&>(*child), self);
        }
    };
    for (const THTML_Tag* child : row.Children()) {
        if (child->Kind == kHtmlCell) {
            ++cells;
            direct.push_back(child);
        }
        if (child->IsContainer() && child->IsStructure())
            walk(static_cast<const THTMLStructure&>(*child), walk);
    }
    return cells;
}

// The first link in the cell at any depth (LinkAt(0)), or null.
const THTML_Tag* FirstLink(const THTML_Tag& cell) {
    if (!cell.IsStructure()) return nullptr;
    for (const THTML_Tag* child : static_cast<const THTMLStructure&>(cell).Children()) {
        if (child->Kind == kHtmlLink) return child;
        if (child->IsContainer())
            if (const THTML_Tag* link = FirstLink(*child)) return link;
    }
    return nullptr;
}

// Whether `text` holds the lower-case word `a` or `b` (two letters or
// more each) with A-Z folded, as ToLowerAscii(text).find(word) tells: a byte
// with 0x20 set is a word's lower-case letter only if it is that letter or
// its capital. Places are ruled out sixteen at a time by the words' first two
// letters; the few left are compared whole.
bool HasWordFolded(std::string_view text, std::string_view a, std::string_view b) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    auto at = [p, n](size_t i, std::string_view word) {
        if (word.size() > n - i) return false;
        for (size_t k = 0; k < word.size(); ++k)
            if ((p[i + k] | 0x20) != static_cast<unsigned char>(word[k])) return false;
        return true;
    };
#if defined(__SSE2__)
    const __m128i fold = _mm_set1_epi8(0x20);
    const __m128i a0 = _mm_set1_epi8(a[0]), a1 = _mm_set1_epi8(a[1]);
    const __m128i b0 = _mm_set1_epi8(b[0]), b1 = _mm_set1_epi8(b[1]);
    // Places i to i + 15 of `from`, which holds the text's bytes at i and i + 1.
    auto block = [&](const unsigned char* from, size_t i) {
        const __m128i x =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)), fold);
        const __m128i y =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 1)), fold);
        const __m128i pairs =
            _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(x, a0), _mm_cmpeq_epi8(y, a1)),
                         _mm_and_si128(_mm_cmpeq_epi8(x, b0), _mm_cmpeq_epi8(y, b1)));
        return static_cast<unsigned>(_mm_movemask_epi8(pairs));
    };
    size_t i = 0;
    for (; i + 17 <= n; i += 16)
        for (unsigned bits = block(p, i); bits != 0; bits &= bits - 1) {
            const size_t j = i + static_cast<size_t>(__builtin_ctz(bits));
            if (at(j, a) || at(j, b)) return true;
        }
    if (n >= 17) {
        // The last places by one more block ending at the text's end: the
        // places it shares with the one before are only looked at twice.
        i = n - 17;
        for (unsigned bits = block(p, i); bits != 0; bits &= bits - 1) {
            const size_t j = i + static_cast<size_t>(__builtin_ctz(bits));
            if (at(j, a) || at(j, b)) return true;
        }
        return false;
    }
    // A short text from a copy: zero bytes, 0x20 when folded, are no letter.
    alignas(16) unsigned char tail[32] = {};
    if (n > 0) std::memcpy(tail, p, n);
    for (unsigned bits = block(tail, 0); bits != 0; bits &= bits - 1) {
        const size_t j = static_cast<size_t>(__builtin_ctz(bits));
        if (j < n && (at(j, a) || at(j, b))) return true;
    }
    return false;
#else
    for (size_t i = 0; i < n; ++i)
        if (at(i, a) || at(i, b)) return true;
    return false;
#endif
}

// The words of IsListHeader in `text`, compared with A-Z folded: bit 0 for
// from or sender, bit 1 for date or received, bit 2 for subject or title,
// added to `found`.
void FindHeaderWords(std::string_view text, unsigned& found) {
    if (!(found & 1) && HasWordFolded(text, "from", "sender")) found |= 1;
    if (!(found & 2) && HasWordFolded(text, "date", "received")) found |= 2;
    if (!(found & 4) && HasWordFolded(text, "subject", "title")) found |= 4;
}

// IsListHeader of a row's AllText, without the text: the words hold no blank
// and the texts are joined by blanks, so each match lies within the decoded
// text of one node, and the walk stops once all three are found.
class HeaderSearch {
public:
    bool In(const THTMLStructure& row) {
        found_ = 0;
        return Walk(row);
    }
    // The subject words first: a message row seldom holds them.
    static bool InText(std::string_view text) {
        return HasWordFolded(text, "subject", "title") && HasWordFolded(text, "date", "received") &&
               HasWordFolded(text, "from", "sender");
    }

private:
    bool Walk(const THTMLStructure& s) {
        for (const THTML_Tag* child : s.Children()) {
            if (child->Kind == kHtmlText || child->Kind == kHtmlLink) {
                text_.clear();
                THTMLDocument::AppendDecoded(child->Name, text_);
                FindHeaderWords(text_, found_);
                if (found_ == 7) return true;
            } else if (child->IsContainer() && child->IsStructure()) {
                if (Walk(static_cast<const THTMLStructure&>(*child))) return true;
            }
        }
        return false;
    }

    std::string text_;
    unsigned found_ = 0;
};

}  // namespace

int32_t ParseSize(std::string_view text) {
    std::string_view trimmed = TrimSpaceAndControls(text);
    if (trimmed.empty()) return 1;
    if (trimmed.back() < '0' || trimmed.back() > '9') trimmed.remove_suffix(1);
    int32_t value = 0;
    // Up to nine digits, a list's usual figure, cannot overflow.
    if (!trimmed.empty() && trimmed.size() <= 9 &&
        std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        for (const char c : trimmed) value = value * 10 + (c - '0');
        return value == 0 ? 1 : value;
    }
    if (!ReadInt32(trimmed, value) || value == 0) return 1;
    return value;
}

std::string UnescapeAmp(std::string_view address) { return UnescapeAmpInUrl(address); }

std::string TableUid(std::string_view date, std::string_view from, std::string_view subject,
                     std::string_view address) {
    std::string uid;
    for (std::string_view part : {date, from, subject})
        for (const char c : part)
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
                uid += c;
    if (uid.size() > kMaxUidTextLength) uid.resize(kMaxUidTextLength);
    char hash[9];
    std::snprintf(hash, sizeof hash, "%08x", Fnv1a(address));
    return uid + hash;
}

namespace {

constexpr uint32_t kFnvBasis = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;

// The first kMaxUidTextLength letters and digits of the (trimmed) From and
// Subject texts, into `out` (replaced, its storage reused). Every character
// is written at the next place, which only a letter or digit takes: no
// branch to mispredict on mixed texts.
void UidLettersInto(std::string_view from, std::string_view subject, std::string& out) {
    static constexpr auto kKept = [] {
        std::array<uint8_t, 256> kept{};
        for (int c = 0; c < 256; ++c)
            kept[static_cast<size_t>(c)] =
                (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        return kept;
    }();
    char text[kMaxUidTextLength];
    size_t at = 0;
    for (std::string_view part : {from, subject}) {
        const auto* p = reinterpret_cast<const unsigned char*>(part.data());
        size_t k = 0;
        // Each byte takes at most one place: a run never outgrows the room left.
        while (k < part.size() && at < kMaxUidTextLength) {
            const size_t end = k + std::min(part.size() - k, kMaxUidTextLength - at);
            for (; k + 4 <= end; k += 4) {
                const unsigned char a = p[k], b = p[k + 1], c = p[k + 2], d = p[k + 3];
                text[at] = static_cast<char>(a);
                at += kKept[a];
                text[at] = static_cast<char>(b);
                at += kKept[b];
                text[at] = static_cast<char>(c);
                at += kKept[c];
                text[at] = static_cast<char>(d);
                at += kKept[d];
            }
            for (; k < end; ++k) {
                text[at] = static_cast<char>(p[k]);
                at += kKept[p[k]];
            }
        }
    }
    out.assign(text, at);
}

// The eight lower-case hex digits of `hash` at `to`, at once: each nibble
// into a byte of its own, then '0' or 'a' - 10 added by whether it is over 9.
void PutHexDigits(uint32_t hash, char* to) {
    uint64_t nibbles = hash;  // most significant nibble first, in memory order
    nibbles = ((nibbles & 0xFFFF0000u) >> 16) | ((nibbles & 0x0000FFFFu) << 32);
    nibbles = ((nibbles & 0x0000FF000000FF00u) >> 8) | ((nibbles & 0x000000FF000000FFu) << 16);
    nibbles = ((nibbles & 0x00F000F000F000F0u) >> 4) | ((nibbles & 0x000F000F000F000Fu) << 8);
    const uint64_t letters = ((nibbles + 0x0606060606060606u) >> 4) & 0x0101010101010101u;
    const uint64_t digits = nibbles + 0x3030303030303030u + letters * ('a' - '0' - 10);
    std::memcpy(to, &digits, 8);
}

uint32_t FnvMix(uint32_t hash, std::string_view bytes) {
    for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * kFnvPrime;
    return hash;
}

// RowUid without the occurrence, into `out` (replaced, its storage reused):
// the letters, then the FNV-1a hash of the trimmed texts, each followed by
// 0x1F. A list's rows come four at a time: each hash waits on a
// multiplication per byte, and four rows hashed in step take about the time
// of one. A UID is whole after the Flush that follows its Add.
class RowUidBatch {
public:
    void Add(std::string_view from, std::string_view subject, std::string_view size,
             std::string& out) {
        from = TrimSpaceAndControls(from);
        subject = TrimSpaceAndControls(subject);
        size = TrimSpaceAndControls(size);
        UidLettersInto(from, subject, out);
        out.append(8, '0');  // the digits' place
        // What the hash takes, in one run (the size text is not kept elsewhere).
        std::string& bytes = bytes_[count_];
        bytes.resize(from.size() + subject.size() + size.size() + 3);
        char* to = bytes.data();
        for (std::string_view part : {from, subject, size}) {
            std::memcpy(to, part.data(), part.size());
            to += part.size();
            *to++ = '\x1f';
        }
        out_[count_] = &out;
        if (++count_ == kLanes) Flush();
    }

    void Flush() {
        std::array<uint32_t, kLanes> hash;
        hash.fill(kFnvBasis);
        size_t common = 0;
        if (count_ == kLanes) {
            common = std::min(std::min(bytes_[0].size(), bytes_[1].size()),
                              std::min(bytes_[2].size(), bytes_[3].size()));
            const auto* a = reinterpret_cast<const unsigned char*>(bytes_[0].data());
            const auto* b = reinterpret_cast<const unsigned char*>(bytes_[1].data());
            const auto* c = reinterpret_cast<const unsigned char*>(bytes_[2].data());
            const auto* d = reinterpret_cast<const unsigned char*>(bytes_[3].data());
            uint32_t ha = kFnvBasis, hb = kFnvBasis, hc = kFnvBasis, hd = kFnvBasis;
            for (size_t k = 0; k < common; ++k) {
                ha = (ha ^ a[k]) * kFnvPrime;
                hb = (hb ^ b[k]) * kFnvPrime;
                hc = (hc ^ c[k]) * kFnvPrime;
                hd = (hd ^ d[k]) * kFnvPrime;
            }
            hash = {ha, hb, hc, hd};
        }
        for (size_t lane = 0; lane < count_; ++lane) {
            const uint32_t h = FnvMix(hash[lane], std::string_view(bytes_[lane]).substr(common));
            PutHexDigits(h, out_[lane]->data() + out_[lane]->size() - 8);
        }
        count_ = 0;
    }

private:
    static constexpr size_t kLanes = 4;
    std::array<std::string, kLanes> bytes_;
    std::array<std::string*, kLanes> out_{};
    size_t count_ = 0;
};

}  // namespace

std::string RowUid(std::string_view from, std::string_view subject, std::string_view size,
                   int occurrence) {
    std::string uid;
    RowUidBatch one;
    one.Add(from, subject, size, uid);
    one.Flush();
    if (occurrence > 1) uid += "-" + std::to_string(occurrence);
    return uid;
}

int64_t ListedOctets(std::string_view text) {
    // Only the unit's letter depends on case.
    const std::string_view t = TrimSpaceAndControls(text);
    size_t i = 0;
    int64_t whole = 0;
    bool digits = false;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        digits = true;
        if (whole < (int64_t{1} << 40)) whole = whole * 10 + (t[i] - '0');
        ++i;
    }
    int64_t tenths = 0;  // "1.5 MB"
    if (i < t.size() && (t[i] == '.' || t[i] == ',') && i + 1 < t.size() && t[i + 1] >= '0' &&
        t[i + 1] <= '9') {
        tenths = t[i + 1] - '0';
        i += 2;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    }
    if (!digits) return 1;
    while (i < t.size() && t[i] == ' ') ++i;
    int64_t unit = 1;
    if (i < t.size()) {
        const char letter = ToLowerAscii(t[i]);
        if (letter == 'k')
            unit = 1024;
        else if (letter == 'm')
            unit = 1024 * 1024;
        else if (letter == 'g')
            unit = 1024 * 1024 * 1024;
    }
    const int64_t octets = whole * unit + tenths * unit / 10;
    return octets > 0 ? octets : 1;
}

namespace {

// ParseSize and ListedOctets of one size text. The common figure, up to nine
// digits and at most one letter after them, is read once for both.
struct ListedSize {
    int32_t size;
    int64_t octets;
};
ListedSize ReadListedSize(std::string_view text) {
    const std::string_view t = TrimSpaceAndControls(text);
    size_t digits = 0;
    int64_t value = 0;
    while (digits < t.size() && digits < 10 && t[digits] >= '0' && t[digits] <= '9')
        value = value * 10 + (t[digits++] - '0');
    const char last = t.size() == digits + 1 ? ToLowerAscii(t[digits]) : '\0';
    if (digits == 0 || digits > 9 || (t.size() != digits && !(last >= 'a' && last <= 'z')))
        return {ParseSize(text), ListedOctets(text)};
    if (value == 0) return {1, 1};
    const int64_t unit = last == 'k'   ? 1024
                         : last == 'm' ? 1024 * 1024
                         : last == 'g' ? 1024 * 1024 * 1024
                                       : 1;
    return {static_cast<int32_t>(value), value * unit};
}

}  // namespace

std::string UidlText(std::string_view id) {
    std::string uid;
    for (const char c : id)
        if (c >= 0x21 && c <= 0x7E && uid.size() < kMaxUidlLength) uid += c;
    if (uid.empty() && !id.empty()) {
        char hash[9];
        std::snprintf(hash, sizeof hash, "%08x", Fnv1a(id));
        uid = hash;
    }
    return uid;
}

// ---- Session ---------------------------------------------------------------

TPOP3Session::TPOP3Session(int32_t connectionKind)
    : FDownloader(std::make_unique<THTTPDownloader>()) {
    FDownloader->ConnectionKind = connectionKind;
}

TPOP3Session::~TPOP3Session() = default;

void TPOP3Session::ClearMessages() {
    // Kept for the next read of the list, which fills them again. Their
    // bodies and attachment lists go at once; the rest is reset as each is
    // taken again, just before it is filled, so that a list read touches an
    // entry's memory once.
    spare_.reserve(spare_.size() + FMessages.size());
    for (auto& message : FMessages) {
        message->DropPageData();
        spare_.push_back(std::move(message));
    }
    FMessages.clear();
}

std::unique_ptr<TPOP3Message> TPOP3Session::TakeEntry() {
    if (spare_.empty()) return std::make_unique<TPOP3Message>(FDownloader.get());
    std::unique_ptr<TPOP3Message> entry = std::move(spare_.back());
    spare_.pop_back();
    entry->Reset(FDownloader.get());
    return entry;
}

void TPOP3Session::SetConnectionKind(int32_t kind) { FDownloader->ConnectionKind = kind; }

void TPOP3Session::Report(const Reporter& reporter, const std::string& text) {
    if (reporter) reporter(text);
}

void TPOP3Session::Fail(LoginFailure failure, std::string detail) {
    loginFailure_ = failure;
    loginFailureDetail_ = std::move(detail);
}

void TPOP3Session::FailEmptyPage(const std::string& what) {
    const int32_t status = FDownloader->StatusCode;
    if (status == 0)
        Fail(LoginFailure::Unreachable, "no answer from " + SplitUrl(FDownloader->CurrentUrl).Host);
    else if (status >= 400)
        Fail(LoginFailure::HttpStatus, "HTTP " + std::to_string(status) + " for the " + what);
    else
        Fail(LoginFailure::NotUnderstood, "an empty " + what);
}

bool TPOP3Session::Login(const std::string& loginUrl, const std::string& userName,
                         const Reporter& reporter, int32_t layout, const std::string& password) {
    FLayout = layout;
    Fail(LoginFailure::None, "");
    FDownloader->ClearCookies();
    FCorrectionDoc.SetText(FCorrectionList);
    bool framed = false;
    if (!LoginPass(loginUrl, userName, reporter, password, framed)) return false;
    if (!framed) return true;
    // Behind frames without a message-list link: one more pass, cookies kept.
    if (IsBlankText(FCheckURL) && !LoginPass(loginUrl, userName, reporter, password, framed))
        return false;
    if (framed && IsBlankText(FCheckURL)) FStatusText = kCantConnectText;
    return true;
}

bool TPOP3Session::LoginPass(const std::string& loginUrl, const std::string& userName,
                             const Reporter& reporter, const std::string& password, bool& framed) {
    framed = false;
    FCheckURL.clear();
    FQuitURL.clear();
    FWebUser = userName;
    FWebPassword = password;
    FStatusText = kCantConnectText;

    const std::string page = FDownloader->Download(loginUrl, "", true, true, UrlOrigin::Configured);
    if (page.empty()) {
        FailEmptyPage("login page");
        return false;
    }
    if (FDownloader->StatusCode >= 400) {
        Fail(LoginFailure::HttpStatus,
             "HTTP " + std::to_string(FDownloader->StatusCode) + " for the login page");
        return false;
    }
    FCurrentURL = FDownloader->CurrentUrl;
    Report(reporter, "Sending password");

    FLoginStructure.Clear();
    FLoginStructure.Build(page, true, 0);
    if (FLoginStructure.FormCount() == 0) {
        Fail(LoginFailure::NotUnderstood, "no form on the login page");
        return false;
    }
    StorePage(FLoginStructure.Dump(""));

    const THTMLStructure* loginForm = nullptr;
    const int forms = FLoginStructure.FormCount();
    for (int i = 0; i < forms && !loginForm; ++i) {
        const THTMLStructure* form = FLoginStructure.FormAt(i);
        const int controls = form->ControlCount();
        for (int c = 0; c < controls; ++c)
            if (form->ControlAt(c)->Extra == "password") {
                loginForm = form;
                break;
            }
    }
    if (!loginForm) {
        Fail(LoginFailure::NotUnderstood, "no password field on the login page");
        return false;
    }

    const std::string body = FillForm(loginForm, userName, password, FCorrectionList, true, "");
    const std::string action = UnescapeAmpInUrl(loginForm->Value);
    const std::string answer = FDownloader->DownloadRelative(FCurrentURL, action, body, true, true);
    FCurrentURL = FDownloader->CurrentUrl;

    if (answer.empty()) {
        FailEmptyPage("answer to the login");
        return false;
    }
    if (FDownloader->StatusCode >= 400) {
        Fail(LoginFailure::HttpStatus,
             "HTTP " + std::to_string(FDownloader->StatusCode) + " for the answer to the login");
        return false;
    }
    FLoginStructure.Clear();
    FLoginStructure.Build(answer, true, 0);
    if (VarsFind(kInvPassKey, ToLowerAscii(FLoginStructure.PlainText())) > 0) {
        Fail(LoginFailure::Refused, "the site refused the login");
        return false;
    }

    Report(reporter, "Analizing");
    FStatusText.clear();

    const int frames = FLoginStructure.FrameCount();
    if (frames == 0) {
        FListStructure.Clear();
        FListStructure.Build(answer, true, 0);
        ScanPage();
        // A site whose refusal no phrase names shows its login form again.
        if (IsBlankText(FCheckURL) && HasPasswordControl(FLoginStructure)) {
            FStatusText = kCantConnectText;
            Fail(LoginFailure::Refused, "the site showed its login form again");
            return false;
        }
        return true;
    }
    framed = true;
    for (int i = 0; i < frames; ++i) {
        FListStructure.Clear();
        const std::string src = UnescapeAmpInUrl(FLoginStructure.FrameAt(i)->Value);
        const std::string framePage =
            FDownloader->DownloadRelative(FCurrentURL, src, "", true, true);
        FListStructure.Build(framePage, true, 0);
        ScanPage();
    }
    return true;
}

void TPOP3Session::ScanPage() {
    const std::string text = ToLowerAscii(FListStructure.AllText());
    if (VarsFind(kUnreadMessKey, text) > 0) {
        const int texts = FListStructure.TextCount();
        for (int i = 0; i < texts; ++i) {
            const std::string& name = FListStructure.TextAt(i)->Name;
            if (VarsFind(kUnreadMessKey, ToLowerAscii(name)) > 0) {
                FStatusText = TrimSpaceAndControls(name);
                break;
            }
        }
    }

    const std::string& base = FDownloader->CurrentUrl;
    const int tables = FListStructure.TableCount();
    for (int t = 0; t < tables; ++t) {
        const THTMLStructure* table = FListStructure.TableAt(t);
        const int links = table->LinkCount();
        for (int i = 0; i < links; ++i) {
            const THTML_Tag* link = table->LinkAt(i);
            const std::string name = ToLowerAscii(link->Name);
            if (FCheckURL.empty() && VarsContains(kCheckUrlKey, name))
                FCheckURL = CombineUrl(base, UnescapeAmpInUrl(link->Value));
            if (FQuitURL.empty() && VarsContains(kQuitUrlKey, name))
                FQuitURL = CombineUrl(base, UnescapeAmpInUrl(link->Value));
        }
        if (!FCheckURL.empty() && !FQuitURL.empty()) break;
    }
}

bool TPOP3Session::LoadMessageList() {
    if (!FMessages.empty()) return true;
    listRecognised_ = false;
    const std::string page = FDownloader->DownloadRelative(FCurrentURL, FCheckURL, "", false, true);
    FCurrentURL = FDownloader->CurrentUrl;
    listStatus_ = FDownloader->StatusCode;
    if (page.empty()) return false;
    ParseList(page, FCurrentURL);
    return true;
}

bool TPOP3Session::ConfirmDeletions(const std::vector<std::string>& gone) {
    if (gone.empty()) return true;
    const size_t before = FMessages.size();
    const std::string leave = ToLowerAscii(VarAfterDeleteLink(FCorrectionDoc));
    if (!leave.empty()) {
        const int links = FListStructure.LinkCount();
        for (int i = 0; i < links; ++i) {
            const THTML_Tag* link = FListStructure.LinkAt(i);
            if (ToLowerAscii(TrimSpaceAndControls(DecodeHeaderEntities(link->Name))) != leave)
                continue;
            (void)FDownloader->Download(CombineUrl(FCurrentURL, UnescapeAmpInUrl(link->Value)), "",
                                        false, false);
            break;
        }
    }
    ClearMessages();
    if (!LoadMessageList() || !listRecognised_) return false;
    if (FMessages.size() + gone.size() <= before) return true;
    for (const auto& m : FMessages)
        if (std::find(gone.begin(), gone.end(), m->FUID) != gone.end()) return false;
    return true;
}

bool TPOP3Session::Logout() {
    if (FQuitURL.empty()) return false;
    return !FDownloader->Download(FQuitURL, "", false, false).empty();
}

void TPOP3Session::ParseList(const std::string& page, const std::string& baseUrl) {
    if (FLayout == 0) {
        ParseTableList(page, baseUrl);
    } else if (FLayout == 1) {
        ParseScriptList(page, baseUrl);
    }
}

void TPOP3Session::ParseTableList(const std::string& page, const std::string& baseUrl) {
    ClearMessages();  // the old entries are filled again
    listRecognised_ = false;
    FListStructure.Clear();
    FListStructure.Build(page, true, 0);
    const int32_t maxCols = VarMaxColInList(FCorrectionDoc);

    // The innermost table that holds a header row (the later among equals).
    const THTMLStructure* list = nullptr;
    HeaderSearch header;
    const int tables = FListStructure.TableCount();
    for (int t = 0; t < tables; ++t) {
        const THTMLStructure* table = FListStructure.TableAt(t);
        const int rows = table->RowCount();
        if (list && rows > list->RowCount()) continue;
        for (int r = 0; r < rows; ++r)
            if (header.In(*table->RowAt(r))) {
                list = table;
                break;
            }
    }
    listRecognised_ = list != nullptr;
    if (!list) return;

    const bool fixAmp = VarCorrectUrl(FCorrectionDoc);
    int from = 0, subject = 0, size = 0, date = 0;
    const int rows = list->RowCount();
    // The row's text is flattened once; its cells' texts are parts of it.
    std::vector<std::pair<size_t, size_t>> spans;
    std::string rowText;
    auto cellText = [&](int i) {
        return std::string_view(rowText).substr(spans[static_cast<size_t>(i)].first,
                                                spans[static_cast<size_t>(i)].second);
    };
    std::vector<const THTML_Tag*> direct;
    const PreparedBase base(baseUrl);
    RowUidBatch uids;
    for (int r = 0; r < rows; ++r) {
        const THTMLStructure* row = list->RowAt(r);
        if (RowCells(*row, direct) > maxCols) continue;
        row->AllTextInto(rowText, spans);
        if (header.InText(rowText)) {
            const int cells = static_cast<int>(direct.size());
            for (int i = 0; i < cells; ++i) {
                const std::string t = ToLowerAscii(cellText(i));
                if (Contains(t, "from") || Contains(t, "sender")) from = i;
                if (Contains(t, "subject") || Contains(t, "title")) subject = i;
                if (Contains(t, "size")) size = i;
                if (Contains(t, "date") || Contains(t, "received")) date = i;
            }
            continue;
        }
        const int cells = static_cast<int>(direct.size());
        if (cells <= from || cells <= subject || cells <= size || cells <= date) continue;

        const THTML_Tag* link = FirstLink(*direct[static_cast<size_t>(subject)]);
        if (!link) link = FirstLink(*direct[static_cast<size_t>(from)]);
        if (!link) continue;  // no message page to read it from
        std::unique_ptr<TPOP3Message> message = TakeEntry();
        base.CombineEscaped(link->Value, message->FURL);
        if (fixAmp && message->FURL.find("&amp;") != std::string::npos)
            message->FURL = UnescapeAmpInUrl(message->FURL);

        // Cell text is page text: it must not end a header line or add one.
        std::string& headers = message->FHeaders;
        constexpr std::string_view kFromName = "From:", kSubjectName = "\r\nSubject:",
                                   kDateName = "\r\nDate:";
        // The exact size: a cell's text keeps its length in a header line.
        const size_t lineBytes = kFromName.size() + kSubjectName.size() + kDateName.size() +
                                 kCrLf.size() + spans[static_cast<size_t>(from)].second +
                                 spans[static_cast<size_t>(subject)].second +
                                 spans[static_cast<size_t>(date)].second;
        // The cells are parts of the row's text: one look at it for controls.
        // Without any, each piece is copied once into the lines sized at once.
        const bool clean = !HasHeaderLineControls(rowText);
        size_t at = 0;  // the end of the lines written so far
        if (clean)
            headers.resize(lineBytes);
        else
            headers.reserve(lineBytes);
        auto put = [&headers, &at, clean](std::string_view piece, bool pageText) {
            if (clean) {
                std::memcpy(headers.data() + at, piece.data(), piece.size());
                at += piece.size();
                return;
            }
            if (pageText)
                AppendHeaderLineText(piece, headers);
            else
                headers += piece;
            at = headers.size();
        };
        put(kFromName, false);
        const size_t fromAt = at;
        put(cellText(from), true);
        const size_t fromEnd = at;
        put(kSubjectName, false);
        const size_t subjectAt = at;
        put(cellText(subject), true);
        const size_t subjectEnd = at;
        put(kDateName, false);
        put(cellText(date), true);
        put(kCrLf, false);
        const std::string_view sizeText = cellText(size);
        // Texts, not the address: real sites put a session token and the
        // list position into every message address.
        const std::string_view kept(headers);
        uids.Add(kept.substr(fromAt, fromEnd - fromAt),
                 kept.substr(subjectAt, subjectEnd - subjectAt), sizeText, message->FUID);
        const ListedSize listed = ReadListedSize(sizeText);
        message->FSize = listed.size;
        message->listedOctets_ = listed.octets;
        FMessages.push_back(std::move(message));
    }
    uids.Flush();
    // Rows with the same texts are told apart by their place counted from the
    // list's end, where the oldest mail stays while new mail comes in on top.
    // The counts are taken before any UID changes, so the keys stay valid.
    std::vector<int> earlier(FMessages.size());
    {
        // An open-addressed table of the UIDs seen, one allocation for the
        // whole list: slot holds a message index + 1, 0 when free.
        size_t capacity = 16;
        while (capacity < 2 * FMessages.size()) capacity *= 2;
        std::vector<uint32_t> slots(capacity, 0);
        std::vector<int> counts(FMessages.size(), 0);
        // A UID ends in a hash of its row's texts: its last eight bytes and
        // its first, with its length, spread the slots.
        auto slotOf = [capacity](std::string_view uid) {
            uint64_t head = 0, tail = 0;
            if (uid.size() >= 8) {  // every UID: its hash digits alone are eight
                std::memcpy(&head, uid.data(), 8);
                std::memcpy(&tail, uid.data() + uid.size() - 8, 8);
            } else if (!uid.empty()) {
                std::memcpy(&head, uid.data(), uid.size());
                tail = head;
            }
            const uint64_t mixed =
                ((head * 0x9E3779B97F4A7C15u) ^ (tail * 0xC2B2AE3D27D4EB4Fu) ^ uid.size()) *
                0x9E3779B97F4A7C15u;
            return static_cast<size_t>(mixed >> 32) & (capacity - 1);
        };
        for (size_t k = FMessages.size(); k-- > 0;) {
            const std::string_view uid = FMessages[k]->FUID;
            size_t at = slotOf(uid);
            while (slots[at] != 0 && FMessages[slots[at] - 1]->FUID != uid)
                at = (at + 1) & (capacity - 1);
            if (slots[at] == 0) slots[at] = static_cast<uint32_t>(k + 1);
            earlier[k] = counts[slots[at] - 1]++;
        }
    }
    for (size_t k = 0; k < FMessages.size(); ++k)
        if (earlier[k] > 0) FMessages[k]->FUID += "-" + std::to_string(earlier[k] + 1);
}

void TPOP3Session::ParseScriptList(const std::string& page, const std::string& baseUrl) {
    ClearMessages();
    listRecognised_ = false;
    std::string readAction;
    const size_t bodyAt = ToLowerAscii(page).find("<body");
    const std::string_view body = bodyAt == std::string::npos
                                      ? std::string_view(page)
                                      : std::string_view(page).substr(bodyAt);
    FListStructure.Clear();
    FListStructure.Build(body, true, 0);
    const int forms = FListStructure.FormCount();
    for (int i = 0; i < forms; ++i) {
        const THTMLStructure* form = FListStructure.FormAt(i);
        if (Contains(ToLowerAscii(form->Value), "/read")) readAction = form->Value;
    }
    listRecognised_ = !readAction.empty();
    const std::string address = CombineUrl(baseUrl, UnescapeAmpInUrl(readAction));

    THTMLDocument doc{page};
    if (const int at = doc.Find("function"); at > 0)
        doc.Delete(at, static_cast<int>(doc.Text().size()) - at + 1);
    int next = doc.Find("new object");
    if (next > 0) doc.Delete(1, next);

    std::string q = doc.AttrValue("mr[i].q");
    while (!q.empty()) {
        auto field = [&](const char* name) {
            return HeaderLineText(THTMLDocument::DecodeEntities(doc.AttrValue(name)));
        };
        const std::string headers = "From:" + field("mr[i].a") + "\r\nSubject:" + field("mr[i].t") +
                                    "\r\nDate:" + field("mr[i].d");
        std::unique_ptr<TPOP3Message> message = TakeEntry();
        message->FUID = UidlText(q);
        message->SetSource(headers + std::string(kCrLf), address,
                           "Q=" + q + "&FolderID=-4&SortUseCase=True&Sort=Date");
        message->FSize = ParseSize(doc.AttrValue("mr[i].s"));
        message->listedOctets_ = ListedOctets(doc.AttrValue("mr[i].s"));
        FMessages.push_back(std::move(message));
        listRecognised_ = true;

        next = doc.Find("new object");
        if (next <= 0) break;
        doc.Delete(1, next);
        q = doc.AttrValue("mr[i].q");
    }
}

TPOP3Session::MessageNumber TPOP3Session::CheckMessageNumber(std::string_view argument,
                                                             bool allowZero) const {
    MessageNumber result;
    const std::string text(TrimSpaceAndControls(argument));
    if (!ReadInt32(text, result.Number)) result.Number = 0;
    const auto count = static_cast<int64_t>(FMessages.size());
    if (result.Number < 0 || result.Number > count || (result.Number == 0 && !allowZero))
        result.Error = kNoSuchMessageText;
    return result;
}

std::string TPOP3Session::ConvertMessage(TPOP3Message& message, bool withAttachments) {
    message.Load(FCorrectionList);
    if (message.FBody.empty()) return std::string(kConnectionLostText);
    bool cut = message.cutShort_;
    std::vector<std::string> contents;
    if (withAttachments) {
        contents.reserve(message.FAttachments.size());
        message.attachmentNames_.clear();
        for (const std::string& address : message.FAttachments) {
            contents.push_back(
                FDownloader->DownloadRelative(FCurrentURL, address, "", false, false));
            cut = cut || FDownloader->BoundReached;
            // Sites that name downloads by a time stamp say the real name here.
            message.attachmentNames_.push_back(DispositionFileName(FDownloader->ResponseHeader));
        }
    } else {
        contents.resize(message.FAttachments.size());
    }
    std::string answer = BuildRetrAnswer(message, contents);
    if (withAttachments) {
        message.cutShort_ = cut;
        message.exactSize_ = MessageOctets(answer);
        // The first line names the exact size, as LIST does from now on.
        answer.replace(0, answer.find("\r\n"),
                       "+OK " + std::to_string(message.exactSize_) + " octets");
    }
    return answer;
}

std::string TPOP3Session::AnswerRetr(std::string_view argument) {
    const MessageNumber n = CheckMessageNumber(argument, false);
    if (!n.Error.empty()) return n.Error;
    return ConvertMessage(*FMessages[static_cast<size_t>(n.Number - 1)], true);
}

std::string TPOP3Session::AnswerTopLines(TPOP3Message& message, int64_t lines) {
    auto cutAt = [lines](const std::string& answer, size_t& end) {
        // The header block ends at the first empty line (header lines never are).
        const size_t first = answer.find("\r\n") + 2;
        const size_t blank = answer.find("\r\n\r\n", first - 2);
        if (blank == std::string::npos) return false;
        end = blank + 4;
        const size_t stop = answer.size() - 3;  // the terminating line
        for (int64_t k = 0; k < lines && end < stop; ++k) {
            const size_t next = answer.find("\r\n", end);
            if (next == std::string::npos || next >= stop) {
                end = stop;
                break;
            }
            end = next + 2;
        }
        return true;
    };
    // Without the attachments first: their bytes are needed only when the
    // lines reach into them.
    std::string answer = ConvertMessage(message, false);
    if (answer.rfind("-ERR", 0) == 0) return answer;
    size_t end = 0;
    if (!cutAt(answer, end)) return std::string(kConnectionLostText);
    // The attachment parts need the downloads: their names come with them.
    const size_t firstPart = answer.find("\r\nContent-Type: application/octet-stream; name=");
    if (firstPart != std::string::npos && end > firstPart + 2) {
        answer = ConvertMessage(message, true);
        if (answer.rfind("-ERR", 0) == 0) return answer;
        if (!cutAt(answer, end)) return std::string(kConnectionLostText);
    }
    const size_t first = answer.find("\r\n") + 2;
    return "+OK\r\n" + answer.substr(first, end - first) + ".\r\n";
}
