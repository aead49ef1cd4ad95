// Text measuring for fitting texts into list columns.
//
// The list's font is "MS Sans Serif" 8 pt at 96 dpi, or the face fontconfig
// substitutes for it; widths are FreeType advance widths in pixels. Bytes
// are shown as UTF-8 when they are valid UTF-8, else as Windows-1251, the
// same rule as the windows (see DisplayText.h). Tests install a measurer with
// fixed widths.
//
// Thread-safe: measuring may happen on any worker.
#pragma once

#include <memory>
#include <string_view>

class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    // Pixels. Widths add up character by character (advances, no kerning), so
    // callers may pad or cut by arithmetic on the widths of single characters.
    virtual int Width(std::string_view bytes) = 0;
};

// A new measurer of the list font. Fontconfig's match for it is remembered
// in $XDG_CACHE_HOME/quillbox/list-font (~/.cache/...) while fontconfig's
// configuration, its cache folders and the font file stay as they were.
std::shared_ptr<TextMeasurer> MakeListFontMeasurer();

// The process-wide measurer (the font one unless replaced).
TextMeasurer& GetTextMeasurer();
// nullptr: the font one again. A replaced measurer is kept alive until exit, so
// a reference taken from GetTextMeasurer() stays valid.
void SetTextMeasurer(std::shared_ptr<TextMeasurer> measurer);
