// The message entry of a web-mail session and the conversion of its message
// page into a mail message: the header table becomes header lines, the body
// is cut out of the page, the deletion request and the attachment links are
// found, and the RETR answer is built as an HTML or multipart MIME message.
//
// Implements RFC 1939 section 3 (byte-stuffing of lines that begin with "."
// and the terminating line) and RFC 2045/2046 (multipart/mixed with one HTML
// part and Base64 attachment parts, Base64 lines of 76 characters).
//
// Threads: an entry belongs to its session's thread. It borrows the
// session's downloader, which must outlive it. Every page is untrusted: the
// conversion accepts any bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class THTTPDownloader;
class THTMLDocument;
class THTMLStructure;
class THTML_Tag;

// The fixed MIME boundary of every multipart answer.
inline constexpr std::string_view kMimeBoundary = "Qx_Uy_Iz_Lw_Lv_Bu_Ot_Xs_4_0";
// The longest line a message may carry (RFC 5322 section 2.1.1), CR LF aside.
inline constexpr size_t kMaxMailLineLength = 998;
// Base64 lines of the attachment parts (RFC 2045 section 6.8).
inline constexpr size_t kBase64LineLength = 76;

class TPOP3Message {
public:
    // Create: every text empty, no attachments. `downloader` is borrowed.
    explicit TPOP3Message(THTTPDownloader* downloader) : FDownloader(downloader) {}
    TPOP3Message(const TPOP3Message&) = delete;
    TPOP3Message& operator=(const TPOP3Message&) = delete;

    void SetSource(std::string headers, std::string url, std::string postData);
    // Back to a new entry's state (every text empty, no attachments) for
    // `downloader`. The header, address and UID storage is kept: a list read
    // again fills its entries without allocating.
    void Reset(THTTPDownloader* downloader);
    // Frees the body and the attachment lists (what a message page filled),
    // leaving the rest for Reset.
    void DropPageData();

    // The message page: Download(FURL, FPostData, cookies kept off, META off);
    // "" on failure.
    std::string LoadPage();
    // Reads the message page (LoadPage) into FHeaders, FBody, FAttachments and,
    // while FDeleteURL is empty, the deletion request. An empty page changes
    // nothing. Errors of the downloader are not caught.
    void Load(const std::string& correctionList);
    // Load's work on a page that is already at hand; `pageUrl` is its final
    // address (the base of the deletion request).
    void LoadFromPage(std::string page, const std::string& pageUrl,
                      const std::string& correctionList);

    // Sets FDeleteURL (as written on the page: resolved by Load),
    // FDeletePostData and deleteFound_ from the deletion form of `structure`,
    // or from a link whose text is "delete" (or, for an image link without
    // text, whose image's alt text is "delete" or "delete message").
    void FindDeleteForm(const THTMLStructure& structure, const THTMLDocument& corrections);
    // Applies var_cut_msg_before and var_cut_msg_after to the text of `doc`.
    static void CutBody(THTMLDocument& doc, const THTMLDocument& corrections);
    // Appends the attachment addresses found in `body` to FAttachments (and
    // their links' texts to attachmentTexts_).
    void CollectAttachments(const std::string& body, const THTMLDocument& corrections);
    // Appends `link`'s address ("&amp;" decoded) and text.
    void AddAttachment(const THTML_Tag& link);
    // Sends the deletion request (nothing reaches a site while FDeleteURL is
    // empty), then forgets it; the page that comes back is not examined.
    void DeleteOnSite();

    // (The members are in the order a list read touches them: what a row
    // fills first, then what the message page fills, which ClearMessages
    // frees at once.)
    THTTPDownloader* FDownloader;  // borrowed from the session
    std::string FHeaders;          // header lines, each ending in CR LF
    std::string FURL;              // absolute address of the message page
    std::string FUID;
    int32_t FSize = 0;          // as the list shows it
    int64_t listedOctets_ = 1;  // the list's size figure in octets (units applied)
    int64_t exactSize_ = 0;     // octets of the converted message; 0 until converted
    // The page held a deletion form or link; without one, sending FDeleteURL
    // would only fetch the message page again.
    bool deleteFound_ = false;
    // The last conversion was cut short by a bound (page or attachment size,
    // time-out): a message that is not whole must never be deleted.
    bool cutShort_ = false;
    bool deleteMarked_ = false;  // DELE in this connection; carried out at QUIT
    std::string FPostData;       // body of the page request; "" = GET
    // The deletion request, resolved against the message page: the page's own
    // address when the page holds none (deleteFound_ tells the two apart).
    std::string FDeleteURL;
    std::string FDeletePostData;
    std::string FBody;
    // Attachment addresses as found on the page ("&amp;" already decoded).
    std::vector<std::string> FAttachments;
    // The texts of the attachment links (entities decoded, trimmed), beside
    // FAttachments: a part's name when the address and the download give none.
    std::vector<std::string> attachmentTexts_;
    // The file names the downloads gave (Content-Disposition), beside
    // FAttachments; "" where none came, and the address names the part.
    std::vector<std::string> attachmentNames_;
};

// Finds `phrase` in `text` without regard to case and deletes it there;
// returns whether it did.
bool RemovePhrase(std::string& text, std::string_view phrase);
// `address` up to its first "?", then only what follows its last "/".
std::string FileNameOfURL(std::string_view address);
// The longest link text taken as a file name.
inline constexpr size_t kMaxFileNameLength = 255;
// The name of an attachment whose download gave none: the address's file
// name when it holds a "." (an extension); else the link's text when that
// looks like a file name (a ".", not first, no "/" or "\\", at most
// kMaxFileNameLength); else the address's file name all the same (sites
// that name downloads by a time stamp).
std::string AttachmentFileName(std::string_view address, std::string_view linkText);
// "&amp;", "&quot;", "&apos;", "&lt;", "&gt;", "&nbsp;" and numeric
// entities of ASCII characters in page text decoded (header rows show text).
std::string DecodeHeaderEntities(std::string_view text);
// A date as sites show it ("20 Jan 2024, 08:20:00 PM", "Fri, 05 Jan 2024
// 09:15:00 +0000", "5 Jan 24") in RFC 5322 form ("Sat, 20 Jan 2024 20:20:00
// -0000": an unknown zone is -0000); "" when no day, month and year can be
// read or the date does not exist.
std::string MailDate(std::string_view text);
// The file name of a response's Content-Disposition ("filename*=" in RFC 5987
// form or "filename="), without any path; "" when there is none or it is
// not ASCII.
std::string DispositionFileName(std::string_view responseHeader);
// Text from a page made fit for one header line: line breaks and other
// control characters (TAB aside) become blanks, so a page cannot end a
// header early or add headers of its own.
std::string HeaderLineText(std::string_view text);
// out += HeaderLineText(text).
void AppendHeaderLineText(std::string_view text, std::string& out);
// Whether `text` holds a byte HeaderLineText changes (a control other than TAB).
bool HasHeaderLineControls(std::string_view text);

// Header lines (each ended by CR LF, a bare CR or a bare LF; empty lines
// dropped) made fit for a mail: words with bytes over 0x7F become RFC 2047
// encoded words (UTF-8 when the run is valid UTF-8, else windows-1251), and
// lines over kMaxMailLineLength are folded. Every line ends in CR LF.
std::string MailHeaderBlock(std::string_view headers);
// The size in octets of the message a multi-line answer carries (first line,
// terminating line and stuffed dots left out): what RFC 1939 LIST reports.
int64_t MessageOctets(std::string_view answer);

// The complete RETR answer of a loaded message, terminating line included:
// "+OK <size> octets", the header lines, then either a text/html body or a
// multipart/mixed message with one Base64 part per attachment (`contents[i]`
// holds the bytes of message.FAttachments[i]); every line after the first
// that begins with "." gets one more.
std::string BuildRetrAnswer(const TPOP3Message& message, const std::vector<std::string>& contents);
// Base64 of `bytes` (RFC 4648 alphabet, "=" padding) in lines of
// kBase64LineLength characters joined by CR LF (no line break after the last).
std::string Base64Lines(std::string_view bytes);
void AppendBase64Lines(std::string& out, std::string_view bytes);
// Appends `text` to `out` as lines of a POP3 multi-line answer: every line
// end (CR LF, a bare CR, a bare LF) becomes CR LF, a line over
// kMaxMailLineLength octets is broken (after a blank or ">" near the limit,
// else at it), and a "." is put before every line that begins with one. A
// line begins where `out` ends with LF (or is empty) and after every line end
// of `text`.
void AppendDotStuffed(std::string& out, std::string_view text);
