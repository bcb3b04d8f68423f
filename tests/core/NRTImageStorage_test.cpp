/*
 * Checks how image storages wrap, allocate, scale and filter samples in interleaved, planar and
 * 4:2:2 pair layouts. A test describes an image with row lengths of 0, lets the storage work them
 * out, writes known pixels with fill, and compares the result as raw plane bytes or as native
 * vectors read back through pixels. Bytes show what is really stored; native vectors also include
 * what a layout supplies on reading, such as full-scale alpha. Typed tests repeat the copy and
 * halving cases for each wrapper and codec pair, while plain tests pin exact numbers for row
 * chunks, blending, clamping and empty sizes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "NerithKit/core/NRTImageStorage.h"
#include "support/ImageStorages.h"
#include "support/SampleErrors.h"

using namespace nerith;
using testsupport::planeBytes;
using testsupport::NativeOf;
using testsupport::fill;
using testsupport::pixels;

namespace {

using C = NRTCodecFourCC;

// Timing, matrix and coding range get definite values that the description test later looks for in
// a scaled copy. The three row lengths of 0 leave it to the storage to derive them from its
// wrapper and the width.
NRTVideoMediaDescription video(C codec, double width, double height) {
    NRTVideoMediaDescription d(NRTMediaTimingDescription{7, 7, 1, 25}, codec, {width, height}, {width, height},
                               std::vector<int64_t>{0, 0, 0},
                               NRTMediaVideoColor{NRTColorPrimaries::ituR709_2, NRTColorTransfer::linear,
                                                  NRTColorMatrix::ituR_601_4, NRTColorCodingRange::video()});
    return d;
}

// A pattern that differs in every lane of every pixel.
template <typename W>
NativeOf<W> pattern(int64_t x, int64_t y) {
    using Raw = typename W::Pixel::Channel::rawValueType;
    // The modulus keeps values below 200, so they fit 8-bit channels as well as wider ones, and
    // floats land in [0, 1). Pixel (1, 1) gives lanes 20, 49, 78 and 107; its first lane as a
    // float is 0.1.
    const auto lane = [&](int k) {
        const int64_t v = (x * 7 + y * 13 + k * 29) % 200;
        if constexpr (std::is_same_v<Raw, float>) return static_cast<float>(v) / 200.0f;
        else return static_cast<Raw>(v);
    };
    return {lane(0), lane(1), lane(2), lane(3)};
}

// Holds no state: gtest instantiates it once per type in the list, and a test reaches its wrapper
// and codec through TypeParam.
template <typename W>
class NRTImageStorageFormats : public ::testing::Test {};

// Ties a wrapper to the codec its descriptions carry, because a typed test receives a single type
// and a codec is a value.
template <typename W, C Codec>
struct Format {
    using Wrapper = W;
    static constexpr C codec = Codec;
};

using Formats = ::testing::Types<Format<NRTSampleWrapperInterleaved<RGBA<Float>>, C::uncompressedRGBAfloat>,
                                 Format<NRTSampleWrapperInterleaved<RGBA<UInt16>>, C::uncompressed16bitARGB>,
                                 Format<NRTSampleWrapperInterleaved<ARGB<UInt8>>, C::uncompressedARGB8bit>,
                                 Format<NRTSampleWrapperInterleaved<RGB<Float>>, C::uncompressedRGBFloat>,
                                 Format<NRTSampleWrapperInterleaved<YCbCrA<UInt10>>, C::uncompressedAYCbCr16bit4444>,
                                 Format<NRTSampleWrapperInterleaved<ARGB_U16BE>, C::uncompressedBE16bitARGB>,
                                 Format<NRTSampleWrapperPlanar<YCbCrA<UInt8>>, C::uncompressedYCbCr8bit420Planar>,
                                 Format<NRTSampleWrapperPlanar<YCbCrA<UInt10>>, C::uncompressedYCbCr10bit422Planar>,
                                 Format<NRTSampleWrapperCbYCrY8, C::uncompressedYCbCr8bit422>>;
TYPED_TEST_SUITE(NRTImageStorageFormats, Formats);

}  // namespace

// The expected chunk height is a quarter of the rows, rounded up, then raised to a multiple of the
// row group. For 1081 rows that is 271, which leaves 268 for the last chunk; for 10 rows in groups
// of 2 it is 3, raised to 4, so three chunks are enough. Zero rows give no call.
TEST(NRTImageStorage, RowChunksCoverEveryRowOnceInFourChunks) {
    struct Case {
        int64_t height, rowGroup;
        std::vector<std::pair<int64_t, int64_t>> chunks;
    };
    const Case cases[] = {
        {0, 1, {}},
        {1, 1, {{0, 1}}},
        {3, 1, {{0, 1}, {1, 2}, {2, 3}}},
        {5, 1, {{0, 2}, {2, 4}, {4, 5}}},
        {1081, 1, {{0, 271}, {271, 542}, {542, 813}, {813, 1081}}},
        // Rows sharing chroma stay together: the chunk height becomes even.
        {10, 2, {{0, 4}, {4, 8}, {8, 10}}},
        {3, 2, {{0, 2}, {2, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        // The lock and the later sort let chunks arrive from several threads in any order. The
        // vector is then read unlocked, which relies on performInRowChunks returning only after
        // its last callback.
        std::mutex lock;
        std::vector<std::pair<int64_t, int64_t>> chunks;
        performInRowChunks(c.height, c.rowGroup, [&](int64_t first, int64_t end) {
            std::lock_guard guard(lock);
            chunks.emplace_back(first, end);
        });
        std::sort(chunks.begin(), chunks.end());
        EXPECT_EQ(chunks, c.chunks);
    }
}

TEST(NRTImageStorage, WrappingASampleFillsInItsRowLengths) {
    using W = NRTSampleWrapperInterleaved<RGB<UInt16>>;
    // Ten pixels of three 2-byte channels take 60 bytes, so two rows fill the 120 bytes exactly.
    auto sample = NRTSampleData<NRTVideoMediaDescription>::withLength(120, video(C::uncompressed16bitRGB, 10, 2));
    const NRTImageStorage<W> storage(sample);
    // The length is written into the sample that was passed in, so other holders of that sample
    // see it too. An interleaved layout needs only the first one.
    EXPECT_EQ(sample->description().rowBytes, 60);
    EXPECT_FALSE(sample->description().rowBytes2);
    EXPECT_EQ(storage.sample(), sample);

    // A new planar storage holds four planes, the chroma ones at full height.
    const NRTImageStorage<NRTSampleWrapperPlanar<YCbCrA<UInt10>>> planar(
        video(C::uncompressedYCbCr10bit420Planar, 6, 4));
    // Components take 2 bytes: luma is 6 × 2 × 4 = 48 and chroma 3 × 2 × 4 = 24, halved in width
    // but not in height even for a 4:2:0 codec. The alpha plane gets no memory.
    const auto planes = planeBytes(*planar.sample());
    EXPECT_EQ(planes[0].size(), 48u);
    EXPECT_EQ(planes[1].size(), 24u);
    EXPECT_EQ(planes[2].size(), 24u);
    EXPECT_EQ(planes[3].size(), 0u);
}

TEST(NRTImageStorage, APlanarSampleWrappedAgainStaysUsable) {
    // The second wrap fills in the carried fourth plane's row length, which its memory (none)
    // does not hold; that plane is never touched, so neither storage may fail a lock.
    using W = NRTSampleWrapperPlanar<YCbCrA<UInt8>>;
    const NRTImageStorage<W> first(video(C::uncompressedYCbCr8bit420Planar, 4, 3));
    fill(first, pattern<W>);
    const auto before = pixels(first);
    const NRTImageStorage<W> second(first.sample());
    EXPECT_EQ(second.sample()->description().rowBytes4, 4);
    // Both storages stand on one sample, so the second pass reads the pixels after the first pass
    // has run the identity filter, and they must still equal the originals.
    for (const NRTImageStorage<W>* storage : {&first, &second}) {
        EXPECT_EQ(pixels(*storage), before);
        EXPECT_EQ(pixels(storage->scaled(4, 3)), before);
        const std::function<RGBA<Float>(RGBA<Float>)> identity = [](RGBA<Float> p) { return p; };
        EXPECT_NO_THROW(storage->applyImageFilter(identity));
    }
}

TYPED_TEST(NRTImageStorageFormats, ScalingToTheSameSizeCopiesExactly) {
    using W = typename TypeParam::Wrapper;
    // An odd width leaves the last chroma sample of a half-width layout covering one pixel instead
    // of two.
    for (const auto& [width, height] : {std::pair{1, 1}, std::pair{5, 3}, std::pair{8, 9}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        const NRTImageStorage<W> source(video(TypeParam::codec, width, height));
        fill(source, pattern<W>);
        const auto before = planeBytes(*source.sample());
        const auto copy = source.scaled(width, height);
        // Even a scale to the same size must return a separate sample, or writing to the copy
        // would change the source.
        EXPECT_NE(copy.sample(), source.sample());
        EXPECT_EQ(planeBytes(*copy.sample()), before);
        EXPECT_EQ(planeBytes(*source.sample()), before);
    }
}

TYPED_TEST(NRTImageStorageFormats, HalvingTakesEverySecondPixel) {
    using W = typename TypeParam::Wrapper;
    const NRTImageStorage<W> source(video(TypeParam::codec, 8, 6));
    fill(source, pattern<W>);
    // Target (x, y) samples exactly (2x, 2y), so the neighbours get zero weight and the source
    // value must come through unchanged.
    const auto half = source.scaled(4, 3);
    const NRTImageStorage<W> expected(video(TypeParam::codec, 4, 3));
    // Chroma of a subsampled layout comes from the last pixel written into each sample.
    const auto sourcePixels = pixels(source);
    // Expected values are read back from the source, not taken from the pattern, since storing may
    // already have dropped alpha or shared chroma. Target (3, 2) uses index 2 × 2 × 8 + 2 × 3 =
    // 38, which is source pixel (6, 4).
    fill(expected, [&](int64_t x, int64_t y) { return sourcePixels[static_cast<size_t>(2 * y * 8 + 2 * x)]; });
    EXPECT_EQ(planeBytes(*half.sample()), planeBytes(*expected.sample()));
}

TEST(NRTImageStorage, ScalingKeepsTheDescriptionButTheSizes) {
    const NRTImageStorage<NRTSampleWrapperPlanar<YCbCrA<UInt8>>> source(video(C::uncompressedYCbCr8bit420Planar, 4, 4));
    const std::unique_ptr<NRTImageStorageProtocol> scaled = source.scaleImage(7, 3);
    const NRTVideoMediaDescription& d = scaled->sample()->description();
    const NRTVideoMediaDescription& s = source.sample()->description();
    EXPECT_EQ(d.codec, s.codec);
    EXPECT_EQ(d.timing.pts, 7);
    EXPECT_EQ(d.timing.timeScale, 25);
    EXPECT_EQ(d.colorspace.colorMatrix, s.colorspace.colorMatrix);
    EXPECT_EQ(d.colorspace.codingRange.kind, s.colorspace.codingRange.kind);
    EXPECT_EQ(d.encodedSize.width, 7);
    EXPECT_EQ(d.displaySize.height, 3);
    // The odd width shows chroma rounding up: 7 luma bytes go with 4 chroma bytes per row. The
    // fourth length is 0 because a newly allocated planar sample has no alpha memory.
    EXPECT_EQ(d.rowBytes, 7);
    EXPECT_EQ(d.rowBytes2, 4);
    EXPECT_EQ(d.rowBytes3, 4);
    EXPECT_EQ(d.rowBytes4, 0);
}

TEST(NRTImageStorage, UpscalingBlendsWithTruncatedWeights) {
    // Doubling (0, 255): x = 1 samples 0.5 (weights 128 and 128); the last column clamps.
    using W8 = NRTSampleWrapperInterleaved<RGBA<UInt8>>;
    const NRTImageStorage<W8> row(video(C::uncompressedRGBA8bit, 2, 1));
    fill(row, [](int64_t x, int64_t) { return Vec4<uint8_t>{static_cast<uint8_t>(255 * x), 0, 0, 255}; });
    std::vector<uint8_t> reds;
    for (const auto& p : pixels(row.scaled(4, 1))) reds.push_back(p.x);
    // 255 × 128 / 256 = 127.5 truncates to 127. Column 2 lands exactly on source column 1, and
    // column 3 would sample 1.5, past the last column, so both give 255.
    EXPECT_EQ(reds, (std::vector<uint8_t>{0, 127, 255, 255}));

    // The same on floats blends exactly.
    using WF = NRTSampleWrapperInterleaved<RGBA<Float>>;
    const NRTImageStorage<WF> floats(video(C::uncompressedRGBAfloat, 2, 1));
    fill(floats, [](int64_t x, int64_t) { return Vec4<float>{static_cast<float>(x), 0, 0, 1}; });
    std::vector<float> values;
    for (const auto& p : pixels(floats.scaled(4, 1))) values.push_back(p.x);
    EXPECT_EQ(values, (std::vector<float>{0, 0.5f, 1, 1}));

    // 3x7 to 10x10: pixel (1, 1) samples (0.3, 0.7), weights 53 + 23 + 125 + 53 = 254.
    const NRTImageStorage<W8> opaque(video(C::uncompressedRGBA8bit, 3, 7));
    fill(opaque, [](int64_t, int64_t) { return Vec4<uint8_t>{255, 255, 255, 255}; });
    // Index 11 is row 1, column 1 of a 10-wide image. 255 × 254 / 256 is just over 253, and alpha
    // loses the same amount because it is blended like a colour lane.
    EXPECT_EQ(pixels(opaque.scaled(10, 10))[11], (Vec4<uint8_t>{253, 253, 253, 253}));
    // Without stored alpha nothing but the colour is written.
    using W8rgb = NRTSampleWrapperInterleaved<RGB<UInt8>>;
    const NRTImageStorage<W8rgb> rgb(video(C::uncompressedRGBA8bit, 3, 7));
    fill(rgb, [](int64_t, int64_t) { return Vec4<uint8_t>{255, 255, 255, 255}; });
    const auto scaledRGB = rgb.scaled(10, 10);
    // The row length follows the wrapper's 3-byte pixel, 10 × 3, although the codec names a 4-byte
    // format.
    EXPECT_EQ(scaledRGB.sample()->description().rowBytes, 30);
    EXPECT_EQ(pixels(scaledRGB)[11], (Vec4<uint8_t>{253, 253, 253, 255}));
}

TEST(NRTImageStorage, PlanarUpscalingHoldsChromaOverItsCell) {
    using W = NRTSampleWrapperPlanar<YCbCrA<UInt8>>;
    const NRTImageStorage<W> source(video(C::uncompressedYCbCr8bit420Planar, 2, 2));
    // Chroma is equal in each source pixel, so the result does not depend on which pixel wrote a
    // shared sample last. Luma tells the four pixels apart: 0, 100, 10, 110.
    fill(source, [](int64_t x, int64_t y) { return Vec4<uint8_t>{static_cast<uint8_t>(100 * x + 10 * y), 60, 200, 0}; });
    const auto scaled = source.scaled(4, 4);
    const std::vector<Vec4<uint8_t>> all = pixels(scaled);
    for (const auto& p : all) {
        EXPECT_EQ(p.y, 60);
        EXPECT_EQ(p.z, 200);
    }
    // Luma is blended as usual: column 1 of row 0 halfway between 0 and 100.
    EXPECT_EQ(all[1].x, 50);
    // Index 15 is (3, 3), which would sample (1.5, 1.5) and clamps to the last source pixel: 100 +
    // 10 = 110.
    EXPECT_EQ(all[15].x, 110);
}

TEST(NRTImageStorage, SizesWithoutPixels) {
    using W = NRTSampleWrapperInterleaved<RGBA<UInt8>>;
    const NRTImageStorage<W> source(video(C::uncompressedRGBA8bit, 3, 2));
    fill(source, [](int64_t, int64_t) { return Vec4<uint8_t>{9, 9, 9, 9}; });
    // A side of 0 is a valid request with an empty result, unlike the negative width below, which
    // throws.
    EXPECT_TRUE(planeBytes(*source.scaled(0, 5).sample())[0].empty());
    EXPECT_TRUE(planeBytes(*source.scaled(5, 0).sample())[0].empty());

    // An image without pixels has nothing to sample: the new image stays zero-filled.
    const NRTImageStorage<W> empty(video(C::uncompressedRGBA8bit, 0, 2));
    // Clamping needs a last column to land on, and a source of width 0 has none, so the 2 × 2 × 4
    // = 16 bytes must stay unwritten.
    EXPECT_EQ(planeBytes(*empty.scaled(2, 2).sample())[0], std::vector<uint8_t>(16, 0));

    testsupport::expectSampleError([&] { source.scaled(-1, 2); }, NRTSampleErrors::cantDoThis);
}
