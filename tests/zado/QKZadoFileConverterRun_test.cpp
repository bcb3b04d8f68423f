/*
 * Runs whole conversions with fake clips, tracks and writers and checks what reaches the written
 * tracks, the converter's state and, in two tests, the files on disk. movie() builds a reader from
 * synthetic tracks, ConverterRun wires it into a converter, and a test then adds its settings
 * before start(). waitForEnd() returns once the delegate has heard of the end, and only then are
 * the results read. The video converter maker is static state shared by all tests, so each test
 * that installs one ends by setting it back to nullptr.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Zado/QKZadoAudioChannelConverter.h"
#include "Zado/QKZadoChannelPassthrough.h"
#include "Zado/QKZadoFailedChannel.h"
#include "Zado/QKZadoFileConverter.h"
#include "platform/power/QKPowerAssertion.h"
#include "support/FakeAudioTracks.h"
#include "support/HangLimit.h"
#include "support/SourceClipItems.h"
#include "support/TempTree.h"

using namespace zado;
using nerith::FileURL;
using nerith::fourCharCode;
using qkvk::QKVKError;
using testsupport::FakeClipItem;
using testsupport::FakeSampleTrack;
using testsupport::FakeWriterTrack;
using testsupport::pcmTrack;

namespace {

// finished counts the end notices instead of flagging one, so a second notice delivered by the
// same drain fails the check in waitForEnd.
struct Delegate : QKZadoConverterDelegate {
    std::vector<float> progress;
    int finished = 0;
    void fileConverter(QKZadoFileConverter&, float value) override { progress.push_back(value); }
    void fileConverterFinishedWriting(QKZadoFileConverter&) override { ++finished; }
};

float silence(uint32_t, int64_t) { return 0.0f; }
// A square wave that changes sign every 4 frames: frames 0 to 3 are negative, 4 to 7 positive,
// which is 1 kHz at a rate of 8000. Channel 0 has the level 0.25 and channel 1 has 0.5, so neither
// can pass for silence.
float tone(uint32_t c, int64_t f) { return 0.25f * float(c + 1) * ((f / 4) % 2 ? 1.0f : -1.0f); }

// A movie of a few H.264 frames and the given audio tracks.
std::shared_ptr<qkvk::QKVKMovieReader> movie(std::vector<std::shared_ptr<FakeSampleTrack>> audio,
                                             const char* videoCodec = "avc1") {
    std::vector<std::shared_ptr<qkvk::QKVKMovieReaderTrack>> tracks;
    if (videoCodec) tracks.push_back(FakeSampleTrack::evenlyTimed(testsupport::videoDescription(videoCodec), 24, 32));
    for (auto& track : audio) tracks.push_back(track);
    // 24024 / 24000 is 1.001 s, the length of 24 frames of 1001 ticks each, or 23.976 frames per
    // second. The 4 s audio tracks used below are longer than the movie itself.
    return std::make_shared<qkvk::QKVKStaticMovieReader>(tracks, nullptr, qkvk::QKVKMediaTime::make(24024, 24000));
}

// Members are built in this order and destroyed in reverse, so the fake writers are in place
// before the converter exists and outlast it. The converter holds its delegate weakly, so the
// shared_ptr here is what keeps the delegate alive.
struct ConverterRun {
    testsupport::ScopedFakeWriters writers;
    std::shared_ptr<QKZadoFileConverter> converter = QKZadoFileConverter::make();
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();

    explicit ConverterRun(std::shared_ptr<qkvk::QKVKMovieReader> reader, int32_t outputType = 0,
                 std::string destination = "/out/clip.mov", bool failWriters = false)
        : writers(failWriters) {
        auto item = testsupport::makeSourceClipItem("/card/clip.mov");
        // The reader comes from the fake clip item, not from the path; a null reader here is how a
        // test gets a movie that cannot be opened.
        item->setClipitem(FakeClipItem::make("/card/clip.mov", std::move(reader)));
        converter->setSourceClip(item);
        converter->setDestinationURL(FileURL::fromAbsolutePath(destination));
        converter->setOutputType(outputType);
        converter->setDelegate(delegate);
        // Reads from a path with no file, so no stored defaults of the machine reach the run. The
        // 24-bit MXF audio expected below depends on that.
        converter->setUserDefaults(std::make_shared<platform::UserDefaults>(platform::UserDefaults::fromFile("/nonexistent")));
    }

    // Drains the main queue until the delegate hears of the end.
    void waitForEnd() {
        const auto limit = std::chrono::steady_clock::now() + testsupport::kHangLimit;
        while (delegate->finished == 0 && std::chrono::steady_clock::now() < limit) {
            if (platform::dispatch::mainQueue().drain() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // An ASSERT needs a function returning void and leaves only that function, so after a
        // timeout the calling test still runs its next lines.
        ASSERT_EQ(delegate->finished, 1);
    }

    // Writers are listed in the order they were made, so after a retry this is the second run's
    // writer. Null if no writer was made.
    std::shared_ptr<testsupport::FakeMovieWriter> lastWriter() const {
        auto all = writers.writers();
        return all.empty() ? nullptr : all.back();
    }
};

const qkvk::QKVKAudioDescription& audioOf(const testsupport::WrittenSample& sample) {
    return static_cast<const qkvk::QKVKAudioDescription&>(*sample.description);
}

}  // namespace

// Each case converts the same stereo and mono PCM tracks. Copying keeps them as 2 and 1 channels,
// consolidating joins them into one track of 2 + 1 = 3, AAC of the first track alone keeps its 2,
// and the mixdown brings all 3 down to 2.
TEST(QKZadoFileConverterRun, ArrangesAudioTracksByOutputTypeAndCodec) {
    struct Case {
        const char* name;
        int32_t outputType;
        const char* codec;  // nullptr: no audio settings
        uint32_t preserve;
        std::vector<std::pair<nerith::FourCharCode, uint32_t>> soundTracks;  // format, channels
    };
    const Case cases[] = {
        {"mov copies each track", 0, nullptr, 0, {{fourCharCode("lpcm"), 2}, {fourCharCode("lpcm"), 1}}},
        {"mxf consolidates to 48 kHz PCM", 1, nullptr, 0, {{fourCharCode("lpcm"), 3}}},
        {"none", 0, "none", 0, {}},
        {"AAC of the first track", 0, "aac ", 1, {{fourCharCode("aac "), 2}}},
        {"AAC stereo mixdown", 3, "aacm", 0, {{fourCharCode("aac "), 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConverterRun run(movie({pcmTrack(8000, 2, 4, 2000, tone), pcmTrack(8000, 1, 4, 2000, tone)}), c.outputType);
        if (c.codec) {
            QKZadoSettingsDictionary audio{{settingskey::audiocodec, int64_t(fourCharCode(c.codec))}};
            if (c.preserve) audio.insert_or_assign(settingskey::preserveFirstAudioTracks, int64_t(c.preserve));
            run.converter->setAudioSettings(audio);
        }
        run.converter->start();
        run.waitForEnd();
        EXPECT_FALSE(run.converter->error()) << run.converter->error()->description();
        EXPECT_EQ(run.converter->status(), QKZadoItemStatusFinished);
        EXPECT_EQ(run.converter->progress(), 1.0f);
        const auto writer = run.lastWriter();
        ASSERT_TRUE(writer);
        EXPECT_EQ(writer->outputType(), c.outputType);
        EXPECT_EQ(writer->finishCount(), 1);
        EXPECT_EQ(writer->tracksOfType(fourCharCode("vide")).front()->samples().size(), 24u);
        const auto sound = writer->tracksOfType(fourCharCode("soun"));
        // Must stop the test on a mismatch, because the loop indexes c.soundTracks by the written
        // tracks. For "none" both sizes are 0 and the loop body is skipped.
        ASSERT_EQ(sound.size(), c.soundTracks.size());
        for (size_t i = 0; i < sound.size(); ++i) {
            const auto samples = sound[i]->samples();
            ASSERT_FALSE(samples.empty());
            const auto& asbd = audioOf(samples.front()).asbd;
            EXPECT_EQ(asbd.formatID, c.soundTracks[i].first);
            EXPECT_EQ(asbd.channelsPerFrame, c.soundTracks[i].second);
            if (c.outputType == 1) {
                EXPECT_EQ(asbd.sampleRate, 48000);
                EXPECT_EQ(asbd.bitsPerChannel, 24u);  // no "audioBitDepth" stored
                // 3 channels of 24 bits, or 3 bytes, make 3 * 3 = 9 bytes per frame.
                EXPECT_EQ(asbd.bytesPerFrame, 9u);
                EXPECT_EQ(audioOf(samples.front()).channelLayout.layoutTag, 0x00960003u);
            }
        }
        ASSERT_EQ(writer->tracksOfType(fourCharCode("tmcd")).size(), 1u);
        EXPECT_EQ(writer->tracksOfType(fourCharCode("tmcd")).front()->timecode()->framerate(), fourCharCode("f239"));
        EXPECT_EQ(platform::power::heldPowerAssertions().size(), 0u);
        EXPECT_EQ(run.converter->assertionID(), 0u);
    }
}

// Silent tracks are found by an analysis that reads only the start of each track. If a dropped
// track turns out to have sound later, the run is repeated with overrideDropAudioSetting() on and
// keeps all tracks, so 2 + 1 = 3 channels instead of 2.
TEST(QKZadoFileConverterRun, StripsSilentTracksAndRetriesWhenOneTurnsAudible) {
    struct Case {
        const char* name;
        float (*second)(uint32_t, int64_t);
        bool retried;
        uint32_t channels;
    };
    // The analysis reads blocks of 8192 frames up to the one that reaches 61 s (65.5 s here).
    const auto lateSound = [](uint32_t, int64_t f) { return f >= 70 * 1000 ? 0.5f : 0.0f; };
    // At 1000 frames per second 7 blocks of 8192 end at 57.3 s and the eighth at 65.5 s, so sound
    // from 70 s on is past the analysis and is only met during the conversion itself.
    const Case cases[] = {
        {"silent track dropped", silence, false, 2},
        {"sound after 61 seconds keeps all", lateSound, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 1 kHz keeps 80 seconds of audio small.
        ConverterRun run(movie({pcmTrack(1000, 2, 80, 1000, tone), pcmTrack(1000, 1, 80, 1000, c.second)}), 1);
        run.converter->setAudioSettings(QKZadoSettingsDictionary{{settingskey::stripSilentTracks, true}});
        run.converter->start();
        run.waitForEnd();
        EXPECT_FALSE(run.converter->error());
        EXPECT_EQ(run.converter->overrideDropAudioSetting(), c.retried);
        EXPECT_EQ(run.writers.writers().size(), c.retried ? 2u : 1u);
        const auto sound = run.lastWriter()->tracksOfType(fourCharCode("soun"));
        ASSERT_EQ(sound.size(), 1u);
        EXPECT_EQ(audioOf(sound.front()->samples().front()).asbd.channelsPerFrame, c.channels);
    }
}

TEST(QKZadoFileConverterRun, SilenceAnalysisCountsSecondsBySampleRate) {
    // A time scale of 25 must not end the analysis after a fraction of a second.
    auto track = pcmTrack(1000, 1, 70, 1000, [](uint32_t, int64_t f) { return f >= 30 * 1000 ? 0.5f : 0.0f; });
    // Changes the track's own description in place, so that its time scale differs from its sample
    // rate of 1000. Counted by that scale, the first block would last 8192 / 25 = 327 s and end
    // the analysis before the sound at 30 s.
    auto description = std::const_pointer_cast<qkvk::QKVKMediaDescription>(track->trackMediaDescription());
    description->timeScale = 25;
    auto converter = QKZadoFileConverter::make();
    // One entry per channel, 1 for empty and 0 for a channel with sound. No run is started; the
    // analysis needs only the track.
    EXPECT_EQ(converter->isAudioTrackEmptyMask(track), std::vector<int>{0});
    // Sound after 61 seconds is not looked at.
    auto late = pcmTrack(1000, 2, 80, 1000, [](uint32_t c, int64_t f) { return c == 0 && f >= 70 * 1000 ? 0.5f : 0.0f; });
    // Channel 0 does have sound at 70 s, but reading stopped at 65.5 s, so both channels count as
    // empty.
    EXPECT_EQ(converter->isAudioTrackEmptyMask(late), (std::vector<int>{1, 1}));
}

// A failed run still ends with the Finished status and one end notice, so a caller has to look at
// error() to tell it from a good one. Progress stays at 0 in both cases.
TEST(QKZadoFileConverterRun, EndsWithTheErrorsOfOpeningAndCreating) {
    struct Case {
        const char* name;
        bool reader;
        bool failWriters;
        QKVKError error;
    };
    const Case cases[] = {
        {"no reader", false, false, {"QKZadoClipFatal", -11, "Could not open movie file"}},
        {"no writer", true, true, {"QKZadoBatchFatal", -11, "Could not create output file."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConverterRun run(c.reader ? movie({}) : nullptr, 0, "/out/clip.mov", c.failWriters);
        run.converter->start();
        run.waitForEnd();
        EXPECT_EQ(run.converter->error(), c.error);
        EXPECT_EQ(run.converter->status(), QKZadoItemStatusFinished);
        EXPECT_EQ(run.converter->progress(), 0.0f);
        EXPECT_EQ(run.converter->assertionID(), 0u);
    }
}

// Without video settings the video would be passed through, which is refused for R3D, so the run
// fails. Its output is then moved from clip.mov to the first free name: "clip (partial).mov" is
// taken, so "clip (partial)-1.mov" is used.
TEST(QKZadoFileConverterRun, FailedRunMovesItsOutputToAFreePartialName) {
    testsupport::TempTree tree;
    const auto destination = tree.writeFile("out/clip.mov", "written by the run");
    tree.writeFile("out/clip (partial).mov", "an earlier partial output");
    ConverterRun run(movie({}, "r3d "), 0, destination.string());
    run.converter->start();
    run.waitForEnd();
    EXPECT_EQ(run.converter->error(),
              (QKVKError{"QKZadoClipMessage", -16, "Passthrough not available for R3D footage"}));
    EXPECT_EQ(run.converter->destinationURL()->path(), tree.path("out/clip (partial)-1.mov").string());
    EXPECT_EQ(run.converter->progressLabelString(), "clip.mov");
    EXPECT_FALSE(std::filesystem::exists(destination));
    std::ifstream kept(tree.path("out/clip (partial).mov"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "an earlier partial output");
}

// " (partial)" and ".mov" take 14 bytes, which leaves 241 for the base: 120 characters are 240
// bytes, and one more byte would split the next one. "-1" takes 2 more, which leaves 239 bytes and
// so 119 characters, or 238 bytes.
TEST(QKZadoFileConverterRun, PartialNameOfALongNameIsCutOnACharacterBoundary) {
    // A 245-byte base of two-byte characters: " (partial)" and ".mov" would pass 255 bytes.
    std::string base;
    for (int i = 0; i < 122; ++i) base += "\u00E9";
    base += "a";
    const auto repeated = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += "\u00E9";
        return text;
    };
    testsupport::TempTree tree;
    const auto destination = tree.writeFile("out/" + base + ".mov", "written by the run");
    // The first partial name is taken: the "-1" name is cut one character further.
    tree.writeFile("out/" + repeated(120) + " (partial).mov", "an earlier partial output");
    ConverterRun run(movie({}, "r3d "), 0, destination.string());
    run.converter->start();
    run.waitForEnd();
    ASSERT_TRUE(run.converter->error());
    const auto expected = tree.path("out/" + repeated(119) + " (partial)-1.mov");
    EXPECT_EQ(run.converter->destinationURL()->path(), expected.string());
    EXPECT_TRUE(std::filesystem::exists(expected));
    EXPECT_FALSE(std::filesystem::exists(destination));
}

// Cancelling has to end a run that is paused. Unlike a failed run, a cancelled one reports no
// error and keeps its destination name, and its movie is still finished once.
TEST(QKZadoFileConverterRun, PausedThenCancelledRunKeepsItsStatusAndName) {
    ConverterRun run(movie({pcmTrack(8000, 2, 4, 2000, tone)}));
    run.converter->start();
    run.converter->pause();
    EXPECT_EQ(run.converter->status(), QKZadoItemStatusPaused);
    run.converter->cancel();
    run.waitForEnd();
    EXPECT_EQ(run.converter->status(), QKZadoItemStatusCancelled);
    EXPECT_FALSE(run.converter->error());
    EXPECT_EQ(run.converter->destinationURL()->path(), "/out/clip.mov");
    EXPECT_EQ(run.lastWriter()->finishCount(), 1);
}

TEST(QKZadoFileConverterRun, PauseAndResumeFinishTheRun) {
    ConverterRun run(movie({pcmTrack(8000, 2, 4, 2000, tone)}));
    run.converter->start();
    run.converter->pause();
    run.converter->resume();
    run.waitForEnd();
    EXPECT_EQ(run.converter->status(), QKZadoItemStatusFinished);
    EXPECT_EQ(run.converter->progress(), 1.0f);
    EXPECT_FALSE(run.delegate->progress.empty());
    EXPECT_EQ(run.lastWriter()->tracksOfType(fourCharCode("vide")).front()->samples().size(), 24u);
}

TEST(QKZadoFileConverterRun, FrameRateChangeRetimesVideoAudioAndTimecode) {
    ConverterRun run(movie({pcmTrack(8000, 1, 4, 2000, tone)}));
    // Only the frame rate is set and no video codec, so the frames are kept and get new times.
    // Output type 0 would otherwise copy the 8 kHz sound as it is; retiming sends it through a
    // conversion to 48 kHz.
    run.converter->setVideoSettings(QKZadoSettingsDictionary{{settingskey::framerate, int64_t(fourCharCode("f25p"))}});
    run.converter->start();
    run.waitForEnd();
    EXPECT_FALSE(run.converter->error());
    // 24 frames at 25 per second.
    EXPECT_NEAR(run.converter->timeRange().duration.seconds(), 0.96, 1e-6);
    const auto writer = run.lastWriter();
    const auto video = writer->tracksOfType(fourCharCode("vide")).front()->samples();
    EXPECT_EQ(video.back().description->timeScale, 25000);
    EXPECT_EQ(video.back().description->pts, 23 * 1000);
    const auto timecode = writer->tracksOfType(fourCharCode("tmcd")).front()->timecode();
    EXPECT_EQ(timecode->framerate(), fourCharCode("f25p"));
    EXPECT_EQ(timecode->timeScale(), 25000);
    // The audio is converted, sped up with the video: one second of source becomes 0.96 s.
    const auto sound = writer->tracksOfType(fourCharCode("soun"));
    ASSERT_EQ(sound.size(), 1u);
    int64_t frames = 0;
    // Sums the durations, which count audio frames: 48000 * 0.96 = 46080 are expected, give or
    // take 48, or 1 ms.
    for (const auto& sample : sound.front()->samples()) frames += sample.description->sampleDuration;
    EXPECT_NEAR(double(frames), 48000 * 0.96, 48);
}

// The maker supplies the channel handler for encoded video. Without a handler the run fails with
// an error; a handler that fails with the "usersilent" error instead makes the converter run again
// with the forceFFmpeg key in its settings.
TEST(QKZadoFileConverterRun, VideoEncodingGoesThroughTheMakerAndItsDecoderRetry) {
    {
        QKZadoFileConverter::setVideoConverterMaker(
            [](auto, auto, const QKZadoSettingsDictionary&, nerith::FourCharCode) { return nullptr; });
        ConverterRun run(movie({}));
        run.converter->setVideoSettings(QKZadoSettingsDictionary{{settingskey::videocodec, int64_t(fourCharCode("apcn"))}});
        run.converter->start();
        run.waitForEnd();
        EXPECT_EQ(run.converter->error(), (QKVKError{"QKZadoClipFatal", -5, "Video encoding is not available"}));
    }
    // A maker whose first handler asks for the fallback decoder.
    std::vector<bool> forced;
    // The lambda refers to the local forced and is kept in static state, so it must be replaced
    // before this test returns.
    QKZadoFileConverter::setVideoConverterMaker(
        [&](auto input, auto output, const QKZadoSettingsDictionary& settings, nerith::FourCharCode) {
            const bool force = settings.count("com.halvornmedia.zado.input.forceFFmpeg") != 0;
            forced.push_back(force);
            if (force) return std::shared_ptr<QKZadoChannelHandler>(QKZadoChannelPassthrough::make(input, output));
            return std::shared_ptr<QKZadoChannelHandler>(
                std::make_shared<QKZadoFailedChannel>(QKVKError{"com.halvornmedia.usersilent", -1, ""}));
        });
    ConverterRun run(movie({}));
    run.converter->setVideoSettings(QKZadoSettingsDictionary{{settingskey::videocodec, int64_t(fourCharCode("apcn"))}});
    run.converter->start();
    run.waitForEnd();
    QKZadoFileConverter::setVideoConverterMaker(nullptr);
    EXPECT_FALSE(run.converter->error());
    EXPECT_TRUE(run.converter->overrideForceFFMpegDecomp());
    EXPECT_EQ(forced, (std::vector<bool>{false, true}));
    // The first run's movie is abandoned, never finished; the second one's is finished.
    const auto writers = run.writers.writers();
    ASSERT_EQ(writers.size(), 2u);
    EXPECT_EQ(writers[0]->abandonCount(), 1);
    EXPECT_EQ(writers[0]->finishCount(), 0);
    EXPECT_EQ(writers[1]->abandonCount(), 0);
}

TEST(QKZadoFileConverterRun, CancelWhileTheRunEndsInTheDecoderRetryStartsNoOtherRun) {
    // The handler asks for the fallback decoder, and the user cancels as it does.
    std::weak_ptr<QKZadoFileConverter> target;
    int made = 0;
    QKZadoFileConverter::setVideoConverterMaker([&](auto, auto, const QKZadoSettingsDictionary&, nerith::FourCharCode) {
        ++made;
        // The cancel falls between the start of the run and the failure that would ask for a
        // repeat, the moment when the repeat has to be given up.
        if (auto converter = target.lock()) converter->cancel();
        return std::shared_ptr<QKZadoChannelHandler>(
            std::make_shared<QKZadoFailedChannel>(QKVKError{"com.halvornmedia.usersilent", -1, ""}));
    });
    ConverterRun run(movie({}));
    target = run.converter;
    run.converter->setVideoSettings(QKZadoSettingsDictionary{{settingskey::videocodec, int64_t(fourCharCode("apcn"))}});
    run.converter->start();
    run.waitForEnd();
    QKZadoFileConverter::setVideoConverterMaker(nullptr);
    EXPECT_EQ(run.converter->status(), QKZadoItemStatusCancelled);
    // One maker call and one writer show that no second run began.
    EXPECT_EQ(made, 1);
    EXPECT_EQ(run.writers.writers().size(), 1u);
    EXPECT_FALSE(run.converter->error());
    EXPECT_EQ(run.converter->destinationURL()->path(), "/out/clip.mov");
    EXPECT_EQ(run.converter->assertionID(), 0u);
}

// The factor is the largest power of two by which the source can be divided without falling below
// the target. 3840 / 1280 and 2160 / 720 are both 3, which gives 2; 7680 / 960 is 8, which gives
// 8; 3840 is narrower than 4096, so no factor is set.
TEST(QKZadoFileConverterRun, ScaleFactorIsThePowerOfTwoThatFits) {
    struct Case {
        nerith::CGSize source;
        nerith::CGSize target;
        std::optional<int64_t> factor;
    };
    const Case cases[] = {
        {{3840, 2160}, {1280, 720}, 2},
        {{3840, 2160}, {4096, 2160}, std::nullopt},
        {{7680, 4320}, {960, 540}, 8},
    };
    QKZadoFileConverter::setVideoConverterMaker(
        [](auto input, auto output, const QKZadoSettingsDictionary&, nerith::FourCharCode) {
            return std::shared_ptr<QKZadoChannelHandler>(QKZadoChannelPassthrough::make(input, output));
        });
    for (const Case& c : cases) {
        ConverterRun run(movie({}));
        // The converter keeps its own copy of a clip, so the size is set on a new copy and that is
        // handed back in.
        auto item = run.converter->sourceClip()->copy();
        item->encodedSize = c.source;
        item->setClipitem(run.converter->sourceClip()->clipitem());
        run.converter->setSourceClip(item);
        run.converter->setVideoSettings(QKZadoSettingsDictionary{{settingskey::videocodec, int64_t(fourCharCode("apcn"))},
                                                                 {settingskey::scalingQuality, int64_t(1)},
                                                                 {settingskey::encodedFrameSize, c.target}});
        run.converter->start();
        run.waitForEnd();
        const auto& settings = *run.converter->videoSettings();
        // The converter adds the factor to its own settings during the run. When the source does
        // not have to shrink, the key is absent, not 1.
        const auto found = settings.find("com.halvornmedia.zado.output.scaleFactor");
        if (c.factor)
            EXPECT_EQ(*found->second.get<int64_t>(), *c.factor);
        else
            EXPECT_EQ(found, settings.end());
    }
    QKZadoFileConverter::setVideoConverterMaker(nullptr);
}

// The lower half of a tag repeats the channel count. Counts without a layout of their own, here 9
// and 0, get 0xFFFF in the upper half.
TEST(QKZadoFileConverterRun, LayoutTagsOfChannelCounts) {
    const std::pair<int32_t, uint32_t> cases[] = {{1, 0x00640001}, {2, 0x00650002}, {6, 0x00790006},
                                                  {8, 0x007E0008}, {9, 0xFFFF0009}, {0, 0xFFFF0000}};
    for (const auto& [count, tag] : cases) EXPECT_EQ(QKZadoFileConverter::getLayoutForChannelCount(count), tag) << count;
}

// Type 1 refuses AAC although it takes PCM, and type 3 refuses PCM although it takes AAC. A stored
// codec of 0 counts as linear PCM, as the second reason shows.
TEST(QKZadoFileConverterRun, AudioTheContainerCannotCarryEndsTheRunWithItsReason) {
    struct Case {
        int32_t outputType;
        nerith::FourCharCode codec;
        const char* reason;
    };
    const Case cases[] = {
        {1, fourCharCode("aac "), "Output format can not hold this stream: AAC audio cannot be written to an MXF file."},
        {3, 0, "Output format can not hold this stream: Linear PCM audio cannot be written to an MPEG-4 file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        ConverterRun run(movie({pcmTrack(8000, 2, 4, 2000, tone)}), c.outputType);
        run.converter->setAudioSettings(QKZadoSettingsDictionary{{settingskey::audiocodec, int64_t(c.codec)}});
        run.converter->start();
        run.waitForEnd();
        EXPECT_EQ(run.converter->error(), (QKVKError{"QKZadoClipFatal", -5, c.reason}));
        const auto refused = run.lastWriter()->tracksOfType(fourCharCode("soun")).front();
        EXPECT_TRUE(refused->samples().empty());
        // Ended at once, so that the movie never holds the video's samples back for it.
        EXPECT_EQ(refused->finishCount(), 1);
        EXPECT_EQ(run.lastWriter()->tracksOfType(fourCharCode("vide")).front()->samples().size(), 24u);
    }
}

// The counterpart of the MXF case without stored defaults: 16 bits instead of 24, and two tracks
// of 2 and 1 channels instead of one of 3. The sound is still converted to 48 kHz PCM.
TEST(QKZadoFileConverterRun, UserDefaultsChooseBitDepthAndSeparateTracks) {
    testsupport::TempTree tree;
    const auto defaults = tree.writeFile("defaults.json", R"({"audioBitDepth": 16, "disableAudioConsolidation": true})");
    ConverterRun run(movie({pcmTrack(8000, 2, 4, 2000, tone), pcmTrack(8000, 1, 4, 2000, tone)}), 1);
    run.converter->setUserDefaults(std::make_shared<platform::UserDefaults>(platform::UserDefaults::fromFile(defaults.string())));
    run.converter->start();
    run.waitForEnd();
    EXPECT_FALSE(run.converter->error());
    const auto sound = run.lastWriter()->tracksOfType(fourCharCode("soun"));
    ASSERT_EQ(sound.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const auto& asbd = audioOf(sound[i]->samples().front()).asbd;
        EXPECT_EQ(asbd.formatID, fourCharCode("lpcm"));
        EXPECT_EQ(asbd.bitsPerChannel, 16u);
        EXPECT_EQ(asbd.sampleRate, 48000);
        EXPECT_EQ(asbd.channelsPerFrame, i == 0 ? 2u : 1u);
    }
}

TEST(QKZadoFileConverterRun, ClipWithoutDurationReportsNoEndlessProgress) {
    std::vector<std::shared_ptr<qkvk::QKVKMovieReaderTrack>> tracks = {
        FakeSampleTrack::evenlyTimed(testsupport::videoDescription("avc1"), 24, 32)};
    ConverterRun run(std::make_shared<qkvk::QKVKStaticMovieReader>(tracks, nullptr, qkvk::QKVKMediaTime::zero()));
    run.converter->start();
    run.waitForEnd();
    EXPECT_FALSE(run.converter->error());
    // A position divided by a duration of 0 would be infinite or not a number; no such value may
    // reach the delegate, and the finished run still reads 1.
    for (const float value : run.delegate->progress) EXPECT_TRUE(std::isfinite(value)) << value;
    EXPECT_EQ(run.converter->progress(), 1.0f);
}
