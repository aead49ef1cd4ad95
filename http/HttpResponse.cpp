/*
 * Collects the bytes of an HTTP answer up to a cap, finds where the answer ends, splits it into
 * header and body, and merges cookies into one "a=1; b=2" text. HttpFraming works on offsets into
 * the whole answer received so far and keeps its place between calls, so a reader can feed it
 * after each arrival; once it has found the end of a chunked answer, DecodeChunked removes the
 * chunk framing in place. The header readers share one line walker and expect the block without
 * its closing blank line. The cookie functions trim and compare names alike, so a name from
 * SetCookieName matches the pair that MergeSetCookie stored. Malformed input gives a neutral
 * result such as 0, -1 or an empty text rather than an exception.
 */
#include "http/HttpResponse.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "http/Url.h"
#include "platform/Strings.h"

namespace {

// Calls `visit(name, rest)` for every header line after the status line,
// split at its first ":"; lines without ":" are skipped.
template <typename Visit>
void ForEachHeaderLine(std::string_view header, Visit visit) {
    size_t lineStart = header.find("\r\n");  // the status line is skipped
    // Here lineStart is the offset of the CR LF before the next line, not of the line itself. The
    // last line needs no CR LF of its own, since HeaderBlockEnd cuts the block just before it. A
    // header with no CR LF at all has no lines to visit.
    while (lineStart != std::string_view::npos) {
        lineStart += 2;
        const size_t lineEnd = header.find("\r\n", lineStart);
        const std::string_view line =
            header.substr(lineStart, lineEnd == std::string_view::npos ? std::string_view::npos
                                                                       : lineEnd - lineStart);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) visit(line.substr(0, colon), line.substr(colon + 1));
        lineStart = lineEnd;
    }
}

}  // namespace

// Takes over the storage passed in, so that capacity it already has can serve this answer; its old
// contents are dropped.
HttpResponseCollector::HttpResponseCollector(size_t cap, std::string storage)
    : cap_(cap), bytes_(std::move(storage)) {
    bytes_.clear();
}

// Stores as much of the bytes as fits below the cap and drops the rest. False means that no more
// should be sent, not that nothing was stored: the call that fills the last free byte stores it
// and still returns false.
bool HttpResponseCollector::Append(std::string_view bytes) {
    if (capReached_) return false;
    const std::span<char> room = Room(bytes.size());
    std::copy_n(bytes.data(), room.size(), room.data());
    return Commit(room.size());
}

// Lends out the space just after the committed bytes, to be filled by the caller and then
// confirmed with Commit. The span may be shorter than asked for and is valid only until the string
// next grows or is taken. With a cap of 100 and 90 bytes used, asking for 50 gives 10.
std::span<char> HttpResponseCollector::Room(size_t want) {
    if (capReached_) return {};
    // The subtraction cannot wrap: used_ never exceeds the size of bytes_, which is kept within
    // cap_.
    want = std::min(want, cap_ - used_);
    const size_t need = used_ + want;
    if (bytes_.size() < need) {
        // Grow geometrically but never past the cap; only the part handed
        // out is filled (resize zeroes it), the rest stays untouched.
        if (need > bytes_.capacity())
            bytes_.reserve(std::min(cap_, std::max(need, 2 * bytes_.capacity())));
        bytes_.resize(need);
    }
    return {bytes_.data() + used_, want};
}

// Counts n bytes of the lent space as received. Fewer than were lent is fine, as the next Room
// starts again at used_. The clamp to the string's size keeps used_ inside bytes_ even if n is too
// large. Reaching the cap exactly counts as reaching it.
bool HttpResponseCollector::Commit(size_t n) {
    used_ = std::min(used_ + n, bytes_.size());
    if (used_ >= cap_) capReached_ = true;
    return !capReached_;
}

// Only capacity changes here, not the contents. The clamp means that a huge announced length
// cannot allocate for more than cap_.
void HttpResponseCollector::Reserve(size_t total) {
    total = std::min(total, cap_);
    if (total > bytes_.capacity()) bytes_.reserve(total);
}

std::string HttpResponseCollector::TakeBytes() {
    // A Room that was not fully committed leaves filler bytes after used_; they must go before the
    // string is handed out.
    bytes_.resize(used_);
    used_ = 0;
    return std::move(bytes_);
}

// Gives the offset of the end of the last header line, so the body starts 4 bytes later; npos
// while the blank line has not arrived.
size_t HeaderBlockEnd(std::string_view raw) { return raw.find("\r\n\r\n"); }

// Reads the three characters after the first space: "HTTP/1.0 200 OK" gives 200. Returns 0 when
// there is no space or those characters are not all digits.
int32_t StatusCodeOf(std::string_view header) {
    const size_t space = header.find(' ');
    if (space == std::string_view::npos) return 0;
    const std::string_view digits = header.substr(space + 1, 3);
    int32_t code = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code);
    // from_chars accepts a leading "-": only plain digits count.
    if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty() &&
        digits[0] != '-')
        return code;
    return 0;
}

HttpResponse ParseHttpResponse(std::string_view raw) {
    HttpResponse r;
    const size_t blank = HeaderBlockEnd(raw);
    // Without a blank line everything counts as header and the body stays empty, so an answer cut
    // off early can still yield its status code.
    if (blank == std::string_view::npos) {
        r.Header = std::string(raw);
    } else {
        r.Header = std::string(raw.substr(0, blank));
        r.Body = std::string(raw.substr(blank + 4));
    }
    r.StatusCode = StatusCodeOf(r.Header);
    return r;
}

std::vector<std::string> SetCookieValues(std::string_view header) {
    std::vector<std::string> values;
    ForEachHeaderLine(header, [&](std::string_view name, std::string_view rest) {
        if (ToLowerAscii(name) != "set-cookie") return;
        const std::string_view value = TrimSpaceAndControls(rest);
        if (!value.empty()) values.emplace_back(value);
    });
    return values;
}

// A lenient reading: the first Content-Length line alone decides, and 0 stands for a missing or
// unreadable one as well as for a real zero. Use ContentLengthOf where that difference matters.
size_t ContentLengthHint(std::string_view header) {
    size_t length = 0;
    bool found = false;
    ForEachHeaderLine(header, [&](std::string_view name, std::string_view rest) {
        if (found || ToLowerAscii(name) != "content-length") return;
        found = true;
        const std::string_view value = TrimSpaceAndControls(rest);
        size_t parsed = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        if (ec == std::errc() && end == value.data() + value.size() && !value.empty())
            length = parsed;
    });
    return length;
}

// The strict reading, on which the framing relies: -1 when the length is missing, malformed or
// contradictory. Two lines that both say 10 give 10, while 10 and 12 give -1, because neither can
// then be trusted to mark the end of the body.
int64_t ContentLengthOf(std::string_view header) {
    int64_t length = -1;
    bool bad = false;
    ForEachHeaderLine(header, [&](std::string_view name, std::string_view rest) {
        if (bad || !EqualsNoCaseAscii(name, "content-length")) return;
        const std::string_view value = TrimSpaceAndControls(rest);
        int64_t parsed = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
        if (value.empty() || value[0] == '-' || value[0] == '+' || ec != std::errc() ||
            end != value.data() + value.size() || (length >= 0 && parsed != length)) {
            bad = true;
            return;
        }
        length = parsed;
    });
    return bad ? -1 : length;
}

bool IsChunked(std::string_view header) {
    bool chunked = false;
    ForEachHeaderLine(header, [&](std::string_view name, std::string_view rest) {
        if (!EqualsNoCaseAscii(name, "transfer-encoding")) return;
        // The last coding of the last such line decides (RFC 9112 section 6.1).
        std::string_view value = TrimSpaceAndControls(rest);
        // Only the coding after the last comma counts: "gzip, chunked" is chunked, "chunked, gzip"
        // is not.
        const size_t comma = value.rfind(',');
        if (comma != std::string_view::npos) value = TrimSpaceAndControls(value.substr(comma + 1));
        chunked = EqualsNoCaseAscii(value, "chunked");
    });
    return chunked;
}

// Returns the offset just past the answer, or npos while it is not known. Each call must pass the
// whole answer from its first byte, not just the new part, because the kept offsets count from
// there. Once found, the end is returned unchanged by later calls. For an answer that runs until
// close it stays npos, and the caller has to stop at the end of the connection.
size_t HttpFraming::Feed(std::string_view received) {
    if (end_ != std::string::npos) return end_;
    if (kind_ == Kind::Header) {
        // A blank line may straddle the end of what was searched before.
        const size_t from = searched_ >= 3 ? searched_ - 3 : 0;
        const size_t blank = HeaderBlockEnd(received.substr(from));
        if (blank == std::string_view::npos) {
            searched_ = received.size();
            return std::string::npos;
        }
        bodyStart_ = from + blank + 4;
        const std::string_view header = received.substr(0, from + blank);
        const int32_t status = StatusCodeOf(header);
        const int64_t length = ContentLengthOf(header);
        if (status >= 100 && status <= 199) {
            // These tests are ordered by precedence. 204 and 304 have no body whatever their
            // headers say, and chunked coding is looked at before Content-Length, so it wins when
            // both are present.
            kind_ = Kind::UntilClose;  // an interim answer: the rest is taken as it comes
        } else if (status == 204 || status == 304) {
            kind_ = Kind::Length;
            length_ = 0;
        } else if (IsChunked(header)) {
            kind_ = Kind::Chunked;
            at_ = bodyStart_;
        } else if (length >= 0 && static_cast<uint64_t>(length) <= SIZE_MAX - bodyStart_) {
            kind_ = Kind::Length;
            length_ = static_cast<size_t>(length);
        } else {
            kind_ = Kind::UntilClose;
        }
    }
    switch (kind_) {
        case Kind::Length:
            // Bytes beyond the announced length do not move the end, so the returned offset can be
            // smaller than what was received.
            if (received.size() - bodyStart_ >= length_) end_ = bodyStart_ + length_;
            break;
        case Kind::Chunked: end_ = Chunks(received); break;
        default: break;
    }
    return end_;
}

// Steps through size line, data and trailer, resuming at at_ on each call. For a body
// "4\r\nWiki\r\n0\r\n\r\n" starting at offset 0, the size line moves at_ to 3, the piece (3, 4) is
// noted and at_ becomes 9, the zero size line moves it to 12, and the empty trailer line ends the
// answer at 14. Broken framing switches kind_ to UntilClose for good, so the body is then left
// undecoded.
size_t HttpFraming::Chunks(std::string_view received) {
    for (;;) {
        if (chunk_ == Chunk::Data) {
            // The chunk's data and its CR LF.
            const size_t have = received.size() - at_;
            // Compared in two steps because dataSize_ comes from the server and dataSize_ + 2
            // could overflow. Nothing is noted until the CR LF has arrived too, so a chunk enters
            // pieces_ once and whole.
            if (have < dataSize_ || have - dataSize_ < 2) return std::string::npos;
            if (received.compare(at_ + dataSize_, 2, "\r\n") != 0) {
                kind_ = Kind::UntilClose;
                return std::string::npos;
            }
            pieces_.emplace_back(at_, dataSize_);
            at_ += dataSize_ + 2;
            chunk_ = Chunk::SizeLine;
            continue;
        }
        const size_t lineEnd = received.find("\r\n", at_);
        if (lineEnd == std::string_view::npos) {
            // An unfinished line is limited as well, else a server that never sends CR LF would
            // keep the framing waiting. A size line is measured from its own start, the trailer
            // from the start of the whole section.
            const size_t limit = chunk_ == Chunk::SizeLine ? kMaxChunkLine : kMaxTrailerBytes;
            const size_t begun = chunk_ == Chunk::SizeLine ? at_ : trailerStart_;
            if (received.size() - begun > limit) kind_ = Kind::UntilClose;
            return std::string::npos;
        }
        const std::string_view line = received.substr(at_, lineEnd - at_);
        if (chunk_ == Chunk::Trailer) {
            if (lineEnd - trailerStart_ > kMaxTrailerBytes) {
                kind_ = Kind::UntilClose;
                return std::string::npos;
            }
            at_ = lineEnd + 2;
            if (line.empty()) return at_;  // the last chunk's trailer section has ended
            continue;
        }
        // chunk-size [ chunk-ext ]: hex digits, then ";" extensions or blanks.
        size_t size = 0, digits = 0;
        while (digits < line.size()) {
            const char c = line[digits];
            int value = -1;
            if (c >= '0' && c <= '9')
                value = c - '0';
            else if (c >= 'a' && c <= 'f')
                value = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                value = c - 'A' + 10;
            if (value < 0) break;
            // Checked before multiplying by 16: a size above SIZE_MAX / 16 would lose its top
            // digit and pass for a small chunk.
            if (size > (SIZE_MAX >> 4)) {
                kind_ = Kind::UntilClose;
                return std::string::npos;
            }
            size = size * 16 + static_cast<size_t>(value);
            ++digits;
        }
        // A line that ends right after its digits is treated as if ";" followed, so "1a", "1a;x=y"
        // and "1a " all mean 26, while "1ag" is rejected.
        const char after = digits < line.size() ? line[digits] : ';';
        if (digits == 0 || line.size() > kMaxChunkLine ||
            (after != ';' && after != ' ' && after != '\t')) {
            kind_ = Kind::UntilClose;
            return std::string::npos;
        }
        at_ = lineEnd + 2;
        if (size == 0) {
            chunk_ = Chunk::Trailer;
            trailerStart_ = at_;
        } else {
            chunk_ = Chunk::Data;
            dataSize_ = size;
        }
    }
}

void HttpFraming::DecodeChunked(std::string& response) const {
    // The pieces are offsets into the complete answer, so nothing is touched unless its end was
    // found and the string still reaches that far. A second call on the same string does nothing,
    // since decoding has made it shorter than end_.
    if (kind_ != Kind::Chunked || end_ == std::string::npos || end_ > response.size()) return;
    size_t to = bodyStart_;
    for (const auto& [from, size] : pieces_) {
        // The chunks move towards the front in order, so to never passes from and no unread chunk
        // is overwritten. Source and target may overlap, which memmove allows and memcpy does not.
        if (to != from) std::memmove(response.data() + to, response.data() + from, size);
        to += size;
    }
    response.resize(to);
}

namespace {

// Reads 1 to `most` decimal digits at `at` of `token` into `value`; returns
// how many were read (0 when there are none or more than `most`).
size_t Digits(std::string_view token, size_t at, size_t most, int& value) {
    size_t n = 0;
    value = 0;
    while (at + n < token.size() && token[at + n] >= '0' && token[at + n] <= '9') {
        // A run that is too long is refused as a whole instead of being cut, so "1994" is not
        // taken for day 19.
        if (++n > most) return 0;
        value = value * 10 + (token[at + n - 1] - '0');
    }
    return n;
}

// RFC 6265 section 5.1.1: the cookie-date of an Expires attribute, in
// seconds since 1970; false when the text is not a date.
bool ParseCookieDate(std::string_view text, int64_t& when) {
    static constexpr std::string_view kMonths = "janfebmaraprmayjunjulaugsepoctnovdec";
    // The hyphen is a delimiter and the colon is not: "06-Nov-94" falls into three tokens, while
    // "08:49:37" stays one.
    auto isDelimiter = [](unsigned char c) {
        return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
               (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
    };
    bool haveTime = false, haveDay = false, haveMonth = false, haveYear = false;
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isDelimiter(static_cast<unsigned char>(text[i]))) ++i;
        const size_t start = i;
        while (i < text.size() && !isDelimiter(static_cast<unsigned char>(text[i]))) ++i;
        const std::string_view token = text.substr(start, i - start);
        if (token.empty()) continue;
        // time = 1*2DIGIT ":" 1*2DIGIT ":" 1*2DIGIT
        if (!haveTime) {
            int h = 0, m = 0, sec = 0;
            const size_t n1 = Digits(token, 0, 2, h);
            if (n1 && n1 < token.size() && token[n1] == ':') {
                const size_t n2 = Digits(token, n1 + 1, 2, m);
                const size_t at3 = n1 + 1 + n2 + 1;
                if (n2 && at3 - 1 < token.size() && token[at3 - 1] == ':' &&
                    Digits(token, at3, 2, sec)) {
                    haveTime = true;
                    hour = h, minute = m, second = sec;
                    continue;
                }
            }
        }
        int value = 0;
        if (!haveDay) {
            if (Digits(token, 0, 2, value)) {
                haveDay = true;
                day = value;
                continue;
            }
        }
        if (!haveMonth && token.size() >= 3) {
            const size_t at = kMonths.find(ToLowerAscii(token.substr(0, 3)));
            // Only a match at a multiple of 3 is a month name; "anf" is found at 1, across two
            // names. "nov" is found at 30, which gives month 11.
            if (at != std::string_view::npos && at % 3 == 0) {
                haveMonth = true;
                month = static_cast<int>(at / 3) + 1;
                continue;
            }
        }
        if (!haveYear) {
            const size_t n = Digits(token, 0, 4, value);
            if (n >= 2) {
                haveYear = true;
                year = value;
                // Two-digit years from 70 on belong to the 1900s and the others to the 2000s: 94
                // becomes 1994 and 24 becomes 2024.
                if (n == 2) year += year >= 70 ? 1900 : 2000;
                continue;
            }
        }
    }
    if (!haveTime || !haveDay || !haveMonth || !haveYear) return false;
    if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return false;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC; mktime would shift the expiry by the local time zone.
    when = static_cast<int64_t>(timegm(&tm));
    return true;
}

// True when the attributes after the name-value pair end the cookie now.
bool CookieExpired(std::string_view attributes, int64_t now) {
    bool haveMaxAge = false, maxAgeExpired = false, expiresPast = false;
    while (!attributes.empty()) {
        const size_t semi = attributes.find(';');
        const std::string_view attr = attributes.substr(0, semi);
        attributes =
            semi == std::string_view::npos ? std::string_view{} : attributes.substr(semi + 1);
        const size_t eq = attr.find('=');
        const std::string name = ToLowerAscii(TrimSpaceAndControls(attr.substr(0, eq)));
        const std::string_view value = eq == std::string_view::npos
                                           ? std::string_view{}
                                           : TrimSpaceAndControls(attr.substr(eq + 1));
        if (name == "max-age") {
            // A leading "-" or any digits; anything else leaves the attribute out.
            const bool negative = !value.empty() && value[0] == '-';
            const std::string_view digits = negative ? value.substr(1) : value;
            if (digits.empty() || !std::all_of(digits.begin(), digits.end(),
                                               [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            haveMaxAge = true;
            // The digits are judged as text and never converted, so a Max-Age of any length cannot
            // overflow. "0", "00" and "-5" expire the cookie; "3600" keeps it.
            maxAgeExpired = negative || digits.find_first_not_of('0') == std::string_view::npos;
        } else if (name == "expires") {
            int64_t when = 0;
            if (ParseCookieDate(value, when) && when < now) expiresPast = true;
        }
    }
    // A valid Max-Age outweighs Expires, whichever comes first in the line.
    return haveMaxAge ? maxAgeExpired : expiresPast;
}

}  // namespace

// Applies one Set-Cookie value to the held text. From "a=1; b=2", the value "a=3; Path=/" makes
// "a=3; b=2", "c=4" makes "a=1; b=2; c=4", and "a=; Max-Age=0" leaves "b=2". A value with no "="
// or an empty name changes nothing. Names are compared with case, and attributes are not stored.
void MergeSetCookie(std::string& cookies, std::string_view setCookie, int64_t now) {
    const size_t semi = setCookie.find(';');
    const std::string_view pair = setCookie.substr(0, semi);
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view name = TrimSpaceAndControls(pair.substr(0, eq));
    if (name.empty()) return;
    const bool expired = CookieExpired(
        semi == std::string_view::npos ? std::string_view{} : setCookie.substr(semi + 1), now);
    const std::string fresh =
        std::string(name) + "=" + std::string(TrimSpaceAndControls(pair.substr(eq + 1)));

    // The result is built apart because rest and held are views into cookies; changing that string
    // during the loop would leave them dangling.
    std::string merged;
    bool placed = false;
    std::string_view rest = cookies;
    while (!rest.empty()) {
        const size_t sep = rest.find(';');
        const std::string_view held = TrimSpaceAndControls(rest.substr(0, sep));
        rest = sep == std::string_view::npos ? std::string_view{} : rest.substr(sep + 1);
        if (held.empty()) continue;
        std::string_view piece = held;
        if (TrimSpaceAndControls(held.substr(0, held.find('='))) == name) {
            if (placed || expired) continue;  // a second pair of the name goes too
            // The new value takes the place of the old one, so the order of the pairs stays the
            // same.
            piece = fresh;
            placed = true;
        }
        if (!merged.empty()) merged += "; ";
        merged += piece;
    }
    if (!placed && !expired) {
        if (!merged.empty()) merged += "; ";
        merged += fresh;
    }
    cookies = std::move(merged);
}

// Returns "" for the values that MergeSetCookie ignores: those with no "=" or with an empty name.
std::string SetCookieName(std::string_view setCookie) {
    const std::string_view pair = setCookie.substr(0, setCookie.find(';'));
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return {};
    return std::string(TrimSpaceAndControls(pair.substr(0, eq)));
}

bool SetCookieIsSecure(std::string_view setCookie) {
    const size_t semi = setCookie.find(';');
    if (semi == std::string_view::npos) return false;
    // The search starts after the first ";", so a cookie that is itself named "secure" does not
    // count.
    std::string_view rest = setCookie.substr(semi + 1);
    for (;;) {
        const size_t next = rest.find(';');
        std::string_view attribute = TrimSpaceAndControls(rest.substr(0, next));
        // Only the attribute's name matters: "Secure=x" counts as Secure too.
        attribute = TrimSpaceAndControls(attribute.substr(0, attribute.find('=')));
        if (ToLowerAscii(attribute) == "secure") return true;
        if (next == std::string_view::npos) return false;
        rest = rest.substr(next + 1);
    }
}

// Drops every pair whose name is listed, comparing with case, and joins the others with "; " in
// their old order. Empty pieces between semicolons disappear, so the result can differ in spacing
// even when no name matches.
std::string CookiesWithout(std::string_view cookies, const std::vector<std::string>& names) {
    std::string kept;
    while (!cookies.empty()) {
        const size_t sep = cookies.find(';');
        const std::string_view held = TrimSpaceAndControls(cookies.substr(0, sep));
        cookies = sep == std::string_view::npos ? std::string_view{} : cookies.substr(sep + 1);
        if (held.empty()) continue;
        const std::string name(TrimSpaceAndControls(held.substr(0, held.find('='))));
        if (std::find(names.begin(), names.end(), name) != names.end()) continue;
        if (!kept.empty()) kept += "; ";
        kept += held;
    }
    return kept;
}
