#include "platform/qkvk/thumbnails/QKVKFrameConverter.h"

#include <algorithm>
#include <cmath>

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
                                                     int32_t matrix) {
    if (frame.width <= 0 || frame.height <= 0 || frame.format < 0) return std::nullopt;
    const auto size = thumbnailSize(frame.width * sampleAspect, frame.height, maxDimension);
    if (!size) return std::nullopt;
    bool fullRange = frame.color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat source = withoutFullRangeAlias(static_cast<AVPixelFormat>(frame.format), fullRange);
    const bool shrinking = size->width <= frame.width && size->height <= frame.height;
    scaler_ = sws_getCachedContext(scaler_, frame.width, frame.height, source, size->width, size->height,
                                   AV_PIX_FMT_RGB24, shrinking ? SWS_AREA : SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler_) return std::nullopt;
    const int* coefficients = sws_getCoefficients(matrixFor(frame, matrix));
    // Ignored by libswscale for sources that are not Y'CbCr.
    sws_setColorspaceDetails(scaler_, coefficients, fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16, 1 << 16);

    // libswscale's vector code may write a little past a row and expects aligned rows: it
    // writes into a padded buffer, from which the rows are copied.
    const size_t rowBytes = static_cast<size_t>(size->width) * 3;
    const size_t stride = (rowBytes + 63) / 64 * 64 + 64;
    std::vector<uint8_t> padded(stride * (static_cast<size_t>(size->height) + 1));
    uint8_t* const planes[4] = {padded.data(), nullptr, nullptr, nullptr};
    const int strides[4] = {static_cast<int>(stride), 0, 0, 0};
    if (sws_scale(scaler_, frame.data, frame.linesize, 0, frame.height, planes, strides) != size->height)
        return std::nullopt;
    QKVKImage image{size->width, size->height, std::vector<uint8_t>(rowBytes * static_cast<size_t>(size->height))};
    for (int y = 0; y < size->height; ++y)
        std::copy_n(padded.data() + stride * static_cast<size_t>(y), rowBytes,
                    image.pixels.data() + rowBytes * static_cast<size_t>(y));
    return image;
}

}  // namespace qkvk
