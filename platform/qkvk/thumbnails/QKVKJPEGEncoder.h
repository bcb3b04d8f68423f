#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/qkvk/thumbnails/QKVKImage.h"

namespace qkvk {

// The quality thumbnails are written at (a compression factor of 0.6).
inline constexpr int kThumbnailJPEGQuality = 60;

// A baseline JPEG file of the image with 4:4:4 sampling at the quality (1 to 100, clamped).
// Empty when the image is not well formed or too large for JPEG (65500 pixels a side).
std::optional<std::vector<uint8_t>> encodeJPEG(const QKVKImage& image, int quality);

}  // namespace qkvk
