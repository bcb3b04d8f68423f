/*
 * Clips made with ffmpeg arguments are opened through openMovieFile, then read back as frames,
 * audio blocks, metadata and thumbnails. Reading follows one pattern: startReading sets the
 * position, nextSample or readSamples then advances, and a thrown NRTMovieReaderError with the eof
 * case ends the loop. The picture is a flat grey and the clips last a second or less, so expected
 * pixel values, frame times and sample counts can be worked out by hand. Thumbnail checks decode
 * the written image and compare it with a value computed from the same reader's frame.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>


#include "NerithKit/core/NRTImage.h"
#include "NerithKit/core/NRTRec709Conversion.h"
#include "NerithKit/core/ThumbnailGenerator.h"
#include "platform/movieio/MovieFileReader.h"
#include "support/ImageStorages.h"
#include "support/JPEGDecoding.h"
#include "support/MediaFiles.h"
#include "support/PNGDecoding.h"

using namespace nerith;
using namespace testsupport;

namespace {

// Five 64×36 frames at 25 fps of one grey, with a tone at 8 kHz, in the given container.
void makeGreyClip(TempTree& tree, const std::string& name, const std::vector<std::string>& extra = {}) {
    // At 25 fps, 0.2 s gives 0.2 × 25 = 5 frames, and at 8 kHz it gives 1600 audio samples; the
    // tests below count on both numbers.
    std::vector<std::string> arguments = {"-f", "lavfi", "-i", "color=c=0x808080:s=64x36:r=25:d=0.2",
                                          "-f", "lavfi", "-i", "sine=f=440:r=8000:d=0.2",
                                          "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"};
    // ffmpeg applies options to the next file named after them, so the extra ones must stand
    // behind the inputs and before the output name, which comes last.
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.push_back(name);
    makeMedia(tree, arguments);
}

// A failed open is reported here with its error text but does not stop the test, since EXPECT
// carries on. The null pointer still comes back, so callers assert on it before use.
std::shared_ptr<movieio::MovieFileReader> open(const TempTree& tree, const std::string& name) {
    std::string error;
    auto reader = movieio::openMovieFile(tree.path(name).string(), error);
    EXPECT_TRUE(reader) << error;
    return reader;
}

class MovieFileReaderTest : public MediaTest {};

}  // namespace

TEST_F(MovieFileReaderTest, ReadsTracksFrameByFrameAtThePreferredSize) {
    makeGreyClip(tree, "clip.mov", {"-metadata", "title=Take 3"});
    auto reader = open(tree, "clip.mov");
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->videoTracks().size(), 1u);
    ASSERT_EQ(reader->audioTracks().size(), 1u);
    EXPECT_FALSE(reader->isInterleavedReader());
    auto video = reader->videoTracks()[0];
    EXPECT_EQ(video->mediaDescription().codec, NRTCodecFourCC::avc1);
    EXPECT_EQ(video->mediaDescription().displaySize.width, 64);
    EXPECT_NEAR(video->duration().asSeconds(), 0.2, 0.01);

    NRTMovieReaderContext context;
    // Half of 64×36 on each side, so the aspect ratio is kept and the frames should come out at
    // exactly this size.
    context.preferedFrameSize = {32, 18};
    reader->configure(context);
    video->startReading(0);
    std::vector<double> times;
    // No frame count bounds the loop: the exception is the way out. An error other than eof fails
    // the expectation but still breaks, so a broken reader cannot spin here.
    for (;;) {
        try {
            const auto frame = video->nextSample();
            EXPECT_EQ(frame->description().codec, NRTCodecFourCC::uncompressedYCbCr8bit420Planar);
            EXPECT_EQ(frame->description().encodedSize.width, 32);
            EXPECT_EQ(frame->description().encodedSize.height, 18);
            // Video range puts black at 16 and white at 235, so 128 becomes 16 + 128 × 219 / 255,
            // about 126. The margin of 3 allows for lossy coding and scaling.
            EXPECT_NEAR(planeBytes(*frame)[0][0], 126, 3);  // grey 128 in video range
            times.push_back(NRTTime(frame->description().timing.pts, frame->description().timing.timeScale).asSeconds());
        } catch (const NRTMovieReaderError& error) {
            EXPECT_EQ(error.errorCase(), NRTMovieReaderError::eof);
            break;
        }
    }
    // Frame n is due at n / 25 s. Comparing whole vectors checks the count and the order as well
    // as the times.
    EXPECT_EQ(times, (std::vector<double>{0, 0.04, 0.08, 0.12, 0.16}));

    auto audio = reader->audioTracks()[0];
    EXPECT_EQ(audio->mediaDescription().mSampleRate, 8000);
    int64_t frames = 0;
    audio->startReading(0);
    try {
        for (;;) {
            const auto block = audio->nextSample();
            // Timestamps count sample frames from 0, so a block must start where the previous one
            // ended; a gap or an overlap shows up here.
            EXPECT_EQ(block->description().timing.pts, frames);
            // Four bytes for each sample frame of the single-channel tone.
            EXPECT_EQ(block->size(), block->description().timing.sampleDuration * 4);
            frames += block->description().timing.sampleDuration;
        }
    } catch (const NRTMovieReaderError& error) {
        EXPECT_EQ(error.errorCase(), NRTMovieReaderError::eof);
    }
    // 0.2 s × 8000 = 1600. AAC codes 1024 samples at a time, so the total may be off by up to one
    // such block.
    EXPECT_NEAR(frames, 1600, 1024);

    const NRTMetadataCollection metadata = reader->readMetadata();
    EXPECT_EQ(metadata.findItem("title")->valueAsString(), "Take 3");
    // What describes the file, not the clip, is left out.
    for (const char* fileTag : {"major_brand", "minor_version", "compatible_brands", "encoder"})
        EXPECT_FALSE(metadata.findItem(fileTag)) << fileTag;

    // The frame on screen at a time; a preferred size no encoder takes is not decoded to.
    context.preferedFrameSize = {100000, 100000};
    reader->configure(context);
    // 0.13 s falls between frame 3 at 0.12 s and frame 4 at 0.16 s, so frame 3 is expected.
    // Cross-multiplying checks pts / timeScale = 3 / 25 in whole numbers, whatever time scale the
    // file uses.
    const auto at = video->sample(NRTTime(13, 100));
    EXPECT_EQ(at->description().timing.pts * 25, at->description().timing.timeScale * 3);
    EXPECT_EQ(at->description().encodedSize.width, 64);
}

// Refusal means a null reader plus an error text, not an exception. The three paths fail for
// different reasons: nothing there, the wrong kind of file, and the wrong content.
TEST_F(MovieFileReaderTest, RefusesWhatIsNoMovieFile) {
    std::string error;
    EXPECT_FALSE(movieio::openMovieFile(tree.path("missing.mov").string(), error));
    // Opening a FIFO for reading normally blocks until a writer appears, so the file type has to
    // be settled first or this test would hang. The assert makes sure the refusal is not just for
    // a missing path.
    ASSERT_EQ(::mkfifo(tree.path("fifo.mov").c_str(), 0600), 0);
    EXPECT_FALSE(movieio::openMovieFile(tree.path("fifo.mov").string(), error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos);
    // A .mov name is not enough; the content has to be recognised too.
    tree.writeFile("text.mov", "not a movie");
    EXPECT_FALSE(movieio::openMovieFile(tree.path("text.mov").string(), error));
}

TEST_F(MovieFileReaderTest, TransportStreamsAreReadInterleaved) {
    makeGreyClip(tree, "clip.ts");
    auto reader = open(tree, "clip.ts");
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->isInterleavedReader());
    auto interleaved = reader->interleavedReader();
    ASSERT_TRUE(interleaved);
    ASSERT_EQ(interleaved->trackReaders().size(), 2u);
    EXPECT_TRUE(std::dynamic_pointer_cast<NRTMovieVideoTrackReader>(interleaved->trackReaders()[0]));
    interleaved->startReading(0);
    int frames = 0, blocks = 0, videoEnds = 0, audioEnds = 0;
    for (;;) {
        try {
            // Both kinds of sample arrive through one call, and the end of a track is delivered as
            // a sample of its own before eof is thrown. Video marks it with a null frame, audio
            // with an NRTSampleNil block that still carries a description, which is why
            // channelIndex can be read before the cast.
            interleaved->readSamples(
                [&](auto frame) { frame ? ++frames : ++videoEnds; },
                [&](auto block) {
                    EXPECT_EQ(block->description().channelIndex, 0);
                    dynamic_cast<NRTSampleNil<NRTAudioMediaDescription>*>(block.get()) ? ++audioEnds : ++blocks;
                });
        } catch (const NRTMovieReaderError& error) {
            EXPECT_EQ(error.errorCase(), NRTMovieReaderError::eof);
            break;
        }
    }
    EXPECT_EQ(frames, 5);
    EXPECT_GT(blocks, 0);
    EXPECT_EQ(videoEnds, 1);
    EXPECT_EQ(audioEnds, 1);
}

TEST_F(MovieFileReaderTest, Thumbnails) {
    struct Case {
        std::string name;
        std::vector<std::string> tags;
        std::optional<int64_t> target;
        bool rec709, lut;
        std::string output;
        int width;
        NRTColorTransfer transfer;
    };
    // The transfer must name the same curve as the tags, because the expected pixel is computed
    // from it. An empty target keeps the clip's width of 64, and the output's extension decides
    // the image format.
    const Case cases[] = {
        {"plain", {}, std::nullopt, false, false, "t.png", 64, NRTColorTransfer::ituR709_2},
        {"scaled", {}, 32, false, false, "t.png", 32, NRTColorTransfer::ituR709_2},
        {"linear", {"-color_trc", "linear"}, 32, true, false, "t.png", 32, NRTColorTransfer::linear},
        {"pq", {"-color_trc", "smpte2084"}, std::nullopt, true, false, "t.jpg", 64, NRTColorTransfer::smpteST2084},
        {"lut", {}, std::nullopt, true, true, "t.png", 64, NRTColorTransfer::ituR709_2},
    };
    // Two points per axis, red running fastest, with every corner inverted: r=1, g=0, b=0 is
    // stored second as {0, 1, 1}. Linear interpolation between these corners gives 1 - x for each
    // channel.
    LUT inverting;
    inverting.type = {LUTDimensions::LUT_3D_SIZE, 2};
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r) inverting.lutContents.push_back({1.0 - r, 1.0 - g, 1.0 - b});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory per case, so a clip or image left by an earlier case cannot be picked
        // up.
        TempTree local;
        makeGreyClip(local, "clip.mp4", c.tags);
        auto reader = open(local, "clip.mp4");
        ASSERT_TRUE(reader);
        ThumbnailGenerator generator(reader, FileURL::fromAbsolutePath(local.path(c.output)));
        generator.targetThumbSize = c.target;
        generator.applyRec709 = c.rec709;
        if (c.lut) generator.setApplyLUT(inverting);
        generator.thumbnail(NRTTime(1, 10));

        const std::vector<uint8_t> bytes = fileBytes(local.path(c.output));
        int width = 0, red = 0;
        if (c.output.ends_with(".png")) {
            const auto png = decodePNG(bytes);
            ASSERT_TRUE(png);
            width = png->width;
            // One channel of the first pixel is enough, since the picture is a uniform grey.
            red = png->pixels.at(0);
        } else {
            const auto jpeg = decodeJPEG(bytes);
            ASSERT_TRUE(jpeg);
            width = jpeg->width;
            red = jpeg->pixels.at(0);
        }
        EXPECT_EQ(width, c.width);
        // The grey as the pixel operations see it.
        const auto image = NRTImage::withSample(reader->videoTracks()[0]->sample(NRTTime(1, 10)));
        // The identity filter changes nothing; it serves to bring the frame's pixels out as
        // floating-point RGBA.
        const float grey = pixelAt(image->storage().applyImageFilter([](RGBA<Float> p) { return p; }), 0, 0).x;
        float expected = grey;
        // The lut case also sets rec709, and the inversion alone is expected: the LUT takes the
        // place of the conversion.
        if (c.lut) expected = 1 - grey;
        else if (c.rec709) expected = NRTRec709Conversion(NRTColorPrimaries::unknown, c.transfer)(float3{grey, grey, grey}).x;
        EXPECT_NEAR(red, expected * 255, 3);
    }

    TempTree gif;
    makeGreyClip(gif, "clip.mov");
    ThumbnailGenerator generator(open(gif, "clip.mov"), FileURL::fromAbsolutePath(gif.path("t.gif")));
    // An extension with no matching encoder is reported by throwing.
    EXPECT_THROW(generator.thumbnail(NRTTime(0, 1)), NRTImageError);
}

TEST_F(MovieFileReaderTest, AnamorphicFramesShowTheirDisplayAspect) {
    // 96×72 pixels of 4:3 shape, shown at 128×72.
    makeMedia(tree, {"-f", "lavfi", "-i", "color=c=0x808080:s=96x72:r=25:d=0.2", "-vf", "setsar=4/3", "-c:v",
                     "libx264", "-pix_fmt", "yuv420p", "clip.mp4"});
    auto reader = open(tree, "clip.mp4");
    ASSERT_TRUE(reader);
    const NRTVideoMediaDescription track = reader->videoTracks()[0]->mediaDescription();
    EXPECT_EQ(track.encodedSize.width, 96);
    EXPECT_EQ(track.displaySize.width, 128);
    EXPECT_EQ(track.displaySize.height, 72);

    struct Case {
        std::optional<int64_t> target;
        bool scaledRead;
        int width, height;
    };
    // Heights follow the display shape: 32 × 72 / 128 = 18. Using the stored 96 pixels instead
    // would give 32 × 72 / 96 = 24, so a lost pixel aspect is caught, with the scaled read on or
    // off.
    const Case cases[] = {{32, true, 32, 18}, {32, false, 32, 18}, {128, false, 128, 72}, {std::nullopt, true, 128, 72}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.target.value_or(0)) + (c.scaledRead ? " scaled read" : ""));
        auto fresh = open(tree, "clip.mp4");
        ThumbnailGenerator generator(fresh, FileURL::fromAbsolutePath(tree.path("t.png")));
        generator.targetThumbSize = c.target;
        generator.scaledReadOptimizations = c.scaledRead;
        // Without this, a thumbnail that was never written would go unnoticed, as the previous
        // case's image would be decoded instead.
        std::filesystem::remove(tree.path("t.png"));
        generator.thumbnail(NRTTime(0, 1));
        const auto png = decodePNG(fileBytes(tree.path("t.png")));
        ASSERT_TRUE(png);
        EXPECT_EQ(png->width, c.width);
        EXPECT_EQ(png->height, c.height);
    }
}

TEST_F(MovieFileReaderTest, StreamsAreTimedFromTheMoviesStart) {
    // The -itsoffset option acts on the input that follows it, so the tone is delayed and the
    // picture is not.
    makeMedia(tree, {"-f", "lavfi", "-i", "color=c=0x808080:s=64x36:r=25:d=1", "-itsoffset", "0.478", "-f", "lavfi",
                     "-i", "sine=f=440:r=48000:d=0.3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "clip.mov"});
    auto reader = open(tree, "clip.mov");
    ASSERT_TRUE(reader);
    auto audio = reader->audioTracks()[0];
    audio->startReading(0);
    const NRTMediaTimingDescription first = audio->nextSample()->description().timing;
    // Where ffprobe places the stream (its first block holds the encoder's priming).
    const double probed = std::stod(probeMedia(tree.path("clip.mov").string())["streams"][1]["start_time"].get<std::string>());
    // Guards the comparison below: if the delay had been lost, both values could agree at zero and
    // prove nothing.
    EXPECT_GT(probed, 0.4);
    // The margin of 0.1 ms is about five samples at 48 kHz.
    EXPECT_NEAR(static_cast<double>(first.pts) / first.timeScale, probed, 0.0001);
    auto video = reader->videoTracks()[0];
    video->startReading(0);
    EXPECT_EQ(video->nextSample()->description().timing.pts, 0);
}
