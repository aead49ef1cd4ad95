/*
 * Gathers bytes in partial_ until an LF completes a line, carrying the unfinished text and the
 * skipping state from one Feed() to the next.
 */
#include "gate/LineAssembler.h"

std::vector<LineAssembler::Line> LineAssembler::Feed(std::string_view bytes) {
    std::vector<Line> lines;
    while (!bytes.empty()) {
        const size_t lf = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, lf);  // up to the LF, or all
        if (!skipping_) {
            partial_.append(piece);
            // Over the limit (a CR before the LF does not count against it).
            const size_t length =
                partial_.size() -
                (lf != std::string_view::npos && !partial_.empty() && partial_.back() == '\r' ? 1
                                                                                              : 0);
            // Tested on each piece, not just at the LF, so a line that never ends leaves at most
            // kMaxLineLength bytes held between calls.
            if (length > kMaxLineLength) {
                partial_.clear();
                skipping_ = true;
            }
        }
        if (lf == std::string_view::npos) break;
        if (skipping_) {
            lines.push_back({{}, true});
            skipping_ = false;
        } else {
            if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
            lines.push_back({std::move(partial_), false});
            // A moved-from string has no guaranteed content, so it is emptied before the next
            // line.
            partial_.clear();
        }
        bytes.remove_prefix(lf + 1);
    }
    return lines;
}
