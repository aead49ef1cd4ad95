/*
 * Builds a form submission body by walking a structure's controls in order and joining name=value
 * pairs with "&". Each value starts as the page's own, may be replaced from the correction text,
 * and then, for controls other than buttons, by the account's user or password, so the later
 * source wins. Values are encoded only as they are appended.
 */
#include "webmail/FormFiller.h"

#include "platform/Strings.h"
#include "webmail/HTMLBody.h"
#include "webmail/Vars.h"

namespace {

bool PassesUnencoded(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!':
        case '$':
        case '\'':
        case '(':
        case ')':
        case '*':
        case ',':
        case '-':
        case '.':
        case '_': return true;
        default: return false;
    }
}

bool IsButtonType(std::string_view type) {
    return type == "submit" || type == "reset" || type == "button";
}

}  // namespace

std::string FormEncode(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The cut comes before the encoding, so no escape is split and the result is at most 765
    // bytes.
    value = value.substr(0, kMaxEncodedValue);
    std::string out;
    out.reserve(value.size() * 3);
    for (const char ch : value) {
        // A plain char may be negative for a byte such as 0xE9 and index outside kHex; as unsigned
        // it gives "%E9".
        const auto c = static_cast<unsigned char>(ch);
        if (PassesUnencoded(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string FillForm(const THTML_Tag* form, std::string_view user, std::string_view password,
                     std::string_view corrections, bool account, std::string_view buttonName,
                     const IniFile& phrases) {
    // Only structures have controls; a leaf node has nothing to send.
    const auto* structure = dynamic_cast<const THTMLStructure*>(form);
    if (!structure) return {};
    const THTMLDocument variables{std::string(corrections)};

    std::string body;
    auto append = [&body](const std::string& name, std::string_view value) {
        if (!body.empty()) body += '&';
        body += name;
        body += '=';
        body += FormEncode(value);
    };

    const int count = structure->ControlCount();
    for (int i = 0; i < count; ++i) {
        const THTML_Tag* control = structure->ControlAt(i);
        const std::string type = ToLowerAscii(control->Extra);
        const std::string& name = control->Name;
        const std::string lowerName = ToLowerAscii(name);
        std::string value = control->Value;

        if (!name.empty()) {
            // An absent and an empty correction look the same here: both keep the page's value.
            std::string set = variables.AttrValue(lowerName);
            if (set == "%username%") {
                value = user;
            } else if (set == "%password%") {
                value = password;
            } else if (!set.empty()) {
                value = std::move(set);
            }
        }

        // buttonName is compared as given, so only one without upper-case ASCII letters can match:
        // "send" picks "btnSend".
        if (!IsButtonType(type)) {
            if (account && type == "password") value = password;
            // Comes after the password line, so a control that meets both conditions gets the
            // user.
            if (account && VarsEquals(phrases, kNameControlKey, lowerName)) value = user;
            if (!name.empty()) append(name, value);
        } else if (!buttonName.empty() && lowerName.find(buttonName) != std::string::npos) {
            append(name, value);
        }
    }
    return body;
}
