#include "webmail/Message_Object.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <utility>

#include "http/HTTP_Downloader.h"
#include "http/Url.h"
#include "platform/Strings.h"
#include "webmail/FormFiller.h"
#include "webmail/HTMLBody.h"
#include "webmail/Vars.h"

namespace {

constexpr std::string_view kCrLf = "\r\n";

bool IsAscii7(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Site decorations that stand in header tables, removed in this order.
constexpr std::string_view kHeaderPhrases[] = {
    "Add to Address Book", "| Block address",   "Show brief headers",
    "Show all headers",    "Show full headers", "[]",
};

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The header table: the smallest table (first among equals) with a From row
// and a To row; failing that, the smallest with any row holding "from:".
const THTMLStructure* FindHeaderTable(const THTMLStructure& page) {
    const THTMLStructure* best = nullptr;
    const THTMLStructure* fallback = nullptr;
    const int tables = page.TableCount();
    for (int i = 0; i < tables; ++i) {
        const THTMLStructure* table = page.TableAt(i);
        bool fromRow = false, toRow = false, anyFrom = false;
        const int rows = table->RowCount();
        for (int r = 0; r < rows && !(fromRow && toRow); ++r) {
            const std::string text = ToLowerAscii(table->RowAt(r)->AllText());
            const bool from = Contains(text, "from:");
            const bool to = Contains(text, "to:");
            anyFrom = anyFrom || from;
            if (from && !to) fromRow = true;
            if (to && !from) toRow = true;
        }
        if (fromRow && toRow && (!best || rows < best->RowCount())) best = table;
        if (anyFrom && (!fallback || rows < fallback->RowCount())) fallback = table;
    }
    return best ? best : fallback;
}

// The offset where the second of two identical forms (same action, same
// number of controls) begins: a tool bar shown above and below the message.
// Without such a pair the body runs to the page's end.
int64_t FindBodyEnd(const THTMLStructure& page, int64_t pageSize) {
    int64_t end = pageSize;
    std::map<std::pair<std::string, int>, bool> seen;
    const int forms = page.FormCount();
    for (int j = 0; j < forms; ++j) {
        const THTMLStructure* form = page.FormAt(j);
        auto key = std::make_pair(form->Value, form->ControlCount());
        if (!form->Value.empty() && seen.count(key) && form->Position <= end) end = form->Position;
        seen.emplace(std::move(key), true);
    }
    return end;
}

}  // namespace

void TPOP3Message::SetSource(std::string headers, std::string url, std::string postData) {
    FHeaders = std::move(headers);
    FURL = std::move(url);
    FPostData = std::move(postData);
}

namespace {
// A member as a new entry has it, its storage freed (a body or an attachment
// list is not held by an entry waiting to be filled again).
// (Inlined: an entry has seven such members, and a list a thousand entries.)
inline __attribute__((always_inline)) void Fresh(std::string& member) {
    if (member.capacity() > std::string().capacity())
        std::string().swap(member);
    else
        member.clear();
}
inline __attribute__((always_inline)) void Fresh(std::vector<std::string>& member) {
    if (member.capacity() != 0) std::vector<std::string>().swap(member);
}
}  // namespace

void TPOP3Message::Reset(THTTPDownloader* downloader) {
    // Member by member: a list read again resets as many entries as it has
    // rows. A member added to the class must be added here too, which this
    // check of the class's size on 64-bit builds is there to recall.
    static_assert(sizeof(void*) != 8 || sizeof(TPOP3Message) == 336,
                  "every member of TPOP3Message must be reset in Reset");
    FDownloader = downloader;
    FHeaders.clear();  // their storage is kept for the next read
    FURL.clear();
    FUID.clear();
    FSize = 0;
    listedOctets_ = 1;
    exactSize_ = 0;
    deleteFound_ = false;
    cutShort_ = false;
    deleteMarked_ = false;
    Fresh(FPostData);
    Fresh(FDeleteURL);
    Fresh(FDeletePostData);
    DropPageData();
}

void TPOP3Message::DropPageData() {
    Fresh(FBody);
    Fresh(FAttachments);
    Fresh(attachmentTexts_);
    Fresh(attachmentNames_);
}

std::string TPOP3Message::LoadPage() {
    return FDownloader->Download(FURL, FPostData, false, false);
}

void TPOP3Message::Load(const std::string& correctionList) {
    std::string page = LoadPage();
    cutShort_ = FDownloader->BoundReached;
    LoadFromPage(std::move(page), FDownloader->CurrentUrl, correctionList);
}

void TPOP3Message::LoadFromPage(std::string page, const std::string& pageUrl,
                                const std::string& correctionList) {
    if (page.empty()) return;  // a first load leaves FBody empty: the caller reports it
    const THTMLDocument corrections{correctionList};
    FAttachments.clear();
    attachmentTexts_.clear();

    {
        // The page's tag tree is big for a big page: it goes before the body's
        // own tree is built.
        THTMLStructure structure;
        structure.Build(page, true, 0);
        FHeaders.clear();

        int64_t bodyStart = 0;
        bool hasSubject = false;
        bool inAttachments = false;
        if (const THTMLStructure* table = FindHeaderTable(structure)) {
            bodyStart = table->Position;
            const int rows = table->RowCount();
            for (int r = 0; r < rows; ++r) {
                const THTMLStructure* row = table->RowAt(r);
                bodyStart = static_cast<int64_t>(row->Position) + row->Length;
                if (row->CellCount() >= 5) continue;
                const std::string text =
                    HeaderLineText(DecodeHeaderEntities(TrimSpaceAndControls(row->AllText())));
                const std::string lower = ToLowerAscii(text);
                if (Contains(lower, "subject:")) hasSubject = true;
                const size_t colon = text.find(':');
                if (Contains(lower, "attachments:")) inAttachments = true;
                if (inAttachments) {
                    const int links = row->LinkCount();
                    for (int k = 0; k < links; ++k) AddAttachment(*row->LinkAt(k));
                }
                if (text.empty()) break;
                if (lower.compare(0, 7, "content") == 0) continue;
                const size_t space = text.find(' ');
                // A name, a colon, then the value: a header line of its own.
                const bool headerLine =
                    colon != std::string::npos && space != std::string::npos && space >= colon;
                if (headerLine || !FHeaders.empty()) {
                    if (!FHeaders.empty()) FHeaders += kCrLf;
                    FHeaders += text;
                }
            }
        }
        // A page without a Subject row: an empty Subject on a line of its own,
        // so the first header keeps its name.
        if (!hasSubject) FHeaders = FHeaders.empty() ? "Subject: " : "Subject: \r\n" + FHeaders;
        for (std::string_view phrase : kHeaderPhrases)
            while (RemovePhrase(FHeaders, phrase)) {
            }
        if (!FHeaders.empty()) FHeaders += kCrLf;
        // The site's date in RFC 5322 form when it can be read; its text otherwise.
        for (size_t at = 0; at < FHeaders.size();) {
            const size_t end = FHeaders.find(kCrLf, at);
            const size_t lineEnd = end == std::string::npos ? FHeaders.size() : end;
            if (ToLowerAscii(std::string_view(FHeaders).substr(at, 5)) == "date:") {
                const std::string date =
                    MailDate(std::string_view(FHeaders).substr(at + 5, lineEnd - at - 5));
                if (!date.empty()) FHeaders.replace(at, lineEnd - at, "Date: " + date);
                break;
            }
            at = lineEnd + 2;
        }

        const auto size = static_cast<int64_t>(page.size());
        const int64_t bodyEnd = FindBodyEnd(structure, size);
        FBody.clear();
        if (bodyEnd > bodyStart && bodyStart < size)
            FBody = page.substr(static_cast<size_t>(bodyStart),
                                static_cast<size_t>(std::min(bodyEnd, size) - bodyStart));

        if (FDeleteURL.empty()) {
            FindDeleteForm(structure, corrections);
            FDeleteURL = CombineUrl(pageUrl, FDeleteURL);
        }
    }

    std::string().swap(page);  // the body is out: the page goes before more trees are built
    const bool beforeCut = VarAttachmentsBeforeCut(corrections);
    if (beforeCut) CollectAttachments(FBody, corrections);
    THTMLDocument doc{std::move(FBody)};
    CutBody(doc, corrections);
    FBody = doc.TakeText();
    if (!beforeCut) CollectAttachments(FBody, corrections);
}

void TPOP3Message::FindDeleteForm(const THTMLStructure& structure,
                                  const THTMLDocument& corrections) {
    FDeleteURL.clear();
    FDeletePostData.clear();
    deleteFound_ = false;
    const THTMLStructure* form = nullptr;
    std::string extra;
    const std::string formName = VarMsgDeleteForm(corrections);

    const int forms = structure.FormCount();
    for (int i = 0; i < forms && !form; ++i) {
        const THTMLStructure* candidate = structure.FormAt(i);
        if (!formName.empty()) {
            if (candidate->Extra == formName) form = candidate;
            continue;
        }
        const int controls = candidate->ControlCount();
        for (int c = 0; c < controls; ++c) {
            const THTML_Tag* control = candidate->ControlAt(c);
            const std::string type = ToLowerAscii(control->Extra);
            if ((type == "submit" || type == "button") &&
                Contains(ToLowerAscii(control->Value), "delete")) {
                extra = "&" + control->Name + "=" + control->Value;
                form = candidate;
                break;
            }
        }
    }
    if (form) FDeleteURL = UnescapeAmpInUrl(form->Value);

    const THTML_Tag* fields = VarOnlyOneForm(corrections) ? &structure : form;
    FDeletePostData = FillForm(fields, "", "", corrections.Text(), false, "delete") + extra;

    if (FDeleteURL.empty()) {
        const int links = structure.LinkCount();
        for (int i = 0; i < links; ++i) {
            const THTML_Tag* link = structure.LinkAt(i);
            // An image link has no text of its own; its image's alt text names it.
            const std::string alt = ToLowerAscii(TrimSpaceAndControls(link->Extra));
            if (ToLowerAscii(link->Name) == "delete" ||
                (TrimSpaceAndControls(link->Name).empty() &&
                 (alt == "delete" || alt == "delete message"))) {
                FDeleteURL = UnescapeAmpInUrl(link->Value);
                break;
            }
        }
    }
    deleteFound_ = !FDeleteURL.empty();
}

void TPOP3Message::CutBody(THTMLDocument& doc, const THTMLDocument& corrections) {
    const std::string before = ToLowerAscii(VarCutMsgBefore(corrections));
    if (!before.empty()) {
        const int at = doc.Find(before);
        if (at > 0) doc.Delete(1, at + static_cast<int>(before.size()) - 1);
    }
    const std::string after = ToLowerAscii(VarCutMsgAfter(corrections));
    if (!after.empty() && doc.LowerText().size() >= 2) {
        // Start positions from the next-to-last character down to the first.
        const std::string& lower = doc.LowerText();
        const size_t at = lower.rfind(after, lower.size() - 2);
        if (at != std::string::npos && at > 0) {
            const int position = static_cast<int>(at) + 1;
            doc.Delete(position, static_cast<int>(lower.size()) - position + 1);
        }
    }
}

void TPOP3Message::CollectAttachments(const std::string& body, const THTMLDocument& corrections) {
    const std::string start = VarStartAttachments(corrections);
    const std::string on = VarOnAttachments(corrections);
    THTMLStructure structure;
    if (start.empty()) {
        structure.Build(body, true, 0);
        const int links = structure.LinkCount();
        for (int i = 0; i < links; ++i) {
            const THTML_Tag* link = structure.LinkAt(i);
            if (Contains(ToLowerAscii(link->Name), "attachment") ||
                Contains(ToLowerAscii(link->Value), "attachment") ||
                (!on.empty() && Contains(link->Name, on)))
                AddAttachment(*link);
        }
        return;
    }
    const size_t at = ToLowerAscii(body).find(start);
    if (at == std::string::npos) return;
    structure.Build(std::string_view(body).substr(at), true, 0);
    const int links = structure.LinkCount();
    for (int i = 0; i < links; ++i) {
        const THTML_Tag* link = structure.LinkAt(i);
        if (on.empty() || Contains(link->Name, on)) AddAttachment(*link);
    }
}

void TPOP3Message::AddAttachment(const THTML_Tag& link) {
    FAttachments.push_back(UnescapeAmpInUrl(link.Value));
    attachmentTexts_.emplace_back(TrimSpaceAndControls(DecodeHeaderEntities(link.Name)));
}

void TPOP3Message::DeleteOnSite() {
    // An empty address cannot reach a site; the socket way would even raise
    // an error for it, which must not end the client's connection.
    if (!FDeleteURL.empty()) (void)FDownloader->Download(FDeleteURL, FDeletePostData, false, false);
    FDeleteURL.clear();
    FDeletePostData.clear();
    deleteFound_ = false;
}

bool RemovePhrase(std::string& text, std::string_view phrase) {
    if (phrase.empty()) return false;
    const size_t at = ToLowerAscii(text).find(ToLowerAscii(phrase));
    if (at == std::string::npos) return false;
    text.erase(at, phrase.size());
    return true;
}

std::string AttachmentFileName(std::string_view address, std::string_view linkText) {
    std::string fromAddress = FileNameOfURL(address);
    if (fromAddress.find('.') != std::string::npos) return fromAddress;
    // The text must look like a file name: a download link's "Display" or
    // "Download" names nothing.
    const bool fileName = !linkText.empty() && linkText.size() <= kMaxFileNameLength &&
                          linkText.find('.') != std::string_view::npos && linkText[0] != '.' &&
                          linkText.find_first_of("/\\") == std::string_view::npos;
    return fileName ? std::string(linkText) : fromAddress;
}

std::string FileNameOfURL(std::string_view address) {
    address = address.substr(0, address.find('?'));
    const size_t slash = address.rfind('/');
    if (slash != std::string_view::npos) address.remove_prefix(slash + 1);
    return std::string(address);
}

std::string DecodeHeaderEntities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        const size_t semi = text.find(';', i);
        if (semi == std::string_view::npos || semi - i > 8) {
            out += '&';
            continue;
        }
        const std::string_view name = text.substr(i + 1, semi - i - 1);
        int code = -1;
        if (name == "amp")
            code = '&';
        else if (name == "apos")
            code = '\'';
        else if (name == "quot")
            code = '"';
        else if (name == "lt")
            code = '<';
        else if (name == "gt")
            code = '>';
        else if (name == "nbsp")
            code = ' ';
        else if (name.size() >= 2 && name[0] == '#') {
            const bool hex = name[1] == 'x' || name[1] == 'X';
            const std::string_view digits = name.substr(hex ? 2 : 1);
            int value = 0;
            const auto [end, ec] =
                std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
            if (ec == std::errc() && end == digits.data() + digits.size() && value > 0 &&
                value < 0x80)
                code = value;
        }
        if (code < 0) {
            out += '&';
            continue;
        }
        out += static_cast<char>(code);
        i = semi;
    }
    return out;
}

std::string MailDate(std::string_view text) {
    static constexpr std::string_view kMonths = "janfebmaraprmayjunjulaugsepoctnovdec";
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    int day = 0, month = 0, year = 0, hour = -1, minute = 0, second = 0;
    int zone = 0;  // minutes east of UTC
    bool haveZone = false, pm = false, am = false;
    std::vector<int> numbers;  // lone numbers: the day, then perhaps the year
    size_t i = 0;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    while (i < text.size()) {
        const char c = text[i];
        if ((c == '+' || c == '-') && i + 5 <= text.size() &&
            std::all_of(text.begin() + static_cast<long>(i) + 1,
                        text.begin() + static_cast<long>(i) + 5, isDigit) &&
            (i + 5 == text.size() || !isDigit(text[i + 5]))) {
            const int hhmm = std::stoi(std::string(text.substr(i + 1, 4)));
            zone = (hhmm / 100 * 60 + hhmm % 100) * (c == '-' ? -1 : 1);
            haveZone = true;
            i += 5;
        } else if (isDigit(c)) {
            size_t j = i;
            while (j < text.size() && isDigit(text[j])) ++j;
            if (j - i > 4) return "";
            const int value = std::stoi(std::string(text.substr(i, j - i)));
            if (j < text.size() && text[j] == ':' && hour < 0) {
                hour = value;
                size_t k = j + 1, m = k;
                while (m < text.size() && isDigit(text[m])) ++m;
                if (m == k || m - k > 2) return "";
                minute = std::stoi(std::string(text.substr(k, m - k)));
                if (m < text.size() && text[m] == ':') {
                    size_t n = m + 1, e = n;
                    while (e < text.size() && isDigit(text[e])) ++e;
                    if (e == n || e - n > 2) return "";
                    second = std::stoi(std::string(text.substr(n, e - n)));
                    m = e;
                }
                j = m;
            } else if (j - i == 4) {
                year = value;
            } else {
                numbers.push_back(value);
            }
            i = j;
        } else if (isAlpha(c)) {
            size_t j = i;
            while (j < text.size() && isAlpha(text[j])) ++j;
            const std::string word = ToLowerAscii(text.substr(i, j - i));
            if (word == "pm")
                pm = true;
            else if (word == "am")
                am = true;
            else if (word == "gmt" || word == "utc" || word == "ut" || word == "z")
                haveZone = true;
            else if (word.size() >= 3 && month == 0) {
                const size_t at = kMonths.find(word.substr(0, 3));
                if (at != std::string_view::npos && at % 3 == 0)
                    month = static_cast<int>(at / 3) + 1;
            }
            i = j;
        } else {
            ++i;
        }
    }
    if (!numbers.empty()) day = numbers[0];
    if (year == 0 && numbers.size() >= 2 && numbers[1] < 100) year = 2000 + numbers[1];
    if (day < 1 || day > 31 || month == 0 || year < 1900 || year > 9999) return "";
    if (hour < 0) hour = 0;
    if (pm && hour < 12) hour += 12;
    if (am && hour == 12) hour = 0;
    if (hour > 23 || minute > 59 || second > 60) return "";
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    const time_t noon = timegm(&tm);
    std::tm check{};
    gmtime_r(&noon, &check);
    if (check.tm_mday != day) return "";  // 31 Feb
    char out[64];
    const int absZone = zone < 0 ? -zone : zone;
    // An unknown zone is "-0000" (RFC 5322 section 3.3).
    std::snprintf(
        out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d %c%02d%02d", kDays[check.tm_wday], day,
        std::string(1, ToUpperAscii(kMonths[(month - 1) * 3]))
            .append(kMonths.substr((month - 1) * 3 + 1, 2))
            .c_str(),
        year, hour, minute, second, haveZone && zone >= 0 ? '+' : '-', absZone / 60, absZone % 60);
    return out;
}

std::string DispositionFileName(std::string_view header) {
    const std::string value = HeaderValue(header, "content-disposition:");
    const std::string lower = ToLowerAscii(value);
    std::string name;
    size_t at = lower.find("filename*=");
    if (at != std::string::npos) {
        // RFC 5987: charset'language'percent-encoded; only an ASCII result is used.
        std::string_view v = std::string_view(value).substr(at + 10);
        v = v.substr(0, v.find(';'));
        const size_t quote = v.find('\'', v.find('\'') + 1);
        if (quote != std::string_view::npos) {
            v.remove_prefix(quote + 1);
            for (size_t i = 0; i < v.size(); ++i) {
                if (v[i] == '%' && i + 2 < v.size()) {
                    int byte = 0;
                    const auto [e, ec] =
                        std::from_chars(v.data() + i + 1, v.data() + i + 3, byte, 16);
                    if (ec == std::errc() && e == v.data() + i + 3) {
                        name += static_cast<char>(byte);
                        i += 2;
                        continue;
                    }
                }
                name += v[i];
            }
        }
    }
    if (name.empty() || !IsAscii7(name)) {
        name.clear();
        at = lower.find("filename=");
        if (at == std::string::npos) return {};
        std::string_view v = std::string_view(value).substr(at + 9);
        if (!v.empty() && v[0] == '"') {
            v.remove_prefix(1);
            v = v.substr(0, v.find('"'));
        } else {
            v = v.substr(0, v.find(';'));
        }
        name = TrimSpaceAndControls(v);
    }
    // A path is no part of a name.
    if (const size_t slash = name.find_last_of("/\\"); slash != std::string::npos)
        name.erase(0, slash + 1);
    if (!IsAscii7(name) || name == "." || name == "..") return {};
    return name;
}

std::string HeaderLineText(std::string_view text) {
    std::string line;
    AppendHeaderLineText(text, line);
    return line;
}

namespace {

bool IsHeaderLineControl(char c) {
    return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F;
}

}  // namespace

bool HasHeaderLineControls(std::string_view text) {
    // Most texts hold none: finding that by blocks.
    size_t k = 0;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi8(0x1F);
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i del = _mm_set1_epi8(0x7F);
    auto blockHas = [&](size_t at) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
        const __m128i control =
            _mm_andnot_si128(_mm_cmpeq_epi8(x, tab), _mm_cmpeq_epi8(_mm_min_epu8(x, low), x));
        return _mm_movemask_epi8(_mm_or_si128(control, _mm_cmpeq_epi8(x, del))) != 0;
    };
    for (; k + 16 <= text.size(); k += 16)
        if (blockHas(k)) return true;
    // The rest of a long text in the block that ends with it.
    if (k < text.size() && text.size() >= 16) return blockHas(text.size() - 16);
#endif
    for (; k < text.size(); ++k)
        if (IsHeaderLineControl(text[k])) return true;
    return false;
}

void AppendHeaderLineText(std::string_view text, std::string& out) {
    const bool any = HasHeaderLineControls(text);
    const size_t from = out.size();
    out += text;
    if (!any) return;
    for (size_t i = from; i < out.size(); ++i)
        if (IsHeaderLineControl(out[i])) out[i] = ' ';
}

namespace {

// The name parameter of a part header: no quote, backslash or control
// character from the page may leave the quoted string.
std::string PartFileName(std::string_view address, std::string_view given,
                         std::string_view linkText) {
    std::string name =
        HeaderLineText(given.empty() ? AttachmentFileName(address, linkText) : given);
    for (char& c : name)
        if (c == '"' || c == '\\') c = '_';
    return name;
}

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two characters of every 12-bit value, so a group of three bytes takes
// two look-ups.
struct Base64Pairs {
    char pairs[4096][2];
    Base64Pairs() {
        for (int v = 0; v < 4096; ++v) {
            pairs[v][0] = kBase64Alphabet[v >> 6];
            pairs[v][1] = kBase64Alphabet[v & 63];
        }
    }
};

// `groups` groups of three bytes from `in`; `end` is the end of the readable
// input, so that two groups can be read with one 8-byte load.
char* EncodeGroups(char* p, const unsigned char* in, size_t groups, const unsigned char* end) {
    static const Base64Pairs table;
    size_t g = 0;
    for (; g + 2 <= groups && end - in >= 8; g += 2, in += 6, p += 8) {
        uint64_t word;
        std::memcpy(&word, in, 8);
        word = __builtin_bswap64(word);  // the first byte on top
        std::memcpy(p, table.pairs[(word >> 52) & 0xFFF], 2);
        std::memcpy(p + 2, table.pairs[(word >> 40) & 0xFFF], 2);
        std::memcpy(p + 4, table.pairs[(word >> 28) & 0xFFF], 2);
        std::memcpy(p + 6, table.pairs[(word >> 16) & 0xFFF], 2);
    }
    for (; g < groups; ++g, in += 3, p += 4) {
        const uint32_t v = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
        std::memcpy(p, table.pairs[v >> 12], 2);
        std::memcpy(p + 2, table.pairs[v & 0xFFF], 2);
    }
    return p;
}

}  // namespace

void AppendBase64Lines(std::string& out, std::string_view bytes) {
    constexpr size_t kLineBytes = kBase64LineLength / 4 * 3;
    static_assert(kBase64LineLength % 4 == 0, "lines hold whole groups");
    const size_t n = bytes.size();
    const size_t chars = (n + 2) / 3 * 4;
    const size_t lines = (chars + kBase64LineLength - 1) / kBase64LineLength;
    const size_t start = out.size();
    out.resize(start + chars + (lines ? (lines - 1) * 2 : 0));
    char* p = out.data() + start;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t i = 0;
    for (; i + kLineBytes <= n; i += kLineBytes) {
        if (i) p = std::copy_n("\r\n", 2, p);
        p = EncodeGroups(p, in + i, kLineBytes / 3, in + n);
    }
    if (i < n) {
        if (i) p = std::copy_n("\r\n", 2, p);
        const size_t groups = (n - i) / 3;
        p = EncodeGroups(p, in + i, groups, in + n);
        i += groups * 3;
        if (i < n) {
            const uint32_t v = (uint32_t{in[i]} << 16) | (i + 1 < n ? uint32_t{in[i + 1]} << 8 : 0);
            p[0] = kBase64Alphabet[v >> 18];
            p[1] = kBase64Alphabet[(v >> 12) & 63];
            p[2] = i + 1 < n ? kBase64Alphabet[(v >> 6) & 63] : '=';
            p[3] = '=';
        }
    }
}

std::string Base64Lines(std::string_view bytes) {
    std::string out;
    AppendBase64Lines(out, bytes);
    return out;
}

namespace {

// Where a line of `line.size()` > kMaxMailLineLength octets is broken: after
// the last blank or ">" in the stretch before the limit, else at the limit
// (never inside a UTF-8 sequence).
size_t LineBreakAt(std::string_view line) {
    const size_t limit = kMaxMailLineLength;
    const size_t lookBack = 200;
    for (size_t k = limit; k > limit - lookBack; --k)
        if (line[k - 1] == ' ' || line[k - 1] == '>') return k;
    size_t k = limit;
    while (k > limit - 4 && (static_cast<unsigned char>(line[k]) & 0xC0) == 0x80) --k;
    return k;
}

void AppendLine(std::string& out, std::string_view line, bool& atLineStart) {
    while (line.size() > kMaxMailLineLength) {
        const size_t cut = LineBreakAt(line);
        if (atLineStart && line[0] == '.') out += '.';
        out.append(line.data(), cut);
        out += kCrLf;
        line.remove_prefix(cut);
        atLineStart = true;
    }
    if (atLineStart && !line.empty() && line[0] == '.') out += '.';
    out.append(line.data(), line.size());
    atLineStart = line.empty() ? atLineStart : false;
}

}  // namespace

void AppendDotStuffed(std::string& out, std::string_view text) {
    // A line begins where `out` ends a line (the answer's first line always
    // does) and after every line end of `text`.
    bool atLineStart = out.empty() || out.back() == '\n';
    size_t pos = 0;
    while (pos < text.size()) {
        const char* from = text.data() + pos;
        const size_t rest = text.size() - pos;
        // The next CR or LF, whichever comes first.
        const void* lf = std::memchr(from, '\n', rest);
        const void* cr = std::memchr(from, '\r', lf ? static_cast<const char*>(lf) - from : rest);
        const char* end = static_cast<const char*>(cr ? cr : lf);
        if (!end) {
            AppendLine(out, std::string_view(from, rest), atLineStart);
            return;
        }
        AppendLine(out, std::string_view(from, static_cast<size_t>(end - from)), atLineStart);
        out += kCrLf;
        atLineStart = true;
        pos = static_cast<size_t>(end - text.data()) + 1;
        // CR LF is one line end; a bare CR or a bare LF is one too.
        if (*end == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    }
}

namespace {

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool IsUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t n = c < 0x80           ? 0
                   : (c >> 5) == 0x6  ? 1
                   : (c >> 4) == 0xE  ? 2
                   : (c >> 3) == 0x1E ? 3
                                      : 9;
        if (n == 9 || (n == 1 && c < 0xC2) || i + n >= text.size() + (n ? 0 : 1)) return false;
        for (size_t k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += n + 1;
    }
    return true;
}

// RFC 2047 B-encoded words of `run`, at most 45 octets each (75 characters
// with the charset), never splitting a UTF-8 sequence; joined by CR LF SP.
// `used` characters stand on the line before the first word, which is made
// short enough to keep that line within 76 characters.
std::string EncodedWords(std::string_view run, size_t used) {
    const bool utf8 = IsUtf8(run);
    const std::string prefix = utf8 ? "=?UTF-8?B?" : "=?windows-1251?B?";
    const size_t most = utf8 ? 45 : 39;
    const size_t frame = prefix.size() + 2;
    size_t firstMost = used + frame + 4 <= 76 ? std::min(most, (76 - used - frame) / 4 * 3) : 0;
    std::string out;
    if (firstMost == 0) {
        out += "\r\n ";  // no room left on this line
        firstMost = most;
    }
    bool first = true;
    while (!run.empty()) {
        size_t n = std::min(first ? firstMost : most, run.size());
        if (utf8)
            while (n < run.size() && n > 1 && (static_cast<unsigned char>(run[n]) & 0xC0) == 0x80)
                --n;
        if (!first) out += "\r\n ";
        first = false;
        out += prefix + Base64Encode(std::string(run.substr(0, n))) + "?=";
        run.remove_prefix(n);
    }
    return out;
}

// One header line as a mail may carry it: runs of words with bytes over 0x7F
// become encoded words (the ASCII words, an address among them, stay as
// they are), and a line still over kMaxMailLineLength is folded at a blank
// (or cut, with a blank put in).
std::string MailHeaderLine(std::string_view line) {
    std::string out;
    if (IsAscii(line)) {
        out = std::string(line);
    } else {
        const size_t colon = line.find(':');
        const bool named = colon != std::string_view::npos && colon > 0 &&
                           IsAscii(line.substr(0, colon)) &&
                           line.substr(0, colon).find(' ') == std::string_view::npos;
        size_t i = named ? colon + 1 : 0;
        out = std::string(line.substr(0, i));
        while (i < line.size()) {
            // The blanks, then a word.
            size_t w = i;
            while (w < line.size() && line[w] == ' ') ++w;
            size_t e = w;
            while (e < line.size() && line[e] != ' ') ++e;
            if (IsAscii(line.substr(w, e - w))) {
                out.append(line.substr(i, e - i));
                i = e;
                continue;
            }
            // A run of words that need encoding, with the blanks inside it.
            size_t runEnd = e;
            for (;;) {
                size_t nw = runEnd;
                while (nw < line.size() && line[nw] == ' ') ++nw;
                size_t ne = nw;
                while (ne < line.size() && line[ne] != ' ') ++ne;
                if (ne == nw || IsAscii(line.substr(nw, ne - nw))) break;
                runEnd = ne;
            }
            out.append(line.substr(i, w - i));
            if (w == i && !out.empty() && out.back() != ':') out += ' ';
            if (!out.empty() && out.back() == ':') out += ' ';
            const size_t lineStart = out.rfind('\n');
            out += EncodedWords(line.substr(w, runEnd - w),
                                out.size() - (lineStart == std::string::npos ? 0 : lineStart + 1));
            i = runEnd;
        }
    }
    // Fold what is still too long.
    std::string folded;
    std::string_view rest = out;
    for (;;) {
        const size_t lineEnd = rest.find("\r\n");
        const size_t length = lineEnd == std::string_view::npos ? rest.size() : lineEnd;
        if (length <= kMaxMailLineLength) break;
        size_t cut = rest.substr(0, kMaxMailLineLength).rfind(' ');
        const bool atBlank = cut != std::string_view::npos && cut > 0;
        if (!atBlank) cut = kMaxMailLineLength - 1;
        folded.append(rest.substr(0, cut));
        folded += atBlank ? "\r\n" : "\r\n ";
        rest.remove_prefix(cut);
    }
    folded.append(rest);
    return folded;
}

}  // namespace

std::string MailHeaderBlock(std::string_view headers) {
    std::string out;
    out.reserve(headers.size() + 64);
    size_t pos = 0;
    while (pos < headers.size()) {
        size_t end = headers.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = headers.size();
        const std::string_view line = headers.substr(pos, end - pos);
        if (!line.empty()) {
            out += MailHeaderLine(line);
            out += kCrLf;
        }
        pos = end;
        if (pos < headers.size() && headers[pos] == '\r') ++pos;
        if (pos < headers.size() && headers[pos] == '\n') ++pos;
    }
    return out;
}

int64_t MessageOctets(std::string_view answer) {
    // The message is what lies between the first line and the terminating
    // line, with the stuffed dots taken out again.
    const size_t first = answer.find("\r\n");
    if (first == std::string_view::npos || answer.size() < first + 2 + 3) return 0;
    const std::string_view body = answer.substr(first + 2, answer.size() - first - 2 - 3);
    int64_t stuffed = body.substr(0, 2) == ".." ? 1 : 0;
    for (size_t p = 0; (p = body.find("\n..", p)) != std::string_view::npos; p += 3) ++stuffed;
    return static_cast<int64_t>(body.size()) - stuffed;
}

std::string BuildRetrAnswer(const TPOP3Message& message, const std::vector<std::string>& contents) {
    const std::string boundary(kMimeBoundary);
    size_t size = message.FHeaders.size() + message.FBody.size() + 512;
    for (const std::string& c : contents) size += c.size() / 3 * 4 + c.size() / 28 + 256;
    std::string answer = "+OK " + std::to_string(message.FSize) + " octets\r\n";
    answer.reserve(size + size / 64);

    AppendDotStuffed(answer, MailHeaderBlock(message.FHeaders));
    if (message.FAttachments.empty()) {
        answer += "Content-Type: text/html\r\n\r\n";
        AppendDotStuffed(answer, message.FBody);
        answer += kCrLf;
    } else {
        // Only the multipart type in the header block: a reader that takes
        // the first of two Content-Type lines would lose every attachment.
        AppendDotStuffed(answer,
                         "MIME-Version: 1.0\r\n"
                         "Content-Type: multipart/mixed; boundary=\"" +
                             boundary +
                             "\"\r\n\r\n"
                             "Message is sent with MIME. Attachments are base64 encoded\r\n"
                             "--" +
                             boundary + "\r\nContent-type: text/html\r\n\r\n");
        AppendDotStuffed(answer, message.FBody);
        answer += kCrLf;
        for (size_t i = 0; i < message.FAttachments.size(); ++i) {
            AppendDotStuffed(
                answer,
                "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream; name=\"" +
                    PartFileName(message.FAttachments[i],
                                 i < message.attachmentNames_.size() ? message.attachmentNames_[i]
                                                                     : std::string_view{},
                                 i < message.attachmentTexts_.size() ? message.attachmentTexts_[i]
                                                                     : std::string_view{}) +
                    "\"\r\nContent-transfer-encoding: base64\r\n\r\n");
            // The Base64 alphabet has no ".": its lines need no stuffing.
            if (i < contents.size()) AppendBase64Lines(answer, contents[i]);
            answer += kCrLf;
        }
        answer += "--" + boundary + "--\r\n\r\n";
    }
    answer += ".\r\n";
    return answer;
}
