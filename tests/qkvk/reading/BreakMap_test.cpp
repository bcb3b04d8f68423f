// Where a transport or program stream's clock breaks, found by probing spaced places of the
// file: the breaks a reading of the whole file finds, at low and high bit rates and with few or
// many breaks, in files made as ffmpeg's default muxing makes them; seeks that go straight to
// their place; and the file whose map it is.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <ostream>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/qkvk/reading/QKVKBreakMap.h"
#include "platform/qkvk/reading/QKVKMediaFileInput.h"
#include "tests/support/ClockBreakSources.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/TransportStreamTimes.h"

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

// Files of a few MB, probed 128 KB apart: recordings of 6 s joined as `cat` joins them, each
// starting on its clock (none: a broadcast capture whose sound pauses), and how many stretches
// an offset of seconds apart a reading of the whole file finds.
struct SmallFile {
    const char* name;
    const char* sound;
    std::vector<double> clocks;
    size_t recordings;
};

void PrintTo(const SmallFile& c, std::ostream* out) { *out << c.name; }

class SmallFileBreaks : public BreakMap, public testing::WithParamInterface<SmallFile> {};

}  // namespace

TEST_P(SmallFileBreaks, ProbesFindTheBreaksAReadingOfTheWholeFileFinds) {
    const SmallFile& c = GetParam();
    if (c.clocks.empty()) soundDropout(tree, "file.ts");
    else joined(tree, c.sound, c.clocks, "file.ts");
    ASSERT_FALSE(HasFatalFailure());
    const std::string path = tree.path("file.ts").string();
    const auto whole = stretchesOf(path, 0);
    ASSERT_FALSE(whole.empty());
    // The rule may settle the offset by a frame or so after a break.
    size_t recordings = 1;
    for (size_t i = 1; i < whole.size(); ++i)
        recordings += std::abs(whole[i].offset - whole[i - 1].offset) > AV_TIME_BASE ? 1 : 0;
    EXPECT_EQ(recordings, c.recordings);
    EXPECT_EQ(stretchesOf(path, kSpacing), whole);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, SmallFileBreaks,
    testing::Values(SmallFile{"one_recording", "mp2", {10}, 1}, SmallFile{"clock_restart", "aac", {10, 10}, 2},
                    SmallFile{"an_hour_ahead", "ac3", {10, 3610}, 2},
                    SmallFile{"back_on_50_s_ahead_2_h", "mp2", {100, 10, 60, 7200}, 4},
                    // A stream that pauses while the file goes on is no break.
                    SmallFile{"sound_pausing_while_the_picture_goes_on", "mp2", {}, 1}),
    [](const testing::TestParamInfo<SmallFile>& info) { return std::string(info.param.name); });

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
        const double landed =
            double(av_rescale_q(packet->dts, base, AV_TIME_BASE_Q) + map.offsetAt(packet->pos)) / AV_TIME_BASE;
        EXPECT_LE(landed, seconds + 0.001);
        EXPECT_GT(landed, seconds - 1);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
}

// A map that could not be found (the file could not be opened again, as under a descriptor
// limit: here its name led nowhere for a while) is not the file's map: the next reading of the
// file finds it.
TEST_F(BreakMap, AMapNotFoundIsNotKept) {
    joined(tree, "mp2", {10, 10}, "restart.ts");
    // The file's folder is moved aside and back: the file itself stays as it was.
    std::filesystem::create_directory(tree.path("folder"));
    std::filesystem::rename(tree.path("restart.ts"), tree.path("folder/restart.ts"));
    const std::string path = tree.path("folder/restart.ts").string();
    const auto url = nerith::FileURL::fromAbsolutePath(path);
    const MediaFileContext opened = openAnalysed(path);
    ASSERT_TRUE(opened);
    std::filesystem::rename(tree.path("folder"), tree.path("aside"));
    EXPECT_EQ(QKVKBreakMap::forFile(*opened, url), nullptr);
    std::filesystem::rename(tree.path("aside"), tree.path("folder"));
    const auto map = QKVKBreakMap::forFile(*opened, url);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->stretches(), stretchesOf(path, 0));
}

// A file replaced under its name, after a reader opened it, never gets the map of the file it
// replaced, nor the replaced file that of its successor: renamed over, or rewritten in place
// with its size and modification time put back as `cp -p` and `rsync -t --inplace` do.
TEST_F(BreakMap, AReplacedFileNeverGetsAnotherFilesMap) {
    joined(tree, "mp2", {10, 10}, "old.ts");
    const std::string old = tree.path("old.ts").string();
    // The same size, its second recording's clock an hour later.
    const std::string successor = tree.path("new.ts").string();
    std::filesystem::copy_file(old, successor);
    testsupport::shiftTimesFrom(successor, {{static_cast<int64_t>(std::filesystem::file_size(old) / 2), 3600}});
    ASSERT_FALSE(HasFatalFailure());
    const auto oldStretches = stretchesOf(old, 0);
    const auto newStretches = stretchesOf(successor, 0);
    ASSERT_NE(oldStretches, newStretches);

    // Rewritten in place, after the old file's map was found: the reader opened before reads
    // the new file, and both readers get its map.
    {
        const std::string path = tree.path("in-place.ts").string();
        const auto url = nerith::FileURL::fromAbsolutePath(path);
        std::filesystem::copy_file(old, path);
        const MediaFileContext before = openAnalysed(path);
        ASSERT_TRUE(before);
        const auto oldMap = QKVKBreakMap::forFile(*before, url);
        ASSERT_TRUE(oldMap);
        EXPECT_EQ(oldMap->stretches(), oldStretches);
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0);
        {
            std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
            out << std::ifstream(successor, std::ios::binary).rdbuf();
        }
        const timespec times[2] = {status.st_atim, status.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        const MediaFileContext after = openAnalysed(path);
        ASSERT_TRUE(after);
        for (const AVFormatContext* reader : {after.get(), before.get()}) {
            const auto map = QKVKBreakMap::forFile(*reader, url);
            ASSERT_TRUE(map);
            EXPECT_EQ(map->stretches(), newStretches);
        }
    }
    // Renamed over before any map was found: the reader opened before still reads the old
    // file, which its name no longer leads to, and gets no map; the new file gets its own.
    {
        const std::string path = tree.path("renamed.ts").string();
        const auto url = nerith::FileURL::fromAbsolutePath(path);
        std::filesystem::copy_file(old, path);
        const MediaFileContext before = openAnalysed(path);
        ASSERT_TRUE(before);
        std::filesystem::copy_file(successor, path + ".part");
        std::filesystem::rename(path + ".part", path);
        EXPECT_EQ(QKVKBreakMap::forFile(*before, url), nullptr);
        const MediaFileContext after = openAnalysed(path);
        ASSERT_TRUE(after);
        const auto map = QKVKBreakMap::forFile(*after, url);
        ASSERT_TRUE(map);
        EXPECT_EQ(map->stretches(), newStretches);
        EXPECT_EQ(QKVKBreakMap::forFile(*before, url), nullptr);
    }
}

namespace {

using testsupport::ClockBreakSource;

class BreakMapAgreement : public testing::TestWithParam<ClockBreakSource> {
protected:
    void SetUp() override {
        if (!testsupport::canMakeMedia()) GTEST_SKIP() << "ffmpeg is not installed";
    }

    std::filesystem::path source(const ClockBreakSource& c) {
        return testsupport::makeClockBreakSource(tree, c);
    }

    testsupport::TempTree tree;
};

}  // namespace

TEST_P(BreakMapAgreement, TheProbedMapIsTheMapOfTheWholeFile) {
    const ClockBreakSource& c = GetParam();
    const std::filesystem::path path = source(c);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GT(std::filesystem::file_size(path), 16u << 20) << "the file would be read whole";

    const MediaFileContext opened = openAnalysed(path.string());
    ASSERT_TRUE(opened);
    const auto map = QKVKBreakMap::forFile(*opened, nerith::FileURL::fromAbsolutePath(path.string()));
    ASSERT_TRUE(map);
    const MediaFileContext whole = openAnalysed(path.string());
    ASSERT_TRUE(whole);
    const auto stretches = QKVKBreakMap::find(*whole, 0).stretches();
    EXPECT_GE(stretches.size(), c.breaks() + 1) << "the reading of the whole file misses breaks";
    EXPECT_EQ(map->stretches(), stretches);
}

INSTANTIATE_TEST_SUITE_P(SourcesAndBreaks, BreakMapAgreement, testing::ValuesIn(testsupport::clockBreakSources()),
                         [](const testing::TestParamInfo<ClockBreakSource>& info) {
                             return std::string(info.param.name);
                         });
