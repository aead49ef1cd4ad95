// Our own JPEG pictures (the about box, the setup's strip) decoded through
// libjpeg into plain RGB rows. Bad or truncated data gives nullopt or a
// picture libjpeg completed, never a crash. Thread-safe (no shared state).
#pragma once

#include <optional>
#include <string>
#include <string_view>

// A decoded picture larger than this on either side is refused.
inline constexpr int kMaxJpegSide = 8192;

struct RgbPicture {
    int width = 0;
    int height = 0;
    std::string rgb;  // 3 bytes a pixel, rows top down, no padding
};

std::optional<RgbPicture> DecodeJpeg(std::string_view bytes);
