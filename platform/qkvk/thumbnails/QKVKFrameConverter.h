#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/qkvk/thumbnails/QKVKImage.h"

struct AVFrame;
struct SwsContext;

namespace qkvk {

struct QKVKImageSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const QKVKImageSize&, const QKVKImageSize&) = default;
};

// The size of a picture of the display size with its longest side at most maxDimension:
// the display size rounded when it fits (never enlarged), else shrunk keeping its aspect,
// each side at least 1. Empty for a display size that is not positive and finite.
std::optional<QKVKImageSize> thumbnailSize(double displayWidth, double displayHeight, int maxDimension);

// The image turned counterclockwise by 90, 180 or 270 degrees; other angles leave it as it is.
QKVKImage rotatedCounterclockwise(QKVKImage image, int degrees);

// Turns decoded frames into RGB images of thumbnail size with libswscale, keeping one scaler
// for frames of the same shape.
class QKVKFrameConverter {
public:
    QKVKFrameConverter() = default;
    ~QKVKFrameConverter();
    QKVKFrameConverter(const QKVKFrameConverter&) = delete;
    QKVKFrameConverter& operator=(const QKVKFrameConverter&) = delete;

    // The frame shown at its display size (its width stretched by the sample aspect) within
    // maxDimension, as full-range RGB. Y'CbCr frames are read with the matrix of the ITU-T
    // H.273 code point `matrix` when it is one libswscale knows (1, 4, 5, 6, 7, 9, 10), else
    // with the frame's own; a frame without one is taken as Rec. 709 from 720 lines up and as
    // Rec. 601 below. An interlaced frame shows its first field only, so that nothing moving
    // shows combs. With `rec709` the picture is turned from the frame's primaries and transfer
    // into Rec. 709 (NRTRec709Conversion). Empty when the frame cannot be converted.
    std::optional<QKVKImage> convert(const AVFrame& frame, double sampleAspect, int maxDimension, int32_t matrix,
                                     bool rec709);

private:
    SwsContext* scaler_ = nullptr;
    std::vector<uint8_t> scaled_;
};

}  // namespace qkvk
