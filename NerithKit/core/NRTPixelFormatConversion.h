/*
 * Copies an image pixel by pixel into a storage of another format, changing the channel width and,
 * where the codecs differ, converting between RGB and YCbCr. The protocol overload tries the
 * standard formats to find the destination's concrete type, then calls the typed overload. That
 * one locks the destination, then the source, checks sizes and widths, picks a colour model and
 * runs convertRows over chunks of rows. Each pixel is read, put through the matrix if needed,
 * rescaled lane by lane and written.
 */
#pragma once

// Conversion of an image storage's pixels into a storage of another pixel format; included by
// NRTImageStorage.h after the storage's definition.

#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>

#include "NerithKit/core/NRTFourCCItems.h"
#include "NerithKit/core/NRTImageStorage.h"

namespace nerith {

// A conversion that cannot be made: 8-bit channels cannot widen to 10 or 16 bits, the
// destination must cover the source, and the dynamic form knows only the standard formats.
class NRTPixelFormatConversionError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The formats a storage held through NRTImageStorageProtocol can be converted into.
using NRTStandardImageStorageWrappers =
    std::tuple<NRTSampleWrapperInterleaved<RGBA<Float>>, NRTSampleWrapperInterleaved<RGBA<UInt16>>,
               NRTSampleWrapperInterleaved<RGBA<UInt8>>, NRTSampleWrapperInterleaved<ARGB<UInt8>>,
               NRTSampleWrapperInterleaved<RGB<UInt16>>, NRTSampleWrapperInterleaved<RGB<Float>>,
               NRTSampleWrapperInterleaved<YCbCrA<UInt16>>, NRTSampleWrapperInterleaved<YCbCrA<UInt10>>,
               NRTSampleWrapperInterleaved<ARGB_U16BE>, NRTSampleWrapperPlanar<YCbCrA<UInt16>>,
               NRTSampleWrapperPlanar<YCbCrA<UInt10>>, NRTSampleWrapperPlanar<YCbCrA<UInt8>>,
               NRTSampleWrapperCbYCrY8>;

namespace conversion_detail {

// Only 8-bit lanes have no rule into 10 or 16 bits.
template <typename From, typename To>
constexpr bool widensEightBits =
    std::is_same_v<From, UInt8> && (std::is_same_v<To, UInt16> || std::is_same_v<To, UInt10>);

// Float to an integer channel: times the full scale, truncated toward zero. Values outside
// 0..1 are held to the channel's range and NaN becomes 0, so that the conversion is defined.
template <typename To>
typename To::rawValueType fromFloat(float v) {
    const float scaled = v * static_cast<float>(To::max);
    // The negated comparison also catches NaN, for which every ordered comparison is false.
    if (!(scaled > 0.0f)) return 0;
    // Tested before the cast, because casting a float beyond the integer's range is undefined
    // behaviour.
    if (scaled >= static_cast<float>(To::max)) return To::max;
    return static_cast<typename To::rawValueType>(scaled);
}

// One lane from channel From to channel To.
template <typename From, typename To>
typename To::rawValueType convertLane(typename From::rawValueType v) {
    // Without this, an 8-bit source would reach the last branch and be shifted as if it held 10
    // bits.
    static_assert(!widensEightBits<From, To>);
    using ToRaw = typename To::rawValueType;
    if constexpr (std::is_same_v<From, To>) {
        return v;
    } else if constexpr (std::is_same_v<To, Float>) {
        return static_cast<float>(v) / static_cast<float>(From::max);
    } else if constexpr (std::is_same_v<From, Float>) {
        return fromFloat<To>(v);
    } else if constexpr (std::is_same_v<From, UInt16>) {
        // Keeps the high bits without rounding: 65535 gives 1023 in 10 bits and 255 in 8.
        return static_cast<ToRaw>(v >> (std::is_same_v<To, UInt10> ? 6 : 8));
    } else {  // 10-bit
        // Widening fills the low six bits with zeros, so 1023 becomes 65472, not 65535; narrowing
        // to 8 bits turns 1023 into 255.
        return std::is_same_v<To, UInt16> ? static_cast<ToRaw>(v << 6) : static_cast<ToRaw>(v >> 2);
    }
}

template <typename From, typename To>
NRTNativeVector<To> convertLanes(NRTNativeVector<From> p) {
    return {convertLane<From, To>(p.x), convertLane<From, To>(p.y), convertLane<From, To>(p.z),
            convertLane<From, To>(p.w)};
}

// Passed as a template argument, so the pixel loop has no run-time branch on it. The direct case
// covers both RGB to RGB and YCbCr to YCbCr.
enum class ColourModel { direct, ycbcrToRGB, rgbToYCbCr };

template <typename S, typename D, ColourModel Mode>
void convertRows(const S& source, const typename S::DataBufferAccess& src, const D& destination,
                 const typename D::DataBufferAccessMutable& dest, int64_t width, int64_t firstRow, int64_t endRow,
                 NRTColorMatrix matrix) {
    using From = typename S::Pixel::Channel;
    using To = typename D::Pixel::Channel;
    for (int64_t y = firstRow; y < endRow; ++y) {
        for (int64_t x = 0; x < width; ++x) {
            const NRTNativeVector<From> p = source.getPixel(x, y, src);
            NRTNativeVector<To> out;
            if constexpr (Mode == ColourModel::ycbcrToRGB) {
                // The matrix works on source values with the source's maximum, so it must run
                // before the lanes are rescaled.
                const auto rgb = From::ycbcrTorgb({p.x, p.y, p.z}, From::max, matrix);
                out = convertLanes<From, To>({rgb.x, rgb.y, rgb.z, p.w});
            } else if constexpr (Mode == ColourModel::rgbToYCbCr) {
                const auto ycbcr = From::rgbToycbcr({p.x, p.y, p.z}, From::max, matrix);
                out = convertLanes<From, To>({ycbcr.x, ycbcr.y, ycbcr.z, From::max});
                // Rescaling the source's maximum can fall short of full scale, as 10-bit 1023
                // gives 65472 in 16 bits, so opaque alpha is set exactly. The source's own alpha
                // is dropped.
                out.w = To::max;
            } else {
                out = convertLanes<From, To>(p);
            }
            destination.setPixel(x, y, out, dest);
        }
    }
}

// Returns false and leaves copy untouched when it is not a storage of D. On a match, an exception
// from the conversion passes through instead of counting as a mismatch.
template <typename S, typename D>
bool cloneIfFormat(const NRTImageStorage<S>& source, NRTImageStorageProtocol& copy) {
    auto* typed = dynamic_cast<NRTImageStorage<D>*>(&copy);
    if (typed) source.cloneIntoFormat(*typed);
    return typed != nullptr;
}

template <typename S, typename... Ds>
void cloneIntoAnyOf(const NRTImageStorage<S>& source, NRTImageStorageProtocol& copy, std::tuple<Ds...>*) {
    if (!(cloneIfFormat<S, Ds>(source, copy) || ...))
        throw NRTPixelFormatConversionError("the destination is not of a known pixel format");
}

}  // namespace conversion_detail

template <NRTSampleWrapperProtocol W>
template <NRTSampleWrapperProtocol D>
void NRTImageStorage<W>::cloneIntoFormat(NRTImageStorage<D>& copy) const {
    using namespace conversion_detail;
    using From = typename W::Pixel::Channel;
    using To = typename D::Pixel::Channel;
    const D& destination = copy.sampleAccess();
    destination.lockedAccessMutable([&](const typename D::DataBufferAccessMutable& dest) {
        sampleAccess_.lockedAccessReadOnly([&](const typename W::DataBufferAccess& src) {
            const NRTPixelExtent size = pixelExtent(src.description);
            // An empty source succeeds before the checks below, even with a smaller destination or
            // an 8-bit to 16-bit pair.
            if (size.width == 0 || size.height == 0) return;
            const NRTPixelExtent covered = pixelExtent(dest.description);
            if (covered.width < size.width || covered.height < size.height)
                throw NRTPixelFormatConversionError("the destination is smaller than the source");
            // Refused at run time, since cloneIntoAnyOf instantiates this function for every
            // standard format; the discarded branch keeps convertLane's assertion from firing.
            if constexpr (widensEightBits<From, To>) {
                throw NRTPixelFormatConversionError("8-bit channels cannot be widened to 10 or 16 bits");
            } else {
                // The codecs in the descriptions decide the colour model, not the pixel types of W
                // and D.
                const bool srcYCbCr = NRTFourCCItems::isYCbCr(src.description.codec);
                const bool dstYCbCr = NRTFourCCItems::isYCbCr(dest.description.codec);
                // The source's matrix serves both directions; the destination's colour space is
                // not consulted.
                const NRTColorMatrix matrix = src.description.colorspace.colorMatrix;
                performInRowChunks(size.height, rowsSharingChroma<D>(dest.description), [&](int64_t first, int64_t end) {
                    if (srcYCbCr && !dstYCbCr)
                        convertRows<W, D, ColourModel::ycbcrToRGB>(sampleAccess_, src, destination, dest, size.width,
                                                                   first, end, matrix);
                    else if (dstYCbCr && !srcYCbCr)
                        convertRows<W, D, ColourModel::rgbToYCbCr>(sampleAccess_, src, destination, dest, size.width,
                                                                   first, end, matrix);
                    else
                        convertRows<W, D, ColourModel::direct>(sampleAccess_, src, destination, dest, size.width,
                                                               first, end, matrix);
                });
            }
        });
    });
}

template <NRTSampleWrapperProtocol W>
void NRTImageStorage<W>::cloneIntoFormat(NRTImageStorageProtocol& copy) const {
    // The null pointer only carries the list of types for deduction and is never dereferenced.
    conversion_detail::cloneIntoAnyOf(*this, copy, static_cast<NRTStandardImageStorageWrappers*>(nullptr));
}

}  // namespace nerith
