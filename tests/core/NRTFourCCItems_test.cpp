/*
 * Pins the codec table and the lookups built on it. Table order is part of the behaviour: a codec
 * may have rows in several families, and the per-codec questions are answered from its first row,
 * so the tests fix the order of the runs before checking the answers. The later tests cover the
 * searches that take more than a codec: bit rate by a full key, closest row of a family, closest
 * raster of a codec. The last two classify raw timing and size numbers without naming a codec.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

#include "NerithKit/core/NRTFourCCItems.h"

using namespace nerith;

namespace {

using C = NRTCodecFourCC;
using Fam = NRTCodecFamily;
using R = NRTVideoFrameRate;
using F = NRTFrameFormat;
using Items = NRTFourCCItems;

// The codec must have a row, because the search result is dereferenced at once. C::unknown and
// C::uncompressed16bitRGB have none.
const NRTFourCCItem& firstRowOf(C codec) {
    const auto& items = Items::allItems();
    return *std::find_if(items.begin(), items.end(), [codec](const NRTFourCCItem& item) { return item.codecFourCC == codec; });
}

}  // namespace

TEST(NRTFourCCItems, RunsInOrder) {
    struct Run {
        size_t size;
        C codec;
        Fam family;
        R rate;
        F format;
    };
    // Each run's size and first row: a row lost, doubled or moved shifts every later run.
    const Run runs[] = {
        {6, C::aic, Fam::aic, R::any, F::format1280x720_16x9},
        {2, C::arriRAW, Fam::unknown, R::any, F::any},
        {4, C::h264, Fam::avchd, R::any, F::any},
        {36, C::xavc, Fam::avcIntra, R::any, F::format4096x2160_16x9},
        {146, C::avidDNxHD, Fam::dnx, R::any, F::format1920x1080_16x9},
        {6, C::avidDNxHR, Fam::dnx, R::any, F::any},
        {1, C::braw, Fam::braw, R::any, F::any},
        {4, C::dvcPro50NTSC, Fam::dv50, R::fps60i, F::format720x480_4x3},
        {5, C::dvcProHD720p50, Fam::dvcProHD, R::fps25p, F::format960x720_16x9a},
        {12, C::dvcProHD1080p25, Fam::dvcProHD, R::fps25p, F::format1440x1080_16x9a},
        {16, C::dvNTSC, Fam::dv, R::fps30p, F::format720x480_4x3},
        {16, C::dvPAL, Fam::dv, R::fps25p, F::format720x576_4x3},
        {18, C::sr422_1080i60, Fam::hdcamSR422, R::fps60i, F::format1920x1080_16x9},
        {9, C::sr444HQ1080i60, Fam::hdcamSR444HQ, R::fps60i, F::format1920x1080_16x9},
        {9, C::sr444_1080i60, Fam::hdcamSR444SQ, R::fps60i, F::format1920x1080_16x9},
        {16, C::srLite1080i60, Fam::hdcamSRLite, R::fps60i, F::format1920x1080_16x9},
        {7, C::hdv720p24, Fam::hdv, R::fps23_976, F::format1280x720_16x9},
        {8, C::hdv1080i60, Fam::hdv, R::fps60i, F::format1440x1080_16x9a},
        {2, C::h265, Fam::hevc, R::any, F::any},
        {6, C::imx30NTSC, Fam::imx, R::fps29_97, F::format720x486_4x3},
        {4, C::photoJPEG, Fam::jpeg, R::any, F::any},
        {7, C::hdv720p24, Fam::mpeg2, R::fps23_976, F::format1280x720_16x9},
        {6, C::hdv1080i60, Fam::mpeg2, R::fps60i, F::format1440x1080_16x9a},
        {8, C::mpeg2SDCamcorder, Fam::mpeg2, R::any, F::format640x480_4x3},
        {7, C::xdcamHD422_720p60, Fam::mpeg2, R::fps60p, F::format1280x720_16x9},
        {7, C::xdcamHD422_1080i60, Fam::mpeg2, R::fps60i, F::format1920x1080_16x9},
        {8, C::xdcamEX720p60, Fam::mpeg2, R::fps60p, F::format1280x720_16x9},
        {7, C::xdcamEX1080i60, Fam::mpeg2, R::fps60i, F::format1920x1080_16x9},
        {8, C::xdcamHD1080i60, Fam::mpeg2, R::fps60i, F::format1920x1080_16x9},
        {6, C::proRes4444, Fam::proRes, R::any, F::arbitrarySquarePixel},
        {2, C::proResRAW, Fam::unknown, R::any, F::any},
        {1, C::r3d, Fam::unknown, R::any, F::any},
        {2, C::sonyRAW, Fam::unknown, R::any, F::any},
        {40, C::uncompressedYCbCr8bit422, Fam::uncompressed, R::any, F::any},
        {15, C::xdcamEX1080i60, Fam::xdcamEX, R::fps60i, F::format1920x1080_16x9},
        {9, C::xdcamHD1080i60, Fam::xdcamHD, R::fps60i, F::format1920x1080_16x9},
        {14, C::xdcamHD422_1080i60, Fam::xdcamHD422, R::fps60i, F::format1920x1080_16x9},
        {1, C::phantomCineRAW, Fam::phantom, R::any, F::any},
        {1, C::craw, Fam::craw, R::any, F::any},
    };
    const auto& items = Items::allItems();
    // Index of the current run's first row, the sum of the sizes before it: 0, 6, 8, 12, 48 and so
    // on. Only that row is compared, so a change inside a run that keeps its size and first row
    // goes unnoticed here.
    size_t start = 0;
    for (const Run& run : runs) {
        // Must stop the test, not just record a failure, since the next line would index past the
        // end of a shortened table.
        ASSERT_LT(start, items.size());
        const NRTFourCCItem& row = items[start];
        EXPECT_EQ(row.codecFourCC, run.codec) << "row " << start;
        EXPECT_EQ(row.codecFamily, run.family) << "row " << start;
        EXPECT_EQ(row.videoFrameRate, run.rate) << "row " << start;
        EXPECT_EQ(row.frameFormat, run.format) << "row " << start;
        start += run.size;
    }
    // Two separate totals: the first catches rows added or lost after the last run's start, the
    // second a wrong size in the list above.
    EXPECT_EQ(items.size(), 482u);
    EXPECT_EQ(start, 482u);
    // Each DNxHD entry twice, first as dnx, then as dnxHD.
    EXPECT_EQ(items[48].codecFamily, Fam::dnx);
    // The dnx run starts at 6 + 2 + 4 + 36 = 48, so rows 48 and 49 are the first such pair, and
    // the run's 146 rows make 73 pairs. Because dnx comes first, it is the family that first-row
    // lookups see.
    EXPECT_EQ(items[49].codecFamily, Fam::dnxHD);
    EXPECT_EQ(items[49].codecFourCC, C::avidDNxHD);
    EXPECT_EQ(items[48].frameFormat, items[49].frameFormat);
}

TEST(NRTFourCCItems, CoverageOfCodesAndFamilies) {
    std::set<C> codecs;
    std::set<Fam> families;
    for (const NRTFourCCItem& item : Items::allItems()) {
        codecs.insert(item.codecFourCC);
        families.insert(item.codecFamily);
    }
    for (C codec : allCases<C>()) {
        // A new codec enumerator has to get a row or be named here as an exception. A set's count
        // is 0 or 1, so the comparison below holds however many rows a codec has.
        const bool expected = codec != C::unknown && codec != C::uncompressed16bitRGB;
        EXPECT_EQ(codecs.count(codec) == 1, expected) << caseName(codec);
    }
    // These two families exist as enumerators but have no rows, so a search within them finds
    // nothing.
    EXPECT_EQ(families.count(Fam::sony), 0u);
    EXPECT_EQ(families.count(Fam::arri), 0u);
    // Codes are case-sensitive: the same letters in another case are a different code, for codecs
    // and families alike.
    EXPECT_TRUE(Items::isCodecType(fourCharCode("Avc1")));
    EXPECT_FALSE(Items::isCodecType(fourCharCode("aVC1")));
    EXPECT_TRUE(Items::isCodecFamily(fourCharCode("Sr2*")));
    EXPECT_FALSE(Items::isCodecFamily(fourCharCode("sr2*")));
}

TEST(NRTFourCCItems, RowFields) {
    const NRTFourCCItem& windows = firstRowOf(C::uncompressedYCbCrWindows8bit422);
    EXPECT_EQ(windows.displayName, "YUV 4:2:2");
    EXPECT_TRUE(windows.isYCbCr && windows.isUncompressed && windows.encodesSuperLuma);
    EXPECT_FALSE(windows.isRGB);

    const NRTFourCCItem& avidDV = firstRowOf(C::avidDV);
    EXPECT_EQ(avidDV.displayName, "DV NTSC");
    EXPECT_EQ(avidDV.chromaSubsampling, NRTChromaSubsampling::cs_4_1_1);
    EXPECT_TRUE(avidDV.isAvid && avidDV.isAvidDV);

    // A row built directly, outside the table, shows that the display text follows from the name
    // enumerator passed to the constructor.
    const NRTFourCCItem built(C::braw, C::unknown, Fam::braw, R::any, F::any, NRTDisplayName::braw, 12,
                              NRTChromaSubsampling::cs_4_4_4, false, true, false, false, false, false, false, false, true,
                              false, NRTBitRate::unknown);
    EXPECT_EQ(built.displayName, "Blackmagic RAW");
}

TEST(NRTFourCCItems, FirstRowAnswers) {
    struct Case {
        C codec;
        bool ycbcr, rgb;
        std::optional<std::string> name;
        NRTColorCodingRange::Kind range;
    };
    using K = NRTColorCodingRange::Kind;
    // The coding range cannot be derived from the colour model: r210 is RGB with video range,
    // while r4fl is YCbCr with full range. Compressed codecs such as h264 are neither YCbCr nor
    // RGB here, and their range is unknown. The last two rows differ although neither codec has a
    // table row: C::unknown still has the name "Unknown", but uncompressed16bitRGB has no name.
    const Case cases[] = {
        {C::uncompressedYCbCr8bit422, true, false, "Uncompressed (2vuy)", K::video},
        {C::uncompressedYCbCr10bit422, true, false, "Uncompressed (v210)", K::video},
        {C::uncompressedRGB10bit, false, true, "Uncompressed (r210)", K::video},
        {C::uncompressedAYCbCrFloat4444, true, false, "Uncompressed (r4fl)", K::full},
        {C::uncompressedBGRA8bit, false, true, "Uncompressed (BGRA)", K::full},
        {C::uncompressedARGB8bit, false, true, "Uncompressed", K::full},
        {C::aic, false, false, "Apple Intermediate Codec", K::unknown},
        {C::h264, false, false, "H.264", K::unknown},
        {C::proRes422, false, false, "Apple ProRes 422", K::unknown},
        {C::sr422_1080i50, true, false, "HDCAM", K::video},
        {C::sr444_1080p24, false, true, "HDCAM", K::full},
        {C::craw, false, true, "Canon RAW", K::full},
        {C::uncompressed16bitRGB, false, false, std::nullopt, K::unknown},
        {C::unknown, false, false, "Unknown", K::unknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Items::isYCbCr(c.codec), c.ycbcr) << caseName(c.codec);
        EXPECT_EQ(Items::isRGB(c.codec), c.rgb) << caseName(c.codec);
        EXPECT_EQ(Items::displayName(c.codec), c.name) << caseName(c.codec);
        EXPECT_EQ(Items::defaultCodingRange(c.codec).kind, c.range) << caseName(c.codec);
    }

    EXPECT_TRUE(Items::isAvidDV(C::avidDV));
    EXPECT_TRUE(Items::isDNxHD(C::avidDNxHD36Internal));
    EXPECT_TRUE(Items::isDNxHR(C::avidDNxHRSQInternal));
    EXPECT_TRUE(Items::supportsAlpha(C::proRes4444XQ));
    EXPECT_FALSE(Items::encodesSuperLuma(C::braw));
    EXPECT_TRUE(Items::isRAW(C::sonyXOCN));
    EXPECT_FALSE(Items::isRAW(C::unknown));
    EXPECT_EQ(Items::bitDepth(C::avidDNxHD220XInternal), 10);
    // A codec without a row gives an empty optional here, whereas the frame rate of C::unknown,
    // checked below, is an enumerator of its own.
    EXPECT_EQ(Items::bitDepth(C::uncompressed16bitRGB), std::nullopt);
    EXPECT_EQ(Items::chromaSubsampling(C::dvPAL), NRTChromaSubsampling::cs_4_2_0);
    EXPECT_EQ(Items::videoFrameRate(C::hdv720p24), R::fps23_976);
    EXPECT_EQ(Items::videoFrameRate(C::unknown), R::unknown);

    // Only the first row's family counts.
    EXPECT_TRUE(Items::isCodec(C::avidDNxHD, Fam::dnx));
    // avidDNxHD also has a dnxHD row, and xdcamEX1080i60 also has an xdcamEX row, but both come
    // later in the table than the dnx and mpeg2 ones. Moving those runs would flip these answers.
    EXPECT_FALSE(Items::isCodec(C::avidDNxHD, Fam::dnxHD));
    EXPECT_FALSE(Items::isCodec(C::xdcamEX1080i60, Fam::xdcamEX));
    EXPECT_TRUE(Items::isCodec(C::xdcamEX1080i60, Fam::mpeg2));
    EXPECT_FALSE(Items::isCodec(C::uncompressed16bitRGB, Fam::uncompressed));
}

TEST(NRTFourCCItems, BitRate) {
    const auto f1920 = F::format1920x1080_16x9;
    // The rate depends on the whole key of codec, raster, frame rate, bit depth and 4:4:4 flag,
    // not on the number in the codec's name: avidDNxHD220XInternal gives 185 at 29.97, and
    // avidDNxHD145Internal gives 75 in 720p.
    EXPECT_EQ(Items::bitRate(C::avidDNxHD220XInternal, f1920, R::fps29_97, 10, false), NRTBitRate::bitRate185);
    EXPECT_EQ(Items::bitRate(C::avidDNxHD220Internal, f1920, R::fps29_97, 8, false), NRTBitRate::bitRate220);
    EXPECT_EQ(Items::bitRate(C::avidDNxHD444Internal, f1920, R::fps24p, 10, true), NRTBitRate::bitRate350);
    // Same key as the line above except for the 4:4:4 flag, which is enough to lose the match.
    EXPECT_EQ(Items::bitRate(C::avidDNxHD444Internal, f1920, R::fps24p, 10, false), std::nullopt);
    EXPECT_EQ(Items::bitRate(C::avidDNxHD145Internal, F::format1280x720_16x9, R::fps29_97, 8, false), NRTBitRate::bitRate75);
    // Two different outcomes: NRTBitRate::unknown means that a row matched but states no rate, an
    // empty optional that no row matched.
    EXPECT_EQ(Items::bitRate(C::avidDNxHD, f1920, R::any, 10, false), NRTBitRate::unknown);
    // `any` in a row matches only `any`.
    EXPECT_EQ(Items::bitRate(C::avidDNxHD, f1920, R::fps25p, 10, false), std::nullopt);
    // 4:4:4:4 is not 4:4:4.
    EXPECT_EQ(Items::bitRate(C::proRes4444, F::arbitrarySquarePixel, R::any, 12, true), std::nullopt);
    EXPECT_EQ(Items::bitRate(C::proRes4444, F::arbitrarySquarePixel, R::any, 12, false), NRTBitRate::unknown);
}

TEST(NRTFourCCItems, ClosestItemOfFamily) {
    struct Case {
        Fam family;
        F format;
        R rate;
        bool allowResize;
        std::optional<C> codec;
        F rowFormat;
        R rowRate;
    };
    // Passes run from strict to loose, and the first hit wins. Pass 1 wants raster and rate to
    // match exactly; the passes that change the raster need allowResize. Keeping the rate outranks
    // keeping the raster: imx asked for 1920x1080 at 25p gives the 720x576 PAL row. At 60p it
    // gives nothing, since no imx row has that rate and the final pass requires `any` to be asked
    // for.
    const Case cases[] = {
        // Pass 2 needs an `any` format; ProRes rows carry the square-pixel raster.
        {Fam::proRes, F::format1920x1080_16x9, R::fps25p, false, std::nullopt, F::unknown, R::unknown},
        {Fam::proRes, F::format1920x1080_16x9, R::fps25p, true, C::proRes4444, F::arbitrarySquarePixel, R::any},
        {Fam::dvcProHD, F::format1440x1080_16x9a, R::fps50i, false, C::dvcProHD1080i50, F::format1440x1080_16x9a,
         R::fps50i},
        // Pass 2: either side `any`.
        {Fam::dnx, F::any, R::fps25p, false, C::avidDNxHD, F::format1920x1080_16x9, R::any},
        {Fam::hevc, F::format1920x1080_16x9, R::fps25p, false, C::h265, F::any, R::any},
        // Pass 3: same rate, same size class.
        {Fam::hdv, F::format1920x1080_16x9, R::fps50i, true, C::hdv1080i50, F::format1440x1080_16x9a, R::fps50i},
        // Pass 4: `any` rate, same size class.
        {Fam::dvcProHD, F::format1280x720_16x9, R::fps24p, true, C::dvcProHD720p60, F::format960x720_16x9a, R::any},
        // Pass 5: same rate, any raster.
        {Fam::imx, F::format1920x1080_16x9, R::fps25p, true, C::imx30PAL, F::format720x576_4x3, R::fps25p},
        // Pass 6: `any` asked, first row of the family.
        {Fam::imx, F::format1920x1080_16x9, R::any, true, C::imx30NTSC, F::format720x486_4x3, R::fps29_97},
        {Fam::imx, F::format1920x1080_16x9, R::fps60p, true, std::nullopt, F::unknown, R::unknown},
        {Fam::sony, F::any, R::any, true, std::nullopt, F::unknown, R::unknown},
    };
    for (const Case& c : cases) {
        const auto row = Items::codecFourCCItem(c.family, c.format, c.rate, c.allowResize);
        const std::string what = std::string(caseName(c.family)) + " " + std::string(caseName(c.format)) + " " +
                                 std::string(caseName(c.rate)) + (c.allowResize ? " resize" : "");
        // Once both sides agree on having a value, a found row guarantees that c.codec can be
        // dereferenced below. When nothing is found, the expected raster and rate are not read.
        ASSERT_EQ(row.has_value(), c.codec.has_value()) << what;
        if (!row) continue;
        EXPECT_EQ(row->codecFourCC, *c.codec) << what;
        EXPECT_EQ(row->frameFormat, c.rowFormat) << what;
        EXPECT_EQ(row->videoFrameRate, c.rowRate) << what;
    }
}

TEST(NRTFourCCItems, ClosestFrameFormatOfCodec) {
    struct Case {
        C codec;
        F source;
        std::optional<F> result;
    };
    // A raster the codec supports comes back unchanged; otherwise the nearest one does, so
    // hdv1080i50 turns 1920x1080 into its anamorphic 1440x1080. A codec whose rows accept any
    // raster answers `any`, not the source. All rows of the codec count, not just the first:
    // avidDV keeps 720x576 although its first row is DV NTSC. C::unknown answers F::unknown, while
    // a codec without rows gives an empty optional.
    const Case cases[] = {
        {C::unknown, F::format1920x1080_16x9, F::unknown},
        {C::proRes422, F::format2048x1556_16x9, F::format2048x1556_16x9},
        {C::proRes422, F::arbitrary16x9Display, F::arbitrary16x9Display},
        {C::avidDV, F::format720x576_4x3, F::format720x576_4x3},
        {C::hdv1080i50, F::format1920x1080_16x9, F::format1440x1080_16x9a},
        {C::dvNTSC, F::format720x576_4x3, F::format720x480_4x3},
        {C::h264, F::format1920x1080_16x9, F::any},
        {C::uncompressed16bitRGB, F::format1920x1080_16x9, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Items::frameFormat(c.codec, c.source), c.result) << caseName(c.codec) << " " << caseName(c.source);
}

TEST(NRTFourCCItems, FrameRateOfTiming) {
    struct Case {
        int64_t timescale, duration;
        bool interlaced;
        R rate;
    };
    // Interlaced rates are named by fields, so 25/1 interlaced is 50i. The pair matters as well as
    // its quotient: 50/1 interlaced is 50p but 100/2 interlaced is 50i, so reducing the fraction
    // first would change answers. Likewise 720000/15015, about 47.95, is 48p, yet 48/1 is unknown.
    // A zero or negative duration and the lowest possible timescale give unknown, with no division
    // by zero.
    const Case cases[] = {
        {25, 1, true, R::fps50i},           {25, 1, false, R::fps25p},
        {50, 1, true, R::fps50p},           {100, 2, true, R::fps50i},
        {30, 1, true, R::fps30p},           {60, 2, true, R::fps29_97},
        {30000, 1001, true, R::fps60i},     {30000, 1001, false, R::fps29_97},
        {2997, 1000, false, R::fps29_97},   {2997, 1000, true, R::fps60i},
        {29969, 1000, false, R::fps29_97},  {24000, 1001, false, R::fps23_976},
        {60000, 1001, false, R::fps59_94},  {90000, 3003, false, R::fps29_97},
        {2398, 100, true, R::fps23_976},    {360000, 3003, false, R::fps120p},
        {720000, 15015, false, R::fps48p},  {180000, 15015, true, R::fps12p},
        {180000, 12012, false, R::fps15p},  {240, 1, false, R::fps240p},
        {48, 1, false, R::unknown},         {1000, 0, false, R::unknown},
        {1000, -5, false, R::unknown},      {INT64_MIN, 1, false, R::unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Items::videoFrameRate(c.timescale, c.duration, c.interlaced), c.rate)
            << c.timescale << "/" << c.duration << (c.interlaced ? " interlaced" : "");
}

TEST(NRTFourCCItems, FrameFormatOfSizeAndAspect) {
    struct Case {
        int64_t width, height, displayWidth, displayHeight;
        F format;
    };
    // The stored size and the display aspect decide together: 720x480 is a 4:3 raster or an
    // anamorphic 16:9 one depending on the aspect. Ratios close to 4:3 count as 4:3, as 3:2 and
    // 5:4 show. A size without a raster of its own falls back to an arbitrary one of that aspect,
    // and so does 2048x1080 shown at 16:9, because only 256:135, its own ratio, selects
    // format2048x1080_16x9. An aspect with a zero height gives unknown.
    const Case cases[] = {
        {720, 480, 4, 3, F::format720x480_4x3},
        {720, 576, 3, 2, F::format720x576_4x3},
        {640, 480, 5, 4, F::format640x480_4x3},
        {1000, 750, 4, 3, F::arbitrary4x3Display},
        {720, 480, 16, 9, F::format720x480_16x9a},
        {1920, 1080, 1920, 1080, F::format1920x1080_16x9},
        {2048, 1080, 16, 9, F::arbitrary16x9Display},
        {2048, 1080, 256, 135, F::format2048x1080_16x9},
        {4096, 2160, 1, 1, F::format4096x2160_16x9},
        {1920, 1080, 1, 0, F::unknown},
        {1920, 1080, 0, 0, F::unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Items::frameFormat(c.width, c.height, c.displayWidth, c.displayHeight), c.format)
            << c.width << "x" << c.height << " " << c.displayWidth << ":" << c.displayHeight;
}
