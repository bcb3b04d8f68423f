/*
 * Runs two track handlers, one that copies samples unchanged and one that decodes, joins, splits
 * or mixes sound, against fake input and writer tracks held in memory. A test builds its inputs
 * with known sample values and times, makes a handler, sets its options, runs it, and then reads
 * back what the fake writer recorded. Options go in before prerolling, because prerolling already
 * derives formats and buffer sizes from them. Handlers report their end through a callback, so
 * results are read after that callback has fired. Sound is mostly checked by value: channels carry
 * distinct levels or ramps, so a swapped channel or a shifted frame shows up as a wrong number.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>

#include "Zado/QKZadoAudioChannelConverter.h"
#include "Zado/QKZadoChannelPassthrough.h"
#include "support/FakeAudioTracks.h"
#include "support/HangLimit.h"

using namespace zado;
using nerith::fourCharCode;
using qkvk::QKVKError;
using testsupport::FakeSampleTrack;
using testsupport::FakeWriterTrack;
using testsupport::pcmTrack;
using testsupport::videoDescription;

namespace {

// Starts a handler and waits for its completion.
std::optional<QKVKError> runToEnd(QKZadoChannelHandler& handler) {
    // The promise is shared with the callback, which keeps its own copy. If the wait below gives
    // up and this function returns, a completion that arrives later still sets a live promise.
    auto done = std::make_shared<std::promise<std::optional<QKVKError>>>();
    auto future = done->get_future();
    handler.prerollConversion();
    handler.startWithCompletionHandler([done](const std::optional<QKVKError>& error) { done->set_value(error); });
    // The wait is bounded so that a handler which never completes fails its test instead of
    // blocking the whole run. The error returned then differs from the ones the tests expect, and
    // from no error.
    if (future.wait_for(testsupport::kHangLimit) != std::future_status::ready) {
        ADD_FAILURE() << "no completion";
        return QKVKError{"timeout", 0, ""};
    }
    return future.get();
}

// Interleaved PCM with one frame to a packet, so bytes per packet and bytes per frame are the same
// number: 4 channels of 16 bits give 16 / 8 * 4 = 8. The sample rate defaults to the 8000 Hz that
// the PCM inputs here mostly use.
std::shared_ptr<qkvk::QKVKAudioDescription> pcmOutput(uint32_t channels, double rate = 8000, uint32_t bits = 16) {
    auto format = std::make_shared<qkvk::QKVKAudioDescription>();
    format->asbd = {rate, fourCharCode("lpcm"), 12, bits / 8 * channels, 1, bits / 8 * channels, channels, bits};
    return format;
}

// A constant level that identifies the channel: 0.1 for channel 0, 0.2 for channel 1 and so on. In
// 16 bits 0.1 becomes 0.1 * 32767 = 3277 after rounding, hence the expected 3277 * (c + 1); the
// tolerance of 2 absorbs the rounding, which grows to about 1.2 at channel 3.
float channelMarker(uint32_t channel, int64_t) { return 0.1f * float(channel + 1); }

}  // namespace

TEST(QKZadoChannelPassthrough, CopiesEverySampleAndRetimesOnlyVideo) {
    struct Case {
        const char* name;
        std::shared_ptr<qkvk::QKVKMediaDescription> description;
        // Zero stands for no adjustment: the source's own time scale and duration are then
        // expected in the output.
        nerith::FourCharCode framerate;
        int32_t timeScale;
        int64_t secondPts;
    };
    auto audio = std::make_shared<qkvk::QKVKAudioDescription>();
    audio->mediaType = fourCharCode("soun");
    audio->timeScale = 48000;
    audio->sampleDuration = 1024;
    const Case cases[] = {
        {"video kept", videoDescription("avc1"), 0, 24000, 1001},
        {"video to 25p", videoDescription("avc1"), fourCharCode("f25p"), 25000, 1000},
        {"audio with a rate set", audio, fourCharCode("f25p"), 48000, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Five samples of 16 bytes. The checks below look at the second one, whose time shows the
        // frame duration: 1001 / 24000 when kept, 1000 / 25000 = 0.04 s when retimed to 25p.
        auto input = FakeSampleTrack::evenlyTimed(c.description, 5, 16);
        auto output = std::make_shared<FakeWriterTrack>(c.description->mediaType);
        auto passthrough = QKZadoChannelPassthrough::make(input, output);
        passthrough->setFramerateAdjustment(c.framerate);
        std::vector<float> progress;
        passthrough->setProgressHandler([&](float seconds) { progress.push_back(seconds); });
        EXPECT_FALSE(runToEnd(*passthrough));
        const auto written = output->samples();
        ASSERT_EQ(written.size(), 5u);
        EXPECT_EQ(written[1].bytes, std::vector<uint8_t>(16, 1));
        EXPECT_EQ(written[1].description->timeScale, c.timeScale);
        EXPECT_EQ(written[1].description->pts, c.secondPts);
        ASSERT_EQ(progress.size(), 5u);
        // Progress is reported in seconds of the output's timeline, so it has to follow the
        // retimed pts and not the source's.
        EXPECT_FLOAT_EQ(progress[1], float(double(c.secondPts) / c.timeScale));
        EXPECT_EQ(output->finishCount(), 1);
        // One seek for five samples: the input is positioned at the start and then read onwards.
        EXPECT_EQ(input->seeks().size(), 1u);
    }
}

TEST(QKZadoChannelPassthrough, RefusesCameraRawAndReportsRefusedWrites) {
    struct Case {
        const char* codec;
        // A negative value leaves the fake writer accepting everything; 2 lets two samples through
        // and refuses the third.
        int refuseAfter;
        QKVKError error;
        size_t written;
    };
    const Case cases[] = {
        {"r3d ", -1, {"QKZadoClipMessage", -16, "Passthrough not available for R3D footage"}, 0},
        {"BRAW", -1, {"QKZadoClipMessage", -16, "Passthrough not available for BMD RAW footage"}, 0},
        {"avc1", 2, {"QKZadoClipFatal", -5, "Error writing to output movie."}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        auto input = FakeSampleTrack::evenlyTimed(videoDescription(c.codec), 5, 8);
        auto output = std::make_shared<FakeWriterTrack>(fourCharCode("vide"));
        if (c.refuseAfter >= 0) output->refuseAfter(c.refuseAfter);
        auto passthrough = QKZadoChannelPassthrough::make(input, output);
        EXPECT_EQ(runToEnd(*passthrough), c.error);
        EXPECT_EQ(output->samples().size(), c.written);
        // The output is finished once even when the run fails, whether nothing was written (the
        // raw codecs) or two samples were.
        EXPECT_EQ(output->finishCount(), 1);
    }
}

TEST(QKZadoChannelPassthrough, CancelBeforeStartAndTwiceCompletesOnce) {
    auto input = FakeSampleTrack::evenlyTimed(videoDescription("avc1"), 3, 8);
    auto output = std::make_shared<FakeWriterTrack>(fourCharCode("vide"));
    auto passthrough = QKZadoChannelPassthrough::make(input, output);
    // Pausing first checks that a paused handler can still be cancelled and reach its completion
    // once it is started. A cancelled run counts as ended without an error.
    passthrough->pause();
    passthrough->cancel();
    passthrough->cancel();
    // A plain int is enough here: the callback increments it before setting the promise, and the
    // test reads it after waiting on that promise and on the queue.
    int calls = 0;
    auto done = std::make_shared<std::promise<void>>();
    passthrough->startWithCompletionHandler([&, done](const std::optional<QKVKError>& error) {
        EXPECT_FALSE(error);
        ++calls;
        done->set_value();
    });
    ASSERT_EQ(done->get_future().wait_for(testsupport::kHangLimit), std::future_status::ready);
    passthrough->resume();  // after the end: nothing
    passthrough->cancel();
    // A second completion caused by the late resume or cancel would arrive through the handler's
    // queue. Waiting for a block placed behind that work lets it run before the calls are counted,
    // and it keeps the locals captured by reference alive until then.
    platform::dispatch::Group settle;
    settle.enter();
    passthrough->serializationQueue()->async([&] { settle.leave(); });
    settle.wait();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(output->finishCount(), 1);
    EXPECT_TRUE(output->samples().empty());
}

TEST(QKZadoAudioChannelConverter, JoinsInputsInOrderIntoOneOutput) {
    auto first = pcmTrack(8000, 2, 20, 1000, channelMarker);
    // Levels 0.3 and 0.4 continue the first input's 0.1 and 0.2, so the joined output should carry
    // 0.1 * (c + 1) in channel c if the inputs are taken in the order given.
    auto second = pcmTrack(8000, 2, 20, 1000, [](uint32_t c, int64_t) { return 0.1f * float(c + 3); });
    auto output = std::make_shared<FakeWriterTrack>(fourCharCode("soun"));
    auto converter = QKZadoAudioChannelConverter::make({first, second}, {output});
    converter->setOutputFormat(pcmOutput(4));
    std::vector<float> progress;
    converter->setProgressHandler([&](float seconds) { progress.push_back(seconds); });
    EXPECT_FALSE(runToEnd(*converter));
    EXPECT_EQ(converter->canonicalASBD().channelsPerFrame, 4u);
    EXPECT_EQ(converter->maxOutputBufferSize(), 32768u);  // 8000 Hz: the floor
    for (uint32_t c = 0; c < 4; ++c) {
        const auto samples = testsupport::pcmChannel(*output, c, 4);
        ASSERT_EQ(samples.size(), 20000u);
        // Frame 12345 lies inside the 13th input sample of 1000 frames, so the check also covers
        // sound well past the first buffers.
        EXPECT_NEAR(samples[12345], 3277 * (c + 1), 2) << c;
    }
    EXPECT_EQ(output->samples().front().description->timeScale, 8000);
    // At a time scale of 8000 this puts the second written sample at exactly 1 s.
    EXPECT_EQ(output->samples()[1].description->pts, 8000);
    ASSERT_FALSE(progress.empty());
    // 20 samples of 1000 frames at 8000 Hz last 20000 / 8000 = 2.5 s.
    EXPECT_FLOAT_EQ(progress.back(), 2.5f);
    EXPECT_EQ(output->finishCount(), 1);
}

// Sound is placed by its samples' times: a track that starts later than the other begins
// with silence, and a stretch a track lacks becomes silence of its length.
TEST(QKZadoAudioChannelConverter, PlacesEachInputBySampleTimes) {
    // The level rises by 0.0001 a frame, about 3.3 steps in 16 bits, so sound placed one frame off
    // misses the tolerance of 1. It starts at 0.1 and never reaches zero, which keeps it distinct
    // from inserted silence. Frame 12345, for example, gives 0.1 + 4345 / 10000 = 0.5345, or
    // 17514.
    const auto ramp = [](uint32_t, int64_t frame) { return 0.1f + float(frame % 8000) / 10000; };
    // Leaving out samples 5 and 6 of 1000 frames each makes a hole from frame 5000 up to, but not
    // including, 7000.
    auto gapped = pcmTrack(8000, 1, 20, 1000, ramp, 0, {5, 6});
    // 18 samples starting at frame 2000 end at frame 20000, the same end as the other track, so
    // the late start is the one difference in extent.
    auto late = pcmTrack(8000, 1, 18, 1000, ramp, 2000);
    auto output = std::make_shared<FakeWriterTrack>(fourCharCode("soun"));
    auto converter = QKZadoAudioChannelConverter::make({gapped, late}, {output});
    converter->setOutputFormat(pcmOutput(2));
    EXPECT_FALSE(runToEnd(*converter));
    EXPECT_EQ(output->samples().front().description->pts, 0);
    const auto expected = [&](int64_t frame) { return std::lround(ramp(0, frame) * 32767); };
    const auto first = testsupport::pcmChannel(*output, 0, 2);
    const auto second = testsupport::pcmChannel(*output, 1, 2);
    ASSERT_EQ(first.size(), 20000u);
    ASSERT_EQ(second.size(), 20000u);
    // The frames sit on both sides of each edge of silence (1999 and 2000, 4999 and 5000, 6999 and
    // 7000), where an error of one frame would show.
    for (const int64_t frame : {0, 1999, 2000, 4999, 5000, 6999, 7000, 12345, 19999}) {
        SCOPED_TRACE(frame);
        EXPECT_NEAR(first[frame], frame >= 5000 && frame < 7000 ? 0 : expected(frame), 1);
        EXPECT_NEAR(second[frame], frame < 2000 ? 0 : expected(frame), 1);
    }
}

// Inputs of different lengths: the output lasts as long as the longest, the shorter one is
// silence after its end.
TEST(QKZadoAudioChannelConverter, LastsAsLongAsTheLongestInput) {
    auto shorter = pcmTrack(8000, 1, 10, 1000, channelMarker);
    auto longer = pcmTrack(8000, 1, 20, 1000, channelMarker);
    auto output = std::make_shared<FakeWriterTrack>(fourCharCode("soun"));
    auto converter = QKZadoAudioChannelConverter::make({shorter, longer}, {output});
    converter->setOutputFormat(pcmOutput(2));
    EXPECT_FALSE(runToEnd(*converter));
    const auto first = testsupport::pcmChannel(*output, 0, 2);
    const auto second = testsupport::pcmChannel(*output, 1, 2);
    ASSERT_EQ(first.size(), 20000u);
    ASSERT_EQ(second.size(), 20000u);
    EXPECT_NEAR(first[9999], 3277, 2);
    // The shorter input's last frame is 10 * 1000 - 1 = 9999; from the next one on its channel
    // must be exactly zero, not a held or repeated level.
    EXPECT_EQ(first[10000], 0);
    EXPECT_EQ(first[19999], 0);
    EXPECT_NEAR(second[19999], 3277, 2);
}

TEST(QKZadoAudioChannelConverter, SplitsChannelsOverSeveralMonoOutputs) {
    // Four channels meet two mono outputs: the outputs take channels 0 and 1 in order, and the
    // other two are not written anywhere.
    auto input = pcmTrack(8000, 4, 4, 1000, channelMarker);
    std::vector<std::shared_ptr<FakeWriterTrack>> outputs;
    for (int i = 0; i < 2; ++i) outputs.push_back(std::make_shared<FakeWriterTrack>(fourCharCode("soun")));
    auto converter = QKZadoAudioChannelConverter::make({input}, {outputs[0], outputs[1]});
    converter->setOutputFormat(pcmOutput(1));
    EXPECT_FALSE(runToEnd(*converter));
    for (uint32_t i = 0; i < 2; ++i) {
        const auto samples = testsupport::pcmChannel(*outputs[i], 0, 1);
        ASSERT_EQ(samples.size(), 4000u);
        EXPECT_NEAR(samples[100], 3277 * (i + 1), 2);
        EXPECT_EQ(static_cast<const qkvk::QKVKAudioDescription&>(*outputs[i]->samples().front().description).channelLayout.layoutTag,
                  qkvk::QKVKChannelLayout::kMono);
    }
}

TEST(QKZadoAudioChannelConverter, StripsPlannedChannelsAndAsksForRetryOnSound) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas assigned to it must not capture anything.
        float (*value)(uint32_t, int64_t);
        // One entry for each source channel; 1 marks a channel to be dropped because it is
        // expected to be silent.
        std::vector<int> mask;
        bool withOutput;
        std::optional<QKVKError> error;
        size_t channelsWritten;
    };
    const auto silentOdd = [](uint32_t c, int64_t) { return c % 2 ? 0.0f : 0.5f; };
    // The odd channels stay silent up to frame 15000 of 20000 and then carry sound, so the wrong
    // plan comes to light after output has already been written. That is why the retry case still
    // expects samples in the writer.
    const auto lateSound = [](uint32_t c, int64_t f) { return c % 2 == 0 || f > 15000 ? 0.5f : 0.0f; };
    const auto silence = [](uint32_t, int64_t) { return 0.0f; };
    const QKVKError retry{"com.halvornmedia.usersilent", -1, ""};
    const Case cases[] = {
        {"silent channels dropped", silentOdd, {0, 1, 0, 1}, true, std::nullopt, 2},
        {"sound in a dropped channel", lateSound, {0, 1, 0, 1}, true, retry, 2},
        {"all dropped, silent", silence, {1, 1, 1, 1}, false, std::nullopt, 0},
        {"all dropped, sound", lateSound, {1, 1, 1, 1}, false, retry, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto input = pcmTrack(8000, 4, 20, 1000, c.value);
        auto output = std::make_shared<FakeWriterTrack>(fourCharCode("soun"));
        std::vector<std::shared_ptr<qkvk::QKVKMovieWriterTrack>> outputs;
        // With every channel dropped there is no writer at all; the converter still has to read
        // the input through to find out whether it really is silent.
        if (c.withOutput) outputs.push_back(output);
        auto converter = QKZadoAudioChannelConverter::make({input}, outputs);
        converter->setDropChannelHintMask(c.mask);
        converter->setOutputFormat(pcmOutput(static_cast<uint32_t>(c.channelsWritten ? c.channelsWritten : 4)));
        EXPECT_EQ(runToEnd(*converter), c.error);
        if (c.withOutput) {
            ASSERT_FALSE(output->samples().empty());
            EXPECT_EQ(output->samples().front().bytes.size() % (2 * c.channelsWritten), 0u);
            // The mask keeps source channels 0 and 2, which become output channels 0 and 1. Their
            // level of 0.5 is about 16384 in 16 bits.
            EXPECT_NEAR(testsupport::pcmChannel(*output, 1, 2)[10], 16384, 2);  // channel 2 of the source
        }
    }
}

TEST(QKZadoAudioChannelConverter, MixesSurroundDownToAACStereo) {
    auto input = pcmTrack(16000, 6, 8, 2000, [](uint32_t c, int64_t f) {
        return c == 2 ? float(0.5 * std::sin(double(f) * 0.2)) : 0.0f;  // centre only
    });
    auto surround = std::const_pointer_cast<qkvk::QKVKMediaDescription>(input->trackMediaDescription());
    // The bitmap has six bits set, one for each channel of the input. It is written into the
    // track's own description, so it must be in place before the converter reads it.
    static_cast<qkvk::QKVKAudioDescription&>(*surround).channelLayout = {qkvk::QKVKChannelLayout::kUseChannelBitmap, 0x3f};
    auto output = std::make_shared<FakeWriterTrack>(fourCharCode("soun"));
    auto converter = QKZadoAudioChannelConverter::make({input}, {output});
    auto format = std::make_shared<qkvk::QKVKAudioDescription>();
    format->asbd = {16000, fourCharCode("aac "), 0, 0, 1024, 0, 2, 0};
    format->setValueForMediaExtension(true, qkvk::kQKVKMixdownAudioExtension);
    converter->setOutputFormat(format);
    EXPECT_FALSE(runToEnd(*converter));
    ASSERT_TRUE(converter->channelMapper());
    // The test set no layout on this format; the converter fills it in on the same shared object,
    // which is why it can be checked here.
    EXPECT_EQ(format->channelLayout.layoutTag, qkvk::QKVKChannelLayout::kStereo);
    const auto written = output->samples();
    ASSERT_GT(written.size(), 10u);
    const auto& first = *written.front().description;
    EXPECT_EQ(first.sampleDuration, 1024);
    // The first packet holds the encoder's 1024 frames of priming, before the sound's start.
    EXPECT_EQ(first.pts, -1024);
    // Packets follow each other by 1024 frames from the priming onwards: -1024 + 3 * 1024 = 2048.
    EXPECT_EQ(written[3].description->pts, 2 * 1024);
    const auto atoms = first.getMediaExtension(qkvk::kQKVKSampleDescriptionExtensionAtoms);
    ASSERT_TRUE(atoms);
    const auto& esds = std::get<qkvk::QKVKExtensionAtoms>(*atoms).at("esds");
    EXPECT_GT(esds.size(), 4u);
    // An esds atom opens with four bytes of version and flags. They must be zero here, and the
    // decoder below is given the bytes after them.
    EXPECT_EQ(esds[0] | esds[1] | esds[2] | esds[3], 0);

    // The centre is heard equally in both channels of the decoded result.
    qkvk::QKVKAudioConverterFailure failure;
    auto decoder = qkvk::QKVKAudioDecoder::make(format->asbd, nullptr, std::span(esds).subspan(4),
                                                canonicalAudioFormat(16000, 2), failure);
    ASSERT_TRUE(decoder);
    auto decoded = qkvk::QKVKAudioBufferList::allocate(2, 16000 * 4);
    double left = 0, right = 0;
    for (const auto& packet : written) {
        uint32_t frames = 0;
        ASSERT_EQ(decoder->decode(packet.bytes, decoded, frames), 0);
        for (uint32_t f = 0; f < frames; ++f) {
            // Absolute values are summed because the positive and negative halves of the sine
            // would otherwise cancel out.
            left += std::fabs(decoded[0].floats()[f]);
            right += std::fabs(decoded[1].floats()[f]);
        }
    }
    // The bound rules out a silent result, for which the ratio below would mean nothing. Over
    // about 16000 frames it asks for a mean level of roughly 0.06.
    EXPECT_GT(left, 1000);
    EXPECT_NEAR(left / right, 1.0, 0.05);
}

// An ALAC decoder cannot be set up without the codec's cookie. The run must then end with the
// decode error, leaving the output empty but still finished once.
TEST(QKZadoAudioChannelConverter, UndecodableInputEndsWithTheDecodeError) {
    auto description = std::make_shared<qkvk::QKVKAudioDescription>();
    description->mediaType = fourCharCode("soun");
    description->timeScale = 48000;
    description->sampleDuration = 1024;
    description->asbd = {48000, fourCharCode("alac"), 0, 0, 4096, 0, 2, 0};  // no cookie
    auto input = FakeSampleTrack::evenlyTimed(description, 3, 64);
    auto output = std::make_shared<FakeWriterTrack>(fourCharCode("soun"));
    auto converter = QKZadoAudioChannelConverter::make({input}, {output});
    converter->setOutputFormat(pcmOutput(2, 48000));
    EXPECT_EQ(runToEnd(*converter), (QKVKError{"QKZadoClipFatal", -5, "Can not decode this format"}));
    EXPECT_TRUE(output->samples().empty());
    EXPECT_EQ(output->finishCount(), 1);
}

TEST(QKZadoAudioChannelConverter, RetimingChangesTheCanonicalRateOnly) {
    auto input = pcmTrack(48000, 1, 2, 4800, channelMarker);
    auto converter = QKZadoAudioChannelConverter::make({input}, {});
    converter->setAudioRetimingScaleFactor(1.001);
    converter->setOutputFormat(pcmOutput(1, 48000));
    // Prerolling alone derives the formats and sizes, so nothing is started and no outputs are
    // needed.
    converter->prerollConversion();
    EXPECT_EQ(converter->canonicalASBD().sampleRate, 47952);
    // The canonical rate is 48000 / 1.001, rounded to 47952, but the buffer size still follows the
    // output's 48000: 48000 * 4 = 192000, where the retimed rate would give 191808.
    EXPECT_EQ(converter->maxOutputBufferSize(), 192000u);
}
