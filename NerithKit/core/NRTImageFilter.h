#pragma once

// The per-pixel filter of an image storage; included by NRTImageStorage.h after the storage's
// definition.

#include <utility>

#include "NerithKit/core/NRTFourCCItems.h"
#include "NerithKit/core/NRTImageStorage.h"

namespace nerith {

namespace filter_detail {

// Black and white as fractions of full scale: video range is 16 and 235 of 255 whatever the
// channel depth; full and unknown ranges are 0 and 1.
struct Levels {
    float black = 0;
    float white = 1;

    static Levels of(const NRTColorCodingRange& range) {
        switch (range.kind) {
        case NRTColorCodingRange::Kind::video: return {16.0f / 255.0f, 235.0f / 255.0f};
        case NRTColorCodingRange::Kind::custom: return {range.blackPoint, range.whitePoint};
        case NRTColorCodingRange::Kind::full:
        case NRTColorCodingRange::Kind::unknown: break;
        }
        return {};
    }
};

// The description of a filter result: the source's, as rows of float RGBA without gaps.
inline NRTVideoMediaDescription filteredDescription(NRTVideoMediaDescription description) {
    description.codec = NRTCodecFourCC::uncompressedRGBAfloat;
    description.colorspace.codingRange = NRTColorCodingRange::full();
    description.rowBytes = 0;
    description.rowBytes2.reset();
    description.rowBytes3.reset();
    description.rowBytes4.reset();
    return description;
}

}  // namespace filter_detail

template <NRTSampleWrapperProtocol W>
template <typename F>
NRTImageStorage<NRTSampleWrapperInterleaved<RGBA<Float>>> NRTImageStorage<W>::applyImageFilter(
    F&& pixelOperation) const {
    using Result = NRTSampleWrapperInterleaved<RGBA<Float>>;
    using Channel = typename W::Pixel::Channel;
    const NRTVideoMediaDescription source = sample()->description();
    const filter_detail::Levels levels = filter_detail::Levels::of(source.colorspace.codingRange);
    const float range = levels.white - levels.black;
    NRTImageStorage<Result> result(filter_detail::filteredDescription(source));
    const Result& destination = result.sampleAccess();
    destination.lockedAccessMutable([&](const Result::DataBufferAccessMutable& dest) {
        sampleAccess_.lockedAccessReadOnly([&](const typename W::DataBufferAccess& src) {
            const NRTPixelExtent size = pixelExtent(src.description);
            const NRTPixelExtent covered = pixelExtent(dest.description);
            // The result is made for the size read before locking; never write past it.
            const int64_t width = std::min(size.width, covered.width), height = std::min(size.height, covered.height);
            const bool srcYCbCr = NRTFourCCItems::isYCbCr(src.description.codec);
            const NRTColorMatrix matrix = src.description.colorspace.colorMatrix;
            const auto level = [&](typename Channel::rawValueType v) {
                return (Channel::normalizedFloatValue(v) - levels.black) / range;
            };
            for (int64_t y = 0; y < height; ++y) {
                for (int64_t x = 0; x < width; ++x) {
                    NRTNativeVector<Channel> p = sampleAccess_.getPixel(x, y, src);
                    if (srcYCbCr) {
                        const auto rgb = Channel::ycbcrTorgb({p.x, p.y, p.z}, Channel::max, matrix);
                        p = {rgb.x, rgb.y, rgb.z, Channel::max};
                    }
                    const RGBA<Float> pixel = pixelOperation(RGBA<Float>(level(p.x), level(p.y), level(p.z), level(p.w)));
                    destination.setPixel(x, y, pixel.simdNative(), dest);
                }
            }
        });
    });
    return result;
}

}  // namespace nerith
