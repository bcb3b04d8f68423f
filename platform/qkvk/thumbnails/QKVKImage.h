#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qkvk {

// A picture as 8-bit RGB: rows from top to bottom, each width * 3 bytes (red, green, blue)
// without padding.
struct QKVKImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    // Whether the pixel buffer holds exactly width * height RGB pixels.
    bool isWellFormed() const {
        return width > 0 && height > 0 && pixels.size() == size_t(width) * size_t(height) * 3;
    }
    const uint8_t* pixel(int x, int y) const { return pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * 3; }
};

}  // namespace qkvk
