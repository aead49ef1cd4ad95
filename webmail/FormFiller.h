// The form filler: turns a form of the page tree into the body of a form
// submission (application/x-www-form-urlencoded, as the downloader posts it),
// with the account filled in where the form asks for it and the item's
// correction list overriding any field.
//
// Implements the encoding of HTML 4.01 section 17.13.4 with the byte set
// below (RFC 3986 section 2.1 percent-encoding, upper-case digits); values
// longer than kMaxEncodedValue bytes are cut.
//
// Pure functions over the tree and byte strings; any thread (the phrase file
// is read-only after start-up). Control names and values come from web pages
// and are untrusted.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "support/Str_Utilites.h"

class IniFile;
class THTML_Tag;

// Only this many bytes of a value are encoded; the rest is dropped.
inline constexpr size_t kMaxEncodedValue = 255;

// Every byte but A-Z, a-z, 0-9 and ! $ ' ( ) * , - . _ becomes "%" and two
// upper-case hexadecimal digits (the space too). At most kMaxEncodedValue
// bytes of `value` are encoded.
std::string FormEncode(std::string_view value);

// The body for the controls of `form` (every Control node of its subtree, in
// document order); `form` may be any node, a Form node or a whole page root.
// A null node or one without content gives "".
//
// Per control: the page's value; overridden by the correction list's value
// for the lower-cased name ("%username%" / "%password%" exactly give `user` /
// `password`); with `account` on, a "password" control gets `password` and a
// control whose lower-cased name is a NAMECONTROL item of `phrases` gets
// `user`. Buttons (submit, reset, button) are sent only when `buttonName` is
// non-empty and occurs in their lower-cased name; nameless controls never.
std::string FillForm(const THTML_Tag* form, std::string_view user, std::string_view password,
                     std::string_view corrections, bool account, std::string_view buttonName,
                     const IniFile& phrases = *VarsIni());
