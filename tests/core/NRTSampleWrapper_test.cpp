/*
 * Tests the wrappers that read and write pixels in a sample's memory: one for interleaved layouts,
 * one for planar Y'CbCr and one for packed 4:2:2. A wrapper type first completes a description
 * with the row lengths it needs, a sample is made from that, and getPixel and setPixel then work
 * on the memory lent inside a locked access. Several tests look at the raw plane bytes, so that
 * reading and writing are checked against the layout and not merely against each other. The last
 * test covers samples refused at locking.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "NerithKit/core/NRTSampleWrapper.h"
#include "support/SampleErrors.h"
#include "support/ImageStorages.h"

using namespace nerith;
using testsupport::expectSampleError;
using testsupport::videoDescription;
using testsupport::planeBytes;

namespace {

using C = NRTCodecFourCC;
using RowBytes = std::optional<int64_t>;

// A new zero-filled sample laid out as wrapper W asks for `d`.
template <typename W>
W newWrapped(const NRTVideoMediaDescription& d) {
    // The description is completed before the sample is made, because the sample's size depends on
    // the row lengths in it.
    return W(NRTVideoSample::createNewSample(W::newDescription(d)));
}

using Interleaved8 = NRTSampleWrapperInterleaved<RGBA<UInt8>>;
using Planar8 = NRTSampleWrapperPlanar<YCbCrA<UInt8>>;
using Planar10 = NRTSampleWrapperPlanar<YCbCrA<UInt10>>;
using Planar16 = NRTSampleWrapperPlanar<YCbCrA<UInt16>>;

}  // namespace

TEST(NRTSampleWrapper, NewDescriptionFillsMissingRowLengths) {
    // A length of 0 asks to be filled in. The optional lengths are empty for the single-plane
    // wrappers, even where zeros were passed; the planar wrapper sets them, with 0 for a fourth
    // plane that was not asked for.
    struct Case {
        const char* name;
        NRTVideoMediaDescription result;
        int64_t rowBytes;
        RowBytes rowBytes2, rowBytes3, rowBytes4;
    };
    // Row length is pixels times pixel size: 1920 * 16 = 30720. Width 10.9 counts as 10 pixels, 60
    // bytes at 6 each. Packed 4:2:2 stores two pixels in 4 bytes, so width 5 takes 3 units, 12
    // bytes. Planar 4:2:0 rounds half widths up, 3 to 2, and 10-bit samples take 2 bytes each,
    // hence 200 for 100 pixels.
    const Case cases[] = {
        {"RGBA float", NRTSampleWrapperInterleaved<RGBA<Float>>::newDescription(videoDescription(C::uncompressedRGBAfloat, 1920, 1080, 0, 0, 0, 0)),
         30720, {}, {}, {}},
        {"RGB 16-bit", NRTSampleWrapperInterleaved<RGB<UInt16>>::newDescription(videoDescription(C::uncompressed16bitRGB, 10.9, 2, 0)),
         60, {}, {}, {}},
        {"set rowBytes kept", NRTSampleWrapperInterleaved<ARGB_U16BE>::newDescription(videoDescription(C::uncompressedBE16bitARGB, 10, 2, 96)),
         96, {}, {}, {}},
        {"2vuy", NRTSampleWrapperCbYCrY8::newDescription(videoDescription(C::uncompressedYCbCr8bit422, 1920, 1080, 0, 0, 0)),
         3840, {}, {}, {}},
        // An odd width still needs a whole unit for its last pixel.
        {"2vuy odd", NRTSampleWrapperCbYCrY8::newDescription(videoDescription(C::uncompressedYCbCr8bit422, 5, 1, 0)), 12, {}, {}, {}},
        {"y420", Planar8::newDescription(videoDescription(C::uncompressedYCbCr8bit420Planar, 1920, 1080, 0, 0, 0, 0)),
         1920, 960, 960, 1920},
        {"y420 no fourth", Planar8::newDescription(videoDescription(C::uncompressedYCbCr8bit420Planar, 1920, 1080, 0, 0, 0)),
         1920, 960, 960, 0},
        {"y420 odd", Planar8::newDescription(videoDescription(C::uncompressedYCbCr8bit420Planar, 3, 3, 0, 0, 0)), 3, 2, 2, 0},
        {"xx88", Planar10::newDescription(videoDescription(C::uncompressedYCbCr10bit444Planar, 100, 10, 0, 0, 0)), 200, 200, 200, 0},
        {"p210", Planar10::newDescription(videoDescription(C::uncompressedYCbCr10bit422Planar, 100, 10, 0, 0, 0)), 200, 100, 100, 0},
        {"set lengths kept", Planar16::newDescription(videoDescription(C::uncompressedYCbCr10bit420Planar, 8, 2, 64, 48, 32, 16)),
         64, 48, 32, 16},
        {"chroma lengths absent", Planar8::newDescription(videoDescription(C::uncompressedYCbCr8bit422Planar, 8, 2, 0)), 8, 4, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result.rowBytes, c.rowBytes);
        EXPECT_EQ(c.result.rowBytes2, c.rowBytes2);
        EXPECT_EQ(c.result.rowBytes3, c.rowBytes3);
        EXPECT_EQ(c.result.rowBytes4, c.rowBytes4);
    }
}

TEST(NRTSampleWrapper, NewDescriptionRefusesUnusableSizes) {
    // At 4 bytes a pixel a width of 1e12 gives rows of 4e12 bytes, which would fit in 64 bits, so
    // the accepted range ends below that of int64_t.
    for (double width : {-1.0, std::nan(""), std::numeric_limits<double>::infinity(), 1e12}) {
        SCOPED_TRACE(width);
        expectSampleError([&] { Interleaved8::newDescription(videoDescription(C::uncompressedRGBA8bit, width, 1, 0)); },
                                        NRTSampleErrors::cantDoThis);
    }
}

TEST(NRTSampleWrapper, InterleavedAddressesRowsAndStoresThePixelLayout) {
    // Two 8-byte big-endian ARGB pixels per row, rows padded to 20 bytes.
    const auto wrapper = newWrapped<NRTSampleWrapperInterleaved<ARGB_U16BE>>(videoDescription(C::uncompressedBE16bitARGB, 2, 2, 20));
    // The pixel is passed as red, green, blue, alpha and stored alpha first, high byte first. It
    // starts at 1 * 20 + 1 * 8 = 28; stepping by the 16 bytes of pixels instead of the row length
    // would miss it.
    wrapper.lockedAccessMutable([&](const auto& dest) { wrapper.setPixel(1, 1, {0x1234, 2, 3, 0xABCD}, dest); });
    const std::vector<uint8_t> bytes = planeBytes(*wrapper.sample())[0];
    ASSERT_EQ(bytes.size(), 40u);
    const std::vector<uint8_t> pixel(bytes.begin() + 28, bytes.begin() + 36);
    EXPECT_EQ(pixel, (std::vector<uint8_t>{0xAB, 0xCD, 0x12, 0x34, 0, 2, 0, 3}));
    const auto read = wrapper.lockedAccessReadOnly([&](const auto& src) {
        EXPECT_EQ(src.description.rowBytes, 20);
        return std::pair(wrapper.getPixel(1, 1, src), wrapper.getPixel(0, 1, src));
    });
    EXPECT_EQ(read.first, (Vec4<uint16_t>{0x1234, 2, 3, 0xABCD}));
    EXPECT_EQ(read.second, (Vec4<uint16_t>{}));

    // A layout without alpha reads full scale and drops alpha on writing.
    const auto rgb = newWrapped<NRTSampleWrapperInterleaved<RGB<UInt8>>>(videoDescription(C::uncompressedRGBA8bit, 1, 1, 0));
    rgb.lockedAccessMutable([&](const auto& dest) { rgb.setPixel(0, 0, {1, 2, 3, 4}, dest); });
    EXPECT_EQ(planeBytes(*rgb.sample())[0], (std::vector<uint8_t>{1, 2, 3}));
    // The 255 is supplied by the read; the 4 that was passed has no byte in the layout.
    EXPECT_EQ(rgb.lockedAccessReadOnly([&](const auto& src) { return rgb.getPixel(0, 0, src); }),
              (Vec4<uint8_t>{1, 2, 3, 255}));
}

TEST(NRTSampleWrapper, PlanarReadsSubsampledChromaAndFullScaleAlpha) {
    struct Case {
        C codec;
        int64_t chromaColumn, chromaRow;
    };
    // Pixel (5, 3) finds its chroma at (5 / 2, 3 / 2) = (2, 1) in 4:2:0, at (2, 3) in 4:2:2 and at
    // (5, 3) in 4:4:4. The codec decides the subsampling while the pixel type sets the sample
    // width, so a 10-bit codec serves here with 8-bit samples.
    for (const Case& c : {Case{C::uncompressedYCbCr8bit420Planar, 2, 1}, Case{C::uncompressedYCbCr8bit422Planar, 2, 3},
                          Case{C::uncompressedYCbCr10bit444Planar, 5, 3}}) {
        SCOPED_TRACE(static_cast<uint32_t>(c.codec));
        const auto wrapper = newWrapped<Planar8>(videoDescription(c.codec, 6, 4, 0, 0, 0));
        const auto d = wrapper.sample()->description();
        wrapper.sample()->lockedAccessPlanarMutable([&](uint8_t* y, uint8_t* cb, uint8_t* cr, uint8_t*, auto...) {
            // Written straight into the planes, so that getPixel is tested without relying on
            // setPixel.
            y[3 * d.rowBytes + 5] = 77;
            cb[c.chromaRow * *d.rowBytes2 + c.chromaColumn] = 11;
            cr[c.chromaRow * *d.rowBytes3 + c.chromaColumn] = 22;
        });
        EXPECT_EQ(wrapper.lockedAccessReadOnly([&](const auto& src) { return wrapper.getPixel(5, 3, src); }),
                  (Vec4<uint8_t>{77, 11, 22, 255}));
    }
    const auto alpha = [](auto wrapper) {
        return wrapper.lockedAccessReadOnly([&](const auto& src) { return wrapper.getPixel(0, 0, src).w; });
    };
    // Both images have the same codec, so the full scale comes from the pixel type.
    EXPECT_EQ(alpha(newWrapped<Planar10>(videoDescription(C::uncompressedYCbCr10bit420Planar, 2, 2, 0, 0, 0))), 1023);
    EXPECT_EQ(alpha(newWrapped<Planar16>(videoDescription(C::uncompressedYCbCr10bit420Planar, 2, 2, 0, 0, 0))), 65535);
}

TEST(NRTSampleWrapper, PlanarChromaKeepsTheLastPixelWrittenInRowMajorOrder) {
    // 4:2:0, 3x3: the odd size leaves a last chroma column and row covering one pixel.
    const auto wrapper = newWrapped<Planar8>(videoDescription(C::uncompressedYCbCr8bit420Planar, 3, 3, 0, 0, 0));
    wrapper.lockedAccessMutable([&](const auto& dest) {
        for (int64_t y = 0; y < 3; ++y)
            for (int64_t x = 0; x < 3; ++x) {
                const auto v = static_cast<uint8_t>(10 * y + x);
                wrapper.setPixel(x, y, {v, static_cast<uint8_t>(100 + v), static_cast<uint8_t>(200 + v), 0}, dest);
            }
    });
    const auto planes = planeBytes(*wrapper.sample());
    EXPECT_EQ(planes[0], (std::vector<uint8_t>{0, 1, 2, 10, 11, 12, 20, 21, 22}));
    // Rows of 2 chroma samples; the sample holds 3 rows, of which the upper 2 are addressed.
    EXPECT_EQ(planes[1], (std::vector<uint8_t>{111, 112, 121, 122, 0, 0}));
    EXPECT_EQ(planes[2], (std::vector<uint8_t>{211, 212, 221, 222, 0, 0}));
    EXPECT_TRUE(planes[3].empty());
}

TEST(NRTSampleWrapper, PlanarWithoutChromaRowLengthsUsesTheLumaRowLength) {
    // Made by hand rather than by newWrapped, since newDescription would fill in the chroma
    // lengths this test needs absent.
    const NRTVideoMediaDescription d = videoDescription(C::uncompressedYCbCr10bit444Planar, 2, 2, 4);
    auto sample = NRTSampleDataPlanar<NRTVideoMediaDescription>::withLength({8, 8, 8, 0}, d);
    const Planar10 wrapper(sample);
    wrapper.lockedAccessMutable([&](const auto& dest) { wrapper.setPixel(1, 1, {1, 2, 3, 0}, dest); });
    const auto planes = planeBytes(*sample);
    // With luma's 4 bytes per row, pixel (1, 1) starts at 4 + 2 = 6, and the low byte of the
    // 16-bit value comes first.
    EXPECT_EQ(planes[1], (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 2, 0}));
    EXPECT_EQ(planes[2], (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 3, 0}));
}

TEST(NRTSampleWrapper, CbYCrY8OddPixelOwnsOnlyTheSecondLuma) {
    const auto wrapper = newWrapped<NRTSampleWrapperCbYCrY8>(videoDescription(C::uncompressedYCbCr8bit422, 4, 1, 0));
    wrapper.lockedAccessMutable([&](const auto& dest) {
        wrapper.setPixel(0, 0, {50, 60, 70, 0}, dest);
        // Chroma 10 and 20 must be dropped: the unit keeps the 60 and 70 of its even pixel, which
        // pixel 1 then reads back.
        wrapper.setPixel(1, 0, {90, 10, 20, 0}, dest);
        wrapper.setPixel(2, 0, {5, 6, 7, 0}, dest);
    });
    // The even pixel writes both lumas; the odd one replaces only y2.
    EXPECT_EQ(planeBytes(*wrapper.sample())[0], (std::vector<uint8_t>{60, 50, 70, 90, 6, 5, 7, 0}));
    wrapper.lockedAccessReadOnly([&](const auto& src) {
        EXPECT_EQ(wrapper.getPixel(1, 0, src), (Vec4<uint8_t>{90, 60, 70, 255}));
        EXPECT_EQ(wrapper.getPixel(0, 0, src), (Vec4<uint8_t>{50, 60, 70, 255}));
        EXPECT_EQ(wrapper.getPixel(3, 0, src), (Vec4<uint8_t>{0, 6, 7, 255}));
    });
}

TEST(NRTSampleWrapper, LockingRefusesMemoryThatDoesNotHoldTheRows) {
    // Rows shorter than a row of pixels would overlap.
    const Interleaved8 narrow(NRTSampleData<NRTVideoMediaDescription>::withLength(8, videoDescription(C::uncompressedRGBA8bit, 2, 2, 4)));
    // The 8 bytes of memory match two rows of 4, so the total alone would pass; a row of two RGBA
    // pixels needs 8 bytes by itself.
    expectSampleError([&] { narrow.lockedAccessReadOnly([](const auto&) {}); },
                                    NRTSampleErrors::descriptionExceedsMemory);
    // An odd-width 4:2:2 pair row set to exactly two bytes per pixel misses the last unit's bytes.
    const NRTSampleWrapperCbYCrY8 packed(
        NRTSampleData<NRTVideoMediaDescription>::withLength(10, videoDescription(C::uncompressedYCbCr8bit422, 5, 1, 10)));
    // Five pixels make 3 units of 4 bytes, 12 in all, against a row of 10.
    expectSampleError([&] { packed.lockedAccessMutable([](const auto&) {}); },
                                               NRTSampleErrors::descriptionExceedsMemory);
    // A planar view of a single-plane sample has no chroma planes.
    const Planar8 planar(NRTSampleData<NRTVideoMediaDescription>::withLength(
        16, videoDescription(C::uncompressedYCbCr8bit420Planar, 2, 2, 2, 0, 0)));
    // The 16 bytes would be enough for all the planes, 4 + 1 + 1; what is missing is separate
    // planes, hence a different error.
    expectSampleError([&] { planar.lockedAccessReadOnly([](const auto&) {}); }, NRTSampleErrors::noMemory);
    // An image without pixels needs no memory.
    const Planar8 empty(NRTSampleData<NRTVideoMediaDescription>::withLength(0, videoDescription(C::uncompressedYCbCr8bit420Planar, 0, 0, 0)));
    EXPECT_EQ(empty.lockedAccessReadOnly([](const auto&) { return 1; }), 1);
}
