// The encode/mux core: encoders opened by name feed a muxer; AAC packets also reach a movie
// writer the way the engine's audio converter hands them over (an "esds" atom, no codec
// parameters).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "platform/qkvk/QKVKFFmpegOwners.h"
#include "platform/qkvk/writing/QKVKMovieWriter.h"
#include "platform/qkvk/writing/QKVKEncoder.h"
#include "platform/qkvk/writing/QKVKMuxer.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/MovieHeaders.h"
#include "tests/support/TempTree.h"

namespace {

using namespace qkvk;
using nlohmann::json;

// A grey picture, or a quiet square wave, at the encoder's format.
QKVKFramePointer makeFrame(const QKVKEncoder& encoder, int64_t pts, int samples = 0) {
    QKVKFramePointer frame = newFrame();
    const AVCodecContext& context = encoder.context();
    if (context.codec_type == AVMEDIA_TYPE_VIDEO) {
        frame->format = context.pix_fmt;
        frame->width = context.width;
        frame->height = context.height;
    } else {
        frame->format = context.sample_fmt;
        frame->sample_rate = context.sample_rate;
        frame->nb_samples = samples;
        av_channel_layout_copy(&frame->ch_layout, &context.ch_layout);
    }
    // FFmpeg sizes the buffers from the fields set above, so format and dimensions, or format,
    // sample count and channel layout, must be in place before this call.
    EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    // Walks the buffers until the first empty slot, so planar and packed formats need no separate
    // code. Each buffer is filled to its full size, row padding included, with runs of 64 bytes:
    // bytes 0 to 63 are 0x80, 64 to 127 are 0x40, and so on.
    for (int plane = 0; plane < AV_NUM_DATA_POINTERS && frame->buf[plane]; ++plane)
        for (size_t i = 0; i < frame->buf[plane]->size; ++i) frame->buf[plane]->data[i] = (i / 64) % 2 ? 0x40 : 0x80;
    frame->pts = pts;
    return frame;
}

// Encodes `count` frames into the muxer stream and drains the encoder.
void encodeInto(QKVKEncoder& encoder, QKVKMuxer& muxer, int stream, int count) {
    // A frame size of zero means that the encoder takes any number of samples, as PCM does, and
    // 1000 is used. An AAC encoder asks for 1024.
    const int samples = encoder.frameSize() > 0 ? encoder.frameSize() : 1000;
    for (int i = 0; i < count; ++i) {
        // Video timestamps count frames, audio timestamps count samples: the third audio frame of
        // 1024 samples starts at 2048.
        const int64_t pts = encoder.context().codec_type == AVMEDIA_TYPE_VIDEO ? i : int64_t{i} * samples;
        const QKVKFramePointer frame = makeFrame(encoder, pts, samples);
        // A failed assertion leaves this helper but not the test that called it.
        ASSERT_EQ(encoder.encode(frame.get(), packetsInto(muxer, stream)), std::nullopt);
    }
    // A null frame drains the encoder. It has to come before endStream, because the packets still
    // held belong to the stream and are delivered during this call.
    ASSERT_EQ(encoder.encode(nullptr, packetsInto(muxer, stream)), std::nullopt);
    muxer.endStream(stream);
}

// The time base is the inverse of the frame rate, so a picture's number is its timestamp and 25
// pictures last one second.
QKVKEncoderSettings videoSettings() {
    QKVKEncoderSettings settings;
    settings.codecName = "libx264";
    settings.width = 64;
    settings.height = 48;
    settings.pixelFormat = "yuv420p";
    settings.frameRate = {25, 1};
    settings.timeBase = {1, 25};
    settings.bitRate = 200'000;
    settings.options = {{"preset", "superfast"}, {"profile", "main"}};
    return settings;
}

QKVKEncoderSettings audioSettings(const std::string& codec, const std::string& format, int channels) {
    QKVKEncoderSettings settings;
    settings.codecName = codec;
    settings.sampleRate = 48000;
    settings.sampleFormat = format;
    settings.channels = channels;
    return settings;
}

// The tests read their results back with ffprobe, so the suite is skipped where it is not
// installed. Each test writes into a temporary tree of its own.
class Encoder : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists("/usr/bin/ffprobe")) GTEST_SKIP() << "ffprobe is needed";
    }
    std::string output(const std::string& name) const { return tree_.path(name).string(); }
    testsupport::TempTree tree_;
};

TEST_F(Encoder, VideoAACAndPCMEncodeIntoAFastStartMovieWithMetadata) {
    struct Case {
        QKVKContainer container;
        const char* name;
        const char* audioCodec;
        const char* sampleFormat;
    };
    // The two rows differ in container and in kind of audio: AAC with a fixed frame size, and PCM,
    // where the encoder takes 32-bit samples and stores 24 bits of each.
    for (const Case c : {Case{QKVKContainer::mpeg4, "out.mp4", "aac", "fltp"},
                         Case{QKVKContainer::quickTime, "out.mov", "pcm_s24le", "s32"}}) {
        SCOPED_TRACE(c.name);
        auto video = QKVKEncoder::open(videoSettings());
        auto audio = QKVKEncoder::open(audioSettings(c.audioCodec, c.sampleFormat, 2));
        ASSERT_TRUE(video.value) << video.error;
        ASSERT_TRUE(audio.value) << audio.error;
        auto muxer = QKVKMuxer::create(output(c.name), {c.container, true, {{"title", "Encoded"}}, "01:00:00:00"});
        ASSERT_TRUE(muxer.value) << muxer.error;
        const int v = muxer.value->declareStream();
        const int a = muxer.value->declareStream();
        // The video stream is given its frame rate as well; the audio stream below goes without
        // one.
        ASSERT_EQ(muxer.value->setUpStream(v, {video.value->codecParameters(), video.value->timeBase(), {25, 1}}),
                  std::nullopt);
        ASSERT_EQ(muxer.value->setUpStream(a, {audio.value->codecParameters(), audio.value->timeBase()}), std::nullopt);
        // All the video goes in before the first audio packet, so the muxer receives the streams
        // one after the other and not interleaved by time.
        encodeInto(*video.value, *muxer.value, v, 25);
        encodeInto(*audio.value, *muxer.value, a, 48);
        ASSERT_EQ(muxer.value->finish(), std::nullopt);
        testsupport::expectConsistentMovieHeaders(output(c.name));

        const json probed = testsupport::probeMedia(output(c.name));
        // At least two, not exactly two: the start timecode can appear as a further track beside
        // video and audio.
        ASSERT_GE(probed["streams"].size(), 2u);
        EXPECT_EQ(probed["streams"][0]["codec_name"], "h264");
        EXPECT_EQ(probed["streams"][0]["profile"], "Main");
        EXPECT_EQ(probed["streams"][0]["tags"].value("timecode", ""), "01:00:00:00");
        EXPECT_EQ(probed["streams"][1]["codec_name"], c.audioCodec);
        EXPECT_EQ(probed["streams"][1]["channels"], 2);
        // 25 frames at 25 fps are 1.0 s, give or take one frame.
        EXPECT_NEAR(std::stod(probed["streams"][0]["duration"].get<std::string>()), 1.0, 0.04);
        EXPECT_EQ(probed["format"]["tags"].value("title", ""), "Encoded");
        // Fast start: the index comes before the media data.
        std::ifstream in(output(c.name), std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        // Were the index missing, find would return npos, the largest value, and the comparison
        // would fail as well.
        EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
    }
}

TEST_F(Encoder, UnknownEncodersAndOptionsAreErrors) {
    EXPECT_EQ(QKVKEncoder::open(audioSettings("no-such-encoder", "fltp", 2)).error,
              "The encoder \"no-such-encoder\" is not available.");
    auto settings = videoSettings();
    // The other settings are valid, so the unknown option alone causes the error. It must be
    // reported by name and not passed over.
    settings.options["no_such_option"] = "1";
    EXPECT_EQ(QKVKEncoder::open(settings).error, "The encoder does not know the option \"no_such_option\".");
    // Zero channels are refused too; here the test asks for the missing encoder and leaves the
    // message open.
    EXPECT_FALSE(QKVKEncoder::open(audioSettings("aac", "fltp", 0)).value);
}

// The engine's audio path: AAC packets with a description that carries the encoder's
// configuration as an "esds" atom.
TEST_F(Encoder, AACPacketsReachAMovieWriterWithTheirEsdsAtom) {
    auto aac = QKVKEncoder::open(audioSettings("aac", "fltp", 1));
    ASSERT_TRUE(aac.value) << aac.error;
    const AVCodecParameters& parameters = aac.value->codecParameters()->parameters();
    QKVKAudioDescription description;
    description.mediaType = nerith::fourCharCode("soun");
    description.timeScale = 48000;
    // The fourth number from the end is the 1024 samples that each AAC packet holds, and the one
    // before the last is the single channel. Sizes in bytes stay zero because compressed packets
    // vary in length.
    description.asbd = {48000, nerith::fourCharCode("aac "), 0, 0, 1024, 0, 1, 0};
    // The atom's content is four zero bytes followed by the encoder's extradata unchanged. It is
    // the one place where the description carries the encoder's configuration.
    std::vector<uint8_t> esds(4, 0);
    esds.insert(esds.end(), parameters.extradata, parameters.extradata + parameters.extradata_size);
    description.setValueForMediaExtension(QKVKExtensionAtoms{{"esds", esds}}, kQKVKSampleDescriptionExtensionAtoms);

    const std::string path = output("engine-aac.mov");
    auto writer = QKVKMovieWriter::writerOfType(kQKVKOutputQuickTime, path);
    ASSERT_TRUE(writer);
    auto track = writer->newMovieTrackOfType(nerith::fourCharCode("soun"));
    int64_t pts = 0;
    bool written = true;
    // Receives each packet from the encoder. Times are counted up from zero in steps of 1024 and
    // replace the packet's own, so the first sample lies at 0 and the next ones follow without
    // gaps.
    const auto sink = [&](AVPacket* packet) -> std::optional<std::string> {
        description.pts = description.dts = pts;
        description.sampleDuration = 1024;
        pts += 1024;
        // Once a write has failed, the later ones are skipped and the flag stays false. The
        // encoder is still told that all went well, so the failure shows in the check after
        // draining.
        written = written && track->writeSample(*QKVKSampleData::sampleWithPacket(packet), description);
        return std::nullopt;
    };
    // 47 frames of 1024 samples are 48128 samples, just over one second at 48 kHz.
    for (int i = 0; i < 47; ++i) ASSERT_EQ(aac.value->encode(makeFrame(*aac.value, i * 1024, 1024).get(), sink), std::nullopt);
    // Draining uses the same sink, so the last packets continue the running time and reach the
    // track before the movie is finished.
    ASSERT_EQ(aac.value->encode(nullptr, sink), std::nullopt);
    EXPECT_TRUE(written);
    ASSERT_TRUE(writer->finishMovie()) << writer->firstError().value_or("");
    testsupport::expectConsistentMovieHeaders(path);
    const json probed = testsupport::probeMedia(path);
    ASSERT_EQ(probed["streams"].size(), 1u);
    EXPECT_EQ(probed["streams"][0]["codec_name"], "aac");
    EXPECT_EQ(probed["streams"][0]["channels"], 1);
    EXPECT_EQ(probed["streams"][0]["sample_rate"], "48000");
}

}  // namespace
