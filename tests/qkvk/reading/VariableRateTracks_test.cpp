// QuickTime video whose frames are not evenly spaced, as phones record it: frames of 1/30 s at
// a time scale of 600, one dropped each second, so that the average rate (29 fps) is no rate.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/qkvk/QKVKMediaDescriptionUtils.h"
#include "platform/qkvk/reading/QKVKClipItem.h"
#include "platform/qkvk/reading/QKVKMovieReader.h"
#include "tests/support/MediaFiles.h"

namespace {

using namespace qkvk;

class VariableRateTracks : public testsupport::MediaTest {
protected:
    // Three seconds with B-frames; the extra arguments go before the output's name.
    void makePhoneClip(const std::string& name, std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30:d=3", "-vf",
                                              "select='not(eq(mod(n\\,30)\\,15))'", "-fps_mode", "vfr", "-c:v",
                                              "libx264", "-pix_fmt", "yuv420p", "-video_track_timescale", "600"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(name);
        testsupport::makeMedia(tree, arguments);
    }

    std::shared_ptr<QKVKMovieReaderTrack> videoTrack(const std::string& name) {
        const auto reader = QKVKMovieReader::movieReaderForSourceClip(
            QKVKClipItem::clipItemWithURL(nerith::FileURL::fromAbsolutePath(tree.path(name).string())));
        return reader ? reader->findTrackOfType(nerith::fourCharCode("vide")) : nullptr;
    }
};

// The track keeps its time scale and states its most common frame duration; its frame-rate
// code is the one its timecode track counts in, where that is near the frames' rate, else the
// frame duration's.
TEST_F(VariableRateTracks, StateTheirFramesOwnDurationAndTheTimecodeTracksRate) {
    makePhoneClip("timecode.mov", {"-timecode", "01:00:00:00"});
    makePhoneClip("plain.mov");
    // The timecode track's sample description restated: 30000/1001 frames a second, as phones
    // at 29.97 write it, and 15 (a count of every other frame), which is no rate of these frames.
    const std::string movie = tree.readFile("timecode.mov");
    const std::string stated("\x00\x00\x02\x58\x00\x00\x00\x14\x1e", 9);  // 600 / 20, 30 frames
    const size_t at = movie.find(stated);
    ASSERT_NE(at, std::string::npos);
    const std::pair<const char*, std::string> restated[] = {
        {"ntsc-timecode.mov", std::string("\x00\x00\x75\x30\x00\x00\x03\xe9\x1e", 9)},
        {"half-timecode.mov", std::string("\x00\x00\x02\x58\x00\x00\x00\x28\x0f", 9)},
    };
    for (const auto& [name, rate] : restated)
        tree.writeFile(name, std::string(movie).replace(at, stated.size(), rate));

    struct Case {
        const char* file;
        const char* rate;
    };
    for (const Case& c : {Case{"timecode.mov", "f30p"}, Case{"plain.mov", "f30p"}, Case{"ntsc-timecode.mov", "f299"},
                          Case{"half-timecode.mov", "f30p"}}) {
        SCOPED_TRACE(c.file);
        const auto track = videoTrack(c.file);
        ASSERT_TRUE(track);
        const auto video = std::dynamic_pointer_cast<const QKVKVideoDescription>(track->trackMediaDescription());
        ASSERT_TRUE(video);
        EXPECT_EQ(track->timeScale(), 600);
        EXPECT_EQ(track->duration(), 1800);
        EXPECT_EQ(video->sampleDuration, 20);
        EXPECT_EQ(NSStringFromFourCC(video->framerate), c.rate);
    }
}

// Frames at 29.97 fps counted in milliseconds last 33 or 34: their average is the rate, which
// is counted in its own units, not their most common duration.
TEST_F(VariableRateTracks, AnEvenRateInMillisecondsKeepsItsRate) {
    testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=30000/1001:d=2", "-c:v", "libx264",
                                  "-pix_fmt", "yuv420p", "-video_track_timescale", "1000", "ntsc.mov"});
    const auto track = videoTrack("ntsc.mov");
    ASSERT_TRUE(track);
    const auto video = std::dynamic_pointer_cast<const QKVKVideoDescription>(track->trackMediaDescription());
    ASSERT_TRUE(video);
    EXPECT_EQ(track->timeScale(), 30000);
    EXPECT_EQ(video->sampleDuration, 1001);
    EXPECT_EQ(NSStringFromFourCC(video->framerate), "f299");
}

// The nominal rate of frames at 600ths of a second does not depend on the clip's length (whose
// average rate is no rate when a 21-tick frame falls near its end) or on a phone's jitter;
// the samples read fill the track in its own units.
TEST_F(VariableRateTracks, StateTheirNominalRateAtAnyLength) {
    struct Case {
        const char* file;
        const char* rate;  // of the source
        int seconds;
        std::vector<std::string> filter;
        int32_t timeScale;
        int64_t sampleDuration;
        const char* code;
    };
    const std::vector<std::string> jitter = {"-vf", "settb=1/600,setpts=PTS-mod(N\\,2)", "-fps_mode", "vfr",
                                             "-enc_time_base:v", "1/600"};
    const Case cases[] = {
        {"2997-3s.mov", "30000/1001", 3, {}, 30000, 1001, "f299"},
        {"2997-10s.mov", "30000/1001", 10, {}, 30000, 1001, "f299"},
        {"23976-3s.mov", "24000/1001", 3, {}, 24000, 1001, "f239"},
        {"jittered-3s.mov", "30", 3, jitter, 600, 20, "f30p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> arguments = {"-f", "lavfi", "-i",
                                              "testsrc2=s=160x120:r=" + std::string(c.rate) + ":d=" + std::to_string(c.seconds)};
        arguments.insert(arguments.end(), c.filter.begin(), c.filter.end());
        for (const char* argument : {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-pix_fmt", "yuv420p",
                                     "-video_track_timescale", "600"})
            arguments.push_back(argument);
        arguments.push_back(c.file);
        testsupport::makeMedia(tree, arguments);
        const auto track = videoTrack(c.file);
        ASSERT_TRUE(track);
        const auto video = std::dynamic_pointer_cast<const QKVKVideoDescription>(track->trackMediaDescription());
        ASSERT_TRUE(video);
        EXPECT_EQ(track->timeScale(), c.timeScale);
        EXPECT_EQ(video->sampleDuration, c.sampleDuration);
        EXPECT_EQ(NSStringFromFourCC(video->framerate), c.code);
        ASSERT_TRUE(track->seekToTime(QKVKMediaTime::make(0, 1)));
        int64_t total = 0;
        for (QKVKTrackSample sample = track->nextSample(); sample.description; sample = track->nextSample())
            total += sample.description->sampleDuration;
        // Each sample's duration is rounded to the track's units on its own.
        EXPECT_NEAR(total, track->duration(), 1);
    }
}

// Each sample lasts as the sample table says, the last one too, although the demuxer guesses
// one tick for reordered frames at this time scale: the samples fill the track.
TEST_F(VariableRateTracks, SamplesLastAsTheSampleTableSays) {
    makePhoneClip("plain.mov");
    const auto track = videoTrack("plain.mov");
    ASSERT_TRUE(track);
    ASSERT_TRUE(track->seekToTime(QKVKMediaTime::make(0, 1)));
    int64_t total = 0;
    int samples = 0;
    int doubled = 0;
    for (QKVKTrackSample sample = track->nextSample(); sample.description; sample = track->nextSample()) {
        total += sample.description->sampleDuration;
        doubled += sample.description->sampleDuration == 40;
        ++samples;
    }
    EXPECT_EQ(samples, 87);
    EXPECT_EQ(doubled, 3);  // the frames before each dropped one
    EXPECT_EQ(total, 1800);
}

}  // namespace
