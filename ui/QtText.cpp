#include "ui/QtText.h"

#include <string>

#include "platform/DisplayText.h"

QString ToDisplay(std::string_view bytes) { return QString::fromUtf8(DisplayUtf8(bytes)); }

QString ToDisplayLines(std::string_view bytes) {
    std::string lines;
    lines.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r') {
            lines += '\n';
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else {
            lines += bytes[i];
        }
    }
    return ToDisplay(lines);
}

void InitUiResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    (void)done;
}
