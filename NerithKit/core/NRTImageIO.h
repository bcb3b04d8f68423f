#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "NerithKit/utils/FileURL.h"

// The module's two image file encoders: uncompressed 8-bit RGBA PNG and baseline JPEG with
// full-resolution chroma.
namespace nerith {

class NRTImageEncoderError : public std::exception {
public:
    enum Case {
        // The pixel array does not hold width × height pixels.
        invalidPixelCount,
        // The image is empty or too large for the file format.
        unsupportedSize,
        // The JPEG encoder could not write its file.
        encodingFailed,
    };

    explicit NRTImageEncoderError(Case errorCase) : case_(errorCase) {}
    Case errorCase() const { return case_; }
    const char* what() const noexcept override;

private:
    Case case_;
};

// A PNG row is one stored deflate block of at most 65,535 bytes: a filter byte and 4 bytes
// per pixel.
inline constexpr int64_t kNRTMaxPNGWidth = 16383;

// The bytes of a PNG file of width × height pixels given as 0xAARRGGBB values, row after row:
// 8-bit RGBA, one IDAT chunk whose zlib stream holds one stored block per row. Throws
// invalidPixelCount, or unsupportedSize for an empty image, a row wider than
// kNRTMaxPNGWidth pixels or an image data chunk beyond PNG's chunk length.
std::vector<uint8_t> uncompressedPNGFromARGB(std::span<const uint32_t> pixels, int64_t width, int64_t height);

// Quality levels of the JPEG encoder. `low` writes the base quantisation tables unscaled.
enum class NRTJPEGQuality { low = 1, medium = 2, high = 3 };

// Encodes rows of `components` bytes per pixel (3: R, G, B; 4: R, G, B and an ignored byte),
// `rowStride` bytes apart, as a baseline JFIF file with 4:4:4 sampling and the standard Huffman
// tables, and writes it to `path`. When the file cannot be opened, prints "Could not open file
// for writing." on standard output. Returns false on any failure; libjpeg's errors never end
// the process. Width and height must lie in 1..65,500 (libjpeg's largest dimension).
bool writeJPEGFile(const std::string& path, NRTJPEGQuality quality, int64_t rowStride, int64_t width,
                   int64_t height, int components, const uint8_t* pixels);

// Writes the bytes to the file, replacing the content of an existing regular file; never
// writes through a symbolic link or into a device, FIFO or folder. Throws std::system_error.
void writeImageFile(const FileURL& url, std::span<const uint8_t> bytes);

}  // namespace nerith
