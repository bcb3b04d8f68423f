// Seeks of file tracks in files without an index: a seek that lands past the key frame a time
// needs is repeated further back, and each try reads only up to the time.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

#include "platform/qkvk/reading/QKVKSeekBack.h"
#include "tests/support/FileTracks.h"
#include "tests/support/MediaFiles.h"

namespace {

using namespace qkvk;

class FileTrackSeeks : public testsupport::MediaTest {};

// A transport stream with one key frame: a seek into it finds no key frame at or before the
// time where it lands, and goes further back until reading begins at the start; each try reads
// only up to the first packet decoded after the time (FFmpeg's seek reads a few places, a
// megabyte each), and finding where the file's clock breaks reads only a few spaced places,
// not the rest of the file.
TEST_F(FileTrackSeeks, ASeekIntoAStreamWithOneKeyFrameReadsOnlyUpToItsTime) {
    testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=60,noise=alls=10:allf=t", "-c:v",
                                  "libx264", "-preset", "ultrafast", "-qp", "0", "-g", "100000", "-sc_threshold", "0",
                                  "-f", "mpegts", "one-key.ts"});
    const auto path = tree.path("one-key.ts");
    const auto fileSize = static_cast<int64_t>(std::filesystem::file_size(path));
    ASSERT_GT(fileSize, 32 << 20);
    auto reader = testsupport::fileReader(path.string());
    ASSERT_TRUE(reader);
    auto track = reader->findTrackOfType(nerith::fourCharCode("vide"));
    ASSERT_TRUE(track);

    const int64_t before = testsupport::bytesReadByProcess();
    ASSERT_GE(before, 0);
    ASSERT_TRUE(track->seekToTime(QKVKMediaTime::make(4, 1)));
    const int64_t read = testsupport::bytesReadByProcess() - before;
    EXPECT_LT(read, fileSize / 2) << read << " bytes read of a file of " << fileSize;
    // Reading begins at the only key frame, the first frame.
    const QKVKTrackSample first = track->nextSample();
    ASSERT_TRUE(first.description);
    EXPECT_EQ(first.description->pts, 0);
}

// Places tried by the seek-back loop until `landing` answers (past for every place when it
// gives nothing).
std::vector<int64_t> placesTried(int64_t target, int64_t start, AVRational timeBase,
                                 std::optional<QKVKSeekLanding> landing = std::nullopt, bool* landed = nullptr) {
    std::vector<int64_t> places;
    const bool result = seekBackUntilLanded(target, start, timeBase, [&](int64_t place) {
        places.push_back(place);
        // A loop that never ends is cut short here, and shows as a long list.
        if (places.size() > 100) return QKVKSeekLanding::failed;
        return landing.value_or(QKVKSeekLanding::past);
    });
    if (landed) *landed = result;
    return places;
}

TEST(QKVKSeekBack, TriesFurtherBackByDoublingStepsAfterTheStart) {
    struct Case {
        const char* name;
        int64_t target;
        int64_t start;
        AVRational timeBase;
        std::vector<int64_t> places;
    };
    const Case cases[] = {
        {"seconds of 90 kHz", 10 * 90000, 0, {1, 90000}, {900000, 810000, 720000, 540000, 180000}},
        {"a late start", 1'000'000, 900'000, {1, 90000}, {1'000'000, 910'000}},
        // A second rounds to no tick at all: the step is one tick.
        {"ticks of 3 s", 20, 0, {3, 1}, {20, 19, 18, 16, 12, 4}},
        {"the target at the start", 0, 0, {1, 25}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool landed = true;
        EXPECT_EQ(placesTried(c.target, c.start, c.timeBase, std::nullopt, &landed), c.places);
        EXPECT_FALSE(landed);
    }
    // Distances saturate instead of overflowing: after 2^62 ticks back comes the furthest
    // distance, and the loop ends there.
    const auto places = placesTried(INT64_MAX, INT64_MIN + 1, {1, 1});
    ASSERT_EQ(places.size(), 65u);
    EXPECT_EQ(places.back(), 0);
}

TEST(QKVKSeekBack, StopsAtTheFirstLandingOrFailure) {
    bool landed = false;
    EXPECT_EQ(placesTried(500, 0, {1, 100}, QKVKSeekLanding::atOrBefore, &landed), std::vector<int64_t>{500});
    EXPECT_TRUE(landed);
    EXPECT_EQ(placesTried(500, 0, {1, 100}, QKVKSeekLanding::failed, &landed), std::vector<int64_t>{500});
    EXPECT_FALSE(landed);
}

// The landing rule both readers check a seek by, over packets (key frame or not, decode and
// presentation times) read after the seek.
TEST(QKVKSeekBack, ALandingIsTheFirstKeyFrameAndStopsAtAPacketDecodedAfterTheTime) {
    struct Read {
        bool key;
        int64_t dts, pts;
    };
    constexpr int64_t kNone = AV_NOPTS_VALUE;
    struct Case {
        const char* name;
        bool sound;
        std::vector<Read> reads;
        bool landed;
        size_t readsDone;  // packets read before the answer
    };
    const int64_t target = 100;
    const Case cases[] = {
        {"a key frame shown at the time", false, {{false, 80, 90}, {true, 90, 100}, {false, 95, 96}}, true, 2},
        {"a key frame shown after it", false, {{true, 95, 110}}, false, 1},
        {"a frame decoded after it comes first", false, {{false, 101, 103}, {true, 102, 90}}, false, 1},
        {"a frame without decode time shown after it", false, {{false, kNone, 105}, {true, 90, 95}}, false, 1},
        {"a key frame without times", false, {{true, kNone, kNone}}, false, 1},
        {"the reading ends first", false, {{false, 80, 90}}, false, 1},
        {"sound: every packet is a key frame", true, {{false, 99, 99}}, true, 1},
        {"sound after the time", true, {{false, 130, 130}}, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AVPacket* packet = av_packet_alloc();
        ASSERT_TRUE(packet);
        size_t done = 0;
        const bool landed = landedAtOrBefore(target, c.sound, *packet, [&](AVPacket& read) {
            if (done == c.reads.size()) return false;
            const Read& r = c.reads[done++];
            read.flags = r.key ? AV_PKT_FLAG_KEY : 0;
            read.dts = r.dts;
            read.pts = r.pts;
            return true;
        });
        EXPECT_EQ(landed, c.landed);
        EXPECT_EQ(done, c.readsDone);
        // The landing is left to be read first.
        if (landed) {
            EXPECT_EQ(packet->pts, c.reads[done - 1].pts);
        }
        av_packet_free(&packet);
    }
}

}  // namespace
