/*
 * Checks the signature, walks the chunks to gather the header fields and the compressed data, then
 * inflates it and copies the rows without their filter bytes.
 */
#include "support/PNGDecoding.h"

#include <zlib.h>

#include <cstring>
#include <string>

namespace testsupport {

namespace {

uint32_t be32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]; }

}  // namespace

std::optional<DecodedPNG> decodePNG(const std::vector<uint8_t>& file) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (file.size() < 8 || std::memcmp(file.data(), signature, 8) != 0) return std::nullopt;
    DecodedPNG png;
    std::vector<uint8_t> compressed;
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = be32(&file[at]);
        // A chunk's length counts only its data; the other 12 bytes are length, type and checksum.
        // The checksum is not compared.
        if (at + 12 + length > file.size()) return std::nullopt;
        const std::string type(reinterpret_cast<const char*>(&file[at + 4]), 4);
        const uint8_t* data = &file[at + 8];
        if (type == "IHDR") {
            png.width = static_cast<int>(be32(data));
            png.height = static_cast<int>(be32(data + 4));
            if (data[8] != 8 || data[9] != 6 || data[12] != 0) return std::nullopt;
        } else if (type == "IDAT") {
            // The IDAT chunks together form one zlib stream, so they are joined before inflating.
            compressed.insert(compressed.end(), data, data + length);
        }
        at += 12 + length;
    }
    const size_t rowLength = static_cast<size_t>(png.width) * 4;
    std::vector<uint8_t> raw((rowLength + 1) * static_cast<size_t>(png.height));
    uLongf rawLength = raw.size();
    // The inflated size must match exactly: a 2 by 3 image needs (2 * 4 + 1) * 3 = 27 bytes.
    if (uncompress(raw.data(), &rawLength, compressed.data(), compressed.size()) != Z_OK || rawLength != raw.size())
        return std::nullopt;
    for (int y = 0; y < png.height; ++y) {
        const uint8_t* row = &raw[static_cast<size_t>(y) * (rowLength + 1)];
        // The leading byte names the row's filter; 0 means that the pixels are stored as they are.
        if (row[0] != 0) return std::nullopt;
        png.pixels.insert(png.pixels.end(), row + 1, row + 1 + rowLength);
    }
    return png;
}

}  // namespace testsupport
