/*
 * Tests converting an image storage from one sample layout and codec to another with
 * cloneIntoFormat. Typically a source is filled with known pixels, converted() builds a
 * destination of the same size and runs the conversion, and the pixels read back are compared with
 * values worked out by hand or by the library's own UInt8 and UInt16 colour functions. Refusals
 * and the dynamically typed form are covered too. The last test puts logging samples under both
 * storages to make the order of the locks visible.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "NerithKit/core/NRTImageStorage.h"
#include "support/ImageStorages.h"

using namespace nerith;
using testsupport::fill;
using testsupport::pixelAt;

namespace {

using C = NRTCodecFourCC;

// Passes 0 as the row length of three planes instead of working lengths out here. Primaries and
// transfer stay unknown, so the matrix is the one colour property a test can vary.
NRTVideoMediaDescription video(C codec, double width, double height,
                               NRTColorMatrix matrix = NRTColorMatrix::ituR_709_2) {
    return NRTVideoMediaDescription(NRTMediaTimingDescription::zero(), codec, {width, height}, {width, height},
                                    std::vector<int64_t>{0, 0, 0},
                                    NRTMediaVideoColor{NRTColorPrimaries::unknown, NRTColorTransfer::unknown, matrix,
                                                       NRTColorCodingRange::video()});
}

// Gives the destination the source's encoded size but the default matrix of video(), Rec. 709. A
// test that varies the source's matrix therefore sees the effect of the source alone.
template <typename S, typename D>
NRTImageStorage<D> converted(const NRTImageStorage<S>& source, C codec) {
    const auto& d = source.sample()->description();
    NRTImageStorage<D> copy(video(codec, d.encodedSize.width, d.encodedSize.height));
    source.cloneIntoFormat(copy);
    return copy;
}

using RGBA8 = NRTSampleWrapperInterleaved<RGBA<UInt8>>;
using RGBA16 = NRTSampleWrapperInterleaved<RGBA<UInt16>>;
using RGBAF = NRTSampleWrapperInterleaved<RGBA<Float>>;
using YCbCrA16 = NRTSampleWrapperInterleaved<YCbCrA<UInt16>>;
using Planar8 = NRTSampleWrapperPlanar<YCbCrA<UInt8>>;
using Planar10 = NRTSampleWrapperPlanar<YCbCrA<UInt10>>;

// Gives neighbouring pixels and rows different values, so that a swapped or skipped row shows up.
// At (1, 1) the pixel is {8919, 9219, 56616, 4459}. The casts wrap modulo 65536: at x = 66, y = 0
// the value 66000 becomes 464.
Vec4<uint16_t> pattern16(int64_t x, int64_t y) {
    const auto v = static_cast<uint16_t>(1000 * x + 7919 * y);
    return {v, static_cast<uint16_t>(v + 300), static_cast<uint16_t>(65535 - v), static_cast<uint16_t>(v / 2)};
}

// A single-plane sample that logs when its memory is lent and given back.
class LoggingSample final : public NRTVideoSample {
public:
    LoggingSample(std::string name, NRTVideoMediaDescription d, std::vector<std::string>& log)
        : NRTVideoSample(std::move(d)), name_(std::move(name)), log_(log), bytes_(4096) {}
    int64_t size() const override { return static_cast<int64_t>(bytes_.size()); }
    bool isPlanar() const override { return false; }

protected:
    // Lends the whole buffer as plane 0 and logs the unlock after the borrower returns, so an
    // access made inside another shows up nested in the log.
    void lend(bool, bool readOnly, const Borrower& borrower) override {
        log_.push_back(name_ + (readOnly ? " lock read" : " lock write"));
        NRTLentMemory memory;
        memory.planes[0] = bytes_.data();
        memory.lengths[0] = size();
        borrower(memory);
        log_.push_back(name_ + " unlock");
    }

private:
    std::string name_;
    std::vector<std::string>& log_;
    std::vector<uint8_t> bytes_;
};

template <typename F>
void expectConversionError(F&& f) {
    EXPECT_THROW(f(), NRTPixelFormatConversionError);
}

}  // namespace

TEST(NRTPixelFormatConversion, EveryRowOfEveryHeightIsConverted) {
    // 1 to 3 are fewer than four rows, 5 and 9 are one more than a multiple of four and 8 divides
    // evenly, so a split into quarters that loses the remainder is caught.
    for (int height : {1, 2, 3, 5, 8, 9}) {
        SCOPED_TRACE(height);
        const NRTImageStorage<RGBA16> source(video(C::uncompressed16bitARGB, 3, height));
        fill(source, pattern16);
        const auto copy = converted<RGBA16, RGBA8>(source, C::uncompressedRGBA8bit);
        for (int64_t y = 0; y < height; ++y)
            for (int64_t x = 0; x < 3; ++x) {
                const auto p = pattern16(x, y);
                // 16 to 8 bits keeps the high byte without rounding: at (1, 1) the pixel {8919,
                // 9219, 56616, 4459} becomes {34, 36, 221, 17}.
                const Vec4<uint8_t> high{static_cast<uint8_t>(p.x >> 8), static_cast<uint8_t>(p.y >> 8),
                                         static_cast<uint8_t>(p.z >> 8), static_cast<uint8_t>(p.w >> 8)};
                EXPECT_EQ(pixelAt(copy, x, y), high) << x << "," << y;
            }
    }
}

TEST(NRTPixelFormatConversion, ChannelRules) {
    // 10-bit full scale widens by a shift, not to 65535 (both codecs Y'CbCr: lanes pass directly).
    const NRTImageStorage<Planar10> tenBit(video(C::uncompressedYCbCr10bit444Planar, 1, 1));
    fill(tenBit, [](int64_t, int64_t) { return Vec4<uint16_t>{1023, 512, 4, 0}; });
    // Each lane moves up 6 bits: 1023 gives 65472, 512 gives 32768 and 4 gives 256. The alpha of 0
    // passed to fill is not stored, as the planar image has no alpha plane; it reads as 1023 and
    // so becomes 65472 too.
    EXPECT_EQ(pixelAt(converted<Planar10, YCbCrA16>(tenBit, C::uncompressedAYCbCr16bit4444), 0, 0),
              (Vec4<uint16_t>{65472, 32768, 256, 65472}));
    EXPECT_EQ(pixelAt(converted<Planar10, NRTSampleWrapperInterleaved<YCbCrA<UInt8>>>(tenBit, C::uncompressedYUVA8bit444), 0, 0),
              (Vec4<uint8_t>{255, 128, 1, 255}));

    // Float to integers truncates; values outside 0..1 and NaN are held to the channel's range.
    const NRTImageStorage<RGBAF> floats(video(C::uncompressedRGBAfloat, 2, 1));
    fill(floats, [](int64_t x, int64_t) {
        return x == 0 ? Vec4<float>{1.0f, 0.5f, 0.1f, 0.0f} : Vec4<float>{1.5f, -0.5f, NAN, INFINITY};
    });
    const auto eight = converted<RGBAF, RGBA8>(floats, C::uncompressedRGBA8bit);
    // 0.5 * 255 = 127.5 and 0.1 * 255 = 25.5 both lose their fraction; rounding would give 128 and
    // 26.
    EXPECT_EQ(pixelAt(eight, 0, 0), (Vec4<uint8_t>{255, 127, 25, 0}));
    // 1.5 and infinity are held to 255, -0.5 and NaN to 0. A plain cast of such values to an
    // integer would be undefined behaviour in C++.
    EXPECT_EQ(pixelAt(eight, 1, 0), (Vec4<uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(pixelAt(converted<RGBAF, RGBA16>(floats, C::uncompressed16bitARGB), 0, 0),
              (Vec4<uint16_t>{65535, 32767, 6553, 0}));

    // Integers to float divide by the full scale.
    const NRTImageStorage<RGBA8> bytes(video(C::uncompressedRGBA8bit, 1, 1));
    fill(bytes, [](int64_t, int64_t) { return Vec4<uint8_t>{255, 51, 0, 255}; });
    EXPECT_EQ(pixelAt(converted<RGBA8, RGBAF>(bytes, C::uncompressedRGBAfloat), 0, 0), (Vec4<float>{1.0f, 0.2f, 0, 1.0f}));
}

TEST(NRTPixelFormatConversion, RGBToSubsampledYCbCrKeepsTheLastPixelsChroma) {
    // Concurrent row chunks must keep the two rows of a 4:2:0 chroma row together.
    EXPECT_EQ(rowsSharingChroma<Planar10>(video(C::uncompressedYCbCr10bit420Planar, 2, 2)), 2);
    EXPECT_EQ(rowsSharingChroma<Planar10>(video(C::uncompressedYCbCr10bit422Planar, 2, 2)), 1);

    // 16-bit RGB into 10-bit planar 4:2:0: colour at 16 bits, then >> 6. At the odd height a
    // quarter of the rows is odd (3), so only even chunks keep the rows of a chroma row on one
    // thread; the last row has a chroma row of its own.
    for (const auto& [width, height] : {std::pair<int64_t, int64_t>{5, 8}, std::pair<int64_t, int64_t>{257, 11}}) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        const NRTImageStorage<RGBA16> source(video(C::uncompressed16bitARGB, static_cast<double>(width), static_cast<double>(height)));
        fill(source, pattern16);
        const auto copy = converted<RGBA16, Planar10>(source, C::uncompressedYCbCr10bit420Planar);
        // Works out a pixel's full Y'CbCr before subsampling, in the order the conversion is held
        // to: the matrix at 16 bits first, the shift to 10 bits last. Shifting the RGB first could
        // give different results.
        const auto expected = [](int64_t x, int64_t y) {
            const auto p = pattern16(x, y);
            const Vec3<uint16_t> ycbcr = UInt16::rgbToycbcr({p.x, p.y, p.z}, 65535, NRTColorMatrix::ituR_709_2);
            return Vec3<uint16_t>{static_cast<uint16_t>(ycbcr.x >> 6), static_cast<uint16_t>(ycbcr.y >> 6),
                                  static_cast<uint16_t>(ycbcr.z >> 6)};
        };
        const auto pixels = testsupport::pixels(copy);
        for (int64_t y = 0; y < height; ++y)
            for (int64_t x = 0; x < width; ++x) {
                // The chroma sample covering (x, y) holds the odd column and row (or the last).
                const auto chroma = expected(std::min(x | 1, width - 1), std::min(y | 1, height - 1));
                EXPECT_EQ(pixels[static_cast<size_t>(y * width + x)], (Vec4<uint16_t>{expected(x, y).x, chroma.y, chroma.z, 1023}))
                    << x << "," << y;
            }
    }
}

TEST(NRTPixelFormatConversion, ColourModelsFollowTheCodecs) {
    // RGB into interleaved Y'CbCr: alpha becomes opaque whatever the source alpha.
    const NRTImageStorage<RGBA16> rgb(video(C::uncompressed16bitARGB, 2, 1));
    fill(rgb, [](int64_t, int64_t) { return Vec4<uint16_t>{65535, 65535, 65535, 12}; });
    const auto ycbcr = converted<RGBA16, YCbCrA16>(rgb, C::uncompressedAYCbCr16bit4444);
    const Vec3<uint16_t> white = UInt16::rgbToycbcr({65535, 65535, 65535}, 65535, NRTColorMatrix::ituR_709_2);
    EXPECT_EQ(pixelAt(ycbcr, 1, 0), (Vec4<uint16_t>{white.x, white.y, white.z, 65535}));

    // 16-bit Y'CbCr into 8-bit RGB: converted at 16 bits, then the high byte.
    const Vec3<uint16_t> rgb16 = UInt16::ycbcrTorgb({40000, 30000, 36000}, 65535, NRTColorMatrix::ituR_709_2);
    const NRTImageStorage<YCbCrA16> video16(video(C::uncompressedAYCbCr16bit4444, 1, 1));
    // In this direction the source's alpha is kept: 5000 arrives as 5000 >> 8 = 19, unlike in the
    // RGB to Y'CbCr case above.
    fill(video16, [](int64_t, int64_t) { return Vec4<uint16_t>{40000, 30000, 36000, 5000}; });
    EXPECT_EQ(pixelAt(converted<YCbCrA16, RGBA8>(video16, C::uncompressedRGBA8bit), 0, 0),
              (Vec4<uint8_t>{static_cast<uint8_t>(rgb16.x >> 8), static_cast<uint8_t>(rgb16.y >> 8),
                             static_cast<uint8_t>(rgb16.z >> 8), 5000 >> 8}));

    // Planar 8-bit into float RGB keeps the wrapper's full-scale alpha; the matrix follows the
    // source: smpte240M is read as Rec. 601, unknown as Rec. 709.
    const auto planarToFloat = [](NRTColorMatrix matrix) {
        const NRTImageStorage<Planar8> planar(video(C::uncompressedYCbCr8bit420Planar, 2, 2, matrix));
        fill(planar, [](int64_t, int64_t) { return Vec4<uint8_t>{120, 90, 200, 0}; });
        return pixelAt(converted<Planar8, RGBAF>(planar, C::uncompressedRGBAfloat), 1, 1);
    };
    // The colour is worked out in 8-bit integers and divided by 255 afterwards, so the expected
    // floats are whole steps of 1/255.
    const Vec3<uint8_t> rgb601 = UInt8::ycbcrTorgb({120, 90, 200}, 255, NRTColorMatrix::ituR_601_4);
    EXPECT_EQ(planarToFloat(NRTColorMatrix::smpte240M_1995),
              (Vec4<float>{rgb601.x / 255.0f, rgb601.y / 255.0f, rgb601.z / 255.0f, 1.0f}));
    EXPECT_EQ(planarToFloat(NRTColorMatrix::unknown), planarToFloat(NRTColorMatrix::ituR_709_2));
    EXPECT_NE(planarToFloat(NRTColorMatrix::unknown), planarToFloat(NRTColorMatrix::smpte240M_1995));
}

TEST(NRTPixelFormatConversion, SamePlanarTypeResamplesChromaOnly) {
    // 4:2:0 into 4:2:2, both 10-bit Y'CbCr: lanes pass unchanged.
    const NRTImageStorage<Planar10> source(video(C::uncompressedYCbCr10bit420Planar, 4, 4));
    fill(source, [](int64_t x, int64_t y) {
        return Vec4<uint16_t>{static_cast<uint16_t>(10 * y + x), static_cast<uint16_t>(100 + 10 * y + x),
                              static_cast<uint16_t>(200 + 10 * y + x), 0};
    });
    const auto copy = converted<Planar10, Planar10>(source, C::uncompressedYCbCr10bit422Planar);
    // The copy is compared with what the source reads back, as the source has already lost chroma.
    // Pixel (0, 0) was filled with Cb 100 but reads 111, the value of (1, 1); 4:2:2 then holds 111
    // in chroma rows 0 and 1.
    for (int64_t y = 0; y < 4; ++y)
        for (int64_t x = 0; x < 4; ++x) EXPECT_EQ(pixelAt(copy, x, y), pixelAt(source, x, y)) << x << "," << y;
}

TEST(NRTPixelFormatConversion, RefusedConversionsLeaveTheDestinationUntouched) {
    const NRTImageStorage<RGBA8> bytes(video(C::uncompressedRGBA8bit, 2, 2));
    fill(bytes, [](int64_t, int64_t) { return Vec4<uint8_t>{1, 2, 3, 4}; });
    // 8-bit channels have no rule into 10 or 16 bits.
    NRTImageStorage<RGBA16> sixteen(video(C::uncompressed16bitARGB, 2, 2));
    expectConversionError([&] { bytes.cloneIntoFormat(sixteen); });
    NRTImageStorage<Planar10> ten(video(C::uncompressedYCbCr10bit420Planar, 2, 2));
    expectConversionError([&] { bytes.cloneIntoFormat(ten); });
    // New storage reads as zeros, so a zero pixel here means the refusal came before this pixel
    // was written.
    EXPECT_EQ(pixelAt(sixteen, 1, 1), (Vec4<uint16_t>{}));
    // ... but an image without pixels needs no rule.
    const NRTImageStorage<RGBA8> empty(video(C::uncompressedRGBA8bit, 0, 2));
    NRTImageStorage<RGBA16> emptyCopy(video(C::uncompressed16bitARGB, 0, 2));
    EXPECT_NO_THROW(empty.cloneIntoFormat(emptyCopy));
    // A destination smaller than the source would be written past its end.
    NRTImageStorage<RGBAF> small(video(C::uncompressedRGBAfloat, 2, 1));
    // 8-bit to float has a rule, as the ChannelRules test shows, so the refusal here comes from
    // the size: two rows do not fit into one.
    expectConversionError([&] { bytes.cloneIntoFormat(small); });
}

TEST(NRTPixelFormatConversion, DynamicFormKnowsTheStandardFormats) {
    const NRTImageStorage<RGBA16> source(video(C::uncompressed16bitARGB, 2, 2));
    fill(source, pattern16);
    NRTImageStorage<RGBA8> copy(video(C::uncompressedRGBA8bit, 2, 2));
    const NRTImageStorageProtocol& held = source;
    // Both sides are passed as the protocol type, so the concrete sample types have to be found at
    // run time before a typed conversion can be chosen.
    held.cloneIntoFormat(static_cast<NRTImageStorageProtocol&>(copy));
    EXPECT_EQ(pixelAt(copy, 1, 1).x, pattern16(1, 1).x >> 8);

    NRTImageStorage<NRTSampleWrapperInterleaved<RGB<UInt8>>> other(video(C::uncompressedRGBA8bit, 2, 2));
    // The three-channel 8-bit layout is not among the formats the dynamic form accepts, even
    // though its codec is the same as that of the copy above.
    expectConversionError([&] { held.cloneIntoFormat(static_cast<NRTImageStorageProtocol&>(other)); });
}

TEST(NRTPixelFormatConversion, LocksTheDestinationThenTheSource) {
    std::vector<std::string> log;
    const NRTImageStorage<RGBA16> source(
        std::make_shared<LoggingSample>("source", video(C::uncompressed16bitARGB, 4, 4), log));
    NRTImageStorage<RGBA8> copy(std::make_shared<LoggingSample>("copy", video(C::uncompressedRGBA8bit, 4, 4), log));
    source.cloneIntoFormat(copy);
    // The destination is locked first and released last, around the source's lock. The source too
    // is locked for writing, although the conversion takes it as const.
    EXPECT_EQ(log, (std::vector<std::string>{"copy lock write", "source lock write", "source unlock", "copy unlock"}));
}
