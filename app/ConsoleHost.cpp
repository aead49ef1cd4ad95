/*
 * Turns item events into single lines on standard output, each flushed at once so that a reader of
 * a pipe sees it without delay.
 */
#include "app/ConsoleHost.h"

#include <iostream>

#include "engine/SyncroList.h"
#include "platform/DisplayText.h"
#include "support/Str_Utilites.h"

void ConsoleHost::StatusChanged(TMainObject& item) {
    // Connection sessions are not in the list: their dialogue is in the trace.
    if (!list_ || list_->IndexOf(&item) < 0) return;
    std::cout << "status: " << VisibleUtf8(item.FDescription) << '\t' << VisibleUtf8(item.Status())
              << std::endl;
}

void ConsoleHost::ShowPopup(const std::string& text) {
    std::string line;
    size_t start = 0;
    // Empty lines are dropped: "A\r\n\r\nB" becomes "A | B". The last piece has no line end, so
    // `end` is the text's size and the next start, two past it, ends the loop.
    while (start <= text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        if (end > start) {
            if (!line.empty()) line += " | ";
            line += text.substr(start, end - start);
        }
        start = end + 2;
    }
    std::cout << "popup: " << VisibleUtf8(line) << std::endl;
}

void ConsoleHost::PlayNotifySound() {
    std::cout << "sound: " << VisibleUtf8(GlobalSettings()->NotifySound) << std::endl;
}
