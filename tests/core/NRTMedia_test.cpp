/*
 * Pins the media enumerations, the small colour and size types, and the lookups for frame format
 * and frame rate. A generic round trip shows that the raw values of an enumeration are distinct
 * and can be read back, but it would not notice two cases with swapped values, so separate tables
 * fix concrete raw values, positions and names. The lookup tests check the returned optional
 * together with what is logged, because a miss is reported differently from one lookup to another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "NerithKit/core/NRTMedia.h"

using namespace nerith;

namespace {

// Every case once, raw values distinct, and fromRawValue(rawValue(c)) == c.
template <typename E>
void expectRoundTrip(size_t count) {
    // The expected count is passed in by the caller, so adding or removing a case fails until the
    // number in the test is updated.
    const auto cases = allCases<E>();
    EXPECT_EQ(cases.size(), count);
    // The raw type depends on the enumeration, an integer for some and a string for others, so the
    // set takes it from the trait.
    std::set<NRTRawValue<E>> raws;
    for (E c : cases) {
        // The insertion reports false when the value is already present, which names the second of
        // two cases sharing a raw value.
        EXPECT_TRUE(raws.insert(rawValue(c)).second) << caseName(c);
        EXPECT_EQ(fromRawValue<E>(rawValue(c)), c) << caseName(c);
    }
}

}  // namespace

TEST(NRTMedia, EveryEnumerationHasItsCasesWithDistinctRawValues) {
    expectRoundTrip<NRTCodecFourCC>(201);
    expectRoundTrip<NRTCodecFamily>(28);
    expectRoundTrip<NRTFrameFormat>(22);
    expectRoundTrip<NRTVideoFrameRate>(18);
    expectRoundTrip<NRTColorPrimaries>(18);
    expectRoundTrip<NRTColorTransfer>(20);
    expectRoundTrip<NRTColorMatrix>(6);
    expectRoundTrip<NRTChromaSubsampling>(8);
    expectRoundTrip<NRTDisplayName>(47);
    expectRoundTrip<NRTBitRate>(26);
    expectRoundTrip<NRTOutputType>(4);
    expectRoundTrip<NRTAudioCodecFourCC>(41);
}

TEST(NRTMedia, RawValues) {
    // Holds the enumerations whose raw values are compared as 32-bit numbers. Those with text or
    // other integer values are checked one by one after the loop.
    struct Case {
        uint32_t actual;
        uint32_t expected;
    };
    // Characters are packed with the first one in the highest byte: avc1 is 0x61, 0x76, 0x63,
    // 0x31. Writing that row in hex checks the value without relying on fourCharCode. Case and
    // trailing spaces count, so avc1, AVC1 and Avc1 are three codes and "dvc " needs its space.
    // Small numbers such as 0, 32 or 2 are raw values in their own right.
    const Case cases[] = {
        {rawValue(NRTCodecFourCC::unknown), 0},
        {rawValue(NRTCodecFourCC::avc1), 0x61766331},
        {rawValue(NRTCodecFourCC::avc1Alternate), fourCharCode("AVC1")},
        {rawValue(NRTCodecFourCC::avc1Alternate2), fourCharCode("Avc1")},
        {rawValue(NRTCodecFourCC::dvNTSC), fourCharCode("dvc ")},
        {rawValue(NRTCodecFourCC::uncompressedARGB8bit), 32},
        {rawValue(NRTCodecFourCC::sr422_1080i5994), fourCharCode("Sr4b")},
        {rawValue(NRTCodecFourCC::sr422_1080i60), fourCharCode("Sr4B")},
        {rawValue(NRTCodecFourCC::srLite720p60), fourCharCode("Sr2(")},
        {rawValue(NRTCodecFourCC::r3d), fourCharCode("r3d ")},
        {rawValue(NRTCodecFourCC::proResRAWHQ), fourCharCode("aprh")},
        {rawValue(NRTCodecFamily::proRes), fourCharCode("ap**")},
        {rawValue(NRTCodecFamily::hdcamSR422), fourCharCode("Sr4*")},
        {rawValue(NRTFrameFormat::any), 1},
        {rawValue(NRTFrameFormat::format720x480_16x9a), fourCharCode("748a")},
        {rawValue(NRTFrameFormat::format720x486_16x9a), fourCharCode("074a")},
        {rawValue(NRTFrameFormat::arbitrary4x3Display), fourCharCode("f43 ")},
        {rawValue(NRTVideoFrameRate::fps29_97), fourCharCode("f30i")},
        {rawValue(NRTVideoFrameRate::fps59_94), fourCharCode("f599")},
        {rawValue(NRTColorPrimaries::unknown), 2},
        {rawValue(NRTColorPrimaries::ituR709_2), 1},
        {rawValue(NRTColorPrimaries::smpteBT2020), 9},
        {rawValue(NRTColorPrimaries::dciP3D65), 12},
        {rawValue(NRTColorPrimaries::arriWide4), fourCharCode("awg4")},
        {rawValue(NRTColorTransfer::linear), 8},
        {rawValue(NRTColorTransfer::smpteST2084), 16},
        {rawValue(NRTColorTransfer::aribSTD_B67), 18},
        {rawValue(NRTColorTransfer::appleProResLog), fourCharCode("PRLg")},
        {rawValue(NRTAudioCodecFourCC::mpeg4AAC), fourCharCode("aac ")},
        {rawValue(NRTAudioCodecFourCC::dviIntelIMA), 0x6D730011},
        {rawValue(NRTAudioCodecFourCC::microsoftGSM), 0x6D730031},
        {rawValue(NRTAudioCodecFourCC::enhancedAC3), fourCharCode("ec-3")},
    };
    // The row index is printed as well because some expected values, such as 0 or 32, do not read
    // as four characters.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].actual, cases[i].expected) << "row " << i << ": " << fourCharCodeString(cases[i].expected);

    EXPECT_EQ(rawValue(NRTColorMatrix::bt2020_CL), 10);
    EXPECT_EQ(rawValue(NRTBitRate::bitRate880), 880);
    EXPECT_EQ(rawValue(NRTOutputType::mp4), 3);
    // From here on the raw value is the text itself, so changing a display text also changes what
    // fromRawValue accepts.
    EXPECT_EQ(rawValue(NRTChromaSubsampling::cs_4_4_4_4), "4:4:4:4");
    EXPECT_EQ(rawValue(NRTDisplayName::avidDNxHRLowBandwith), "Avid DNxHR Low Bandwidth");
    EXPECT_EQ(rawValue(NRTDisplayName::dv50), "DVCPro");
    EXPECT_EQ(rawValue(NRTDisplayName::h265), "H.265 (HEVC)");
}

TEST(NRTMedia, FromRawValue) {
    EXPECT_EQ(fromRawValue<NRTCodecFourCC>(0), NRTCodecFourCC::unknown);
    EXPECT_EQ(fromRawValue<NRTCodecFourCC>(32), NRTCodecFourCC::uncompressedARGB8bit);
    EXPECT_EQ(fromRawValue<NRTCodecFourCC>(fourCharCode("avc1")), NRTCodecFourCC::avc1);
    EXPECT_EQ(fromRawValue<NRTCodecFourCC>(fourCharCode("AVC1")), NRTCodecFourCC::avc1Alternate);
    EXPECT_EQ(fromRawValue<NRTCodecFourCC>(fourCharCode("Avc1")), NRTCodecFourCC::avc1Alternate2);
    // Matching is exact to the letter case: three spellings of this code exist as cases, and a
    // fourth one is refused instead of being folded into them.
    EXPECT_EQ(fromRawValue<NRTCodecFourCC>(fourCharCode("aVC1")), std::nullopt);
    EXPECT_EQ(fromRawValue<NRTColorPrimaries>(2), NRTColorPrimaries::unknown);
    // Unknown is 2 for primaries and transfer functions but 0 for codecs and bit rates. A zero
    // must therefore not be taken as unknown everywhere; here it matches no case.
    EXPECT_EQ(fromRawValue<NRTColorPrimaries>(0), std::nullopt);
    EXPECT_EQ(fromRawValue<NRTColorTransfer>(2), NRTColorTransfer::unknown);
    EXPECT_EQ(fromRawValue<NRTColorTransfer>(0), std::nullopt);
    // Gaps between the defined matrix values, and values outside them, give an empty optional and
    // never a neighbouring case.
    for (int64_t raw : {0, 3, 4, 5, 8, 11, -1}) EXPECT_EQ(fromRawValue<NRTColorMatrix>(raw), std::nullopt) << raw;
    EXPECT_EQ(fromRawValue<NRTColorMatrix>(6), NRTColorMatrix::ituR_601_4);
    EXPECT_EQ(fromRawValue<NRTBitRate>(0), NRTBitRate::unknown);
    // There is no rounding to the nearest listed bit rate.
    EXPECT_EQ(fromRawValue<NRTBitRate>(37), std::nullopt);
    EXPECT_EQ(fromRawValue<NRTOutputType>(-1), std::nullopt);
    EXPECT_EQ(fromRawValue<NRTChromaSubsampling>("4:4:4:4"), NRTChromaSubsampling::cs_4_4_4_4);
    EXPECT_EQ(fromRawValue<NRTChromaSubsampling>("unknown"), std::nullopt);
    EXPECT_EQ(fromRawValue<NRTDisplayName>("Avid DNxHR Low Bandwidth"), NRTDisplayName::avidDNxHRLowBandwith);
}

TEST(NRTMedia, DeclarationOrderAndNames) {
    // The indices are zero-based and depend on declaration order, so inserting a case earlier in
    // the enumeration shifts them and fails here. The last of the 201 codecs sits at index 200.
    EXPECT_EQ(allCases<NRTCodecFourCC>()[113], NRTCodecFourCC::uncompressedARGB8bit);
    EXPECT_EQ(allCases<NRTCodecFourCC>().back(), NRTCodecFourCC::proResRAWHQ);
    EXPECT_EQ(allCases<NRTCodecFamily>()[13], NRTCodecFamily::proRes);
    EXPECT_EQ(allCases<NRTVideoFrameRate>()[13], NRTVideoFrameRate::fps100p);
    EXPECT_EQ(allCases<NRTDisplayName>()[19], NRTDisplayName::dvNTSC);
    // The name is the identifier of the case, not its raw value, which would be AVC1 here.
    EXPECT_EQ(caseName(NRTCodecFourCC::avc1Alternate), "avc1Alternate");
    EXPECT_EQ(caseName(NRTCodecFourCC::uncompressedYCbCr8bit422), "uncompressedYCbCr8bit422");
}

TEST(NRTMedia, ColourDefaults) {
    const NRTMediaVideoColor color = NRTMediaVideoColor::unknown();
    EXPECT_EQ(color.colorPrimaries, NRTColorPrimaries::unknown);
    EXPECT_EQ(color.colorTransfer, NRTColorTransfer::unknown);
    EXPECT_EQ(color.colorMatrix, NRTColorMatrix::unknown);
    EXPECT_EQ(color.codingRange.kind, NRTColorCodingRange::Kind::unknown);
    // The two points are stored as given, 16 and 235, and are not scaled to a range of 0 to 1.
    const NRTColorCodingRange custom = NRTColorCodingRange::custom(16.0f, 235.0f);
    EXPECT_EQ(custom.kind, NRTColorCodingRange::Kind::custom);
    EXPECT_EQ(custom.blackPoint, 16.0f);
    EXPECT_EQ(custom.whitePoint, 235.0f);
}

TEST(NRTMedia, SizeIsZero) {
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_TRUE((CGSize{0, 0}.isZero()));
    // Negative zero compares equal to zero, so it counts as zero as well.
    EXPECT_TRUE((CGSize{-0.0, -0.0}.isZero()));
    EXPECT_FALSE((CGSize{0, 1}.isZero()));
    // NaN compares unequal to everything, so a size containing it is not zero even when the other
    // side is.
    EXPECT_FALSE((CGSize{std::nan(""), 0}.isZero()));
    EXPECT_TRUE(CGSize::zero().isZero());
    // Whole numbers keep one decimal, 720 becoming 720.0. The log check in the frame format test
    // relies on the same form.
    EXPECT_EQ((CGSize{720, 480.5}.description()), "(720.0, 480.5)");
}

TEST(NRTMedia, FrameFormatOfEncodedSize) {
    // The display size is passed next to the encoded size: 1440x1080 shown at 1920x1080 is found
    // as the 16x9a format.
    EXPECT_EQ(frameFormat({720, 480}, {853, 480}), NRTFrameFormat::format720x480_4x3);
    EXPECT_EQ(frameFormat({1440, 1080}, {1920, 1080}), NRTFrameFormat::format1440x1080_16x9a);
    EXPECT_EQ(frameFormat({4096, 2160}, {4096, 2160}), NRTFrameFormat::format4096x2160_16x9);

    testing::internal::CaptureStderr();
    // A height of 1088 instead of 1080 is not matched to the nearest format. The result is empty,
    // and a warning names both sizes.
    EXPECT_EQ(frameFormat({1920, 1088}, {1920, 1080}), std::nullopt);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("warning"), std::string::npos) << log;
    EXPECT_NE(log.find("frameFormat lookup error: encodedSize (1920.0, 1088.0) displaySize (1920.0, 1080.0)"),
              std::string::npos)
        << log;
}

TEST(NRTMedia, FrameRateLookups) {
    struct Case {
        int64_t timescale, duration;
        std::optional<NRTVideoFrameRate> rate;
    };
    // The rate is timescale divided by duration: 2997/125 is 23.976, and 90000/1501 is about 59.96
    // and is classed as 59.94. The quotient alone does not decide, though: 24000/1000 and
    // 48000/2000 are both 24, yet only the first is found.
    const Case cases[] = {
        {24000, 1000, NRTVideoFrameRate::fps24p}, {2997, 125, NRTVideoFrameRate::fps23_976},
        {25000, 1000, NRTVideoFrameRate::fps25p}, {30, 1, NRTVideoFrameRate::fps30p},
        {2997, 100, NRTVideoFrameRate::fps29_97}, {60000, 1000, NRTVideoFrameRate::fps60p},
        {90000, 1501, NRTVideoFrameRate::fps59_94}, {90000, 1800, NRTVideoFrameRate::fps50p},
        {48000, 2000, std::nullopt},
    };
    // A single capture spans all rows, so the log is searched for the message of the last row and
    // not compared as a whole.
    testing::internal::CaptureStderr();
    for (const Case& c : cases) EXPECT_EQ(frameRate(c.timescale, c.duration), c.rate) << c.timescale << "/" << c.duration;
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("frameRate lookup error: timescale 48000 sampleduration 2000"), std::string::npos) << log;

    testing::internal::CaptureStderr();
    // 60000/1001 is about 59.94, but this pair has no match and is logged with both numbers.
    EXPECT_EQ(frameRate(60000, 1001), std::nullopt);
    log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("timescale 60000 sampleduration 1001"), std::string::npos) << log;

    // A frame count without a class is no error.
    testing::internal::CaptureStderr();
    // Unlike the lookup by timescale and duration, this one must stay silent when it finds
    // nothing, so the log is compared with an empty text.
    EXPECT_EQ(frameRateForFrameCount(48), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    EXPECT_EQ(frameRateForFrameCount(100), NRTVideoFrameRate::fps100p);
    EXPECT_EQ(frameRateForFrameCount(24), NRTVideoFrameRate::fps24p);
}
