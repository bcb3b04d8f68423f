// The one rule that places the packets of a file on its timeline: breaks in formats that allow
// them, bounded gaps elsewhere.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

#include "platform/qkvk/reading/QKVKPacketTimeline.h"

namespace {

using qkvk::QKVKPacketTimeline;

constexpr AVRational kTicks{1, 90000};
constexpr double kHours3 = 3 * 3600;

struct In {
    int stream;
    double dts;
    double duration = 0.5;
    std::optional<double> pts = std::nullopt;  // the decode time when none
};

// The decode times (seconds) the timeline gives the packets; none for a dropped packet.
std::vector<std::optional<double>> placed(QKVKPacketTimeline timeline, const std::vector<In>& packets) {
    std::vector<std::optional<double>> times;
    for (const In& in : packets) {
        int64_t dts = std::llround(in.dts * kTicks.den);
        int64_t pts = std::llround(in.pts.value_or(in.dts) * kTicks.den);
        int64_t duration = std::llround(in.duration * kTicks.den);
        const bool kept = timeline.place(in.stream, kTicks, dts, pts, duration);
        times.push_back(kept ? std::optional<double>(double(dts) / kTicks.den) : std::nullopt);
    }
    return times;
}

// A transport stream's picture (stream 0) and sound (stream 1).
QKVKPacketTimeline pictureAndSound() {
    return QKVKPacketTimeline::followingBreaks({{0, AVMEDIA_TYPE_VIDEO}, {1, AVMEDIA_TYPE_AUDIO}});
}

std::map<int, int64_t> endsAt(double video, double sound) {
    return {{0, std::llround(video * AV_TIME_BASE)}, {1, std::llround(sound * AV_TIME_BASE)}};
}

}  // namespace

TEST(PacketTimeline, PlacesEveryPacketByOneRule) {
    const std::optional<double> dropped;
    struct Case {
        std::string name;
        QKVKPacketTimeline timeline;
        std::vector<In> packets;
        std::vector<std::optional<double>> expected;
    };
    const Case cases[] = {
        // One packet 3 h ahead follows on; the others keep their times, as the offset goes back
        // with the next packet.
        {"one packet ahead, with breaks",
         QKVKPacketTimeline::followingBreaks(),
         {{1, 0}, {0, 0}, {1, 0.5}, {0, 0.5}, {1, kHours3 + 1}, {0, 1}, {1, 1.5}, {0, 1.5}},
         {0, 0, 0.5, 0.5, 1, 1, 1.5, 1.5}},
        // The second recording of a joined stream lies an hour before the first: it follows on,
        // its sound and picture together.
        {"joined recordings, the second earlier",
         QKVKPacketTimeline::followingBreaks(),
         {{1, 3600}, {0, 3600}, {1, 3600.5}, {0, 3600.5}, {1, 1}, {0, 1}, {1, 1.5}, {0, 1.5}},
         {3600, 3600, 3600.5, 3600.5, 3601, 3601, 3601.5, 3601.5}},
        {"joined recordings, the second 300 s later",
         QKVKPacketTimeline::followingBreaks(),
         {{0, 1}, {1, 1}, {0, 1.5}, {1, 1.5}, {0, 301}, {1, 301}, {0, 301.5}, {1, 301.5}},
         {1, 1, 1.5, 1.5, 2, 2, 2.5, 2.5}},
        // A step back of more than a tenth of a second is a break too; a gap within the bound
        // is kept.
        {"a step back and a short gap, with breaks",
         QKVKPacketTimeline::followingBreaks(),
         {{1, 10}, {1, 10.5}, {1, 10.2}, {1, 19}},
         {10, 10.5, 11, 19.8}},
        // A break is an event of the file: a stream that paused while the other went on keeps
        // its times, whichever of the two it is.
        {"sound paused for 15 s",
         pictureAndSound(),
         {{0, 0, 5}, {1, 0}, {1, 0.5}, {0, 5, 5}, {0, 10, 5}, {0, 15, 5}, {1, 16}, {0, 20, 5}, {1, 16.5}},
         {0, 0, 0.5, 5, 10, 15, 16, 20, 16.5}},
        {"picture paused for 12 s",
         pictureAndSound(),
         {{0, 0}, {1, 0, 5}, {0, 0.5}, {1, 5, 5}, {1, 10, 5}, {0, 12.5}, {1, 15, 5}, {0, 13}},
         {0, 0, 0.5, 5, 10, 12.5, 15, 13}},
        // A stream's first packet is checked against the file: sound far from it is left out,
        // a picture follows on.
        {"the first sound packet an hour late",
         pictureAndSound(),
         {{0, 0}, {0, 0.5}, {1, 3600.5}, {0, 1}, {1, 1}, {0, 1.5}},
         {0, 0.5, dropped, 1, 1, 1.5}},
        // Sound on a clock of its own is taken as it is once it went on for a second.
        {"sound on a clock of its own, 30 s after the picture's",
         pictureAndSound(),
         {{0, 0}, {0, 0.5}, {1, 30.5}, {0, 1}, {1, 31}, {0, 1.5}, {1, 31.5}, {0, 2}, {1, 32}},
         {0, 0.5, dropped, 1, dropped, 1.5, 31.5, 2, 32}},
        {"the first picture an hour late",
         pictureAndSound(),
         {{1, 0}, {1, 0.5}, {0, 3600.5}, {1, 1}, {0, 1}, {1, 1.5}},
         {0, 0.5, 0.5, 1, 1, 1.5}},
        // A clock restart found on the sound: the picture keeps its cadence, and the sound of
        // the second recording that overlaps the first's is left out.
        {"clock restart, sound first",
         pictureAndSound(),
         {{0, 10}, {1, 10}, {0, 10.5}, {1, 10.5}, {1, 11}, {1, 5}, {0, 5}, {1, 5.5}, {1, 6}, {0, 5.5}},
         {10, 10, 10.5, 10.5, 11, 11.5, 11, dropped, 12, 11.5}},
        // The last sound of one recording, handed after the next one's first picture, keeps its
        // recording's time; the next recording's sound follows on.
        {"the first recording's last sound after the second's first picture",
         pictureAndSound(),
         {{0, 10}, {1, 10}, {0, 10.5}, {1, 10.5}, {0, 9.5}, {1, 11}, {0, 10}, {1, 9.5}, {1, 10}},
         {10, 10, 10.5, 10.5, 11, 11, 11.5, dropped, 11.5}},
        // A picture that paused over such a break keeps its pause.
        {"clock restart found on the sound while the picture pauses",
         pictureAndSound(),
         {{0, 0}, {0, 0.5}, {1, 0, 5}, {1, 5, 5}, {1, 1, 5}, {0, 3}},
         {0, 0.5, 0, 5, 10, 12}},
        // A sound PES packet with its predecessor's time: its frames overlap and are left out,
        // the rest keeps its times.
        {"a repeated sound time",
         pictureAndSound(),
         {{1, 0}, {1, 0.5}, {1, 1}, {1, 1.5}, {0, 0}, {1, 1}, {1, 1.5}, {0, 1}, {1, 3}, {0, 2}},
         {0, 0.5, 1, 1.5, 0, dropped, dropped, 1, 3, 2}},
        // A decode time past the presentation time decodes where its stream was to go on.
        {"a decode time past the presentation time",
         pictureAndSound(),
         {{0, 0, 0.5, 0.5}, {0, 0.5, 0.5, 1}, {0, 1.7, 0.5, 1.5}, {0, 1.5, 0.5, 2}},
         {0, 0.5, 1, 1.5}},
        // Without breaks, a stream that jumps past what the other stream states loses what
        // lies beyond; the other stream is untouched.
        {"a jump past the other stream's end",
         QKVKPacketTimeline::boundedBy(endsAt(10, kHours3 + 10)),
         {{1, 0}, {0, 0}, {1, 0.5}, {1, kHours3 + 1}, {0, 0.5}, {1, kHours3 + 1.5}, {0, 9.5}},
         {0, 0, 0.5, dropped, 0.5, dropped, 9.5}},
        // QuickTime holds such a gap as a sample lasting hours.
        {"a sample lasting 3 h",
         QKVKPacketTimeline::boundedBy(endsAt(10, kHours3 + 10)),
         {{1, 0}, {1, 0.5, kHours3}, {1, kHours3 + 0.5}, {0, 0}},
         {0, 0.5, dropped, 0}},
        {"one picture shown 3 h late",
         QKVKPacketTimeline::boundedBy(endsAt(10, 10)),
         {{0, 0}, {0, 0.5, 0.5, kHours3}, {0, 1}},
         {0, dropped, 1}},
        // What the file states is kept: a gap within the other stream's length, and a stream
        // that goes on after the other ends.
        {"a gap the other stream covers",
         QKVKPacketTimeline::boundedBy(endsAt(60, 60)),
         {{1, 0}, {1, 30}, {0, 0}},
         {0, 30, 0}},
        // A stream's own stated end holds gaps that are no longer than the rest of it.
        {"a slideshow longer than its sound",
         QKVKPacketTimeline::boundedBy(endsAt(120, 45)),
         {{0, 0, 30}, {1, 0}, {0, 30, 30}, {0, 60, 30}, {0, 90, 30}},
         {0, 0, 30, 60, 90}},
        {"a still frame held for 15 s",
         QKVKPacketTimeline::boundedBy(endsAt(40, 20)),
         {{0, 0, 0.04}, {0, 9.96, 0.04}, {0, 10, 15}, {0, 25, 0.04}, {0, 39.96, 0.04}},
         {0, 9.96, 10, 25, 39.96}},
        {"a stream longer than the other",
         QKVKPacketTimeline::boundedBy(endsAt(10, 40)),
         {{1, 20}, {1, 20.5}, {1, 21}},
         {20, 20.5, 21}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(placed(c.timeline, c.packets), c.expected);
    }
}

// The last sample before a gap that is dropped does not last into it: it lasts as long as the
// one before it. A long sample the file's end covers keeps its length.
TEST(PacketTimeline, ASampleDoesNotLastIntoAGapPastTheEnd) {
    const int64_t hours3 = std::llround(kHours3 * 90000);
    const std::pair<double, int64_t> cases[] = {{10, 45000}, {kHours3 + 10, hours3}};
    for (const auto& [end, expected] : cases) {
        auto timeline = QKVKPacketTimeline::boundedBy(std::map<int, int64_t>{{0, std::llround(end * AV_TIME_BASE)}});
        int64_t dts = 0, pts = 0, duration = 45000;
        ASSERT_TRUE(timeline.place(0, kTicks, dts, pts, duration));
        dts = pts = 45000;
        duration = hours3;
        ASSERT_TRUE(timeline.place(0, kTicks, dts, pts, duration));
        EXPECT_EQ(duration, expected);
    }
}
