#include "platform/qkvk/reading/QKVKPacketPlacer.h"

#include <algorithm>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/qkvk/reading/QKVKBreakMap.h"

namespace qkvk {

namespace {

// The end of a file read for where its timeline ends: a transport stream hands a packet once
// the next of its stream begins, and a sound stream's last packet lies about this far back.
constexpr int64_t kEndBytes = 1 << 20;

}  // namespace

QKVKPacketPlacer::QKVKPacketPlacer(const AVFormatContext& context) : timeline_(QKVKPacketTimeline::forFile(context)) {}

void QKVKPacketPlacer::readOnly(AVFormatContext& context, const std::vector<bool>& read) const {
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const bool needed = (i < read.size() && read[i]) ||
                            (followsBreaks() && QKVKPacketTimeline::placesStream(*context.streams[i]));
        context.streams[i]->discard = needed ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
}

void QKVKPacketPlacer::landed(const AVFormatContext& context) { timeline_ = QKVKPacketTimeline::forFile(context); }

void QKVKPacketPlacer::landed(const AVFormatContext& context, const QKVKBreakMap& map, int64_t time) {
    // A seek leaves reading at the place it found: the demuxer gives the packets that begin
    // there or later.
    const int64_t place = context.pb ? avio_tell(context.pb) : -1;
    timeline_ = QKVKPacketTimeline::forFileFrom(context, place >= 0 ? map.offsetAt(place) : 0, time);
}

bool QKVKPacketPlacer::place(const AVFormatContext& context, AVPacket& packet) {
    if (packet.stream_index < 0 || static_cast<unsigned>(packet.stream_index) >= context.nb_streams) return true;
    const AVStream& stream = *context.streams[packet.stream_index];
    if (followsBreaks() && !QKVKPacketTimeline::placesStream(stream)) return true;
    timeDVDSound(stream, packet, dvdSound_[packet.stream_index]);
    return timeline_.place(packet, stream.time_base);
}

void QKVKShareOfFileRead::note(const AVFormatContext& context, const AVPacket& packet) {
    if (packet.pos < 0) return;
    if (fileBytes_ == 0) fileBytes_ = context.pb ? std::max<int64_t>(avio_size(context.pb), -1) : -1;
    // A stream's packet comes once the next one of its stream begins: its place may lie before
    // that of a packet of another stream read before it.
    if (fileBytes_ > 0)
        share_ = std::max(share_.load(), std::clamp(double(packet.pos) / double(fileBytes_), 0.0, 1.0));
}

std::optional<double> QKVKShareOfFileRead::share() const {
    const double share = share_;
    return share >= 0 ? std::optional<double>(share) : std::nullopt;
}

std::optional<int64_t> timelineEndOf(AVFormatContext& context, const QKVKBreakMap& map) {
    const int64_t size = context.pb ? avio_size(context.pb) : -1;
    if (size <= 0 || av_seek_frame(&context, -1, std::max<int64_t>(size - kEndBytes, 0), AVSEEK_FLAG_BYTE) < 0)
        return std::nullopt;
    std::optional<int64_t> end;
    QKVKBreakMap::Places places;
    AVPacket* packet = av_packet_alloc();
    while (packet && av_read_frame(&context, packet) >= 0) {
        QKVKBreakMap::carryPlace(*packet, places);
        const AVStream& stream = *context.streams[packet->stream_index];
        const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (QKVKPacketTimeline::placesStream(stream) && time != AV_NOPTS_VALUE && packet->pos >= 0 &&
            stream.time_base.num > 0 && stream.time_base.den > 0) {
            const int64_t last = av_rescale_q(time + std::max<int64_t>(packet->duration, 0), stream.time_base,
                                              AV_TIME_BASE_Q) + map.offsetAt(packet->pos);
            end = std::max(end.value_or(last), last);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return end;
}

}  // namespace qkvk
