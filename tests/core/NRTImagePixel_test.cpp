#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include "NerithKit/core/NRTImagePixel.h"

using namespace nerith;

namespace {

constexpr auto M709 = NRTColorMatrix::ituR_709_2;

template <typename T>
std::array<uint8_t, sizeof(T)> bytesOf(const T& value) {
    std::array<uint8_t, sizeof(T)> bytes{};
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}
using Bytes4 = std::array<uint8_t, 4>;
using Bytes8 = std::array<uint8_t, 8>;

using U8x4 = Vec4<uint8_t>;
using U16x4 = Vec4<uint16_t>;

}  // namespace

TEST(NRTImagePixel, ChannelScales) {
    EXPECT_EQ(UInt8::max, 255);
    EXPECT_EQ(UInt16::max, 65535);
    EXPECT_EQ(UInt10::max, 1023);
    EXPECT_EQ(Float::max, 1.0f);
    EXPECT_FLOAT_EQ(UInt8::normalizedFloatValue(51), 0.2f);
    EXPECT_FLOAT_EQ(UInt10::normalizedFloatValue(1023), 1.0f);
    EXPECT_FLOAT_EQ(UInt16::normalizedFloatValue(1023), 1023.0f / 65535.0f);
    EXPECT_EQ(Float::normalizedFloatValue(-0.5f), -0.5f);
}

// Truncated 8-bit weights, no rounding: four 255s blend to 255 at the centre but to 253 at
// (0.3, 0.7), where the weights 53, 23, 125, 53 add up to 254.
TEST(NRTImagePixel, IntegerBlend) {
    struct Case {
        U8x4 p00, p01, p10, p11;
        float wx, wy;
        U8x4 expected;
    };
    const U8x4 white{255, 255, 255, 255};
    const Case cases[] = {
        {white, white, white, white, 0.5f, 0.5f, white},
        {white, white, white, white, 0.3f, 0.7f, {253, 253, 253, 253}},
        {{1, 2, 3, 4}, {200, 200, 200, 200}, {90, 90, 90, 90}, {255, 0, 255, 0}, 0.0f, 0.0f, {1, 2, 3, 4}},
        // One lane per corner: weights 168, 56, 24, 8 at (0.25, 0.125) show which corner is which.
        {{200, 0, 0, 0}, {0, 200, 0, 0}, {0, 0, 200, 0}, {0, 0, 0, 200}, 0.25f, 0.125f, {131, 43, 18, 6}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UInt8::lerp2dSimdNative(c.p00, c.p01, c.p10, c.p11, c.wx, c.wy, M709), c.expected)
            << c.wx << ", " << c.wy;

    const U16x4 full{65535, 65535, 65535, 65535};
    EXPECT_EQ(UInt16::lerp2dSimdNative(full, full, full, full, 0.3f, 0.7f, M709),
              (U16x4{65023, 65023, 65023, 65023}));
}

// 10-bit and 16-bit share raw type and blend; only the scale differs.
TEST(NRTImagePixel, TenAndSixteenBitBlendAlike) {
    const U16x4 a{1023, 0, 512, 77}, b{0, 1023, 100, 900}, c{300, 301, 302, 303}, d{1, 1000, 999, 2};
    for (float w : {0.0f, 0.1f, 0.3f, 0.5f, 0.99f})
        EXPECT_EQ(UInt10::lerp2dSimdNative(a, b, c, d, w, 1.0f - w, M709),
                  UInt16::lerp2dSimdNative(a, b, c, d, w, 1.0f - w, M709));
}

TEST(NRTImagePixel, FloatBlend) {
    const Vec4<float> p00{1, 0, 0, 0}, p01{0, 1, 0, 0}, p10{0, 0, 1, 0}, p11{0, 0, 0, 1};
    EXPECT_EQ(Float::lerp2dSimdNative(p00, p01, p10, p11, 0.25f, 0.125f, M709),
              (Vec4<float>{0.65625f, 0.21875f, 0.09375f, 0.03125f}));
    EXPECT_EQ(Float::lerp2dSimdNative(p00, p01, p10, p11, 0.0f, 0.0f, M709), p00);
}

// Components lie in memory in the type's order; the native vector is always (R, G, B, A) or
// (Y, Cb, Cr, A).
TEST(NRTImagePixel, MemoryOrderAndNativeVector) {
    const U8x4 native{10, 20, 30, 40};

    const RGBA<UInt8> rgba(native);
    EXPECT_EQ(bytesOf(rgba), (Bytes4{10, 20, 30, 40}));
    EXPECT_EQ(rgba.simdNative(), native);

    const ARGB<UInt8> argb(native);
    EXPECT_EQ(bytesOf(argb), (Bytes4{40, 10, 20, 30}));
    EXPECT_EQ(argb.simdNative(), native);

    const YCbCrA<UInt8> ycbcra(native);
    EXPECT_EQ(bytesOf(ycbcra), (Bytes4{40, 10, 20, 30}));
    EXPECT_EQ(ycbcra.simdNative(), native);

    // A 4:2:2 pair: both lumas from lane 0, alpha dropped and read back as 255.
    const CbYCrY8 pair(native);
    EXPECT_EQ(bytesOf(pair), (Bytes4{20, 10, 30, 10}));
    EXPECT_EQ(pair.simdNative(), (U8x4{10, 20, 30, 255}));
    EXPECT_EQ(CbYCrY8::multipixelCount, 2);
}

TEST(NRTImagePixel, BigEndianARGB) {
    const ARGB_U16BE pixel(U16x4{0x1234, 0x5678, 0x9abc, 0xdef0});
    EXPECT_EQ(bytesOf(pixel), (Bytes8{0xde, 0xf0, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc}));
    EXPECT_EQ(pixel.simdNative(), (U16x4{0x1234, 0x5678, 0x9abc, 0xdef0}));
    EXPECT_EQ(pixel.red(), 0x1234);
}

// Without stored alpha the native vector reports the channel's full scale; writing drops alpha.
TEST(NRTImagePixel, RGBFillsAlphaPerChannel) {
    EXPECT_EQ(RGB<UInt8>(1, 2, 3).simdNative(), (U8x4{1, 2, 3, 255}));
    EXPECT_EQ(RGB<UInt16>(1, 2, 3).simdNative(), (U16x4{1, 2, 3, 65535}));
    EXPECT_EQ(RGB<UInt10>(1, 2, 3).simdNative(), (U16x4{1, 2, 3, 1023}));
    EXPECT_EQ(RGB<Float>(0.1f, 0.2f, 0.3f).simdNative(), (Vec4<float>{0.1f, 0.2f, 0.3f, 1.0f}));
    EXPECT_EQ(RGB<UInt8>(U8x4{7, 8, 9, 0}).simdNative(), (U8x4{7, 8, 9, 255}));
}

// Video range, offsets after division by the scale, truncation toward zero.
TEST(NRTImagePixel, IntegerYCbCrConversions) {
    using U8x3 = Vec3<uint8_t>;
    struct Case {
        U8x3 in;
        bool toRGB;
        U8x3 expected;
    };
    const Case cases[] = {
        {{235, 128, 128}, true, {255, 254, 255}},
        {{16, 128, 128}, true, {0, 0, 1}},
        {{255, 255, 255}, false, {234, 127, 127}},
        {{0, 0, 0}, false, {15, 127, 127}},
    };
    for (const Case& c : cases) {
        const U8x3 out =
            c.toRGB ? UInt8::ycbcrTorgb(c.in, UInt8::max, M709) : UInt8::rgbToycbcr(c.in, UInt8::max, M709);
        EXPECT_EQ(out, c.expected) << int(c.in.x) << "," << int(c.in.y) << "," << int(c.in.z) << " toRGB " << c.toRGB;
    }
    EXPECT_EQ(UInt10::ycbcrTorgb({940, 512, 512}, UInt10::max, M709), (Vec3<uint16_t>{1020, 1019, 1020}));
    // The matrix member chooses the coefficients: the Rec. 601 green differs for the same input.
    EXPECT_NE(UInt8::ycbcrTorgb({81, 90, 240}, UInt8::max, NRTColorMatrix::ituR_601_4),
              UInt8::ycbcrTorgb({81, 90, 240}, UInt8::max, M709));
}

TEST(NRTImagePixel, FloatYCbCrClampsAndZeroesNaN) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float3 ycbcr;
        float3 rgb;
    };
    const Case cases[] = {
        {{2.0f, 0.5f, 0.5f}, {1, 1, 1}},
        {{0.0f, 0.5f, 0.5f}, {0, 0, 0}},
        {{nan, 0.5f, 0.5f}, {0, 0, 0}},
        {{0.5f, 0.5f, 2.0f}, {1, 0, 0.50925f}},
    };
    for (const Case& c : cases) {
        const float3 out = Float::ycbcrTorgb(c.ycbcr, 123.0f, M709);  // the scale is not used
        EXPECT_FLOAT_EQ(out.x, c.rgb.x);
        EXPECT_FLOAT_EQ(out.y, c.rgb.y);
        EXPECT_FLOAT_EQ(out.z, c.rgb.z);
    }
    EXPECT_EQ(Float::rgbToycbcr({nan, 0.5f, 0.5f}, 1.0f, M709), (float3{0, 0, 0}));
    EXPECT_EQ(Float::rgbToycbcr({5.0f, 5.0f, 5.0f}, 1.0f, M709).x, 1.0f);
}
