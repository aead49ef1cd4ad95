// The phrase file and the correction list: the two texts through which the
// web-mail scraping adapts to a site without code of its own for it.
//
// Phrase lists are the values of the section "VARS" of ini/vars.ini
// (VarsIni()): items separated by commas or blanks, double quotes around an
// item that holds either, a doubled quote inside standing for one, two commas
// giving an empty item (which matches nothing), and every "_" of an item read
// as a blank, but "\_" as an underscore. Items are compared with text that the caller has
// lower-cased. Each lookup reads the key's value at that moment; nothing is kept.
//
// The correction list is an item's "name=value" text; a variable is read
// with THTMLDocument::AttrValue on a document that holds it (the name is
// found anywhere, case ignored; see HTMLBody.h). The helpers below give every
// variable the scraping reads, with its default.
//
// Threads: any thread may call everything here (VarsIni() hands out the file
// as it is at the call; the correction document belongs to its caller). Page texts and
// control names passed in come from web servers and are untrusted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class IniFile;
class THTMLDocument;

// ---- Phrase file -----------------------------------------------------------

// The section and the keys the scraping asks for.
inline constexpr std::string_view kVarsSection = "VARS";
inline constexpr std::string_view kUnreadMessKey = "UNREADMESS";    // unread sentence
inline constexpr std::string_view kCheckUrlKey = "CHECKURL";        // message-list link text
inline constexpr std::string_view kQuitUrlKey = "QUITURL";          // logout link text
inline constexpr std::string_view kInvPassKey = "INVPASSSTR";       // login refused
inline constexpr std::string_view kNameControlKey = "NAMECONTROL";  // user-name field names

// Splits one phrase-list value into its items, underscores already blanks.
// Empty items are kept (they never match).
std::vector<std::string> SplitPhraseList(std::string_view value);

// The items of `key` in `phrases` (the section VARS); none when the file,
// section or key is missing.
std::vector<std::string> PhraseItems(const IniFile& phrases, std::string_view key);

// True when some non-empty item occurs in `text` (case-sensitive substring).
bool VarsContains(const IniFile& phrases, std::string_view key, std::string_view text);
// 1-based position in `text` of the first item, in list order, that occurs
// there; 0 when none does.
int VarsFind(const IniFile& phrases, std::string_view key, std::string_view text);
// True when some item equals `text` exactly, case included.
bool VarsEquals(const IniFile& phrases, std::string_view key, std::string_view text);

// The same on the program's phrase file, VarsIni().
bool VarsContains(std::string_view key, std::string_view text);
int VarsFind(std::string_view key, std::string_view text);
bool VarsEquals(std::string_view key, std::string_view text);

// ---- Correction list -------------------------------------------------------

// Variable names (lower case, as AttrValue wants them).
inline constexpr std::string_view kVarMaxColInList = "var_max_col_in_list";
inline constexpr std::string_view kVarCorrectUrl = "var_correct_url";
inline constexpr std::string_view kVarMsgDeleteForm = "var_msg_delete_form";
inline constexpr std::string_view kVarOnlyOneForm = "var_only_one_form";
inline constexpr std::string_view kVarCutMsgBefore = "var_cut_msg_before";
inline constexpr std::string_view kVarCutMsgAfter = "var_cut_msg_after";
inline constexpr std::string_view kVarStartAttachments = "var_start_attachments";
inline constexpr std::string_view kVarOnAttachments = "var_on_attachments";
// The text of a link on the message list to follow once after deletions,
// before the logout: for sites that only expunge what was deleted when the
// user leaves the folder.
inline constexpr std::string_view kVarAfterDeleteLink = "var_after_delete_link";
// Switch: attachment links are looked for in the message's body before
// var_cut_msg_before/after cut it, for sites that show attachments outside
// the message text.
inline constexpr std::string_view kVarAttachmentsBeforeCut = "var_attachments_before_cut";

// Rows of a message table with more cells than this are ignored.
inline constexpr int32_t kDefaultMaxColInList = 9;

// The value of `name` in the correction list held by `corrections`; "" means
// not set. `name` must be lower case.
std::string CorrectionValue(const THTMLDocument& corrections, std::string_view name);
// A switch variable: set when its value is "y" in any case.
bool CorrectionSwitch(const THTMLDocument& corrections, std::string_view name);

// var_max_col_in_list as a decimal integer; kDefaultMaxColInList when not set
// or not a number.
int32_t VarMaxColInList(const THTMLDocument& corrections);
bool VarCorrectUrl(const THTMLDocument& corrections);            // default off
bool VarOnlyOneForm(const THTMLDocument& corrections);           // default off
bool VarAttachmentsBeforeCut(const THTMLDocument& corrections);  // default off
// The text variables, "" (not set) by default.
inline std::string VarMsgDeleteForm(const THTMLDocument& c) {
    return CorrectionValue(c, kVarMsgDeleteForm);
}
inline std::string VarCutMsgBefore(const THTMLDocument& c) {
    return CorrectionValue(c, kVarCutMsgBefore);
}
inline std::string VarCutMsgAfter(const THTMLDocument& c) {
    return CorrectionValue(c, kVarCutMsgAfter);
}
inline std::string VarStartAttachments(const THTMLDocument& c) {
    return CorrectionValue(c, kVarStartAttachments);
}
inline std::string VarOnAttachments(const THTMLDocument& c) {
    return CorrectionValue(c, kVarOnAttachments);
}
inline std::string VarAfterDeleteLink(const THTMLDocument& c) {
    return CorrectionValue(c, kVarAfterDeleteLink);
}
