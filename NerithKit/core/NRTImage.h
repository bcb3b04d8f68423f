#pragma once

#include <cstdint>
#include <exception>
#include <memory>

#include "NerithKit/core/NRTImageStorage.h"
#include "NerithKit/utils/FileURL.h"

namespace nerith {

class NRTImageError : public std::exception {
public:
    enum Case { unsupportedFormat };

    explicit NRTImageError(Case errorCase) : case_(errorCase) {}
    Case errorCase() const { return case_; }
    const char* what() const noexcept override { return "unsupported image format"; }

private:
    Case case_;
};

// The file format of writeImageToDisk: chosen from the destination's extension, or fixed.
enum class ImageFormat { byExtension = 0, jpeg = 1, png = 2 };

// One video frame seen through the typed pixel storage that its codec calls for. Images are
// immutable and shared; a copy in another format is a new image. The storage, and through it
// the sample, live as long as the image.
//
// Codecs an image can hold (and be converted into): "2vuy", 32 (8-bit ARGB), "y416", "b64a",
// "l64r", "l48r", "y420", "xxx4", "p410", "xx88", "RGfA"; "p210" and "fffr" can be wrapped
// but not converted into.
class NRTImage : public std::enable_shared_from_this<NRTImage> {
    struct Token {
        explicit Token() = default;
    };

public:
    // An image over the sample's own memory; no pixel is copied. The sample's (shared)
    // description first gets its missing row lengths filled in. Throws
    // NRTImageError(unsupportedFormat) for a codec without storage, logging every such codec
    // except "RGhA"; NRTSampleErrors for a missing sample or an unusable size.
    static std::shared_ptr<const NRTImage> withSample(std::shared_ptr<NRTVideoSample> sample);

    // A new image in the format of `description` holding the pixels of `cloning` converted:
    // a fresh zero-filled sample laid out for the description (missing row lengths computed)
    // receives every pixel of `cloning`. Throws NRTImageError(unsupportedFormat) for a codec
    // that cannot be converted into; errors of the conversion pass unchanged.
    static std::shared_ptr<const NRTImage> withDescription(const NRTVideoMediaDescription& description,
                                                           const NRTImage& cloning);

    // Wraps a storage, such as the result of a scale or a filter.
    static std::shared_ptr<const NRTImage> withStorage(std::unique_ptr<NRTImageStorageProtocol> storage);

    NRTImage(Token, int64_t width, int64_t height, std::unique_ptr<NRTImageStorageProtocol> storage)
        : width_(width), height_(height), storage_(std::move(storage)) {}

    int64_t width() const { return width_; }
    int64_t height() const { return height_; }
    const NRTImageStorageProtocol& storage() const { return *storage_; }
    const std::shared_ptr<NRTVideoSample>& sample() const { return storage_->sample(); }

    // This image in the pixel format of `format`: the image itself when its codec already has
    // that code, else a converted copy with the same timing, sizes and colour and row lengths
    // computed for the new format. Throws as withDescription.
    std::shared_ptr<const NRTImage> makeCopyOfFormat(NRTCodecFourCC format) const;

    // Writes the image as an 8-bit PNG or JPEG file: red, green and blue mapped from the
    // sample's coding range to 0..255 (truncated, clamped), alpha 255. The image must be
    // "RGfA"; any other format throws NRTImageError(unsupportedFormat). `byExtension` takes
    // "jpg"/"jpeg" or "png" in any case; another extension throws unsupportedFormat before
    // anything is written. PNG: NRTImageEncoderError or std::system_error of the write; JPEG:
    // NRTImageEncoderError(encodingFailed), with "Could not open file for writing." printed
    // when the file cannot be opened. No symbolic link at the destination is followed.
    void writeImageToDisk(const FileURL& destination, ImageFormat format) const;

private:
    void saveToJpeg(const uint8_t* imageData, int64_t width, int64_t height, const FileURL& destination) const;

    int64_t width_;
    int64_t height_;
    std::unique_ptr<NRTImageStorageProtocol> storage_;
};

}  // namespace nerith
