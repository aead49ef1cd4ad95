#include "ui/QtText.h"

#include <string>

#include "platform/DisplayText.h"

QString ToDisplay(std::string_view bytes) { return QString::fromUtf8(VisibleUtf8(bytes)); }

QString ToDisplayLines(std::string_view bytes) {
    // Line by line: a log mixes lines of different origins (a Windows-1251
    // header next to one decoded to UTF-8), and each reads right on its own.
    std::string out;
    out.reserve(bytes.size());
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = bytes.size();
        out += VisibleUtf8(bytes.substr(start, end - start));
        if (end == bytes.size()) break;
        out += '\n';
        start =
            end + (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n' ? 2 : 1);
    }
    return QString::fromUtf8(out);
}

void InitUiResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    (void)done;
}
