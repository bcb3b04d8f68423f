/*
 * Checks the bitrate lookup for DNx codecs and the questions asked about codec codes. A frame
 * format code is first derived from the coded and display sizes, then passed on with the codec,
 * rate, bit depth and chroma to look up megabits per second. Zero is the answer for a combination
 * with no entry, so the table mixes valid rows with near misses that differ in one input.
 */
#include <gtest/gtest.h>

#include "NerithKit/utils/FourCharCode.h"
#include "platform/qkvk/QKVKDNXFormatMatrix.h"
#include "platform/qkvk/QKVKVideoFormatMatrix.h"

using nerith::fourCharCode;
using qkvk::QKVKDNXFormatMatrix;
using qkvk::QKVKVideoFormatMatrix;

TEST(QKVKDNXFormatMatrixTest, BitratesOfRasterRateDepthAndChroma) {
    const auto hd1080 = QKVKVideoFormatMatrix::getFrameFormatForWidth(1920, 1080, 1920, 1080);
    const auto hd720 = QKVKVideoFormatMatrix::getFrameFormatForWidth(1280, 720, 1280, 720);
    // Coded as 1440x1080 but shown at 1920x1080, so the format depends on both pairs of sizes.
    const auto hdv = QKVKVideoFormatMatrix::getFrameFormatForWidth(1440, 1080, 1920, 1080);
    const auto uhd = QKVKVideoFormatMatrix::getFrameFormatForWidth(3840, 2160, 3840, 2160);
    const auto odd = QKVKVideoFormatMatrix::getFrameFormatForWidth(1000, 500, 1000, 500);
    EXPECT_EQ(hd1080, fourCharCode("1910"));
    // A display size of zero gives no format, even though the coded size is a known one.
    EXPECT_EQ(QKVKVideoFormatMatrix::getFrameFormatForWidth(1920, 1080, 0, 0), 0u);

    // Compare the first three rows: the same codec, raster and rate give 185 at 10 bits, 36 at 8
    // bits and 365 at 10 bits with 4:4:4. For "dhsq", asking for 4:4:4 gives 0, while "dh44"
    // answers it.
    const struct {
        const char* codec;
        nerith::FourCharCode format;
        const char* rate;
        int64_t bitDepth;
        bool is444;
        int64_t megabits;
    } cases[] = {
        // DNxHD: the generic code answers for the variant of the depth and chroma asked.
        {"AVdn", hd1080, "f25p", 10, false, 185},
        {"AVdn", hd1080, "f25p", 8, false, 36},
        {"AVdn", hd1080, "f25p", 10, true, 365},
        {"dnxM", hdv, "f25p", 8, false, 84},
        {"AVdn", hd720, "f599", 10, false, 220},
        {"AVdn", hd720, "f59n", 10, false, 220},  // 59.94 without drop-frame counting
        {"AVdn", hd1080, "f299", 8, false, 45},
        {"AVdn", odd, "f25p", 10, false, 0},
        {"AVdn", uhd, "f25p", 10, false, 0},       // DNxHD has no UHD raster
        {"AVdn", hd1080, "f120", 10, false, 0},
        {"AVdn", hd1080, "f25p", 12, false, 0},
        // DNxHR: any HD or larger raster at a known rate.
        {"dhsq", hd1080, "f30i", 10, false, 145},
        {"dhsq", hd1080, "f239", 10, false, 116},
        {"dh44", uhd, "f30i", 10, true, 1760},
        {"AVdh", hd1080, "f30i", 8, false, 220},
        {"dhsq", odd, "f30i", 10, false, 0},
        {"dhsq", hd1080, "f30i", 10, true, 0},
        {"avc1", hd1080, "f25p", 8, false, 0},
        {"zzzz", hd1080, "f25p", 8, false, 0},
    };
    for (const auto& c : cases) {
        // Names the codec, rate and depth in a failure message, since all rows share one
        // expectation.
        SCOPED_TRACE(std::string(c.codec) + " " + c.rate + " " + std::to_string(c.bitDepth));
        EXPECT_EQ(QKVKDNXFormatMatrix::bitrateForCodec(fourCharCode(c.codec), c.format, fourCharCode(c.rate),
                                                       c.bitDepth, c.is444),
                  c.megabits);
    }
}

TEST(QKVKDNXFormatMatrixTest, CodecQuestions) {
    EXPECT_TRUE(QKVKDNXFormatMatrix::isCodec444(fourCharCode("dnx4")));
    EXPECT_TRUE(QKVKDNXFormatMatrix::isCodec444(fourCharCode("dh44")));
    EXPECT_FALSE(QKVKDNXFormatMatrix::isCodec444(fourCharCode("AVdn")));
    EXPECT_FALSE(QKVKDNXFormatMatrix::isCodec444(fourCharCode("ap4h")));  // 4:4:4, but not DNx
    EXPECT_TRUE(QKVKVideoFormatMatrix::isDNxHD(fourCharCode("AVdn")));
    EXPECT_TRUE(QKVKVideoFormatMatrix::isDNxHD(fourCharCode("dnxH")));
    EXPECT_FALSE(QKVKVideoFormatMatrix::isDNxHD(fourCharCode("AVdh")));
    EXPECT_FALSE(QKVKVideoFormatMatrix::isDNxHD(0));
    // The codec code alone gives 10, although the bitrate lookup also accepts this code at 8 bits;
    // an unknown code gives 0.
    EXPECT_EQ(QKVKVideoFormatMatrix::getBitDepthForCodec(fourCharCode("AVdn")), 10);
    EXPECT_EQ(QKVKVideoFormatMatrix::getBitDepthForCodec(fourCharCode("zzzz")), 0);
}
