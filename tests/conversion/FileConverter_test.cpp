/*
 * Checks what a FileConverter sets up at construction and what process() then does, using fake
 * readers and writers that log events. The constructor hands contexts to both sides, adds the
 * output tracks and makes one channel converter per track, or a single one for an interleaved
 * reader. process() works in rounds: the converters take a step each, those at their end are
 * finished, and progress is reported; after the last round the writer is finalised, and a
 * successful run closes its progress with 1.0. The event log is the main evidence, since it shows
 * the order of appends, finishes, finalising and cancelling.
 */
#include <gtest/gtest.h>

#include "NerithKit/conversion/ChannelConverters.h"
#include "NerithKit/conversion/FileConverter.h"
#include "support/FakeMovieIO.h"

using namespace nerith;
using namespace testsupport;
using namespace testsupport::nrt;

namespace {

TranscodePreset preset(std::optional<PresetSize> box = std::nullopt, std::optional<int64_t> bitrate = std::nullopt,
                       std::optional<bool> fastStart = std::nullopt) {
    return {"test", std::nullopt, UUID::random(), OutputCodec::h265, OutputFormat::mp4, box, bitrate, fastStart};
}

// Frame i is stamped i/4 s, which the test of the rounds sees as progress 0.0 and 0.25. With 0
// frames the track still has its description, which is what the size tests need.
std::shared_ptr<FakeVideoTrackReader> videoTrack(double width, double height, int frames) {
    std::vector<FakeVideoTrackReader::Slot> samples;
    for (int i = 0; i < frames; ++i) samples.push_back(floatFrame(width, height, 0.5f, i, 4));
    return std::make_shared<FakeVideoTrackReader>(videoTrackDescription(width, height), samples);
}

std::shared_ptr<FakeAudioTrackReader> audioTrack(int blocks) {
    NRTAudioMediaDescription description;
    description.mSampleRate = 8000;
    std::vector<FakeAudioTrackReader::Slot> samples;
    for (int i = 0; i < blocks; ++i) samples.push_back(audioBlock(0));
    return std::make_shared<FakeAudioTrackReader>(description, samples);
}

// The callback writes to a local vector and stays set after the return, so a converter must not be
// processed again without a new callback.
std::vector<double> run(FileConverter& converter) {
    std::vector<double> progress;
    converter.progressCallback = [&](double value) { progress.push_back(value); };
    converter.process();
    return progress;
}

const NRTVideoMediaDescription& described(const FakeMovieWriter& writer, size_t track) {
    return writer.track<FakeVideoTrackWriter>(track)->description;
}

}  // namespace

TEST(FileConverter, EmptyReaderRunsOneRoundAndFinalises) {
    auto reader = std::make_shared<FakeMovieReader>();
    auto writer = std::make_shared<FakeMovieWriter>();
    FileConverter converter(reader, writer, preset());
    EXPECT_TRUE(converter.channelConverters().empty());
    testing::internal::CaptureStderr();
    // With no converters there is nothing left to do after one round, which the message counts,
    // and that round reports no progress; only the closing 1.0 is seen.
    EXPECT_EQ(run(converter), std::vector<double>{1.0});
    EXPECT_NE(testing::internal::GetCapturedStderr().find("finished (1) frames, elapsed time "), std::string::npos);
    EXPECT_EQ(*writer->events, std::vector<std::string>{"finalize"});
}

// The source lists audio first, yet video becomes output track 0 and is served first. Round 1
// appends the frame at 0/4 s and the audio block, reporting 0.0. Round 2 appends the frame at 1/4
// s, reporting 0.25, and finds the audio at its end. Round 3 finds the video at its end and
// repeats 0.25; then comes the closing 1.0.
TEST(FileConverter, VideoThenAudioConvertersInRounds) {
    auto reader = std::make_shared<FakeMovieReader>(std::vector<std::shared_ptr<NRTMovieTrackReader>>{
        audioTrack(1), videoTrack(16, 8, 2)});
    auto writer = std::make_shared<FakeMovieWriter>();
    FileConverter converter(reader, writer, preset());
    EXPECT_EQ(run(converter), (std::vector<double>{0.0, 0.25, 0.25, 1.0}));
    // Each track is finished in the round its source ends.
    EXPECT_EQ(*writer->events, (std::vector<std::string>{"append video0", "append audio1", "append video0",
                                                        "finish audio1", "finish video0", "finalize"}));
    // Without a box the sizes stay and the reader gets no context.
    EXPECT_EQ(described(*writer, 0).codec, NRTCodecFourCC::h265);
    EXPECT_EQ(described(*writer, 0).encodedSize.width, 16);
    EXPECT_EQ(described(*writer, 0).rowBytes, 0);
    EXPECT_TRUE(reader->contexts.empty());
}

TEST(FileConverter, AudioOnlyProgressStaysZero) {
    auto reader = std::make_shared<FakeMovieReader>(std::vector<std::shared_ptr<NRTMovieTrackReader>>{audioTrack(2)});
    FileConverter converter(reader, std::make_shared<FakeMovieWriter>(), preset());
    // Two blocks take three rounds, the third to find the end. Audio has no progress of its own,
    // so each round reports 0.0.
    EXPECT_EQ(run(converter), (std::vector<double>{0.0, 0.0, 0.0, 1.0}));
}

TEST(FileConverter, OutputSizesAndReaderContext) {
    // The tracks need no frames, because sizes and contexts are settled in the constructor;
    // process() is not called in this test.
    auto reader = std::make_shared<FakeMovieReader>(std::vector<std::shared_ptr<NRTMovieTrackReader>>{
        videoTrack(1920, 1080, 0), videoTrack(1000, 1000, 0)});
    auto writer = std::make_shared<FakeMovieWriter>();
    FileConverter converter(reader, writer, preset(PresetSize{1280, 720}));
    EXPECT_EQ(described(*writer, 0).encodedSize.width, 1280);
    EXPECT_EQ(described(*writer, 0).displaySize.height, 720);
    // 1000x1000 is limited by the box height of 720, so the scale is 0.72 and both sides come to
    // 720.
    EXPECT_EQ(described(*writer, 1).encodedSize.width, 720);
    EXPECT_EQ(described(*writer, 1).encodedSize.height, 720);
    ASSERT_EQ(reader->contexts.size(), 1u);
    EXPECT_EQ(reader->contexts[0].preferedFrameSize.width, 720);  // the last video track's target
    EXPECT_FALSE(reader->contexts[0].isThumbnailing);
    EXPECT_EQ(reader->contexts[0].preferedColorSpace.colorTransfer, NRTColorTransfer::unknown);

    // A box with a zero side gives no preferred size.
    auto zeroBoxReader = std::make_shared<FakeMovieReader>(
        std::vector<std::shared_ptr<NRTMovieTrackReader>>{videoTrack(1920, 1080, 0)});
    FileConverter zeroBox(zeroBoxReader, std::make_shared<FakeMovieWriter>(), preset(PresetSize{0, 720}));
    EXPECT_TRUE(zeroBoxReader->contexts.empty());
}

TEST(FileConverter, WriterContextFollowsThePreset) {
    struct Case {
        std::optional<int64_t> bitrate;
        std::optional<bool> fastStart;
        bool expectedFastStart;
    };
    for (const Case& c : {Case{std::nullopt, std::nullopt, false}, Case{5'000'000, true, true},
                          Case{std::nullopt, false, false}}) {
        auto writer = std::make_shared<FakeMovieWriter>();
        FileConverter converter(std::make_shared<FakeMovieReader>(), writer, preset(std::nullopt, c.bitrate, c.fastStart));
        ASSERT_EQ(writer->contexts.size(), 1u);
        EXPECT_EQ(writer->contexts[0].enableFastStart, c.expectedFastStart);
        EXPECT_EQ(writer->contexts[0].compressionTargetBitrate, c.bitrate);
    }
}

// The interleaved reader's three tracks become writer tracks 0 to 2 behind one converter. The
// first portion has the frame at 1/2 s and gives 0.5; the second ends the video and the remaining
// audio, which sets 1.0; the last 1.0 is the closing one of process(). The block of audio index 1
// lands in track 2, after video in 0 and audio index 0 in 1.
TEST(FileConverter, InterleavedReader) {
    auto interleaved = std::make_shared<FakeInterleavedReader>(
        std::vector<std::shared_ptr<NRTMovieTrackReader>>{videoTrack(64, 32, 0), audioTrack(0), audioTrack(0)},
        std::deque<Portion>{{floatFrame(64, 32, 0.5f, 1, 2), audioBlock(1), audioEnd(0)}, {VideoSample(), audioEnd(1)}});
    auto reader = std::make_shared<FakeMovieReader>(
        std::vector<std::shared_ptr<NRTMovieTrackReader>>{videoTrack(64, 32, 0)});
    reader->interleaved = interleaved;
    auto writer = std::make_shared<FakeMovieWriter>();
    FileConverter converter(reader, writer, preset(PresetSize{32, 32}));
    ASSERT_EQ(converter.channelConverters().size(), 1u);
    EXPECT_EQ(described(*writer, 0).encodedSize.width, 32);
    EXPECT_EQ(writer->tracks().size(), 3u);
    EXPECT_EQ(run(converter), (std::vector<double>{0.5, 1.0, 1.0}));
    EXPECT_EQ(writer->track<FakeAudioTrackWriter>(2)->appended.size(), 1u);

    // A reader that says it is interleaved but gives none is read track by track.
    reader->interleaved = std::shared_ptr<NRTMovieInterleavedTrackReader>();
    FileConverter byTrack(reader, std::make_shared<FakeMovieWriter>(), preset());
    ASSERT_EQ(byTrack.channelConverters().size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<VideoChannelConverter>(byTrack.channelConverters()[0]));
}

TEST(FileConverter, MetadataCopy) {
    NRTMetadataCollection metadata;
    metadata.addItem(NRTMetadataItem("reel", std::nullopt, std::string("A001")));
    const auto failure = std::make_exception_ptr(NRTMovieWriterError(NRTMovieWriterError::notSupported));
    struct Case {
        bool metadataReader, metadataWriter, readFails, writeFails;
        bool written, throws;
    };
    // The columns are the four switches, then written and throws. Metadata needs both sides: it is
    // copied only if the reader offers it and the writer takes it. A failed read is passed over
    // and the conversion goes on without metadata, whereas a failed write ends it.
    const Case cases[] = {
        {true, true, false, false, true, false}, {false, true, false, false, false, false},
        {true, false, false, false, false, false}, {true, true, true, false, false, false},
        {true, true, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.metadataReader << c.metadataWriter << c.readFails << c.writeFails);
        std::shared_ptr<FakeMovieReader> reader = std::make_shared<FakeMovieReader>();
        if (c.metadataReader) {
            auto withMetadata = std::make_shared<FakeMetadataMovieReader>();
            withMetadata->metadata = metadata;
            if (c.readFails) withMetadata->readError = failure;
            reader = withMetadata;
        }
        std::shared_ptr<FakeMovieWriter> writer = std::make_shared<FakeMovieWriter>();
        std::shared_ptr<FakeMetadataMovieWriter> metadataWriter;
        if (c.metadataWriter) {
            // The second pointer keeps the derived type, for setting writeError and for reading
            // written once the converter holds the writer as its base type.
            writer = metadataWriter = std::make_shared<FakeMetadataMovieWriter>();
            if (c.writeFails) metadataWriter->writeError = failure;
        }
        FileConverter converter(reader, writer, preset());
        if (c.throws) {
            EXPECT_THROW(converter.process(), NRTMovieWriterError);
            EXPECT_EQ(*writer->events, std::vector<std::string>{"metadata"});
        } else {
            converter.process();
        }
        EXPECT_EQ(metadataWriter && metadataWriter->written == metadata, c.written);
    }
}

TEST(FileConverter, ErrorsEndTheConversion) {
    const auto failure = std::make_exception_ptr(NRTMovieWriterError(NRTMovieWriterError::notSupported));
    auto setUp = [] {
        auto reader = std::make_shared<FakeMovieReader>(
            std::vector<std::shared_ptr<NRTMovieTrackReader>>{videoTrack(8, 8, 1), audioTrack(1)});
        return std::make_pair(reader, std::make_shared<FakeMovieWriter>());
    };
    {  // an append error: later converters are not called, nothing finished, no 1.0
        auto [reader, writer] = setUp();
        FileConverter converter(reader, writer, preset());
        // The fake logs the append before it throws, so that event stands. The round is cut short
        // before the audio is served and before progress is reported.
        writer->track<FakeVideoTrackWriter>(0)->appendError = failure;
        std::vector<double> progress;
        converter.progressCallback = [&](double value) { progress.push_back(value); };
        EXPECT_THROW(converter.process(), NRTMovieWriterError);
        EXPECT_EQ(*writer->events, std::vector<std::string>{"append video0"});
        EXPECT_TRUE(progress.empty());
    }
    {  // a finish error: later tracks unfinished, writer not finalised
        auto [reader, writer] = setUp();
        FileConverter converter(reader, writer, preset());
        // Round 1 takes the one frame; round 2 finds the video's end, and the finish that follows
        // throws.
        writer->track<FakeVideoTrackWriter>(0)->finishError = failure;
        EXPECT_THROW(converter.process(), NRTMovieWriterError);
        EXPECT_EQ(writer->events->back(), "finish video0");
    }
    {  // a finalise error is thrown after every track is finished
        auto [reader, writer] = setUp();
        FileConverter converter(reader, writer, preset());
        writer->finalizeError = failure;
        EXPECT_THROW(converter.process(), NRTMovieWriterError);
        EXPECT_EQ(writer->events->back(), "finalize");
    }
}

TEST(FileConverter, RefusesAnOutputSizeBeforeMakingAnything) {
    // 1920x1080 into 100000x100000 comes to 100000x56250, beyond the size a frame may have, and a
    // side of 0 leaves no picture.
    for (const PresetSize box : {PresetSize{100000, 100000}, PresetSize{0, 720}}) {
        auto reader = std::make_shared<FakeMovieReader>(
            std::vector<std::shared_ptr<NRTMovieTrackReader>>{videoTrack(1920, 1080, 1), audioTrack(1)});
        auto writer = std::make_shared<FakeMovieWriter>();
        // The constructor does not throw. It makes no tracks, converters or reader context, and
        // process() then reports the refusal before any event reaches the writer.
        FileConverter converter(reader, writer, preset(box));
        EXPECT_TRUE(writer->tracks().empty());
        EXPECT_TRUE(converter.channelConverters().empty());
        EXPECT_TRUE(reader->contexts.empty());
        EXPECT_THROW(converter.process(), ConversionError);
        EXPECT_TRUE(writer->events->empty());
    }
}

namespace {

// A writer that removed what it wrote when cancelled.
class CancellingWriter final : public FakeMovieWriter {
public:
    // The returned text ends up in the message of the ConversionError that process() throws. Being
    // noexcept, this call cannot replace the error under way with one of its own.
    std::optional<std::string> cancelWriting() noexcept override {
        events->push_back("cancel");
        return "the unfinished output was removed";
    }
};

}  // namespace

TEST(FileConverter, AFailureCancelsTheWriterAndSaysWhatItUndid) {
    const auto failure = std::make_exception_ptr(NRTMovieWriterError(NRTMovieWriterError::notSupported));
    auto reader = std::make_shared<FakeMovieReader>(std::vector<std::shared_ptr<NRTMovieTrackReader>>{videoTrack(8, 8, 1)});
    auto writer = std::make_shared<CancellingWriter>();
    FileConverter converter(reader, writer, preset());
    EXPECT_EQ(converter.reader(), reader);
    EXPECT_EQ(converter.writer(), writer);
    EXPECT_EQ(converter.preset().codec, OutputCodec::h265);
    writer->finalizeError = failure;
    try {
        converter.process();
        ADD_FAILURE() << "converted";
    } catch (const ConversionError& error) {
        // The message is the first error's text, then the writer's note after a semicolon.
        EXPECT_EQ(std::string(error.what()), std::string(NRTMovieWriterError(NRTMovieWriterError::notSupported).what()) +
                                                 "; the unfinished output was removed");
        // The original error stays nested in the new one, so a caller can still tell its type.
        EXPECT_THROW(std::rethrow_if_nested(error), NRTMovieWriterError);
    }
    EXPECT_EQ(writer->events->back(), "cancel");
}
