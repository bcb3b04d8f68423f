#include "platform/qkvk/thumbnails/QKVKFrameConverter.h"

#include <algorithm>
#include <cmath>

#include "NerithKit/core/NRTRec709Conversion.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace qkvk {

namespace {

// The H.273 matrix code points that libswscale has coefficients for.
bool isKnownMatrix(int code) {
    return code == 1 || code == 4 || code == 5 || code == 6 || code == 7 || code == 9 || code == 10;
}

int matrixFor(const AVFrame& frame, int32_t requested) {
    if (isKnownMatrix(requested)) return requested;
    if (isKnownMatrix(frame.colorspace)) return frame.colorspace;
    return frame.height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
}

// The full-range "J" formats are the plain formats with full range.
AVPixelFormat withoutFullRangeAlias(AVPixelFormat format, bool& fullRange) {
    switch (format) {
    case AV_PIX_FMT_YUVJ420P: fullRange = true; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: fullRange = true; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: fullRange = true; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: fullRange = true; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: fullRange = true; return AV_PIX_FMT_YUV411P;
    default: return format;
    }
}

// The frame's own colour, by its ITU-T H.273 code points (FFmpeg's numbering is the same).
nerith::NRTColorPrimaries primariesOf(const AVFrame& frame) {
    return nerith::fromRawValue<nerith::NRTColorPrimaries>(static_cast<uint32_t>(frame.color_primaries))
        .value_or(nerith::NRTColorPrimaries::unknown);
}

nerith::NRTColorTransfer transferOf(const AVFrame& frame) {
    return nerith::fromRawValue<nerith::NRTColorTransfer>(static_cast<uint32_t>(frame.color_trc))
        .value_or(nerith::NRTColorTransfer::unknown);
}

}  // namespace

std::optional<QKVKImageSize> thumbnailSize(double displayWidth, double displayHeight, int maxDimension) {
    constexpr double kLargest = 1 << 20;
    if (!(displayWidth > 0 && displayHeight > 0 && displayWidth < kLargest && displayHeight < kLargest) ||
        maxDimension <= 0)
        return std::nullopt;
    const double longest = std::max(displayWidth, displayHeight);
    const double scale = longest > maxDimension ? maxDimension / longest : 1.0;
    const auto side = [&](double length) { return std::max(1, static_cast<int>(std::lround(length * scale))); };
    return QKVKImageSize{side(displayWidth), side(displayHeight)};
}

QKVKFrameConverter::~QKVKFrameConverter() { sws_freeContext(scaler_); }

std::optional<QKVKImage> QKVKFrameConverter::convert(const AVFrame& frame, double sampleAspect, int maxDimension,
                                                     int32_t matrix, bool rec709) {
    if (frame.width <= 0 || frame.height <= 0 || frame.format < 0) return std::nullopt;
    const auto size = thumbnailSize(frame.width * sampleAspect, frame.height, maxDimension);
    if (!size) return std::nullopt;
    bool fullRange = frame.color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat source = withoutFullRangeAlias(static_cast<AVPixelFormat>(frame.format), fullRange);
    // An interlaced frame holds two fields taken a moment apart: its first field alone (every
    // other row, from the top row) is scaled to the whole picture.
    const bool oneField = frame.interlaced_frame && frame.height >= 2;
    const int sourceHeight = oneField ? frame.height / 2 : frame.height;
    int sourceStrides[AV_NUM_DATA_POINTERS];
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i)
        sourceStrides[i] = oneField ? frame.linesize[i] * 2 : frame.linesize[i];
    // The Rec. 709 conversion works on 16-bit components so that high bit depths keep their steps.
    const AVPixelFormat target = rec709 ? AV_PIX_FMT_RGB48 : AV_PIX_FMT_RGB24;
    const size_t bytesPerPixel = rec709 ? 6 : 3;
    const bool shrinking = size->width <= frame.width && size->height <= sourceHeight;
    scaler_ = sws_getCachedContext(scaler_, frame.width, sourceHeight, source, size->width, size->height, target,
                                   shrinking ? SWS_AREA : SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler_) return std::nullopt;
    const int* coefficients = sws_getCoefficients(matrixFor(frame, matrix));
    // Ignored by libswscale for sources that are not Y'CbCr.
    sws_setColorspaceDetails(scaler_, coefficients, fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);

    // libswscale's vector code may write a little past a row and expects aligned rows: it
    // writes into a padded buffer, from which the rows are copied.
    const size_t rowBytes = static_cast<size_t>(size->width) * bytesPerPixel;
    const size_t stride = (rowBytes + 63) / 64 * 64 + 64;
    // Kept from image to image: fresh memory of this size costs page faults each time.
    std::vector<uint8_t>& padded = scaled_;
    padded.resize(std::max(padded.size(), stride * (static_cast<size_t>(size->height) + 1)));
    uint8_t* const planes[4] = {padded.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {static_cast<int>(stride), 0, 0, 0};
    if (sws_scale(scaler_, frame.data, sourceStrides, 0, sourceHeight, planes, strides) != size->height)
        return std::nullopt;
    const size_t width = static_cast<size_t>(size->width);
    QKVKImage image{size->width, size->height, std::vector<uint8_t>(width * 3 * static_cast<size_t>(size->height))};
    if (!rec709) {
        for (int y = 0; y < size->height; ++y)
            std::copy_n(padded.data() + stride * static_cast<size_t>(y), rowBytes,
                        image.pixels.data() + rowBytes * static_cast<size_t>(y));
        return image;
    }
    const nerith::NRTRec709Conversion conversion(primariesOf(frame), transferOf(frame));
    const auto byte = [](float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    for (int y = 0; y < size->height; ++y) {
        const auto* row = reinterpret_cast<const uint16_t*>(padded.data() + stride * static_cast<size_t>(y));
        uint8_t* out = image.pixels.data() + width * 3 * static_cast<size_t>(y);
        for (size_t x = 0; x < width; ++x) {
            const nerith::float3 rgb =
                conversion(nerith::float3{row[3 * x] / 65535.0f, row[3 * x + 1] / 65535.0f, row[3 * x + 2] / 65535.0f});
            out[3 * x] = byte(rgb.x);
            out[3 * x + 1] = byte(rgb.y);
            out[3 * x + 2] = byte(rgb.z);
        }
    }
    return image;
}

QKVKImage rotatedCounterclockwise(QKVKImage image, int degrees) {
    if ((degrees != 90 && degrees != 180 && degrees != 270) || !image.isWellFormed()) return image;
    const int w = image.width, h = image.height;
    QKVKImage turned{degrees == 180 ? w : h, degrees == 180 ? h : w, std::vector<uint8_t>(image.pixels.size())};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Where the pixel (x, y) lands.
            const int tx = degrees == 90 ? y : degrees == 180 ? w - 1 - x : h - 1 - y;
            const int ty = degrees == 90 ? w - 1 - x : degrees == 180 ? h - 1 - y : x;
            std::copy_n(image.pixel(x, y), 3,
                        turned.pixels.data() + (size_t(ty) * size_t(turned.width) + size_t(tx)) * 3);
        }
    }
    return turned;
}

}  // namespace qkvk
