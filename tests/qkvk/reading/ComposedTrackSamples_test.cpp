// Samples of joined and trimmed tracks: times move behind earlier parts, trims rebase times,
// hide the video outside the range and cut linear PCM to the exact range.
#include <gtest/gtest.h>

#include <vector>

#include "platform/qkvk/reading/QKVKComposedTracks.h"
#include "tests/support/FakeMediaLayer.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace {

using namespace qkvk;
using testsupport::FakeSampleTrack;

std::shared_ptr<QKVKVideoDescription> video(int32_t timeScale, int64_t frameDuration) {
    auto description = std::make_shared<QKVKVideoDescription>();
    description->mediaType = nerith::fourCharCode("vide");
    description->codec = nerith::fourCharCode("apcn");
    description->timeScale = timeScale;
    description->sampleDuration = frameDuration;
    return description;
}

// Stereo 16-bit PCM at 1000 Hz, timeScale 1000; each sample one block of frames.
std::shared_ptr<QKVKAudioDescription> pcm(int64_t framesPerSample) {
    auto description = std::make_shared<QKVKAudioDescription>();
    description->mediaType = nerith::fourCharCode("soun");
    description->timeScale = 1000;
    description->sampleDuration = framesPerSample;
    description->asbd.sampleRate = 1000;
    description->asbd.formatID = nerith::fourCharCode("lpcm");
    description->asbd.formatFlags = QKVKStreamBasicDescription::kIsSignedInteger | QKVKStreamBasicDescription::kIsPacked;
    description->asbd.bitsPerChannel = 16;
    description->asbd.channelsPerFrame = 2;
    description->asbd.bytesPerFrame = description->asbd.bytesPerPacket = 4;
    description->asbd.framesPerPacket = 1;
    return description;
}

struct Read {
    std::vector<int64_t> pts;
    std::vector<size_t> lengths;
    std::vector<int32_t> timeScales;
};

Read readAll(QKVKMovieReaderTrack& track) {
    Read read;
    EXPECT_TRUE(track.seekToTime(QKVKMediaTime::zero()));
    for (;;) {
        QKVKTrackSample next = track.nextSample();
        if (!next.description) {
            EXPECT_TRUE(next.sample && next.sample->isNil());
            return read;
        }
        read.pts.push_back(next.description->pts);
        read.lengths.push_back(next.sample->getSampleLength());
        read.timeScales.push_back(next.description->timeScale);
    }
}

TEST(ComposedTrackSamples, JoinedPartsFollowEachOtherInTheFirstPartsTimeScale) {
    // 3 frames at 25 fps in 2500 ticks per second, then 2 frames at 25 fps in 25 ticks.
    auto first = FakeSampleTrack::evenlyTimed(video(2500, 100), 3, 8);
    auto second = FakeSampleTrack::evenlyTimed(video(25, 1), 2, 8);
    auto joined = makeJoinedTrack({first, second}, 500);
    const Read read = readAll(*joined);
    EXPECT_EQ(read.pts, (std::vector<int64_t>{0, 100, 200, 300, 400}));
    EXPECT_EQ(read.timeScales, std::vector<int32_t>(5, 2500));

    // A seek into the second part starts there.
    ASSERT_TRUE(joined->seekToTime(QKVKMediaTime::make(16, 100)));  // 0.16 s: the second part's frame 1
    EXPECT_EQ(joined->nextSample().description->pts, 400);
    EXPECT_TRUE(joined->nextSample().sample->isNil());
}

// A track read from its file: a seek to the start reads from the file's first packet, also one
// timed before the start.
struct FileStartTrack : FakeSampleTrack {
    using FakeSampleTrack::FakeSampleTrack;
    bool seekToTime(const QKVKMediaTime& time) override {
        return FakeSampleTrack::seekToTime(time.value > 0 ? time : QKVKMediaTime::make(-1, 1));
    }
};

// One chapter's AAC at 48 kHz as an MPEG-4 file gives it: the priming packet before the start
// (its edit list hides it), then packets of 1024 frames, the last one short.
std::shared_ptr<FakeSampleTrack> aacChapter(int64_t lastFrames) {
    auto description = std::make_shared<QKVKAudioDescription>();
    description->mediaType = nerith::fourCharCode("soun");
    description->timeScale = 48000;
    description->asbd.sampleRate = 48000;
    description->asbd.formatID = nerith::fourCharCode("aac ");
    description->asbd.channelsPerFrame = 1;
    description->asbd.framesPerPacket = 1024;
    const int64_t starts[] = {-1024, 0, 1024, 2048};
    std::vector<QKVKTrackSample> samples;
    for (const int64_t start : starts) {
        auto timed = copyDescription(*description);
        timed->pts = timed->dts = start;
        timed->sampleDuration = start == 2048 ? lastFrames : 1024;
        const uint8_t bytes[4] = {};
        samples.push_back({QKVKSampleData::sampleWithPtr(bytes, sizeof bytes, true), std::move(timed)});
    }
    return std::make_shared<FileStartTrack>(nerith::fourCharCode("soun"), description, 48000, 2048 + lastFrames,
                                            std::move(samples));
}

TEST(ComposedTrackSamples, JoinedSoundDecodesALaterPartsPrimingAfterTheEarlierPartWithoutShowingIt) {
    auto joined = makeJoinedTrack({aacChapter(768), aacChapter(1024)}, 2816 + 3072);
    ASSERT_TRUE(joined->seekToTime(QKVKMediaTime::zero()));
    std::vector<int64_t> pts, dts, lengths;
    std::vector<bool> hidden;
    for (QKVKTrackSample next = joined->nextSample(); next.description; next = joined->nextSample()) {
        pts.push_back(next.description->pts);
        dts.push_back(next.description->dts);
        lengths.push_back(next.description->sampleDuration);
        hidden.push_back(next.description->decodeOnly);
    }
    // The first part's priming is the file's to hide (its edit list's start); the second part's
    // lies under the first part's short last packet and is decoded after it.
    EXPECT_EQ(pts, (std::vector<int64_t>{-1024, 0, 1024, 2048, 1792, 2816, 3840, 4864}));
    EXPECT_EQ(dts, (std::vector<int64_t>{-1024, 0, 1024, 2048, 2049, 2816, 3840, 4864}));
    EXPECT_EQ(lengths, (std::vector<int64_t>{1024, 1024, 1024, 768, 1024, 1024, 1024, 1024}));
    EXPECT_EQ(hidden, (std::vector<bool>{false, false, false, false, true, false, false, false}));
}

TEST(ComposedTrackSamples, TrimmedVideoKeepsItsFramesRebased) {
    auto track = FakeSampleTrack::evenlyTimed(video(25, 1), 10, 4);
    const Read read = readAll(*makeTrimmedTrack(track, 3, 6));
    EXPECT_EQ(read.pts, (std::vector<int64_t>{0, 1, 2}));
}

// Frames of 2 ticks in decode order with B-frames: each shown after the frames it refers to.
// Frame 0 is a key frame, and frame 6 too when openGroup (frames 4 and 5, shown before it, follow
// it in decode order).
std::shared_ptr<FakeSampleTrack> reorderedVideo(bool openGroup = false) {
    const int order[] = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8};
    std::vector<QKVKTrackSample> samples;
    for (int i = 0; i < 10; ++i) {
        AVPacket* packet = av_packet_alloc();
        EXPECT_EQ(av_new_packet(packet, 4), 0);
        packet->flags = order[i] == 0 || (openGroup && order[i] == 6) ? AV_PKT_FLAG_KEY : 0;
        auto timed = copyDescription(*video(50, 2));
        timed->pts = 2 * order[i];
        timed->dts = 2 * (i - 1);
        samples.push_back({QKVKSampleData::sampleWithPacket(packet), std::move(timed)});
        av_packet_free(&packet);
    }
    return std::make_shared<FakeSampleTrack>(nerith::fourCharCode("vide"), video(50, 2), 50, 20, std::move(samples));
}

TEST(ComposedTrackSamples, TrimmedReorderedVideoHidesOrLeavesOutFramesOutsideTheRange) {
    struct Case {
        int64_t from, to;
        std::vector<int64_t> pts;  // rebased, in decode order
        std::vector<bool> decodeOnly;
        int64_t lastDuration;
    };
    const Case cases[] = {
        // The key frame before the start is decoded, not shown; frame 6 comes before frame 4, which
        // refers to it, and the range ends within frame 4.
        {2, 9, {-2, 4, 0, 2, 10, 6}, {true, false, false, false, true, false}, 1},
        // Frames 6 and 4 lie after the range and no frame of it follows them: they are left out.
        {2, 8, {-2, 4, 0, 2}, {true, false, false, false}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        auto trimmed = makeTrimmedTrack(reorderedVideo(), c.from, c.to);
        ASSERT_TRUE(trimmed->seekToTime(QKVKMediaTime::zero()));
        std::vector<int64_t> pts;
        std::vector<bool> decodeOnly;
        int64_t lastDuration = 0;
        for (QKVKTrackSample next = trimmed->nextSample(); next.description; next = trimmed->nextSample()) {
            pts.push_back(next.description->pts);
            decodeOnly.push_back(next.description->decodeOnly);
            lastDuration = next.description->sampleDuration;
        }
        EXPECT_EQ(pts, c.pts);
        EXPECT_EQ(decodeOnly, c.decodeOnly);
        EXPECT_EQ(lastDuration, c.lastDuration);
    }
}

// A range that begins with an open group's leading pictures: the group's key frame, the first
// frame of the range read, is no key frame in the trimmed track, so that decoding begins before it.
TEST(ComposedTrackSamples, TrimmedOpenGroupKeepsDecodingFromBeforeItsKeyFrame) {
    struct Case {
        int64_t from;
        std::vector<bool> keys;  // in decode order
    };
    const Case cases[] = {
        // Frame 2, decoded for frame 3, then frame 6 and the range's other frames.
        {8, {false, false, false, false, false, false, false}},
        // From the first key frame on, every key frame stays one.
        {0, {true, false, false, false, true, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        auto trimmed = makeTrimmedTrack(reorderedVideo(true), c.from, 20);
        ASSERT_TRUE(trimmed->seekToTime(QKVKMediaTime::zero()));
        std::vector<bool> keys;
        for (QKVKTrackSample next = trimmed->nextSample(); next.description; next = trimmed->nextSample())
            keys.push_back(next.sample->isKeyFrame());
        EXPECT_EQ(keys, c.keys);
    }
}

TEST(ComposedTrackSamples, TrimmedPCMIsCutToTheExactFrames) {
    // Four samples of 100 frames (4 bytes each); keep frames 150 to 330.
    auto track = FakeSampleTrack::evenlyTimed(pcm(100), 4, 400);
    auto trimmed = makeTrimmedTrack(track, 150, 330);
    const Read read = readAll(*trimmed);
    EXPECT_EQ(read.pts, (std::vector<int64_t>{0, 50, 150}));
    EXPECT_EQ(read.lengths, (std::vector<size_t>{50 * 4, 100 * 4, 30 * 4}));

    // The bytes kept are those of the frames inside the range.
    ASSERT_TRUE(trimmed->seekToTime(QKVKMediaTime::zero()));
    const QKVKTrackSample head = trimmed->nextSample();
    EXPECT_EQ(head.sample->getSamplePtr()[0], 1);  // the second source sample's bytes
    EXPECT_EQ(head.description->sampleDuration, 50);
}

TEST(ComposedTrackSamples, TrimEndingBeforeItsStartKeepsNothing) {
    auto track = FakeSampleTrack::evenlyTimed(pcm(100), 4, 400);
    EXPECT_TRUE(readAll(*makeTrimmedTrack(track, 300, 100)).pts.empty());
}

// A track that tells of a stretch without samples when the test says so.
class TellingTrack : public FakeSampleTrack {
public:
    using FakeSampleTrack::FakeSampleTrack;
    void setNoSampleBeforeHandler(NoSampleBefore handler) override { handler_ = std::move(handler); }
    void tell(QKVKMediaTime time) const {
        if (handler_) handler_(time);
    }

private:
    NoSampleBefore handler_;
};

// A composed track tells of its parts' stretches without samples in its own times: a joined
// part's behind the parts before it, in the first part's time scale; a trimmed track's rebased.
TEST(ComposedTrackSamples, StretchesWithoutSamplesAreToldInTheComposedTracksTimes) {
    const auto telling = [](int32_t timeScale, int64_t duration) {
        return std::make_shared<TellingTrack>(nerith::fourCharCode("soun"), pcm(1), timeScale, duration,
                                              std::vector<QKVKTrackSample>{});
    };
    std::vector<QKVKMediaTime> told;
    const auto record = [&told](const QKVKMediaTime& time) { told.push_back(time); };

    auto first = telling(2500, 300);
    auto second = telling(25, 2);
    auto joined = makeJoinedTrack({first, second}, 500);
    joined->setNoSampleBeforeHandler(record);
    first->tell(QKVKMediaTime::make(200, 2500));
    second->tell(QKVKMediaTime::make(1, 25));  // 100 ticks of 2500 into the part that starts at 300

    auto whole = telling(1000, 5000);
    auto trimmed = makeTrimmedTrack(whole, 1000, 3000);
    trimmed->setNoSampleBeforeHandler(record);
    whole->tell(QKVKMediaTime::make(1500, 1000));

    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(std::make_pair(told[0].value, told[0].timescale), std::make_pair(int64_t{200}, 2500));
    EXPECT_EQ(std::make_pair(told[1].value, told[1].timescale), std::make_pair(int64_t{400}, 2500));
    EXPECT_EQ(std::make_pair(told[2].value, told[2].timescale), std::make_pair(int64_t{500}, 1000));
}

}  // namespace
