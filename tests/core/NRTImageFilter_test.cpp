/*
 * Checks applyImageFilter, which hands each pixel to an operation as RGBA floats and stores what
 * it returns in a new image. The helper seen records the operation's inputs, so the first two
 * tests look at the conversion on the way in: normalising, mapping from the coding range and YCbCr
 * to RGB. The other two look at the way out: call order, the new image's description and unchanged
 * storage of results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "NerithKit/core/NRTImageStorage.h"
#include "support/ImageStorages.h"

using namespace nerith;
using testsupport::fill;

namespace {

using C = NRTCodecFourCC;
using Range = NRTColorCodingRange;

NRTVideoMediaDescription video(C codec, double width, double height, Range range,
                               NRTColorMatrix matrix = NRTColorMatrix::ituR_709_2) {
    // The presentation time of 3 and the dciP3 primaries are distinctive, so a later test can
    // recognise them in the filter's result.
    return NRTVideoMediaDescription(NRTMediaTimingDescription{3, 3, 1, 30}, codec, {width, height}, {width, height},
                                    std::vector<int64_t>{0, 0, 0},
                                    NRTMediaVideoColor{NRTColorPrimaries::dciP3, NRTColorTransfer::linear, matrix, range});
}

// What the operation receives for each pixel of a one-row image, in call order.
template <typename W>
std::vector<Vec4<float>> seen(const NRTImageStorage<W>& storage) {
    std::vector<Vec4<float>> pixels;
    // Appending without a lock relies on the operation running on the calling thread, which a test
    // below checks. The filter's own result is dropped.
    storage.applyImageFilter([&](RGBA<Float> p) {
        pixels.push_back(p.simdNative());
        return p;
    });
    return pixels;
}

template <typename W>
Vec4<float> seenOne(const NRTVideoMediaDescription& d, NRTNativeVector<typename W::Pixel::Channel> value) {
    const NRTImageStorage<W> storage(d);
    // Fills the whole image with one value, so the first pixel stands for all of them even when
    // pixels share chroma.
    fill(storage, [&](int64_t, int64_t) { return value; });
    return seen(storage).at(0);
}

using RGBA8 = NRTSampleWrapperInterleaved<RGBA<UInt8>>;
using RGBA16 = NRTSampleWrapperInterleaved<RGBA<UInt16>>;
using RGBAF = NRTSampleWrapperInterleaved<RGBA<Float>>;

}  // namespace

TEST(NRTImageFilter, LanesAreNormalisedAndMappedFromTheCodingRange) {
    const auto eightBit = [](Range range, Vec4<uint8_t> v) {
        return seenOne<RGBA8>(video(C::uncompressedRGBA8bit, 1, 1, range), v);
    };
    // An unknown range is treated as full: 51 / 255 = 0.2.
    for (Range range : {Range::full(), Range::unknown()})
        EXPECT_EQ(eightBit(range, {255, 51, 0, 51}), (Vec4<float>{1.0f, 0.2f, 0.0f, 0.2f}));

    // Video range maps 8-bit values as (v - 16) / 219 without clamping, so 255 lands above 1 and 0
    // below 0. Alpha goes through the same mapping.
    const Vec4<float> videoRange = eightBit(Range::video(), {16, 235, 255, 0});
    EXPECT_EQ(videoRange.x, 0.0f);
    EXPECT_EQ(videoRange.y, 1.0f);
    EXPECT_NEAR(videoRange.z, 239.0 / 219.0, 1e-6);
    EXPECT_NEAR(videoRange.w, -16.0 / 219.0, 1e-6);

    // The levels are the 8-bit fractions whatever the depth.
    const Vec4<float> deep = seenOne<RGBA16>(video(C::uncompressed16bitARGB, 1, 1, Range::video()), {4096, 60160, 0, 0});
    // Black is 16 / 255 = 0.062745, but 4096 / 65535 = 0.062501, so 16 shifted up by eight bits
    // falls just short of 0.
    EXPECT_NEAR(deep.x, -0.0003, 1e-4);
    EXPECT_NEAR(deep.y, 0.9958, 1e-4);

    const Vec4<float> custom =
        seenOne<RGBAF>(video(C::uncompressedRGBAfloat, 1, 1, Range::custom(0.1f, 0.9f)), {0.5f, 0.1f, 0.9f, 1.0f});
    EXPECT_EQ(custom, (Vec4<float>{(0.5f - 0.1f) / (0.9f - 0.1f), 0.0f, 1.0f, (1.0f - 0.1f) / (0.9f - 0.1f)}));

    // Equal levels divide by zero as IEEE arithmetic does.
    const Vec4<float> flat =
        seenOne<RGBAF>(video(C::uncompressedRGBAfloat, 1, 1, Range::custom(0.5f, 0.5f)), {0.5f, 1.0f, 0.0f, 1.0f});
    // The three lanes are 0 / 0, 0.5 / 0 and -0.5 / 0.
    EXPECT_TRUE(std::isnan(flat.x));
    EXPECT_EQ(flat.y, INFINITY);
    EXPECT_EQ(flat.z, -INFINITY);
}

TEST(NRTImageFilter, YCbCrIsConvertedWithOpaqueAlpha) {
    using Planar8 = NRTSampleWrapperPlanar<YCbCrA<UInt8>>;
    const NRTImageStorage<Planar8> planar(
        video(C::uncompressedYCbCr8bit420Planar, 4, 2, Range::full(), NRTColorMatrix::ituR_601_4));
    // Each 2x2 cell's chroma is that of its lower right pixel.
    fill(planar, [](int64_t x, int64_t y) {
        return Vec4<uint8_t>{static_cast<uint8_t>(100 + 10 * x + y), static_cast<uint8_t>(60 + x), static_cast<uint8_t>(200 - x), 0};
    });
    const std::vector<Vec4<float>> pixels = seen(planar);
    ASSERT_EQ(pixels.size(), 8u);
    for (int64_t i = 0; i < 8; ++i) {
        // Setting the lowest bit picks the right column of each pair: 0 and 1 use 1, 2 and 3 use
        // 3. Pixel (2, 1) thus has luma 121, Cb 63 and Cr 197.
        const int64_t x = i % 4, y = i / 4, chromaColumn = x | 1;
        const Vec3<uint8_t> rgb = UInt8::ycbcrTorgb(
            {static_cast<uint8_t>(100 + 10 * x + y), static_cast<uint8_t>(60 + chromaColumn), static_cast<uint8_t>(200 - chromaColumn)},
            255, NRTColorMatrix::ituR_601_4);
        // Exact equality holds only if the conversion to RGB happens in 8-bit integers before the
        // division by 255.
        EXPECT_EQ(pixels[i], (Vec4<float>{rgb.x / 255.0f, rgb.y / 255.0f, rgb.z / 255.0f, 1.0f})) << i;
    }

    // Video range maps the full-scale alpha as well.
    const auto packed = seenOne<NRTSampleWrapperCbYCrY8>(video(C::uncompressedYCbCr8bit422, 2, 1, Range::video()), {128, 128, 128, 0});
    EXPECT_NEAR(packed.w, 239.0 / 219.0, 1e-6);

    // A stored alpha of 0 is replaced by full scale too.
    const auto interleaved = seenOne<NRTSampleWrapperInterleaved<YCbCrA<UInt10>>>(
        video(C::uncompressedAYCbCr16bit4444, 1, 1, Range::full()), {1023, 512, 512, 0});
    EXPECT_EQ(interleaved.w, 1.0f);
}

TEST(NRTImageFilter, ResultIsANewFloatImageOfTheOperationsResults) {
    // A padded 16-bit source: rows of 40 bytes for 3 pixels.
    NRTVideoMediaDescription d = video(C::uncompressed16bitARGB, 3, 2, Range::video());
    // Three pixels take 24 bytes, leaving 16 of padding that the filter has to skip.
    d.rowBytes = 40;
    const NRTImageStorage<RGBA16> source(d);
    fill(source, [](int64_t x, int64_t y) { return Vec4<uint16_t>{static_cast<uint16_t>(x), static_cast<uint16_t>(y), 0, 0}; });

    std::vector<std::pair<int64_t, int64_t>> order;
    const std::thread::id caller = std::this_thread::get_id();
    const NRTImageStorageProtocol& held = source;
    const auto result = held.applyImageFilter([&](RGBA<Float>) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        const auto index = static_cast<float>(order.size());
        order.emplace_back(order.size() % 3, order.size() / 3);
        return RGBA<Float>(index, -1.0f, NAN, 2.0f);
    });
    // The pairs are computed from the call count, so this fixes six calls; the red value 5 read
    // from pixel (2, 1) below ties the sixth call to the last pixel.
    EXPECT_EQ(order, (std::vector<std::pair<int64_t, int64_t>>{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}));

    const NRTVideoMediaDescription& r = result.sample()->description();
    EXPECT_EQ(r.codec, C::uncompressedRGBAfloat);
    EXPECT_EQ(r.colorspace.codingRange.kind, Range::Kind::full);
    EXPECT_EQ(r.colorspace.colorPrimaries, NRTColorPrimaries::dciP3);
    EXPECT_EQ(r.timing.pts, 3);
    // Three pixels of four 4-byte floats: the source's padding is not carried over.
    EXPECT_EQ(r.rowBytes, 48);
    EXPECT_FALSE(r.rowBytes2 || r.rowBytes3 || r.rowBytes4);
    EXPECT_EQ(source.sample()->description().codec, C::uncompressed16bitARGB);

    // Results are stored unchanged, NaN included.
    result.sampleAccess().lockedAccessReadOnly([&](const auto& src) {
        const Vec4<float> last = result.sampleAccess().getPixel(2, 1, src);
        EXPECT_EQ(last.x, 5.0f);
        EXPECT_EQ(last.y, -1.0f);
        EXPECT_TRUE(std::isnan(last.z));
        EXPECT_EQ(last.w, 2.0f);
    });
}

TEST(NRTImageFilter, IdentityOnFullRangeFloatCopies) {
    const NRTImageStorage<RGBAF> source(video(C::uncompressedRGBAfloat, 3, 3, Range::full()));
    fill(source, [](int64_t x, int64_t y) { return Vec4<float>{x * 0.25f, y * 0.5f, 0.125f, 1.0f}; });
    const auto copy = source.applyImageFilter([](RGBA<Float> p) { return p; });
    // Even an operation that changes nothing yields a separate sample.
    EXPECT_NE(copy.sample(), source.sample());
    EXPECT_EQ(seen(copy), seen(source));
}
