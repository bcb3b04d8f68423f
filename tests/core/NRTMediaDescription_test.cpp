/*
 * Checks how an NRTVideoMediaDescription is built from explicit row bytes or from a pixel buffer,
 * and how it is turned into a format description. Colour is followed in both directions:
 * attachment texts become colour enumerations, and the enumerations become extensions under the
 * same keys. The last test joins both halves by feeding the extensions back in as attachments.
 * Warnings and errors are observed through stderr, whose capture is process-wide, so each capture
 * is read back before the next one starts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "NerithKit/core/NRTFourCCItems.h"
#include "NerithKit/core/NRTMediaDescription.h"
#include "core/FakePixelBuffer.h"

using namespace nerith;
using nerith::testing_support::FakePixelBuffer;
using Attachment = NRTImageBufferAttachment;

namespace {

// One frame lasts 1001/30000 s, about 33.4 ms. The pts and dts differ by one, so the checks on pts
// here and on dts further down would notice the two being swapped.
constexpr NRTMediaTimingDescription kTiming{.pts = 1001, .dts = 1000, .sampleDuration = 1001, .timeScale = 30000};

// Uses the constructor that takes a list of row bytes. The one size serves as both encoded and
// display size, so tests that must tell the two apart call a constructor directly.
NRTVideoMediaDescription videoDescription(std::vector<int64_t> rowBytes, CGSize size = {1920, 1080},
                                          NRTMediaVideoColor color = NRTMediaVideoColor::unknown()) {
    return NRTVideoMediaDescription(kTiming, NRTCodecFourCC::uncompressedYCbCr8bit420Planar, size, size, rowBytes,
                                    color);
}

// Compares member by member with non-fatal checks, so one run reports each member that differs.
// The points are compared exactly, without a tolerance.
void expectSameCodingRange(NRTColorCodingRange actual, NRTColorCodingRange expected) {
    EXPECT_EQ(actual.kind, expected.kind);
    EXPECT_EQ(actual.blackPoint, expected.blackPoint);
    EXPECT_EQ(actual.whitePoint, expected.whitePoint);
}

}  // namespace

TEST(NRTMediaDescription, RowBytesListFillsOnePlaneEachUpToFour) {
    using Planes = std::optional<int64_t>;
    // The first plane is a plain integer and reads 0 when absent, while planes two to four are
    // optionals and stay empty. The two kinds of absence are therefore checked differently.
    struct Case {
        std::vector<int64_t> list;
        int64_t rowBytes;
        Planes rowBytes2, rowBytes3, rowBytes4;
    };
    // An empty list gives 0 and three empty optionals. With {1, 2, 3, 4, 5} the planes get 1, 2, 3
    // and 4, and the fifth value is dropped without failing the construction.
    const Case cases[] = {
        {{}, 0, {}, {}, {}},
        {{1920}, 1920, {}, {}, {}},
        {{1920, 960, 960}, 1920, 960, 960, {}},
        {{1920, 960, 960, 1920}, 1920, 960, 960, 1920},
        {{1, 2, 3, 4, 5}, 1, 2, 3, 4},
    };
    for (const Case& c : cases) {
        const NRTVideoMediaDescription d = videoDescription(c.list);
        // The list lengths 0, 1, 3, 4 and 5 are all different, so the printed length is enough to
        // identify the failing row.
        EXPECT_EQ(d.rowBytes, c.rowBytes) << c.list.size();
        EXPECT_EQ(d.rowBytes2, c.rowBytes2) << c.list.size();
        EXPECT_EQ(d.rowBytes3, c.rowBytes3) << c.list.size();
        EXPECT_EQ(d.rowBytes4, c.rowBytes4) << c.list.size();
    }

    // The constructor with a single row bytes value must leave the other planes empty. Encoded and
    // display widths differ here, 1920 against 1440, so the display width check below fails if the
    // two arguments are mixed up.
    const NRTVideoMediaDescription single(kTiming, NRTCodecFourCC::avc1, {1920, 1080}, {1440, 1080}, 7680,
                                          NRTMediaVideoColor::unknown());
    EXPECT_EQ(single.rowBytes, 7680);
    // Each optional is tested for holding a value, not for being non-zero, so a plane wrongly set
    // to 0 would fail here too.
    EXPECT_FALSE(single.rowBytes2 || single.rowBytes3 || single.rowBytes4);
    EXPECT_EQ(single.timing.pts, 1001);
    EXPECT_EQ(single.timing.timeScale, 30000);
    EXPECT_EQ(single.displaySize.width, 1440);
}

TEST(NRTMediaDescription, PixelBufferGivesItsSizeFormatRowBytesAndColour) {
    // This packed 4:2:2 format takes two bytes per pixel, hence 1920 * 2 = 3840 row bytes.
    auto buffer = FakePixelBuffer::packed(1920, 1080, fourCharCode("2vuy"), 3840);
    // Primaries, transfer function and matrix name three different standards, so a value read
    // through the wrong key would show up in the checks below.
    buffer->attachments = NRTAttachments{
        {std::string(Attachment::colorPrimariesKey), std::string(Attachment::colorPrimaries_ITU_R_709_2)},
        {std::string(Attachment::transferFunctionKey), std::string(Attachment::transferFunction_sRGB)},
        {std::string(Attachment::yCbCrMatrixKey), std::string(Attachment::yCbCrMatrix_ITU_R_601_4)},
    };
    // The constructor has to run inside the capture, because the check is that three supported
    // texts log nothing at all.
    testing::internal::CaptureStderr();
    const NRTVideoMediaDescription d(*buffer, kTiming);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    EXPECT_EQ(d.codec, NRTCodecFourCC::uncompressedYCbCr8bit422);
    EXPECT_EQ(d.encodedSize.width, 1920);
    EXPECT_EQ(d.encodedSize.height, 1080);
    EXPECT_EQ(d.displaySize.width, 1920);
    EXPECT_EQ(d.displaySize.height, 1080);
    EXPECT_EQ(d.rowBytes, 3840);
    EXPECT_FALSE(d.rowBytes2 || d.rowBytes3 || d.rowBytes4);
    EXPECT_EQ(d.timing.dts, 1000);
    EXPECT_EQ(d.colorspace.colorPrimaries, NRTColorPrimaries::ituR709_2);
    // The sRGB text has no separate result here: it is read as the ITU-R 709 transfer.
    EXPECT_EQ(d.colorspace.colorTransfer, NRTColorTransfer::ituR709_2);
    EXPECT_EQ(d.colorspace.colorMatrix, NRTColorMatrix::ituR_601_4);
    // None of the attachments describes a coding range, so it is expected to be the default of the
    // codec found from the pixel format.
    expectSameCodingRange(d.colorspace.codingRange,
                          NRTFourCCItems::defaultCodingRange(NRTCodecFourCC::uncompressedYCbCr8bit422));
    // Pins the kind itself, since the comparison above would also pass if the default for this
    // codec changed to another range.
    EXPECT_EQ(d.colorspace.codingRange.kind, NRTColorCodingRange::Kind::video);

    // Without a timing all four fields are 0; an unknown pixel format is the codec unknown.
    auto unknownFormat = FakePixelBuffer::packed(16, 8, fourCharCode("zzzz"), 64);
    const NRTVideoMediaDescription plain(*unknownFormat);
    EXPECT_EQ(plain.codec, NRTCodecFourCC::unknown);
    EXPECT_EQ(plain.timing.pts, 0);
    EXPECT_EQ(plain.timing.timeScale, 0);
    expectSameCodingRange(plain.colorspace.codingRange, NRTFourCCItems::defaultCodingRange(NRTCodecFourCC::unknown));
    EXPECT_EQ(plain.colorspace.colorPrimaries, NRTColorPrimaries::unknown);
}

TEST(NRTMediaDescription, PlanarPixelBufferKeepsTheRowBytesOfEachPlane) {
    // In 4:2:0 the two chroma planes have half the luma width and height, 960x540 against
    // 1920x1080. At one byte per sample the row bytes equal the plane widths.
    FakePixelBuffer buffer(1920, 1080, fourCharCode("y420"), {{1920, 1080}, {960, 540}, {960, 540}}, true);
    const NRTVideoMediaDescription d(buffer);
    EXPECT_EQ(d.codec, NRTCodecFourCC::uncompressedYCbCr8bit420Planar);
    EXPECT_EQ(d.rowBytes, 1920);
    EXPECT_EQ(d.rowBytes2, 960);
    EXPECT_EQ(d.rowBytes3, 960);
    // Three planes must leave the fourth empty rather than 0.
    EXPECT_EQ(d.rowBytes4, std::nullopt);
}

TEST(NRTMediaDescription, AttachmentTextsAndTheirWarnings) {
    struct Case {
        // A missing attachment set and an empty one are separate inputs with a row each; both must
        // give unknown colours and no log.
        std::optional<NRTAttachments> attachments;
        NRTColorPrimaries primaries;
        NRTColorTransfer transfer;
        NRTColorMatrix matrix;
        std::string warning;  // empty: nothing logged
    };
    // Builds a set with a single entry, so a row exercises one key and the other two colour fields
    // must stay unknown.
    const auto one = [](std::string_view key, NRTAttachmentValue value) {
        return NRTAttachments{{std::string(key), std::move(value)}};
    };
    using P = NRTColorPrimaries;
    using T = NRTColorTransfer;
    using M = NRTColorMatrix;
    // Makes an owned string value from a view. The row with 709.0 skips this helper on purpose of
    // passing a number where a text is expected, which must count as unknown without a warning.
    const auto text = [](std::string_view t) { return NRTAttachmentValue(std::string(t)); };
    // Rows fall into three outcomes. A supported text gives its enumeration value silently, and an
    // unsupported text such as Gamma22 gives unknown plus a warning that quotes it. A foreign key,
    // a value that is not text, and the UseGamma text give unknown but stay silent.
    const Case cases[] = {
        {std::nullopt, P::unknown, T::unknown, M::unknown, ""},
        {NRTAttachments{}, P::unknown, T::unknown, M::unknown, ""},
        {one("Other", text("ITU_R_709_2")), P::unknown, T::unknown, M::unknown, ""},
        {one(Attachment::colorPrimariesKey, 709.0), P::unknown, T::unknown, M::unknown, ""},
        {one(Attachment::colorPrimariesKey, text(Attachment::colorPrimaries_EBU_3213)), P::ebu3213, T::unknown, M::unknown, ""},
        {one(Attachment::colorPrimariesKey, text(Attachment::colorPrimaries_SMPTE_C)), P::smpteC, T::unknown, M::unknown, ""},
        {one(Attachment::colorPrimariesKey, text(Attachment::colorPrimaries_DCI_P3)), P::dciP3, T::unknown, M::unknown, ""},
        {one(Attachment::colorPrimariesKey, text(Attachment::colorPrimaries_P3_D65)), P::dciP3D65, T::unknown, M::unknown, ""},
        {one(Attachment::colorPrimariesKey, text(Attachment::colorPrimaries_ITU_R_2020)), P::smpteBT2020, T::unknown, M::unknown, ""},
        {one(Attachment::colorPrimariesKey, text("Jedec_P22")), P::unknown, T::unknown, M::unknown,
         "Unsupported color primaries Jedec_P22"},
        {one(Attachment::transferFunctionKey, text(Attachment::transferFunction_UseGamma)), P::unknown, T::unknown, M::unknown, ""},
        {one(Attachment::transferFunctionKey, text(Attachment::transferFunction_SMPTE_240M_1995)), P::unknown, T::smpte240M_1995, M::unknown, ""},
        {one(Attachment::transferFunctionKey, text(Attachment::transferFunction_ITU_R_2020)), P::unknown, T::bt2020_10, M::unknown, ""},
        {one(Attachment::transferFunctionKey, text(Attachment::transferFunction_SMPTE_ST_428_1)), P::unknown, T::smpteST428_1, M::unknown, ""},
        {one(Attachment::transferFunctionKey, text(Attachment::transferFunction_SMPTE_ST_2084_PQ)), P::unknown, T::smpteST2084, M::unknown, ""},
        {one(Attachment::transferFunctionKey, text(Attachment::transferFunction_ITU_R_2100_HLG)), P::unknown, T::aribSTD_B67, M::unknown, ""},
        {one(Attachment::transferFunctionKey, text(Attachment::transferFunction_Linear)), P::unknown, T::linear, M::unknown, ""},
        {one(Attachment::transferFunctionKey, text("Gamma22")), P::unknown, T::unknown, M::unknown,
         "Unsupported transfer function Gamma22"},
        {one(Attachment::yCbCrMatrixKey, text(Attachment::yCbCrMatrix_ITU_R_709_2)), P::unknown, T::unknown, M::ituR_709_2, ""},
        {one(Attachment::yCbCrMatrixKey, text(Attachment::yCbCrMatrix_SMPTE_240M_1995)), P::unknown, T::unknown, M::smpte240M_1995, ""},
        {one(Attachment::yCbCrMatrixKey, text(Attachment::yCbCrMatrix_ITU_R_2020)), P::unknown, T::unknown, M::bt2020_NCL, ""},
        {one(Attachment::yCbCrMatrixKey, text("ITU_R_2020_CL")), P::unknown, T::unknown, M::unknown,
         "Unsupported color matrix ITU_R_2020_CL"},
    };
    for (const Case& c : cases) {
        auto buffer = FakePixelBuffer::packed(4, 4, fourCharCode("BGRA"), 16);
        buffer->attachments = c.attachments;
        // Capturing anew for every row ties a logged line to the row that caused it and keeps an
        // earlier warning from satisfying a later check.
        testing::internal::CaptureStderr();
        const NRTVideoMediaDescription d(*buffer);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(d.colorspace.colorPrimaries, c.primaries) << c.warning;
        EXPECT_EQ(d.colorspace.colorTransfer, c.transfer) << c.warning;
        EXPECT_EQ(d.colorspace.colorMatrix, c.matrix) << c.warning;
        if (c.warning.empty()) {
            EXPECT_EQ(log, "");
        } else {
            EXPECT_NE(log.find(" warning "), std::string::npos) << log;
            // The closing bracket before the message and the line break after it pin the whole
            // message, so extra words on either side would fail. The rest of the log prefix is
            // left open.
            EXPECT_NE(log.find("] " + c.warning + "\n"), std::string::npos) << log;
        }
    }
}

TEST(NRTMediaDescription, FormatDescriptionCarriesCodecTruncatedSizeAndColour) {
    const NRTMediaVideoColor hdr{NRTColorPrimaries::smpteBT2020, NRTColorTransfer::smpteST2084,
                                 NRTColorMatrix::bt2020_NCL, NRTColorCodingRange::full()};
    // Fractions are cut off, not rounded: 1919.9 becomes 1919 and 1080.5 becomes 1080. The display
    // size of 1280x720 differs on purpose, so using it for the format description would be caught.
    const NRTVideoMediaDescription d(kTiming, NRTCodecFourCC::h265, {1919.9, 1080.5}, {1280, 720}, 0, hdr);
    const std::optional<NRTVideoFormatDescription> format = d.asCMFormatDescription();
    // This must be the fatal form, because the lines below dereference the optional.
    ASSERT_TRUE(format);
    EXPECT_EQ(format->codecType, fourCharCode("hvc1"));
    EXPECT_EQ(format->width, 1919);
    EXPECT_EQ(format->height, 1080);
    // The whole map is compared, so an additional entry fails as well. The full coding range set
    // above must therefore add no extension. The comparator is part of the map type and has to
    // match for the comparison to compile.
    const std::map<std::string, std::string, std::less<>> expected{
        {std::string(Attachment::colorPrimariesKey), std::string(Attachment::colorPrimaries_ITU_R_2020)},
        {std::string(Attachment::transferFunctionKey), std::string(Attachment::transferFunction_SMPTE_ST_2084_PQ)},
        {std::string(Attachment::yCbCrMatrixKey), std::string(Attachment::yCbCrMatrix_ITU_R_2020)},
    };
    EXPECT_EQ(format->extensions, expected);

    const NRTVideoMediaDescription plain(kTiming, NRTCodecFourCC::uncompressedARGB8bit, {2, 2}, {2, 2}, 8,
                                         NRTMediaVideoColor::unknown());
    ASSERT_TRUE(plain.asCMFormatDescription());
    // Unknown colour parts are left out instead of being written as some placeholder text.
    EXPECT_TRUE(plain.asCMFormatDescription()->extensions.empty());
    // This codec's raw value is the plain number 32, not four characters, and it must pass through
    // unchanged.
    EXPECT_EQ(plain.asCMFormatDescription()->codecType, 32u);
}

TEST(NRTMediaDescription, FormatDescriptionRefusesSizesThatAreNotPixelCounts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Covers NaN, infinity, a negative value and values too large for a signed 32-bit integer.
    // 2147483648.0 is 2^31, exactly one above the largest that fits.
    const CGSize sizes[] = {{nan, 1080}, {1920, inf}, {-1, 1080}, {1920, 3e9}, {2147483648.0, 1}};
    for (const CGSize size : sizes) {
        const NRTVideoMediaDescription d = videoDescription({1920}, size);
        testing::internal::CaptureStderr();
        // The refusal is an empty optional together with a logged error; nothing is thrown. The
        // size is printed to identify the row.
        EXPECT_FALSE(d.asCMFormatDescription()) << size.description();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(" error "), std::string::npos) << log;
        EXPECT_NE(log.find("] error in CMVideoFormatDescriptionCreate\n"), std::string::npos) << log;
    }
    // The limit applies to the truncated value: 2147483647.9 becomes 2147483647, which still fits.
    // A height of 0 is accepted too.
    EXPECT_TRUE(videoDescription({1920}, {2147483647.9, 0}).asCMFormatDescription());
}

// Colour -> format description -> pixel buffer carrying those extensions -> colour.
TEST(NRTMediaDescription, ColourRoundTripThroughFormatDescriptionAndPixelBuffer) {
    // The colour that comes back is listed separately because the trip can lose detail.
    struct Case {
        NRTMediaVideoColor in;
        NRTMediaVideoColor back;
    };
    using P = NRTColorPrimaries;
    using T = NRTColorTransfer;
    using M = NRTColorMatrix;
    // The coding range stays unknown because the extensions do not carry it and the loop does not
    // compare it.
    const auto color = [](P p, T t, M m) { return NRTMediaVideoColor{p, t, m, NRTColorCodingRange::unknown()}; };
    // Some values come back as a near relative since they share one attachment text: smpte240M
    // primaries return as smpteC, bt2020_12 as bt2020_10 and bt2020_CL as bt2020_NCL. Values
    // without a text, such as arriWide or arriLogC, return as unknown.
    const Case cases[] = {
        {color(P::unknown, T::unknown, M::unknown), color(P::unknown, T::unknown, M::unknown)},
        {color(P::ituR709_2, T::ituR709_2, M::ituR_709_2), color(P::ituR709_2, T::ituR709_2, M::ituR_709_2)},
        {color(P::ebu3213, T::smpte240M_1995, M::ituR_601_4), color(P::ebu3213, T::smpte240M_1995, M::ituR_601_4)},
        {color(P::smpteC, T::linear, M::smpte240M_1995), color(P::smpteC, T::linear, M::smpte240M_1995)},
        {color(P::smpte240M, T::smpte170M, M::bt2020_CL), color(P::smpteC, T::ituR709_2, M::bt2020_NCL)},
        {color(P::smpteBT2020, T::bt2020_12, M::bt2020_NCL), color(P::smpteBT2020, T::bt2020_10, M::bt2020_NCL)},
        {color(P::dciP3, T::smpteST2084, M::unknown), color(P::dciP3, T::smpteST2084, M::unknown)},
        {color(P::dciP3D65, T::aribSTD_B67, M::unknown), color(P::dciP3D65, T::aribSTD_B67, M::unknown)},
        {color(P::arriWide, T::smpteST428_1, M::unknown), color(P::unknown, T::smpteST428_1, M::unknown)},
        {color(P::djiDGamut, T::arriLogC, M::unknown), color(P::unknown, T::unknown, M::unknown)},
        {color(P::sonySGamutCine, T::appleProResLog, M::unknown), color(P::unknown, T::unknown, M::unknown)},
    };
    for (const Case& c : cases) {
        const NRTVideoMediaDescription d(kTiming, NRTCodecFourCC::uncompressedBGRA8bit, {64, 32}, {64, 32}, 256, c.in);
        const std::optional<NRTVideoFormatDescription> format = d.asCMFormatDescription();
        ASSERT_TRUE(format);
        auto buffer = FakePixelBuffer::packed(format->width, format->height, format->codecType, 256);
        // The optional must hold a map before entries can be added through it. It stays an empty
        // map when the format description has no extensions.
        buffer->attachments.emplace();
        for (const auto& [key, value] : format->extensions) buffer->attachments->emplace(key, value);
        testing::internal::CaptureStderr();
        const NRTVideoMediaDescription back(*buffer);
        // Silence shows that every text written in these rows is also one the reading side
        // supports.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        const std::string label = std::string(caseName(c.in.colorPrimaries)) + "/" +
                                  std::string(caseName(c.in.colorTransfer)) + "/" +
                                  std::string(caseName(c.in.colorMatrix));
        EXPECT_EQ(back.codec, d.codec) << label;
        EXPECT_EQ(back.encodedSize.width, 64) << label;
        // The result is compared with the expected colour after the trip, not with the input, so
        // the lossy rows pass only with their listed substitutes.
        EXPECT_EQ(back.colorspace.colorPrimaries, c.back.colorPrimaries) << label;
        EXPECT_EQ(back.colorspace.colorTransfer, c.back.colorTransfer) << label;
        EXPECT_EQ(back.colorspace.colorMatrix, c.back.colorMatrix) << label;
    }
}
