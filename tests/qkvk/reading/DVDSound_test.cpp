#include "platform/qkvk/reading/QKVKDVDSound.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/qkvk/QKVKFFmpegOwners.h"

using qkvk::QKVKDVDSoundRun;
using qkvk::timeDVDSound;

namespace {

// A packet of 16-bit stereo DVD LPCM at 48 kHz holding `frames` sample frames, stated at `pts`
// (ticks of 90 kHz; AV_NOPTS_VALUE: none).
qkvk::QKVKPacketPointer dvdPacket(int frames, int64_t pts) {
    qkvk::QKVKPacketPointer packet = qkvk::newPacket();
    EXPECT_EQ(av_new_packet(packet.get(), 3 + 4 * frames), 0);
    packet->data[0] = 0x0c;
    packet->data[1] = 0x01;  // 16 bits, 48 kHz, two channels
    packet->data[2] = 0x80;
    packet->pts = packet->dts = pts;
    return packet;
}

}  // namespace

// Each case: packets of 480 frames (900 ticks) stated at these times, and where they begin.
TEST(DVDSound, PacketsOfARunFollowOnAndOthersBeginAtTheirTime) {
    struct Case {
        const char* name;
        std::vector<int64_t> stated;
        std::vector<int64_t> begins;
    };
    const int64_t none = AV_NOPTS_VALUE;
    const Case cases[] = {
        {"stated at their first frame", {0, 900, 1800}, {0, 900, 1800}},
        {"stated up to a packet late", {0, 1000, 1800, 3600}, {0, 900, 1800, 2700}},
        {"a last packet stated by the frame after it", {0, 900, 2600}, {0, 900, 1800}},
        {"without a time", {0, none, none}, {0, 900, 1800}},
        {"a run begun late, as after a seek", {300, 1000, 2000}, {300, 1200, 2100}},
        {"a gap longer than a packet", {0, 2000, 2900}, {0, 2000, 2900}},
        {"a step back", {0, 900, 100}, {0, 900, 100}},
        {"a break", {0, 900, 9000000}, {0, 900, 9000000}},
    };
    qkvk::QKVKFormatPointer context(avformat_alloc_context());
    AVStream* stream = avformat_new_stream(context.get(), nullptr);
    ASSERT_TRUE(stream);
    stream->time_base = {1, 90000};
    stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stream->codecpar->codec_id = AV_CODEC_ID_PCM_DVD;
        std::optional<QKVKDVDSoundRun> run;
        for (size_t i = 0; i < c.stated.size(); ++i) {
            auto packet = dvdPacket(480, c.stated[i]);
            packet->pos = 2048 * int64_t(i);
            timeDVDSound(*stream, *packet, run);
            EXPECT_EQ(packet->pts, c.begins[i]) << "packet " << i;
            EXPECT_EQ(packet->dts, c.begins[i]) << "packet " << i;
            EXPECT_EQ(packet->duration, 900) << "packet " << i;
        }
        // Reading that goes back in the file begins anew, at the packet's time.
        auto again = dvdPacket(480, c.stated.front());
        again->pos = 0;
        timeDVDSound(*stream, *again, run);
        EXPECT_EQ(again->pts, c.begins.front());
        // Other sound keeps its times.
        stream->codecpar->codec_id = AV_CODEC_ID_MP2;
        auto other = dvdPacket(480, 1234);
        timeDVDSound(*stream, *other, run);
        EXPECT_EQ(other->pts, 1234);
        EXPECT_EQ(other->duration, 0);
    }
}

// Odd frame counts tile the run to the sample, however the ticks round.
TEST(DVDSound, PacketsLastAsLongAsTheirBytes) {
    qkvk::QKVKFormatPointer context(avformat_alloc_context());
    AVStream* stream = avformat_new_stream(context.get(), nullptr);
    ASSERT_TRUE(stream);
    stream->time_base = {1, 90000};
    stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    stream->codecpar->codec_id = AV_CODEC_ID_PCM_DVD;
    std::optional<QKVKDVDSoundRun> run;
    int64_t frames = 0;
    for (int i = 0; i < 100; ++i) {
        // FFmpeg's muxer states the first packet at its start and each later one by a frame
        // boundary inside it: a few hundred frames late.
        auto packet = dvdPacket(503, av_rescale(frames + (i == 0 ? 0 : 300), 90000, 48000));
        timeDVDSound(*stream, *packet, run);
        EXPECT_EQ(packet->pts, av_rescale(frames, 90000, 48000)) << "packet " << i;
        frames += 503;
        EXPECT_EQ(packet->pts + packet->duration, av_rescale(frames, 90000, 48000)) << "packet " << i;
    }
}
