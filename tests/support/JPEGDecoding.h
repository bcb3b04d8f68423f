#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace testsupport {

// A JPEG file decoded to 8-bit RGB, with what its header says of the encoding.
struct DecodedJPEG {
    int width = 0, height = 0, components = 0;
    bool progressive = true;
    int lumaSampling = 0;  // horizontal * 10 + vertical sampling factor of the luma
    std::vector<uint8_t> pixels;
};

// Decodes with libjpeg; empty on any error.
std::optional<DecodedJPEG> decodeJPEG(const std::vector<uint8_t>& data);

}  // namespace testsupport
