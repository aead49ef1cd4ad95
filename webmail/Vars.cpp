#include "webmail/Vars.h"

#include <charconv>

#include "platform/IniFile.h"
#include "platform/Strings.h"
#include "support/Str_Utilites.h"
#include "webmail/HTMLBody.h"

namespace {

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

std::vector<std::string> SplitPhraseList(std::string_view value) {
    std::vector<std::string> items;
    size_t i = 0;
    const size_t n = value.size();
    auto skipBlanks = [&] {
        while (i < n && IsBlank(value[i])) ++i;
    };
    skipBlanks();
    while (i < n) {
        std::string item;
        if (value[i] == '"') {
            ++i;
            while (i < n) {
                if (value[i] == '"') {
                    if (i + 1 < n && value[i + 1] == '"') {
                        item += '"';
                        i += 2;
                        continue;
                    }
                    ++i;  // the closing quote
                    break;
                }
                item += value[i++];
            }
        } else {
            while (i < n && !IsBlank(value[i]) && value[i] != ',') item += value[i++];
        }
        items.push_back(std::move(item));
        skipBlanks();
        if (i < n && value[i] == ',') {
            ++i;
            skipBlanks();
        }
    }
    // "_" stands for a blank; "\_" for an underscore itself (a field name
    // such as "_user"). Nothing else changes, so existing files keep their
    // meaning.
    for (std::string& item : items) {
        std::string out;
        out.reserve(item.size());
        for (size_t k = 0; k < item.size(); ++k) {
            if (item[k] == '\\' && k + 1 < item.size() && item[k + 1] == '_') {
                out += '_';
                ++k;
            } else {
                out += item[k] == '_' ? ' ' : item[k];
            }
        }
        item = std::move(out);
    }
    return items;
}

std::vector<std::string> PhraseItems(const IniFile& phrases, std::string_view key) {
    return SplitPhraseList(phrases.ReadString(kVarsSection, key, ""));
}

bool VarsContains(const IniFile& phrases, std::string_view key, std::string_view text) {
    for (const std::string& item : PhraseItems(phrases, key))
        if (!item.empty() && text.find(item) != std::string_view::npos) return true;
    return false;
}

int VarsFind(const IniFile& phrases, std::string_view key, std::string_view text) {
    for (const std::string& item : PhraseItems(phrases, key)) {
        if (item.empty()) continue;
        const size_t at = text.find(item);
        if (at != std::string_view::npos) return static_cast<int>(at) + 1;
    }
    return 0;
}

bool VarsEquals(const IniFile& phrases, std::string_view key, std::string_view text) {
    for (const std::string& item : PhraseItems(phrases, key))
        if (!item.empty() && item == text) return true;
    return false;
}

bool VarsContains(std::string_view key, std::string_view text) {
    return VarsContains(*VarsIni(), key, text);
}
int VarsFind(std::string_view key, std::string_view text) {
    return VarsFind(*VarsIni(), key, text);
}
bool VarsEquals(std::string_view key, std::string_view text) {
    return VarsEquals(*VarsIni(), key, text);
}

std::string CorrectionValue(const THTMLDocument& corrections, std::string_view name) {
    return corrections.AttrValue(name);
}

bool CorrectionSwitch(const THTMLDocument& corrections, std::string_view name) {
    return ToLowerAscii(corrections.AttrValue(name)) == "y";
}

int32_t VarMaxColInList(const THTMLDocument& corrections) {
    const std::string text = corrections.AttrValue(kVarMaxColInList);
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (last - first > 1 && *first == '+' && first[1] != '-') ++first;  // "+12" is 12 too
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (text.empty() || ec != std::errc() || end != last) return kDefaultMaxColInList;
    return value;
}

bool VarCorrectUrl(const THTMLDocument& corrections) {
    return CorrectionSwitch(corrections, kVarCorrectUrl);
}

bool VarOnlyOneForm(const THTMLDocument& corrections) {
    return CorrectionSwitch(corrections, kVarOnlyOneForm);
}

bool VarAttachmentsBeforeCut(const THTMLDocument& corrections) {
    return CorrectionSwitch(corrections, kVarAttachmentsBeforeCut);
}
