/*
 * Runs the thumbnail generator from a fake movie reader to an image file in a temporary tree, then
 * decodes that file and checks its size and the first pixel. Clip supplies a single frame and the
 * track around it, and keeps both fakes reachable so that tests can see what the generator asked
 * for. Target size, Rec.709 and the lookup table are set on the generator before thumbnail() is
 * called. The color cases show that camera curves come ahead of the table, and the failure cases
 * separate reader, sample and image errors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "NerithKit/core/NRTCameraCurves.h"
#include "NerithKit/core/NRTImage.h"
#include "NerithKit/core/ThumbnailGenerator.h"
#include "NerithKit/utils/LineSink.h"
#include "support/FakeMovieIO.h"
#include "support/JPEGDecoding.h"
#include "support/PNGDecoding.h"
#include "support/TempTree.h"

using namespace nerith;
using namespace testsupport;
using namespace testsupport::nrt;

namespace {

constexpr NRTMediaVideoColor kRec709{NRTColorPrimaries::ituR709_2, NRTColorTransfer::ituR709_2,
                                     NRTColorMatrix::ituR_709_2, NRTColorCodingRange::full()};

// Linear light is the starting point of the raw and Rec.709 cases; only the primaries differ
// between them.
NRTMediaVideoColor linearColor(NRTColorPrimaries primaries) {
    return {primaries, NRTColorTransfer::linear, NRTColorMatrix::ituR_709_2, NRTColorCodingRange::full()};
}

// A clip of one video track of `trackCodec` and `trackSize` whose every frame is `frame`.
struct Clip {
    // Kept beside the reader, which shares it, so a test can inspect requestedTimes or alter the
    // stored sample after the generator has been given the reader.
    std::shared_ptr<FakeVideoTrackReader> track;
    std::shared_ptr<FakeMetadataMovieReader> reader;

    Clip(VideoSample frame, NRTCodecFourCC trackCodec = NRTCodecFourCC::avc1, std::optional<CGSize> trackSize = {}) {
        // Has to be read before the frame is moved into the track below. An explicit trackSize
        // lets track and frame disagree, which the scaled reading cases need.
        const CGSize size = trackSize.value_or(frame->description().displaySize);
        track = std::make_shared<FakeVideoTrackReader>(videoTrackDescription(size.width, size.height, trackCodec),
                                                       std::vector<FakeVideoTrackReader::Slot>{std::move(frame)});
        reader = std::make_shared<FakeMetadataMovieReader>(std::vector<std::shared_ptr<NRTMovieTrackReader>>{track});
    }
};

// A 2×2×2 table that inverts every component.
LUT invertingLUT() {
    LUT lut;
    lut.type = {LUTDimensions::LUT_3D_SIZE, 2};
    // Red is the innermost loop, so it varies fastest in the table. The 2 × 2 × 2 = 8 corners are
    // enough for in-between values by interpolation: 0.25 comes out as 0.75.
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r) lut.lutContents.push_back({1.0 - r, 1.0 - g, 1.0 - b});
    return lut;
}

struct Rendered {
    int width, height;
    int red;  // of the first pixel
};

// Expects the generator to write to thumb.png in the same tree. The time of 1/25 is fixed here,
// and the size test looks for it among the requested times.
Rendered renderPNG(ThumbnailGenerator& generator, const TempTree& tree) {
    generator.thumbnail(NRTTime(1, 25));
    const std::optional<DecodedPNG> png = decodePNG(fileBytes(tree.path("thumb.png")));
    // Throws because gtest's fatal assertions need a function that returns void.
    if (!png) throw std::runtime_error("no PNG");
    return {png->width, png->height, png->pixels.at(0)};
}

}  // namespace

TEST(ThumbnailGenerator, SizesAndScaledReading) {
    struct Case {
        CGSize track, frame;
        std::optional<int64_t> target;
        bool scaledRead;
        std::optional<CGSize> asked;
        CGSize written;
    };
    // The height follows the track's proportions and is cut to whole pixels: 100 × 1080 / 1920 =
    // 56.25 gives 56. With scaled reading off, the reader is not asked for a size, yet the file
    // has the same 100 × 56. Without a target there is nothing to ask for either, and the frame
    // keeps its 16 × 8.
    const Case cases[] = {
        {{1920, 1080}, {192, 108}, 320, true, CGSize{320, 180}, {320, 180}},
        {{1920, 1080}, {32, 18}, 32, true, CGSize{32, 18}, {32, 18}},
        {{1920, 1080}, {192, 108}, 100, true, CGSize{100, 56}, {100, 56}},
        {{1920, 1080}, {192, 108}, 100, false, std::nullopt, {100, 56}},
        {{16, 8}, {16, 8}, std::nullopt, true, std::nullopt, {16, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame.description());
        TempTree tree;
        Clip clip(floatFrame(c.frame.width, c.frame.height, 0.5f), NRTCodecFourCC::avc1, c.track);
        ThumbnailGenerator generator(clip.reader, FileURL::fromAbsolutePath(tree.path("thumb.png")));
        generator.targetThumbSize = c.target;
        generator.scaledReadOptimizations = c.scaledRead;
        const Rendered out = renderPNG(generator, tree);
        EXPECT_EQ(out.width, c.written.width);
        EXPECT_EQ(out.height, c.written.height);
        // Half of 255 is 127.5, cut to 127. The exact match also shows that resizing leaves the
        // level unchanged.
        EXPECT_EQ(out.red, 127);
        // Fatal, because contexts[0] is read next and would not exist if the generator had made no
        // scaled request.
        ASSERT_EQ(clip.reader->contexts.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(clip.reader->contexts[0].preferedFrameSize.width, c.asked->width);
            EXPECT_EQ(clip.reader->contexts[0].preferedFrameSize.height, c.asked->height);
            EXPECT_TRUE(clip.reader->contexts[0].isThumbnailing);
        }
        // One frame is read per thumbnail, at exactly the time passed in.
        EXPECT_EQ(clip.track->requestedTimes, std::vector<NRTTime>{NRTTime(1, 25)});
    }
}

TEST(ThumbnailGenerator, Failures) {
    TempTree tree;
    // Catches by hand because the error case has to be compared as well as the type.
    const auto expectReaderError = [](ThumbnailGenerator& generator) {
        try {
            generator.thumbnail(NRTTime(0, 1));
            ADD_FAILURE() << "no error";
        } catch (const NRTMovieReaderError& error) {
            EXPECT_EQ(error.errorCase(), NRTMovieReaderError::noVideoTrack);
        }
    };
    ThumbnailGenerator noTrack(std::make_shared<FakeMovieReader>(), FileURL::fromAbsolutePath(tree.path("a.png")));
    expectReaderError(noTrack);

    for (const CGSize display : {CGSize{0, 8}, CGSize{8, -1}}) {  // track, then frame
        // The frame is a valid 8 × 8 in both rounds, so the refusal comes from the track's size:
        // first a zero width, then a negative height.
        Clip clip(floatFrame(8, 8, 0.5f), NRTCodecFourCC::avc1, CGSize{display.width, display.height});
        ThumbnailGenerator generator(clip.reader, FileURL::fromAbsolutePath(tree.path("a.png")));
        generator.targetThumbSize = 4;
        expectReaderError(generator);
    }
    Clip zeroFrame(floatFrame(8, 8, 0.5f), NRTCodecFourCC::avc1, CGSize{8, 8});
    // Now the track is fine and the frame is not. The change reaches the generator because the
    // fake track keeps handing out this shared sample.
    zeroFrame.track->sample(NRTTime())->description().displaySize = {0, 0};
    ThumbnailGenerator generator(zeroFrame.reader, FileURL::fromAbsolutePath(tree.path("a.png")));
    generator.targetThumbSize = 4;
    expectReaderError(generator);

    Clip clip(floatFrame(8, 8, 0.5f));
    ThumbnailGenerator huge(clip.reader, FileURL::fromAbsolutePath(tree.path("a.png")));
    // The size is positive, so it passes the checks above and fails as a sample error instead of
    // noVideoTrack.
    huge.targetThumbSize = std::numeric_limits<int64_t>::max();
    EXPECT_THROW(huge.thumbnail(NRTTime(0, 1)), NRTSampleErrors);

    ThumbnailGenerator gif(clip.reader, FileURL::fromAbsolutePath(tree.path("a.gif")));
    // An extension without an encoder is an image error, and no empty or partial file may remain.
    EXPECT_THROW(gif.thumbnail(NRTTime(0, 1)), NRTImageError);
    EXPECT_FALSE(std::filesystem::exists(tree.path("a.gif")));
}

TEST(ThumbnailGenerator, PixelOperations) {
    struct Case {
        const char* name;
        VideoSample frame;
        NRTCodecFourCC trackCodec;
        bool rec709, lut;
        double expected;  // of red, 0..1
    };
    // With Rec.709 on, Sony raw gives the same 0.7055 as an ordinary linear frame, so the Sony
    // curve is not applied on top. The inverting table yields 1 - 0.25 = 0.75 on the gamma frame
    // although Rec.709 is requested too. An input of 1.5 is clamped to 1 first and ends at 0. For
    // X-OCN the table sees the curve's output, hence 1 - 0.3995.
    const Case cases[] = {
        {"plain", floatFrame(4, 4, 0.5f), NRTCodecFourCC::avc1, false, false, 0.5},
        {"rec709 of linear 1.0", floatFrame(4, 4, 1.0f, 0, 25, linearColor(NRTColorPrimaries::unknown)),
         NRTCodecFourCC::avc1, true, false, 0.7055},
        {"rec709 of a log source", floatFrame(4, 4, 0.0f, 0, 25, {NRTColorPrimaries::ituR709_2, NRTColorTransfer::sonySLog3,
                                                                   NRTColorMatrix::ituR_709_2, NRTColorCodingRange::full()}),
         NRTCodecFourCC::avc1, true, false, 0.0},
        {"sony raw", floatFrame(4, 4, 0.18f, 0, 25, linearColor(NRTColorPrimaries::smpteBT2020)),
         NRTCodecFourCC::sonyRAW, false, false, 0.3995},
        {"sony raw before rec709", floatFrame(4, 4, 1.0f, 0, 25, linearColor(NRTColorPrimaries::unknown)),
         NRTCodecFourCC::sonyRAW, true, false, 0.7055},
        {"lut on a gamma frame", floatFrame(4, 4, 0.25f), NRTCodecFourCC::avc1, true, true, 0.75},
        {"lut input clamped", floatFrame(4, 4, 1.5f), NRTCodecFourCC::avc1, false, true, 0.0},
        {"lut after sony log", floatFrame(4, 4, 0.18f, 0, 25, linearColor(NRTColorPrimaries::smpteBT2020)),
         NRTCodecFourCC::sonyXOCN, false, true, 1 - 0.3995},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempTree tree;
        Clip clip(c.frame, c.trackCodec);
        ThumbnailGenerator generator(clip.reader, FileURL::fromAbsolutePath(tree.path("thumb.png")));
        generator.applyRec709 = c.rec709;
        if (c.lut) generator.setApplyLUT(invertingLUT());
        // Levels are cut and not rounded, as in 0.7055 × 255 = 179.9 giving 179; the tolerance of
        // 1 absorbs float error at such borders.
        EXPECT_NEAR(renderPNG(generator, tree).red, std::floor(c.expected * 255), 1);
    }
}

TEST(ThumbnailGenerator, ProResRAWCameraFromMetadata) {
    struct Case {
        std::optional<std::string> maker;
        double expected;
        std::string printed;
    };
    // Works out to about 0.398 for a linear 0.18, or level 101.
    const float canon018 = 0.24136077f * std::log10(96.777084f * 0.18f + 1) + 0.092864126f;
    // The maker is matched without regard to case. An unknown one falls back to the PQ curve and
    // prints its name in lower case; a missing one falls back silently.
    const Case cases[] = {
        {"CaNoN", canon018, ""},
        {"Nikon", camera_curves::pq(0.18f), "unsupport prraw transfer func nikon"},
        {std::nullopt, camera_curves::pq(0.18f), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maker.value_or("no maker"));
        TempTree tree;
        Clip clip(floatFrame(4, 4, 0.18f, 0, 25, linearColor(NRTColorPrimaries::smpteBT2020)), NRTCodecFourCC::proResRAW);
        if (c.maker)
            clip.reader->metadata.addItem(NRTMetadataItem("com.apple.proapps.manufacturer", std::nullopt, *c.maker));
        ThumbnailGenerator generator(clip.reader, FileURL::fromAbsolutePath(tree.path("thumb.png")));
        std::vector<std::string> lines;
        {
            // The redirect lives in its own scope, so capturing has ended before the lines are
            // compared.
            LineRedirect redirect([&](std::string_view line) { lines.emplace_back(line); });
            EXPECT_NEAR(renderPNG(generator, tree).red, std::floor(c.expected * 255), 2);
            // The second run separates two behaviors: the metadata is not read again, but the
            // message is printed each time, which is why two copies are expected.
            renderPNG(generator, tree);
        }
        const std::vector<std::string> expected =
            c.printed.empty() ? std::vector<std::string>() : std::vector<std::string>{c.printed, c.printed};
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(clip.reader->metadataReads, 1);  // cached after the first read
    }

    // A failed read is retried on the next call.
    TempTree tree;
    Clip failing(floatFrame(4, 4, 0.18f, 0, 25, linearColor(NRTColorPrimaries::smpteBT2020)), NRTCodecFourCC::proResRAWHQ);
    failing.reader->readError = std::make_exception_ptr(std::runtime_error("unreadable"));
    ThumbnailGenerator generator(failing.reader, FileURL::fromAbsolutePath(tree.path("thumb.png")));
    // renderPNG throws if no image was written, so this also shows that unreadable metadata does
    // not stop the thumbnail.
    renderPNG(generator, tree);
    renderPNG(generator, tree);
    EXPECT_EQ(failing.reader->metadataReads, 2);
    EXPECT_FALSE(generator.cachedMetaData());
}

TEST(ThumbnailGenerator, LUTIsCheckedWhenSet) {
    LUT oneD = invertingLUT();
    oneD.type.type = LUTDimensions::LUT_1D_SIZE;
    // Seven entries remain where a 3D table of size 2 needs eight.
    LUT short3D = invertingLUT();
    short3D.lutContents.pop_back();
    LUT empty;
    struct Case {
        LUT lut;
        LUTParsingErrors::Case error;
    };
    for (const Case& c : {Case{oneD, LUTParsingErrors::Case::unsupportedType}, Case{short3D, LUTParsingErrors::Case::badSize},
                          Case{empty, LUTParsingErrors::Case::badSize}}) {
        ThumbnailGenerator generator(std::make_shared<FakeMovieReader>(), FileURL::fromAbsolutePath("/tmp/x.png"));
        // A good table goes in first, so the last check can show that a rejected one leaves it in
        // place and does not clear or half replace it.
        generator.setApplyLUT(invertingLUT());
        try {
            generator.setApplyLUT(c.lut);
            ADD_FAILURE() << "accepted";
        } catch (const LUTParsingErrors& error) {
            EXPECT_EQ(error.errorCase(), c.error);
        }
        EXPECT_EQ(generator.applyLUT(), invertingLUT());
    }
}

TEST(ThumbnailGenerator, JPEGOutput) {
    TempTree tree;
    Clip clip(floatFrame(64, 32, 0.5f));
    // The upper-case extension must select JPEG just as a lower-case one would.
    ThumbnailGenerator generator(clip.reader, FileURL::fromAbsolutePath(tree.path("thumb.JPG")));
    generator.targetThumbSize = 32;
    generator.thumbnail(NRTTime(0, 1));
    const std::optional<DecodedJPEG> jpeg = decodeJPEG(fileBytes(tree.path("thumb.JPG")));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->width, 32);
    EXPECT_EQ(jpeg->height, 16);
    // The wider tolerance of 3 allows for JPEG's lossy coding; the PNG cases can be stricter.
    EXPECT_NEAR(jpeg->pixels.at(0), 127, 3);
}
