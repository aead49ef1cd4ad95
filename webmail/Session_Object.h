// The web-mail session: the system's client of one web-mail account. It logs
// in through the site's own login page as a browser user would (fetch, find
// the form with a password control, fill it, submit), finds the unread
// sentence, the message-list link and the logout link by the phrases of
// ini/vars.ini, reads the message list (an HTML table, layout 0, or a script
// array, layout 1) into message entries, answers RETR with the converted
// message page, and logs out.
//
// Implements the UIDL rule of RFC 1939 section 7 for the table layout: a UID
// made of the message's Date, From and Subject and a hash of its address,
// so it does not change when other messages go.
//
// Threads: a session belongs to one thread at a time (a web checker's worker,
// or a gate connection's); progress goes out through the reporter callback on
// that thread. Only Downloader().Abort() may be called from another thread.
// Every page is untrusted. Errors raised by the downloader (SocketError,
// std::runtime_error) are not caught here: the owner catches them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "webmail/HTMLBody.h"
#include "webmail/Message_Object.h"

class THTTPDownloader;

// The status text of every failed login.
inline constexpr std::string_view kCantConnectText = "ERROR: Can't connect to host";
inline constexpr std::string_view kNoSuchMessageText = "-ERR no such message\r\n";
inline constexpr std::string_view kConnectionLostText = "-ERR /connection was lost/\r\n";
// Characters of the table layout's UID taken from the message's cells.
inline constexpr size_t kMaxUidTextLength = 50;
// RFC 1939 section 7: a unique-id is 1 to 70 characters from 0x21 to 0x7E.
inline constexpr size_t kMaxUidlLength = 70;

// Why the last login failed, so that a caller can tell the user what to do.
enum class LoginFailure {
    None,           // no failure (yet)
    Unreachable,    // no answer at all from the site
    HttpStatus,     // the site answered with an error status
    Refused,        // the site said the password or user is wrong
    NotUnderstood,  // pages came, but without the login form or the list we look for
};

// Shows one progress text ("Sending password", "Analizing") of the owner.
using Reporter = std::function<void(const std::string&)>;

class TPOP3Session {
public:
    // Create: a downloader of `connectionKind` (0 system library, 1 socket),
    // empty structures and message list, every text empty, layout 0.
    explicit TPOP3Session(int32_t connectionKind);
    ~TPOP3Session();
    TPOP3Session(const TPOP3Session&) = delete;
    TPOP3Session& operator=(const TPOP3Session&) = delete;

    void SetConnectionKind(int32_t kind);

    // Logs in at `loginUrl` (see the unit's description). True when the site
    // accepted the login as far as can be told; FStatusText then holds the
    // unread sentence, "", or kCantConnectText when no message-list link was
    // found behind frames even after one repeated login. False (with
    // kCantConnectText) when the login page is empty, has no form or no form
    // with a "password" control, or the answer holds an INVPASSSTR phrase.
    bool Login(const std::string& loginUrl, const std::string& userName, const Reporter& reporter,
               int32_t layout, const std::string& password);
    // Follows the logout link; false without one or when its page is empty.
    bool Logout();
    // After the deletion requests of messages with the UIDs `gone`: follows
    // the list page's var_after_delete_link link, if set, then reads the list
    // anew into FMessages. True when the deletions show there: the new list
    // was read and has no more entries than the old one less the deletions,
    // or none of `gone` is left in it (new mail may have come meanwhile,
    // and a duplicate's UID may pass to a copy that stays).
    bool ConfirmDeletions(const std::vector<std::string>& gone);
    // Reads the message list once per session (true at once while entries
    // exist); false when the list page comes back empty.
    bool LoadMessageList();
    // Whether the last list page read held a message list the layout knows
    // (a table with a header row, or the script list's read form or entries).
    bool ListRecognised() const { return listRecognised_; }

    // The list readers: replace FMessages with the entries of `page`;
    // addresses are resolved against `baseUrl`.
    void ParseList(const std::string& page, const std::string& baseUrl);
    void ParseTableList(const std::string& page, const std::string& baseUrl);
    void ParseScriptList(const std::string& page, const std::string& baseUrl);
    // Works on FListStructure: the unread sentence into FStatusText, the
    // message-list and logout links (inside tables) into FCheckURL/FQuitURL.
    void ScanPage();
    // Empties FMessages; the entries are made new (TPOP3Message::Reset) and
    // kept, to be filled again by the next list read.
    void ClearMessages();
    static void Report(const Reporter& reporter, const std::string& text);

    // The message number of a command argument (1-based; 0 for none) and the
    // error answer, "" when the number is good.
    struct MessageNumber {
        int32_t Number = 0;
        std::string Error;
    };
    MessageNumber CheckMessageNumber(std::string_view argument, bool allowZero) const;
    // The RETR answer: the message page and every attachment are downloaded
    // anew; kConnectionLostText when the message has no body.
    std::string AnswerRetr(std::string_view argument);
    // Loads and converts `message` as RETR does; without `withAttachments`
    // the attachment parts stay empty and nothing is recorded of the size.
    // With them, the first line names the exact size, which the entry keeps
    // (exactSize_), and cutShort_ says whether a bound cut a page.
    std::string ConvertMessage(TPOP3Message& message, bool withAttachments);
    // RFC 1939 TOP: "+OK", the header lines and the first `lines` lines of
    // the body, with the bytes RETR gives for them; the attachments are
    // downloaded only when the lines reach into them.
    std::string AnswerTopLines(TPOP3Message& message, int64_t lines);

    THTTPDownloader& Downloader() { return *FDownloader; }

    // ---- State, read and set by the owners --------------------------------
    std::string FCurrentURL;  // base of relative addresses: last page of the session's steps
    std::string FWebPassword;
    THTMLDocument FCorrectionDoc;    // the correction list during a login
    THTMLStructure FLoginStructure;  // login page, then the login answer
    THTMLStructure FListStructure;   // page or frame being scanned, then the list
    std::unique_ptr<THTTPDownloader> FDownloader;
    std::vector<std::unique_ptr<TPOP3Message>> FMessages;  // entry k is message k+1
    std::string FWebUser;
    std::string FCheckURL;  // absolute; "" until found
    std::string FQuitURL;   // absolute; "" until found
    std::string FStatusText;
    int32_t FLayout = 0;  // 0 table, 1 script array, others read no list
    std::string FLoginURL;
    std::string FCorrectionList;
    // The last login's failure and a short detail for the user ("HTTP 500",
    // "no login form"); set by Login.
    LoginFailure loginFailure_ = LoginFailure::None;
    std::string loginFailureDetail_;
    // The HTTP status of the last list page read (0: none arrived).
    int32_t listStatus_ = 0;

private:
    bool listRecognised_ = false;
    // Entries of earlier lists, without their page data, to be made new and
    // filled again (TakeEntry).
    std::vector<std::unique_ptr<TPOP3Message>> spare_;
    // A spare entry, or a new one.
    std::unique_ptr<TPOP3Message> TakeEntry();
    void Fail(LoginFailure failure, std::string detail);
    // Fail() for an empty page: unreachable or an error status.
    void FailEmptyPage(const std::string& what);
    bool LoginPass(const std::string& loginUrl, const std::string& userName,
                   const Reporter& reporter, const std::string& password, bool& framed);
};

// Text (lower-cased by the caller) names a sender, a date and a subject.
bool IsListHeader(std::string_view text);
// The size a list shows: trimmed, one trailing non-digit dropped, read as a
// decimal integer; 1 for an empty text, a non-number and 0.
int32_t ParseSize(std::string_view text);
// Every "&amp;" replaced by "&".
std::string UnescapeAmp(std::string_view address);
// The table layout's UID: the ASCII letters and digits of the three cells,
// cut to kMaxUidTextLength, then 8 lower-case hex digits of the FNV-1a hash
// of the message address.
std::string TableUid(std::string_view date, std::string_view from, std::string_view subject,
                     std::string_view address);
// The table layout's UID as the gate gives it: the ASCII letters and digits
// of the From and Subject cells, cut to kMaxUidTextLength, 8 lower-case hex
// digits of the FNV-1a hash of the From, Subject and Size texts, and
// "-N" for the N-th row (N > 1) with the same texts counted from the list's
// end. Nothing of the message address goes in: sites put session tokens,
// time stamps and list positions there.
std::string RowUid(std::string_view from, std::string_view subject, std::string_view size,
                   int occurrence);
// The size a list shows, in octets: a number (one decimal allowed) and an
// optional unit, "k" 1024, "m" 1024^2, "g" 1024^3 (any case, "kb" too), none
// for octets; 1 for an empty text, a non-number and 0.
int64_t ListedOctets(std::string_view text);
// A UID the site gave (the script layout's id) as UIDL may carry it: only
// characters 0x21 to 0x7E, at most kMaxUidlLength of them; an id with none
// of them becomes the hash of its bytes.
std::string UidlText(std::string_view id);
