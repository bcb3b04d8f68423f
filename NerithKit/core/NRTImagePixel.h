#pragma once

#include <bit>
#include <concepts>
#include <cstdint>
#include <type_traits>

#include "NerithKit/core/NRTColorScience.h"
#include "NerithKit/core/NRTImagePixelVector.h"
#include "NerithKit/core/NRTMedia.h"

// Channel types (how one component is stored and computed on) and pixel types (how one stored
// pixel maps to a four-lane native vector). Pixel algorithms are written once over the two
// concepts below and instantiated per concrete format.
namespace nerith {

// The storage types a channel may use.
template <typename T>
concept NRTImagePixelChannelRawType =
    std::same_as<T, uint8_t> || std::same_as<T, uint16_t> || std::same_as<T, float>;

template <typename C>
concept NRTImagePixelChannel =
    NRTImagePixelChannelRawType<typename C::rawValueType> &&
    requires(typename C::rawValueType raw, Vec4<typename C::rawValueType> p,
             Vec3<typename C::rawValueType> triple, float w, NRTColorMatrix matrix) {
        { C::max } -> std::convertible_to<typename C::rawValueType>;
        { C::normalizedFloatValue(raw) } -> std::same_as<float>;
        { C::lerp2dSimdNative(p, p, p, p, w, w, matrix) } -> std::same_as<Vec4<typename C::rawValueType>>;
        { C::ycbcrTorgb(triple, raw, matrix) } -> std::same_as<Vec3<typename C::rawValueType>>;
        { C::rgbToycbcr(triple, raw, matrix) } -> std::same_as<Vec3<typename C::rawValueType>>;
    };

// The native vector of a channel: (R, G, B, A) or (Y, Cb, Cr, A) in the channel's raw type.
template <NRTImagePixelChannel C>
using NRTNativeVector = Vec4<typename C::rawValueType>;

namespace detail {

// Clamp to 0..1, a NaN lane becoming 0: the larger of 0 and x, then the smaller of 1 and that.
inline float clampUnit(float x) {
    const float atLeastZero = x > 0.0f ? x : 0.0f;
    return atLeastZero < 1.0f ? atLeastZero : 1.0f;
}

inline float3 clampUnit(float3 v) { return {clampUnit(v.x), clampUnit(v.y), clampUnit(v.z)}; }

// The video-range offsets: 0.0625 on Y, 0.5 on Cb and Cr.
inline float3 withoutOffsets(float3 v) { return {v.x - 0.0625f, v.y - 0.5f, v.z - 0.5f}; }
inline float3 withOffsets(float3 v) { return {v.x + 0.0625f, v.y + 0.5f, v.z + 0.5f}; }

// Integer channels: 8-bit weights truncated toward zero, lanes widened to 32 bits, >> 8.
// The weights may add up to less than 256; there is no rounding and no renormalisation.
template <typename Raw, Raw Max>
struct IntegerChannel {
    using rawValueType = Raw;
    static constexpr Raw max = Max;

    static float normalizedFloatValue(Raw v) { return static_cast<float>(v) / static_cast<float>(Max); }

    static Vec4<Raw> lerp2dSimdNative(Vec4<Raw> p00, Vec4<Raw> p01, Vec4<Raw> p10, Vec4<Raw> p11, float wx,
                                      float wy, NRTColorMatrix) {
        const float ix = 1.0f - wx, iy = 1.0f - wy;
        const auto w00 = static_cast<uint32_t>(ix * iy * 256.0f);
        const auto w01 = static_cast<uint32_t>(wx * iy * 256.0f);
        const auto w10 = static_cast<uint32_t>(ix * wy * 256.0f);
        const auto w11 = static_cast<uint32_t>(wx * wy * 256.0f);
        const auto lane = [&](Raw a, Raw b, Raw c, Raw d) {
            return static_cast<Raw>((uint32_t{a} * w00 + uint32_t{b} * w01 + uint32_t{c} * w10 + uint32_t{d} * w11) >>
                                    8);
        };
        return {lane(p00.x, p01.x, p10.x, p11.x), lane(p00.y, p01.y, p10.y, p11.y),
                lane(p00.z, p01.z, p10.z, p11.z), lane(p00.w, p01.w, p10.w, p11.w)};
    }

    static Vec3<Raw> ycbcrTorgb(Vec3<Raw> ycbcr, Raw scaling, NRTColorMatrix matrix) {
        const float s = static_cast<float>(scaling);
        const float3 rgb = NRTColorScience::ycbcr2rgbMatrix(matrix) * withoutOffsets(normalized(ycbcr, s));
        return scaled(clampUnit(rgb), s);
    }

    static Vec3<Raw> rgbToycbcr(Vec3<Raw> rgb, Raw scaling, NRTColorMatrix matrix) {
        const float s = static_cast<float>(scaling);
        const float3 ycbcr = withOffsets(NRTColorScience::rgb2ycbcrMatrix(matrix) * normalized(rgb, s));
        return scaled(clampUnit(ycbcr), s);
    }

private:
    static float3 normalized(Vec3<Raw> v, float s) {
        return {static_cast<float>(v.x) / s, static_cast<float>(v.y) / s, static_cast<float>(v.z) / s};
    }
    // Back to the raw type, rounding toward zero; v is already within 0..1.
    static Vec3<Raw> scaled(float3 v, float s) {
        return {static_cast<Raw>(v.x * s), static_cast<Raw>(v.y * s), static_cast<Raw>(v.z * s)};
    }
};

}  // namespace detail

struct UInt8 : detail::IntegerChannel<uint8_t, 255> {};
struct UInt16 : detail::IntegerChannel<uint16_t, 65535> {};
// 10-bit samples in the low bits of 16-bit words: the memory layout of UInt16, another full scale.
struct UInt10 : detail::IntegerChannel<uint16_t, 1023> {};

// 32-bit floating point on the scale 0..1; blends with fused multiply-add, no offsets by scaling.
struct Float {
    using rawValueType = float;
    static constexpr float max = 1.0f;

    static float normalizedFloatValue(float v) { return v; }

    static Vec4<float> lerp2dSimdNative(Vec4<float> p00, Vec4<float> p01, Vec4<float> p10, Vec4<float> p11,
                                        float wx, float wy, NRTColorMatrix) {
        const float ix = 1.0f - wx, iy = 1.0f - wy;
        const float w00 = ix * iy, w01 = wx * iy, w10 = ix * wy, w11 = wx * wy;
        const auto lane = [&](float a, float b, float c, float d) {
            return std::fma(d, w11, std::fma(c, w10, std::fma(b, w01, std::fma(a, w00, 0.0f))));
        };
        return {lane(p00.x, p01.x, p10.x, p11.x), lane(p00.y, p01.y, p10.y, p11.y),
                lane(p00.z, p01.z, p10.z, p11.z), lane(p00.w, p01.w, p10.w, p11.w)};
    }

    // `scaling` is not used: Float components are already on the scale 0..1.
    static float3 ycbcrTorgb(float3 ycbcr, float, NRTColorMatrix matrix) {
        return detail::clampUnit(NRTColorScience::ycbcr2rgbMatrix(matrix) * detail::withoutOffsets(ycbcr));
    }

    static float3 rgbToycbcr(float3 rgb, float, NRTColorMatrix matrix) {
        return detail::clampUnit(detail::withOffsets(NRTColorScience::rgb2ycbcrMatrix(matrix) * rgb));
    }
};

// A pixel type: its channel, construction from a native vector, the native vector, and how many
// image pixels one stored unit covers.
template <typename P>
concept NRTImagePixel =
    NRTImagePixelChannel<typename P::Channel> && std::is_trivially_copyable_v<P> &&
    requires(const P pixel, NRTNativeVector<typename P::Channel> native) {
        { P(native) } -> std::same_as<P>;
        { pixel.simdNative() } -> std::same_as<NRTNativeVector<typename P::Channel>>;
        { P::multipixelCount } -> std::convertible_to<int>;
    };

template <NRTImagePixelChannel C>
struct RGBA {
    using Channel = C;
    using Raw = typename C::rawValueType;
    static constexpr int multipixelCount = 1;

    Raw red, green, blue, alpha;

    RGBA() = default;
    constexpr RGBA(Raw red, Raw green, Raw blue, Raw alpha = C::max)
        : red(red), green(green), blue(blue), alpha(alpha) {}
    constexpr explicit RGBA(Vec4<Raw> native) : RGBA(native.x, native.y, native.z, native.w) {}
    constexpr Vec4<Raw> simdNative() const { return {red, green, blue, alpha}; }
};

template <NRTImagePixelChannel C>
struct ARGB {
    using Channel = C;
    using Raw = typename C::rawValueType;
    static constexpr int multipixelCount = 1;

    Raw alpha, red, green, blue;

    ARGB() = default;
    constexpr ARGB(Raw red, Raw green, Raw blue, Raw alpha = C::max)
        : alpha(alpha), red(red), green(green), blue(blue) {}
    constexpr explicit ARGB(Vec4<Raw> native) : ARGB(native.x, native.y, native.z, native.w) {}
    constexpr Vec4<Raw> simdNative() const { return {red, green, blue, alpha}; }
};

// No stored alpha: reads as full scale, dropped on writing.
template <NRTImagePixelChannel C>
struct RGB {
    using Channel = C;
    using Raw = typename C::rawValueType;
    static constexpr int multipixelCount = 1;

    Raw red, green, blue;

    RGB() = default;
    constexpr RGB(Raw red, Raw green, Raw blue) : red(red), green(green), blue(blue) {}
    constexpr explicit RGB(Vec4<Raw> native) : RGB(native.x, native.y, native.z) {}
    constexpr Vec4<Raw> simdNative() const { return {red, green, blue, C::max}; }
};

// Stored alpha, Y, Cb, Cr; native vector (Y, Cb, Cr, alpha).
template <NRTImagePixelChannel C>
struct YCbCrA {
    using Channel = C;
    using Raw = typename C::rawValueType;
    static constexpr int multipixelCount = 1;

    Raw alpha, y, cb, cr;

    YCbCrA() = default;
    constexpr YCbCrA(Raw y, Raw cb, Raw cr, Raw alpha = C::max) : alpha(alpha), y(y), cb(cb), cr(cr) {}
    constexpr explicit YCbCrA(Vec4<Raw> native) : YCbCrA(native.x, native.y, native.z, native.w) {}
    constexpr Vec4<Raw> simdNative() const { return {y, cb, cr, alpha}; }
};

// 16-bit ARGB with every component stored big-endian; the native vector and the accessors are in
// the machine's byte order.
struct ARGB_U16BE {
    using Channel = UInt16;
    static constexpr int multipixelCount = 1;

    uint16_t alpha_internal, red_internal, green_internal, blue_internal;

    ARGB_U16BE() = default;
    constexpr ARGB_U16BE(uint16_t red, uint16_t green, uint16_t blue, uint16_t alpha = UInt16::max)
        : alpha_internal(bigEndian(alpha)),
          red_internal(bigEndian(red)),
          green_internal(bigEndian(green)),
          blue_internal(bigEndian(blue)) {}
    constexpr explicit ARGB_U16BE(Vec4<uint16_t> native) : ARGB_U16BE(native.x, native.y, native.z, native.w) {}
    constexpr Vec4<uint16_t> simdNative() const { return {red(), green(), blue(), alpha()}; }

    constexpr uint16_t red() const { return bigEndian(red_internal); }
    constexpr uint16_t green() const { return bigEndian(green_internal); }
    constexpr uint16_t blue() const { return bigEndian(blue_internal); }
    constexpr uint16_t alpha() const { return bigEndian(alpha_internal); }
    constexpr void setRed(uint16_t v) { red_internal = bigEndian(v); }
    constexpr void setGreen(uint16_t v) { green_internal = bigEndian(v); }
    constexpr void setBlue(uint16_t v) { blue_internal = bigEndian(v); }
    constexpr void setAlpha(uint16_t v) { alpha_internal = bigEndian(v); }

private:
    // Between machine and big-endian order; the same swap works both ways.
    static constexpr uint16_t bigEndian(uint16_t v) {
        if constexpr (std::endian::native == std::endian::big) return v;
        return static_cast<uint16_t>((v << 8) | (v >> 8));
    }
};

// One 4:2:2 pair of horizontally adjacent pixels sharing Cb and Cr. As a pixel it shows only its
// first luma; the sample wrapper addresses y2 itself. Writing sets both lumas.
struct CbYCrY8 {
    using Channel = UInt8;
    static constexpr int multipixelCount = 2;

    uint8_t cb, y, cr, y2;

    CbYCrY8() = default;
    constexpr CbYCrY8(uint8_t y, uint8_t cb, uint8_t cr) : cb(cb), y(y), cr(cr), y2(y) {}
    constexpr explicit CbYCrY8(Vec4<uint8_t> native) : CbYCrY8(native.x, native.y, native.z) {}
    constexpr Vec4<uint8_t> simdNative() const { return {y, cb, cr, UInt8::max}; }
};

static_assert(NRTImagePixel<RGBA<UInt8>> && NRTImagePixel<RGBA<UInt10>> && NRTImagePixel<RGBA<Float>>);
static_assert(NRTImagePixel<ARGB<UInt16>> && NRTImagePixel<RGB<Float>> && NRTImagePixel<YCbCrA<UInt16>>);
static_assert(NRTImagePixel<ARGB_U16BE> && NRTImagePixel<CbYCrY8>);
static_assert(sizeof(RGBA<Float>) == 16 && sizeof(RGBA<UInt10>) == 8 && sizeof(RGB<UInt8>) == 3);
static_assert(sizeof(ARGB_U16BE) == 8 && sizeof(CbYCrY8) == 4);

}  // namespace nerith
