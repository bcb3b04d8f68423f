#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/qkvk/QKVKMediaTime.h"
#include "support/ConversionRuns.h"
#include "support/GStreamerFrames.h"
#include "support/MediaFiles.h"
#include "support/TestRows.h"

// Trimmed clips of long-GOP sources copied into QuickTime: the output shows exactly the frames
// of the range and its sound keeps its place against them.
using testsupport::Conversion;
using testsupport::DecodedFrame;
using testsupport::decodedFrames;
using testsupport::firstAudible;
using testsupport::hashesIn;
using testsupport::seconds;
using testsupport::sourceItem;
using testsupport::streamsOfType;
using testsupport::TempTree;

namespace {

// Whether GStreamer shows frames of the range only, in order, from its first frame on.
::testing::AssertionResult showsFromTheRange(const std::vector<std::string>& shown, const std::vector<std::string>& range) {
    if (shown.empty()) return ::testing::AssertionFailure() << "no frame shown";
    auto next = range.begin();
    for (const auto& hash : shown) {
        next = std::find(next, range.end(), hash);
        if (next == range.end()) return ::testing::AssertionFailure() << "a frame outside the range or out of order";
        ++next;
    }
    if (shown.front() != range.front()) return ::testing::AssertionFailure() << "the first frame is missing";
    return ::testing::AssertionSuccess();
}

// Three seconds of 160×90 video at 25 frames per second with a sound that is silent until
// 1 s and then a 1 kHz tone (its first audible sample is sharp), in the codecs and container
// given.
void makeSource(TempTree& tree, const std::string& name, const std::vector<std::string>& codecs) {
    std::vector<std::string> arguments = {
        "-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=3", "-f", "lavfi", "-i",
        "aevalsrc=if(gte(t\\,1)\\,0.5*sin(2*PI*1000*(t-1))\\,0):s=48000:d=3"};
    arguments.insert(arguments.end(), codecs.begin(), codecs.end());
    arguments.push_back(name);
    testsupport::makeMedia(tree, arguments);
}

// Copies the trimmed item into QuickTime at output; the hashes of the frames ffmpeg shows of
// the copy (none when the run failed).
std::vector<std::string> copyAndShow(const std::shared_ptr<zado::QKZadoSourceClipItem>& item, const std::string& output) {
    Conversion conversion(item, output, 0);
    conversion.run();
    if (const auto error = conversion.converter->error()) {
        ADD_FAILURE() << error->description();
        return {};
    }
    std::vector<std::string> shown;
    for (const auto& frame : decodedFrames(output)) shown.push_back(frame.hash);
    return shown;
}

const std::vector<std::string> kH264 = {"-c:v", "libx264", "-g", "12", "-bf", "3", "-pix_fmt", "yuv420p"};
const std::vector<std::string> kMPEG2 = {"-c:v", "mpeg2video", "-g", "12", "-bf", "2"};
const std::vector<std::string> kHEVC = {"-c:v", "libx265", "-x265-params", "log-level=error:keyint=12:bframes=3",
                                        "-tag:v", "hvc1", "-pix_fmt", "yuv420p"};
// Open groups: frames shown before a group's key frame follow it in decode order and refer
// to the group before.
const std::vector<std::string> kOpenHEVC = {
    "-c:v", "libx265", "-x265-params",
    "log-level=error:keyint=12:min-keyint=12:scenecut=0:open-gop=1:bframes=3:b-adapt=0", "-tag:v", "hvc1",
    "-pix_fmt", "yuv420p"};

struct LongGOPSource {
    const char* source;
    std::vector<std::string> video;
    std::vector<std::string> audio;  // codec and container arguments
    // The sound's place against the first frame: to the sample for linear PCM; a compressed
    // codec smears the click's onset over a few samples.
    double soundTolerance;
};

void PrintTo(const LongGOPSource& c, std::ostream* out) { *out << c.source; }

const LongGOPSource kLongGOPSources[] = {
    {"bframes.mov", kH264, {"-c:a", "pcm_s16le"}, 0.001},
    {"bframes.mp4", kH264, {"-c:a", "aac"}, 0.002},
    // AVCHD: 192-byte packets, no index, key frames every 0.48 s.
    {"avchd.m2ts", kH264, {"-c:a", "aac", "-f", "mpegts", "-mpegts_m2ts_mode", "1"}, 0.002},
    // HDV: MPEG-2 long GOP with MPEG audio in a transport stream.
    {"hdv.m2t", kMPEG2, {"-c:a", "mp2", "-f", "mpegts"}, 0.002},
    {"longgop.mxf", kMPEG2, {"-c:a", "pcm_s16le"}, 0.001},
};

// What GStreamer shows of the range: all of it, its start, or (README) nothing.
enum class Shown { whole, start, nothing };

struct GStreamerRange {
    const char* name;
    const std::vector<std::string>& video;
    int first, end;  // frames of the range, at 25 per second
    Shown shown;
};

void PrintTo(const GStreamerRange& c, std::ostream* out) { *out << c.name; }

const GStreamerRange kGStreamerRanges[] = {
    {"H.264 from inside a group to its end", kH264, 14, 24, Shown::whole},
    {"H.264 from inside a group to the end of the next", kH264, 26, 48, Shown::whole},
    {"H.264 inside groups at both ends", kH264, 14, 39, Shown::start},
    {"HEVC, three frames", kHEVC, 27, 30, Shown::nothing},
    {"HEVC from an open group's leading pictures", kOpenHEVC, 10, 33, Shown::whole},
};

}  // namespace

class QKZadoTrimmedCopy : public testsupport::MediaTest {};

class QKZadoTrimmedCopyLongGOP : public QKZadoTrimmedCopy, public testing::WithParamInterface<LongGOPSource> {};

TEST_P(QKZadoTrimmedCopyLongGOP, ShowsExactlyItsRangeWithTheSoundInPlace) {
    const LongGOPSource& c = GetParam();
    const std::string gstreamerMissing = testsupport::whyGStreamerCannotPlay();
    std::vector<std::string> codecs = c.video;
    codecs.insert(codecs.end(), c.audio.begin(), c.audio.end());
    makeSource(tree, c.source, codecs);
    const std::string source = tree.path(c.source).string();
    // Times of the reader, and of the trims, count from the movie's start: its earliest
    // stream's. The range starts at the first frame from 0.55 s on, inside the second group of
    // pictures, and lasts 25 frames, ending inside the fourth. (A start inside a frame plays
    // exactly in QuickTime, but ffmpeg drops a frame that the edit begins in and moves the
    // video back by the part shown, so the sound could not be checked against it.)
    const auto probe = testsupport::probeMedia(source);
    const double movieStart = seconds(probe["format"], "start_time");
    const auto sourceFrames = decodedFrames(source);
    const auto first = std::find_if(sourceFrames.begin(), sourceFrames.end(),
                                    [&](const DecodedFrame& frame) { return frame.time - movieStart >= 0.55; });
    ASSERT_NE(first, sourceFrames.end());
    const int64_t start = std::llround((first->time - movieStart) * 90000);
    const auto expected = hashesIn(sourceFrames, first->time, first->time + 1.0);
    ASSERT_EQ(expected.size(), 25u);

    auto item = sourceItem(source);
    item->setTrimStart(qkvk::QKVKMediaTime::make(start, 90000));
    item->setTrimEnd(qkvk::QKVKMediaTime::make(start + 90000, 90000));
    const std::string output = tree.path(std::string(c.source) + ".mov").string();
    EXPECT_EQ(copyAndShow(item, output), expected);
    if (gstreamerMissing.empty()) {
        EXPECT_TRUE(showsFromTheRange(testsupport::gstreamerFrameHashes(output), expected));
    }
    const auto copied = testsupport::probeMedia(output);
    const auto video = streamsOfType(copied, "video");
    ASSERT_EQ(video.size(), 1u);
    ASSERT_EQ(streamsOfType(copied, "audio").size(), 1u);
    EXPECT_NEAR(seconds(video[0]), 1.0, 0.001);
    EXPECT_NEAR(seconds(copied["format"]), 1.0, 0.025);  // the sound ends within its last packet

    // The click keeps its distance from the first frame shown.
    const double videoStart = seconds(streamsOfType(probe, "video")[0], "start_time") - movieStart;
    const double click = firstAudible(source) + videoStart;
    EXPECT_NEAR(firstAudible(output), click - (first->time - movieStart), c.soundTolerance);
    // Checked without GStreamer, the test says so (a failure above still fails it).
    if (!gstreamerMissing.empty()) GTEST_SKIP() << "copy not played in GStreamer: " << gstreamerMissing;
}

INSTANTIATE_TEST_SUITE_P(Sources, QKZadoTrimmedCopyLongGOP, testing::ValuesIn(kLongGOPSources),
                         [](const testing::TestParamInfo<LongGOPSource>& info) {
                             return testsupport::rowName(info.param.source);
                         });

// Re-encoded, a trim's frames outside its range are decoded for their neighbours and never
// encoded: the output holds exactly the range's frames, the first of them at its start.
TEST_F(QKZadoTrimmedCopy, ReencodedLongGOPSourceHoldsExactlyItsRange) {
    makeSource(tree, "bframes.mov", {"-c:v", "libx264", "-g", "12", "-bf", "3", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"});
    const std::string source = tree.path("bframes.mov").string();
    auto item = sourceItem(source);
    // Frames 14 to 38 of the source: inside a group of pictures at both ends.
    item->setTrimStart(qkvk::QKVKMediaTime::make(14, 25));
    item->setTrimEnd(qkvk::QKVKMediaTime::make(39, 25));
    const std::string output = tree.path("reencoded.mov").string();
    Conversion conversion(item, output, 0);
    conversion.converter->setVideoSettings(
        zado::QKZadoSettingsDictionary{{zado::settingskey::videocodec, int64_t(nerith::fourCharCode("apcn"))}});
    conversion.run();
    ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
    const auto frames = decodedFrames(output);
    ASSERT_EQ(frames.size(), 25u);
    EXPECT_NEAR(frames.front().time, 0.0, 1e-6);
    const auto video = streamsOfType(testsupport::probeMedia(output), "video");
    ASSERT_EQ(video.size(), 1u);
    EXPECT_NEAR(seconds(video[0]), 1.0, 0.001);
}

// GStreamer's QuickTime demuxer plays a copy's edit from a start inside a group of pictures.
// It ends a track at the first sample, in decode order, that lies outside the edit after one
// that lies inside (README): a range followed by frames it refers to, or whose B-frames come
// after frames before it, loses frames there, and must still show nothing outside it.
class QKZadoTrimmedCopyGStreamer : public QKZadoTrimmedCopy, public testing::WithParamInterface<GStreamerRange> {};

TEST_P(QKZadoTrimmedCopyGStreamer, ShowsTheRangeOfACopy) {
    if (const std::string missing = testsupport::whyGStreamerCannotPlay(); !missing.empty()) GTEST_SKIP() << missing;
    const GStreamerRange& c = GetParam();
    const std::string name = std::string(c.name) + ".mov";
    std::vector<std::string> codecs = c.video;
    codecs.insert(codecs.end(), {"-c:a", "pcm_s16le"});
    makeSource(tree, name, codecs);
    const auto expected = hashesIn(decodedFrames(tree.path(name).string()), c.first / 25.0, c.end / 25.0);
    ASSERT_EQ(expected.size(), size_t(c.end - c.first));

    auto item = sourceItem(tree.path(name));
    item->setTrimStart(qkvk::QKVKMediaTime::make(c.first, 25));
    item->setTrimEnd(qkvk::QKVKMediaTime::make(c.end, 25));
    const std::string output = tree.path(std::string(c.name) + " copy.mov").string();
    EXPECT_EQ(copyAndShow(item, output), expected);
    const auto played = testsupport::gstreamerFrameHashes(output);
    if (c.shown == Shown::nothing) {
        EXPECT_TRUE(played.empty()) << played.size() << " frames shown";
    } else {
        EXPECT_TRUE(showsFromTheRange(played, expected));
    }
    if (c.shown == Shown::whole) {
        EXPECT_EQ(played, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Ranges, QKZadoTrimmedCopyGStreamer, testing::ValuesIn(kGStreamerRanges),
                         testsupport::RowNamed());
