// Where a transport stream's clock breaks, found by probing spaced places of the file: the
// breaks a reading of the whole file finds, and seeks that go straight to their place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/qkvk/reading/QKVKBreakMap.h"
#include "platform/qkvk/reading/QKVKMediaFileInput.h"
#include "tests/support/MediaFiles.h"

namespace qkvk {
void PrintTo(const QKVKBreakMap::Stretch& s, std::ostream* out) {
    *out << "{at " << s.position << ", offset " << s.offset << ", from " << s.start << "}";
}
}  // namespace qkvk

namespace {

using namespace qkvk;

// Probes this far apart in the tests' small files, as about two seconds are in a camera's.
constexpr int64_t kSpacing = 128 * 1024;

MediaFileContext openAnalysed(const std::string& path) {
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw || openMediaFile(&raw, nerith::FileURL::fromAbsolutePath(path)) < 0) return nullptr;
    MediaFileContext context(raw);
    if (avformat_find_stream_info(context.get(), nullptr) < 0) return nullptr;
    return context;
}

std::vector<QKVKBreakMap::Stretch> stretchesOf(const std::string& path, int64_t spacing) {
    const MediaFileContext context = openAnalysed(path);
    if (!context) return {};
    return QKVKBreakMap::find(*context, spacing).stretches();
}

// A camera-like recording in a transport stream as ffmpeg muxes it by default: H.264 with
// B-frames and a GOP of 25 at 3 Mb/s, with the given sound, its clock starting at `clock` s.
std::vector<std::string> recording(double seconds, const std::string& sound, double clock, const std::string& file) {
    const std::string length = std::to_string(seconds);
    return {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=" + length, "-f", "lavfi", "-i",
            "sine=f=440:r=48000:d=" + length, "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "25",
            "-b:v", "3M", "-pix_fmt", "yuv420p", "-c:a", sound, "-output_ts_offset", std::to_string(clock),
            "-f", "mpegts", file};
}

// Recordings joined end to end as `cat` joins them, each 6 s long and starting on its clock.
void joined(testsupport::TempTree& tree, const std::string& sound, const std::vector<double>& clocks,
            const std::string& file) {
    std::ofstream out(tree.path(file), std::ios::binary);
    for (size_t i = 0; i < clocks.size(); ++i) {
        const std::string part = "part" + std::to_string(i) + ".ts";
        testsupport::makeMedia(tree, recording(6, sound, clocks[i], part));
        out << std::ifstream(tree.path(part), std::ios::binary).rdbuf();
    }
}

// A broadcast capture whose MP2 sound drops out from 4 s to 16 s of 20 while the picture goes
// on, muxed as ffmpeg does by default.
void soundDropout(testsupport::TempTree& tree, const std::string& file) {
    testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=20", "-f", "lavfi", "-i",
                                  "sine=f=440:r=48000:d=20:samples_per_frame=1152", "-filter_complex",
                                  "[1]aselect='lt(t\\,4)+gte(t\\,16)'[a]", "-map", "0:v", "-map", "[a]", "-c:v",
                                  "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "25", "-b:v", "3M", "-pix_fmt",
                                  "yuv420p", "-c:a", "mp2", "-f", "mpegts", file});
}

class BreakMap : public testsupport::MediaTest {};

}  // namespace

TEST_F(BreakMap, ProbesFindTheBreaksAReadingOfTheWholeFileFinds) {
    struct Case {
        const char* name;
        std::function<void(const std::string& file)> make;
        size_t recordings;  // stretches an offset of seconds apart
    };
    const auto joinedBy = [&](const char* sound, std::vector<double> clocks) {
        return [&tree = tree, sound, clocks](const std::string& file) { joined(tree, sound, clocks, file); };
    };
    const Case cases[] = {
        {"one recording", joinedBy("mp2", {10}), 1},
        {"clock restart", joinedBy("aac", {10, 10}), 2},
        {"an hour ahead", joinedBy("ac3", {10, 3610}), 2},
        {"back, on 50 s, ahead 2 h", joinedBy("mp2", {100, 10, 60, 7200}), 4},
        // A stream that pauses while the file goes on is no break.
        {"sound pausing while the picture goes on", [&](const std::string& file) { soundDropout(tree, file); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = std::string(c.name) + ".ts";
        c.make(file);
        const std::string path = tree.path(file).string();
        const auto whole = stretchesOf(path, 0);
        ASSERT_FALSE(whole.empty());
        // The rule may settle the offset by a frame or so after a break.
        size_t recordings = 1;
        for (size_t i = 1; i < whole.size(); ++i)
            recordings += std::abs(whole[i].offset - whole[i - 1].offset) > AV_TIME_BASE ? 1 : 0;
        EXPECT_EQ(recordings, c.recordings);
        EXPECT_EQ(stretchesOf(path, kSpacing), whole);
    }
}

// A seek lands in the stretch that holds the time on the timeline, at most a little before it,
// though the file's own clock gives that time in other stretches too.
TEST_F(BreakMap, ASeekGoesToItsPlaceInTheStretchOfItsTime) {
    joined(tree, "aac", {10, 10, 10}, "restarts.ts");
    const std::string path = tree.path("restarts.ts").string();
    const MediaFileContext context = openAnalysed(path);
    ASSERT_TRUE(context);
    const QKVKBreakMap map = QKVKBreakMap::find(*context, kSpacing);
    ASSERT_EQ(map.stretches().size(), 3u);
    const int video = av_find_best_stream(context.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    ASSERT_GE(video, 0);
    for (unsigned i = 0; i < context->nb_streams; ++i)
        context->streams[i]->discard = static_cast<int>(i) == video ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    const AVRational base = context->streams[video]->time_base;
    AVPacket* packet = av_packet_alloc();
    for (const double seconds : {12.0, 15.5, 19.0, 23.0, 26.5}) {
        SCOPED_TRACE(seconds);
        const int64_t target = av_rescale_q(std::llround(seconds * AV_TIME_BASE), AV_TIME_BASE_Q, base);
        ASSERT_TRUE(map.seek(*context, video, target));
        ASSERT_GE(av_read_frame(context.get(), packet), 0);
        QKVKBreakMap::Places places;
        map.place(*packet, base, places);
        const double landed = double(av_rescale_q(packet->dts, base, AV_TIME_BASE_Q)) / AV_TIME_BASE;
        EXPECT_LE(landed, seconds + 0.001);
        EXPECT_GT(landed, seconds - 1);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
}
