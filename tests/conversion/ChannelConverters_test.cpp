/*
 * Checks the step that turns a decoded frame into an 8-bit 4:2:0 frame of the output size, and the
 * converters that move samples from a reader to a writer. Fake readers hand out prepared slots or
 * portions, and fake writers record what is appended, so the effect of one processSample call can
 * be checked at a time. A converter is started, called until endOfFile is true, then finished; for
 * video, progress is the last frame's time divided by the reader's duration. The interleaved
 * converter takes one portion per call, which may mix a frame, audio of several tracks and end
 * markers.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "NerithKit/conversion/ChannelConverters.h"
#include "NerithKit/core/NRTCameraCurves.h"
#include "support/FakeMovieIO.h"
#include "support/ImageStorages.h"

using namespace nerith;
using namespace testsupport;
using namespace testsupport::nrt;

namespace {

TranscodePreset preset(std::optional<PresetSize> box = std::nullopt) {
    TranscodePreset p{"test", std::nullopt, UUID::random(), OutputCodec::h264, OutputFormat::mov, box, std::nullopt, std::nullopt};
    return p;
}

const NRTMediaVideoColor kLinear{NRTColorPrimaries::ituR709_2, NRTColorTransfer::linear, NRTColorMatrix::ituR_709_2,
                                 NRTColorCodingRange::full()};

// The luma of the first pixel of an 8-bit 4:2:0 planar sample.
int firstLuma(const VideoSample& sample) { return planeBytes(*sample).at(0).at(0); }

std::exception_ptr readerError(NRTMovieReaderError::Case c) { return std::make_exception_ptr(NRTMovieReaderError(c)); }

}  // namespace

TEST(PostProcessSample, FitsIntoTheBoxAndConvertsTo420) {
    struct Case {
        CGSize encoded, display;
        std::optional<PresetSize> box;
        CGSize expected;
        double expectedDisplayWidth = expected.width;
    };
    // The smaller of the two side ratios sets the scale, and sides are rounded down to even
    // numbers, as 4:2:0 halves both. 1920x1080 into 1000x1000 scales by 1000/1920 to 1000x562.5
    // and so to 562; 63x35 becomes 62x34 in a box of its own size. A display size of 0x0 falls
    // back to the encoded 40x20, and a box larger than the frame enlarges it.
    const Case cases[] = {
        {{64, 36}, {64, 36}, std::nullopt, {64, 36}},
        {{1920, 1080}, {1920, 1080}, PresetSize{1000, 1000}, {1000, 562}},
        {{64, 36}, {64, 36}, PresetSize{64, 36}, {64, 36}},
        {{63, 35}, {63, 35}, PresetSize{63, 35}, {62, 34}},
        {{40, 20}, {0, 0}, PresetSize{20, 20}, {20, 10}},
        {{32, 16}, {32, 16}, PresetSize{128, 128}, {128, 64}},
        {{24, 18}, {32, 18}, std::nullopt, {24, 18}, 32},    // non-square pixels kept without a box
        {{24, 18}, {32, 18}, PresetSize{32, 18}, {32, 18}},  // the display size, in square pixels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoded.description() + " into " + (c.box ? std::to_string(c.box->width) : "no box"));
        VideoSample frame = floatFrame(c.encoded.width, c.encoded.height, 0.5f);
        frame->description().displaySize = c.display;
        // The track description says 1x1 while the expected sizes follow the sample, so the size
        // has to come from the sample.
        const VideoSample out = ChannelConverter::postProcessSample(frame, preset(c.box), videoTrackDescription(1, 1));
        EXPECT_EQ(out->description().codec, NRTCodecFourCC::uncompressedYCbCr8bit420Planar);
        EXPECT_EQ(out->description().encodedSize.width, c.expected.width);
        EXPECT_EQ(out->description().encodedSize.height, c.expected.height);
        EXPECT_EQ(out->description().displaySize.width, c.expectedDisplayWidth);
    }
}

TEST(PostProcessSample, RefusesSizesNoFrameCanHaveBeforeScaling) {
    struct Case {
        PresetSize box;
        std::string reason;
    };
    // From 32x16, box 0x16 gives scale 0. Box 1x1 gives scale 1/32, so 1x0.5, and rounding down to
    // even leaves 0x0. Box 100000x100000 gives scale 3125 and 100000x50000, past the limit of
    // 16384.
    for (const Case& c : {Case{{0, 16}, "0x0 has no picture"}, Case{{1, 1}, "0x0 has no picture"},
                          Case{{100000, 100000}, "100000x50000 is larger than 16384 pixels per side"}}) {
        try {
            ChannelConverter::postProcessSample(floatFrame(32, 16, 0.5f), preset(c.box), videoTrackDescription(1, 1));
            ADD_FAILURE() << c.reason;
        } catch (const ConversionError& refusal) {
            EXPECT_NE(std::string(refusal.what()).find(c.reason), std::string::npos) << refusal.what();
        }
    }
}

TEST(PostProcessSample, CameraCurves) {
    // The expected S-Log3 values are those of the curve applied to 0.9 times the input: for 0.18,
    // (420 + 261.5 x log10((0.162 + 0.01) / 0.19)) / 1023 = 0.3995.
    EXPECT_NEAR(camera_curves::sonyLog3(0.0f), 95.0 / 1023, 1e-6);
    EXPECT_NEAR(camera_curves::sonyLog3(0.18f), 0.3995, 1e-4);
    EXPECT_NEAR(camera_curves::sonyLog3(1.0f), 0.5845, 1e-4);
    // Input 1.0 stands for 100 cd/m2 of the 10000 that PQ covers, so 100.0 reaches the code value
    // 1. Larger input is held there, and negative input counts as 0.
    EXPECT_NEAR(camera_curves::pq(1.0f), 0.5081, 1e-4);
    EXPECT_EQ(camera_curves::pq(100.0f), 1.0f);
    EXPECT_EQ(camera_curves::pq(250.0f), 1.0f);
    EXPECT_EQ(camera_curves::pq(-1.0f), camera_curves::pq(0.0f));
}

// A RAW frame comes out as a plain frame of its encoded value would.
TEST(PostProcessSample, LinearRAWIsEncodedByTheTrackCodec) {
    struct Case {
        NRTCodecFourCC trackCodec;
        NRTColorTransfer transfer;
        float linear, expected;
    };
    const float slog018 = camera_curves::sonyLog3(0.18f);
    // The curve is chosen from the track codec and applied only while the transfer is linear:
    // S-Log3 for the Sony codecs, PQ for ProRes RAW. The last two rows are the counter-examples, a
    // codec that is not RAW and a RAW track whose transfer is already BT.709; both keep their
    // value.
    const Case cases[] = {
        {NRTCodecFourCC::sonyRAW, NRTColorTransfer::linear, 0.18f, slog018},
        {NRTCodecFourCC::sonyXOCN, NRTColorTransfer::linear, 0.18f, slog018},
        {NRTCodecFourCC::proResRAW, NRTColorTransfer::linear, 1.0f, camera_curves::pq(1.0f)},
        {NRTCodecFourCC::proResRAWHQ, NRTColorTransfer::linear, 1.0f, camera_curves::pq(1.0f)},
        {NRTCodecFourCC::avc1, NRTColorTransfer::linear, 0.18f, 0.18f},
        {NRTCodecFourCC::proResRAW, NRTColorTransfer::ituR709_2, 0.3f, 0.3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.trackCodec));
        NRTMediaVideoColor color = kLinear;
        color.colorTransfer = c.transfer;
        const VideoSample raw = floatFrame(8, 8, c.linear, 0, 25, color);
        const VideoSample plain = floatFrame(8, 8, c.expected, 0, 25, color);
        const auto track = videoTrackDescription(8, 8, c.trackCodec);
        // The expected luma comes from the same function, fed a frame that already holds the
        // encoded value, so no YCbCr numbers need writing down here. The tolerance of 1 absorbs
        // rounding.
        const int expected = firstLuma(ChannelConverter::postProcessSample(plain, preset(), videoTrackDescription(8, 8)));
        EXPECT_NEAR(firstLuma(ChannelConverter::postProcessSample(raw, preset(), track)), expected, 1);
    }
}

TEST(VideoChannelConverter, ConvertsFramesAndTracksProgressUntilTheEnd) {
    for (const auto end : {NRTMovieReaderError::eof, NRTMovieReaderError::nilSample}) {
        // The duration is 2 s and the frames are at 25/50 = 0.5 s and 75/50 = 1.5 s, hence
        // progress 0.25 and 0.75.
        auto reader = std::make_shared<FakeVideoTrackReader>(
            videoTrackDescription(8, 8), std::vector<FakeVideoTrackReader::Slot>{floatFrame(8, 8, 0.5f, 25, 50),
                                                                                  floatFrame(8, 8, 0.5f, 75, 50)},
            NRTTime(2, 1));
        reader->end = end;
        FakeMovieWriter writer;
        auto track = std::static_pointer_cast<FakeVideoTrackWriter>(writer.addVideoTrack(videoTrackDescription(8, 8)));
        VideoChannelConverter converter(reader, track);
        converter.start();
        EXPECT_EQ(reader->startedWith, 0);
        converter.processSample(preset(PresetSize{4, 4}));
        EXPECT_DOUBLE_EQ(converter.progress(), 0.25);
        converter.processSample(preset(PresetSize{4, 4}));
        EXPECT_DOUBLE_EQ(converter.progress(), 0.75);
        EXPECT_FALSE(converter.endOfFile());
        // The third call finds no sample: it sets the end flag, appends nothing and leaves
        // progress at the last frame's value instead of moving it to 1.
        converter.processSample(preset(PresetSize{4, 4}));
        EXPECT_TRUE(converter.endOfFile());
        EXPECT_DOUBLE_EQ(converter.progress(), 0.75);
        ASSERT_EQ(track->appended.size(), 2u);
        EXPECT_EQ(track->appended[0]->description().encodedSize.width, 4);
        EXPECT_EQ(track->appended[0]->description().codec, NRTCodecFourCC::uncompressedYCbCr8bit420Planar);
        converter.finish();
        EXPECT_EQ(writer.events->back(), "finish video0");
    }
}

TEST(VideoChannelConverter, OtherErrorsPassAndUnusableTimesKeepProgressFinite) {
    // The times are 1/2, 5/0 and 5/-3 s. Only the first gives a usable share of the 1 s duration,
    // so its 0.5 has to survive the two that follow. The last slot is an error that does not mean
    // the end, so it is thrown on to the caller.
    auto reader = std::make_shared<FakeVideoTrackReader>(
        videoTrackDescription(8, 8),
        std::vector<FakeVideoTrackReader::Slot>{floatFrame(8, 8, 0.5f, 1, 2), floatFrame(8, 8, 0.5f, 5, 0),
                                                 floatFrame(8, 8, 0.5f, 5, -3), readerError(NRTMovieReaderError::notSupported)},
        NRTTime(1, 1));
    FakeMovieWriter writer;
    auto track = std::static_pointer_cast<FakeVideoTrackWriter>(writer.addVideoTrack(videoTrackDescription(8, 8)));
    VideoChannelConverter converter(reader, track);
    converter.processSample(preset());
    EXPECT_DOUBLE_EQ(converter.progress(), 0.5);
    converter.processSample(preset());  // time scale 0
    EXPECT_DOUBLE_EQ(converter.progress(), 0.5);
    converter.processSample(preset());  // negative time scale
    EXPECT_DOUBLE_EQ(converter.progress(), 0.5);
    EXPECT_THROW(converter.processSample(preset()), NRTMovieReaderError);
    EXPECT_FALSE(converter.endOfFile());
    EXPECT_DOUBLE_EQ(converter.progress(), 0.5);

    track->finishError = std::make_exception_ptr(NRTMovieWriterError(NRTMovieWriterError::notSupported));
    EXPECT_THROW(converter.finish(), NRTMovieWriterError);
}

TEST(AudioChannelConverter, PassesSamplesUnchangedAndNeverProgresses) {
    const AudioSample first = audioBlock(0), second = audioBlock(0);
    auto reader = std::make_shared<FakeAudioTrackReader>(NRTAudioMediaDescription{},
                                                         std::vector<FakeAudioTrackReader::Slot>{first, second});
    FakeMovieWriter writer;
    auto track = std::static_pointer_cast<FakeAudioTrackWriter>(writer.addAudioTrack({}));
    AudioChannelConverter converter(reader, track);
    converter.start();
    EXPECT_EQ(reader->startedWith, 0);
    // Two calls pass the samples, the third finds the end, and the fourth shows that a call after
    // the end is allowed and appends nothing.
    for (int round = 0; round < 4; ++round) converter.processSample(preset());
    EXPECT_TRUE(converter.endOfFile());
    EXPECT_EQ(converter.progress(), 0);
    EXPECT_EQ(track->appended, (std::vector<AudioSample>{first, second}));

    // An end reported by the writer ends the channel too; other writer errors pass.
    auto again = std::make_shared<FakeAudioTrackReader>(NRTAudioMediaDescription{},
                                                        std::vector<FakeAudioTrackReader::Slot>{first, second});
    AudioChannelConverter failing(again, track);
    // The case is called nilSample here as well, but the type is the writer's, so it is not taken
    // as an end. The two failing calls use up one sample each, so the end below comes from the
    // append and not from an empty reader.
    track->appendError = std::make_exception_ptr(NRTMovieWriterError(NRTMovieWriterError::nilSample));
    EXPECT_THROW(failing.processSample(preset()), NRTMovieWriterError);
    track->appendError = readerError(NRTMovieReaderError::nilSample);
    failing.processSample(preset());
    EXPECT_TRUE(failing.endOfFile());
}

namespace {

// Builds a started converter from a list of portions. The track numbers given to appended follow
// the order of the add calls: with a video writer, video is 0 and audio begins at 1; without one,
// audio begins at 0.
struct InterleavedFixture {
    std::shared_ptr<FakeInterleavedReader> reader;
    FakeMovieWriter writer;
    std::unique_ptr<InterleavedChannelConverter> converter;

    // `video`: whether the reader has a video track and the writer a video track writer.
    InterleavedFixture(bool readerVideo, bool writerVideo, int audioWriters, std::deque<Portion> portions) {
        // Audio is listed before video, so the converter cannot simply take the first track as the
        // video one. The tracks hold no samples, since these come from the portions.
        std::vector<std::shared_ptr<NRTMovieTrackReader>> tracks{
            std::make_shared<FakeAudioTrackReader>(NRTAudioMediaDescription{}, std::vector<FakeAudioTrackReader::Slot>{})};
        if (readerVideo)
            tracks.push_back(std::make_shared<FakeVideoTrackReader>(videoTrackDescription(8, 8, NRTCodecFourCC::sonyRAW),
                                                                    std::vector<FakeVideoTrackReader::Slot>{}));
        reader = std::make_shared<FakeInterleavedReader>(tracks, std::move(portions), NRTTime(4, 1));
        if (writerVideo) writer.addVideoTrack(videoTrackDescription(8, 8));
        for (int i = 0; i < audioWriters; ++i) writer.addAudioTrack({});
        if (writerVideo) writer.addVideoTrack(videoTrackDescription(8, 8));  // ignored
        converter = std::make_unique<InterleavedChannelConverter>(reader, writer.tracks());
        converter->start();
    }

    size_t appended(size_t track) const {
        if (auto video = writer.track<FakeVideoTrackWriter>(track)) return video->appended.size();
        return writer.track<FakeAudioTrackWriter>(track)->appended.size();
    }
};

}  // namespace

// Call 1 brings the frame at 1 s of 4, so 0.25, and audio for writers 0 and 1. Call 2 brings the
// frame at 2 s, ends audio 0 and goes on with audio 1. Call 3 holds an empty VideoSample, which
// marks the end of the video, and the end of audio 1; with all three ended the converter is at its
// end and progress becomes 1.
TEST(InterleavedChannelConverter, RoutesSamplesAndEndsOnItsMarkers) {
    InterleavedFixture f(true, true, 2,
                         {{floatFrame(8, 8, 0.5f, 1, 1), audioBlock(0), audioBlock(1), audioBlock(2), audioEnd(5)},
                          {floatFrame(8, 8, 0.5f, 2, 1), audioEnd(0), audioBlock(1)},
                          {VideoSample(), audioEnd(1)}});
    EXPECT_EQ(f.reader->startedWith, 0);
    ASSERT_TRUE(f.converter->videoDescription());
    EXPECT_EQ(f.converter->videoDescription()->codec, NRTCodecFourCC::sonyRAW);

    f.converter->processSample(preset());
    EXPECT_DOUBLE_EQ(f.converter->progress(), 0.25);
    EXPECT_EQ(f.appended(0), 1u);
    EXPECT_EQ(f.appended(1), 1u);
    EXPECT_EQ(f.appended(2), 1u);  // index 2 and the end marker of 5 name no writer
    f.converter->processSample(preset());
    EXPECT_DOUBLE_EQ(f.converter->progress(), 0.5);
    EXPECT_FALSE(f.converter->endOfFile());
    f.converter->processSample(preset());
    EXPECT_TRUE(f.converter->endOfFile());
    EXPECT_DOUBLE_EQ(f.converter->progress(), 1.0);
    EXPECT_EQ(f.appended(0), 2u);
    EXPECT_EQ(f.appended(2), 2u);
    EXPECT_EQ(f.appended(3), 0u);

    f.converter->finish();
    EXPECT_EQ(std::vector<std::string>(f.writer.events->end() - 3, f.writer.events->end()),
              (std::vector<std::string>{"finish video0", "finish audio1", "finish audio2"}));
}

TEST(InterleavedChannelConverter, EndCases) {
    // Without a video writer frames are dropped and the audio markers end it.
    InterleavedFixture audioOnly(true, false, 1, {{floatFrame(8, 8, 0.5f, 1, 1), audioBlock(0)}, {audioEnd(0)}});
    audioOnly.converter->processSample(preset());
    EXPECT_FALSE(audioOnly.converter->endOfFile());
    audioOnly.converter->processSample(preset());
    EXPECT_TRUE(audioOnly.converter->endOfFile());
    EXPECT_EQ(audioOnly.appended(0), 1u);

    // Without audio writers it ends in the call in which the video ended.
    InterleavedFixture videoOnly(true, true, 0, {{floatFrame(8, 8, 0.5f, 1, 1), audioBlock(0)}, {VideoSample()}});
    videoOnly.converter->processSample(preset());
    EXPECT_FALSE(videoOnly.converter->endOfFile());
    videoOnly.converter->processSample(preset());
    EXPECT_TRUE(videoOnly.converter->endOfFile());

    // A reader without a video track ends its video at the first frame.
    InterleavedFixture noVideoTrack(false, true, 0, {{floatFrame(8, 8, 0.5f, 1, 1)}});
    noVideoTrack.converter->processSample(preset());
    EXPECT_TRUE(noVideoTrack.converter->endOfFile());
    EXPECT_EQ(noVideoTrack.appended(0), 0u);

    // The reader's own end, keeping progress.
    InterleavedFixture readerEnd(true, true, 1, {{floatFrame(8, 8, 0.5f, 3, 1)}});
    readerEnd.converter->processSample(preset());
    readerEnd.converter->processSample(preset());
    EXPECT_TRUE(readerEnd.converter->endOfFile());
    // 3 s of 4 s. The reader's own end leaves this as it is, whereas an end through markers sets
    // 1.0.
    EXPECT_DOUBLE_EQ(readerEnd.converter->progress(), 0.75);
}

TEST(InterleavedChannelConverter, ErrorsPassAndFinishStopsAtTheFirst) {
    InterleavedFixture f(true, true, 2, {{floatFrame(8, 8, 0.5f, 1, 1), audioBlock(0)}});
    // Index 1 is the first audio writer. Its error leaves processSample in the middle of a portion
    // but is no end, so endOfFile stays false.
    f.writer.track<FakeAudioTrackWriter>(1)->appendError =
        std::make_exception_ptr(NRTMovieWriterError(NRTMovieWriterError::notSupported));
    EXPECT_THROW(f.converter->processSample(preset()), NRTMovieWriterError);
    EXPECT_FALSE(f.converter->endOfFile());

    f.writer.track<FakeAudioTrackWriter>(1)->finishError =
        std::make_exception_ptr(NRTMovieWriterError(NRTMovieWriterError::notSupported));
    f.writer.events->clear();
    EXPECT_THROW(f.converter->finish(), NRTMovieWriterError);
    // The failing finish is logged before it throws, and audio2 is not reached.
    EXPECT_EQ(*f.writer.events, (std::vector<std::string>{"finish video0", "finish audio1"}));
}

TEST(ChannelConverters, FieldsCanBeReadAndSet) {
    auto reader = std::make_shared<FakeVideoTrackReader>(videoTrackDescription(8, 8), std::vector<FakeVideoTrackReader::Slot>{});
    auto writer = std::make_shared<FakeVideoTrackWriter>(videoTrackDescription(8, 8), "video0",
                                                         std::make_shared<std::vector<std::string>>());
    VideoChannelConverter video(nullptr, nullptr);
    video.setReaderTrack(reader);
    video.setWriterTrack(writer);
    video.setProgress(0.5);
    video.setEndOfFile(true);
    EXPECT_EQ(video.readerTrack(), reader);
    EXPECT_EQ(video.writerTrack(), writer);
    EXPECT_EQ(video.progress(), 0.5);
    EXPECT_TRUE(video.endOfFile());

    // Set apart, the interleaved converter's end flags and audio writers stay within bounds.
    InterleavedFixture f(true, true, 2, {{audioBlock(1), audioEnd(1)}, {VideoSample(), audioEnd(0)}});
    // Two end flags remain although there are no audio writers: the block of index 1 is dropped,
    // while the marker of index 1 still sets its flag. The end depends on the flags, so it comes
    // when the second portion ends the video and audio 0.
    f.converter->setWriterAudioTracks({});
    f.converter->setAudioTracksEOF({false, false});
    f.converter->setVideoTrackEOF(false);
    EXPECT_EQ(f.converter->writerAudioTracks().size(), 0u);
    f.converter->processSample(preset());
    EXPECT_EQ(f.converter->audioTracksEOF(), (std::vector<bool>{false, true}));
    EXPECT_EQ(f.appended(1) + f.appended(2), 0u);
    f.converter->processSample(preset());
    EXPECT_TRUE(f.converter->endOfFile());
}
