#include "platform/qkvk/reading/QKVKDVDSound.h"

#include <algorithm>
#include <cstdlib>

extern "C" {
#include <libavformat/avformat.h>
}

namespace qkvk {

namespace {

// The header FFmpeg's demuxer leaves at the start of each packet: emphasis and frame number,
// then the sample size, rate and channel count, then the dynamic range.
constexpr int kHeaderBytes = 3;

// The packet's format as a run of no bits yet, from its header.
std::optional<QKVKDVDSoundRun> formatOf(const AVPacket& packet) {
    if (packet.size <= kHeaderBytes || !packet.data) return std::nullopt;
    const uint8_t format = packet.data[1];
    static constexpr int kBits[] = {16, 20, 24, 0};
    static constexpr int kRates[] = {48000, 96000, 44100, 32000};
    const int bits = kBits[format >> 6];
    if (bits == 0) return std::nullopt;
    const int64_t frameBits = int64_t(bits) * ((format & 7) + 1);
    return QKVKDVDSoundRun{0, 0, 0, frameBits, kRates[(format >> 4) & 3], -1, bits == 16 ? frameBits : 2 * frameBits};
}

}  // namespace

bool isDVDSound(const AVStream& stream) { return stream.codecpar->codec_id == AV_CODEC_ID_PCM_DVD; }

void timeDVDSound(const AVStream& stream, AVPacket& packet, std::optional<QKVKDVDSoundRun>& run) {
    if (!isDVDSound(stream)) return;
    const AVRational base = stream.time_base;
    const auto format = formatOf(packet);
    const int64_t stated = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (!format || base.num <= 0 || base.den <= 0) {
        run.reset();
        return;
    }
    // Ticks of the stream from a run's start to the end of its bits, rounded to the nearest.
    const auto ticks = [&](int64_t bits) {
        return av_rescale(bits, base.den, format->frameBits * format->rate * base.num);
    };
    const int64_t bits = int64_t(packet.size - kHeaderBytes) * 8;
    // Stated times and the run's end are each rounded to a tick: a frame's ticks of slack.
    const int64_t slack = av_rescale_rnd(1, base.den, format->rate * base.num, AV_ROUND_UP);
    const int64_t end = run ? run->start + ticks(run->bits) : 0;
    const bool sameFormat = run && run->frameBits == format->frameBits && run->rate == format->rate &&
                            run->blockBits == format->blockBits;
    // Reading that went back in the file (a seek, a new open) begins anew.
    const bool onwards = run && (packet.pos < 0 || packet.pos > run->position);
    const bool followsOn =
        sameFormat && onwards && (stated == AV_NOPTS_VALUE ||
                       std::abs(stated - end) <= ticks(std::max(bits, run->longestPacketBits)) + slack);
    const int64_t before = followsOn ? run->bits : 0;
    if (followsOn) {
        run->bits += bits;
        run->longestPacketBits = std::max(run->longestPacketBits, bits);
    } else if (stated != AV_NOPTS_VALUE) {
        run = QKVKDVDSoundRun{stated, bits, bits, format->frameBits, format->rate, -1, format->blockBits};
    } else {
        return;
    }
    if (before % format->blockBits == 0) packet.flags |= AV_PKT_FLAG_KEY;
    else packet.flags &= ~AV_PKT_FLAG_KEY;
    if (packet.pos >= 0) run->position = packet.pos;
    const int64_t begins = followsOn ? end : stated;
    packet.pts = packet.dts = begins;
    packet.duration = run->start + ticks(run->bits) - begins;
}

}  // namespace qkvk
