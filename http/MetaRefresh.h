// Finding META refresh targets in a page, the way the downloader follows
// them: comments removed, every "<meta" tag whose http-equiv value is
// "refresh" (any case) and whose content value holds "url=" (any case) gives
// the text after "url=" up to the first ";". The delay is ignored; the target
// is not trimmed and keeps its quotes. "&amp;" in the content value is turned
// into "&" first, as browsers decode attribute values (so an address with
// several query parameters is not cut at its first "&amp;"). Pure function, any thread; the page is
// untrusted and may be of any size (the scan is linear in it).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Every refresh target of the page, in page order (the last one wins).
std::vector<std::string> FindMetaRefreshTargets(std::string_view page);

// Exposed for tests. Comment removal as the page scanner does it: while "<!--"
// occurs and the first "-->" of the text does not lie before it, the text from
// the "<!--" through that "-->" is deleted (a comment opened but never closed
// stays, and so does everything after a stray "-->" that precedes it).
std::string RemoveHtmlComments(std::string_view text);

// The value written after the first `name` + "=" (name in lower case, found
// anywhere in the lower-cased text): quoted up to the same quote, else up to
// a space, CR, LF or ">"; it also ends at the end of the text. "" when absent.
std::string AttributeValue(std::string_view text, std::string_view name);
