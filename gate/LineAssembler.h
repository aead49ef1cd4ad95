// Cuts the byte stream of a POP3 client connection into command lines.
//
// A line ends at CR LF or at a lone LF (a lone CR is kept as text). A command
// split over several reads, or several commands in one read, each come out
// once and in order. A line longer than kMaxLineLength is not kept: its bytes
// are dropped up to its end, and one Overlong entry stands in its place.
// Pure: no sockets, no threads; one owner.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class LineAssembler {
public:
    static constexpr size_t kMaxLineLength = 8 * 1024;

    struct Line {
        std::string text;       // without its line end
        bool overlong = false;  // text is empty then
    };

    // The lines completed by `bytes`.
    std::vector<Line> Feed(std::string_view bytes);
    // Bytes of an unfinished line waiting for its end.
    size_t Pending() const { return partial_.size(); }

private:
    std::string partial_;
    bool skipping_ = false;  // inside an overlong line, waiting for its end
};
