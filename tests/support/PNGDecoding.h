#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace testsupport {

// An 8-bit RGBA PNG file decoded to its pixels, four bytes each, row after row.
struct DecodedPNG {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// Decodes the 8-bit RGBA, non-interlaced files with unfiltered rows that the module writes;
// empty for anything else.
std::optional<DecodedPNG> decodePNG(const std::vector<uint8_t>& file);

}  // namespace testsupport
