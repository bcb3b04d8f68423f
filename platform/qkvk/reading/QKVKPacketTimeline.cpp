#include "platform/qkvk/reading/QKVKPacketTimeline.h"

#include <algorithm>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/logging/NRTLogging.h"

namespace qkvk {

namespace {

// The end each placed stream states, in microseconds on the file's clock; none where the
// durations are guessed from the bit rate.
std::map<int, int64_t> statedEnds(const AVFormatContext& context) {
    std::map<int, int64_t> ends;
    if (context.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return ends;
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVStream& stream = *context.streams[i];
        if (!QKVKPacketTimeline::placesStream(stream) || stream.duration == AV_NOPTS_VALUE || stream.duration <= 0 ||
            stream.time_base.num <= 0 || stream.time_base.den <= 0)
            continue;
        const int64_t start = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
        ends[static_cast<int>(i)] = av_rescale_q(start + stream.duration, stream.time_base, AV_TIME_BASE_Q);
    }
    return ends;
}

}  // namespace

QKVKPacketTimeline QKVKPacketTimeline::followingBreaks() {
    QKVKPacketTimeline timeline;
    timeline.followsBreaks_ = true;
    return timeline;
}

QKVKPacketTimeline QKVKPacketTimeline::boundedBy(std::map<int, int64_t> statedEnds) {
    QKVKPacketTimeline timeline;
    timeline.statedEnds_ = std::move(statedEnds);
    return timeline;
}

QKVKPacketTimeline QKVKPacketTimeline::forFile(const AVFormatContext& context) {
    if (context.iformat && (context.iformat->flags & AVFMT_TS_DISCONT)) return followingBreaks();
    return boundedBy(statedEnds(context));
}

bool QKVKPacketTimeline::placesStream(const AVStream& stream) {
    const AVMediaType type = stream.codecpar->codec_type;
    return (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) && !(stream.disposition & AV_DISPOSITION_ATTACHED_PIC);
}

std::optional<int64_t> QKVKPacketTimeline::boundAfterGap(int stream) const {
    std::optional<int64_t> bound;
    for (const auto& [index, end] : statedEnds_)
        if (index != stream) bound = std::max(bound.value_or(end), end);
    if (bound) return bound;
    if (const auto own = statedEnds_.find(stream); own != statedEnds_.end()) return own->second;
    return std::nullopt;
}

bool QKVKPacketTimeline::place(int stream, AVRational timeBase, int64_t& dts, int64_t& pts, int64_t& duration) {
    const int64_t own = dts != AV_NOPTS_VALUE ? dts : pts;
    if (own == AV_NOPTS_VALUE || timeBase.num <= 0 || timeBase.den <= 0) return true;
    int64_t time = av_rescale_q(own, timeBase, AV_TIME_BASE_Q) + offset_;
    const auto known = streams_.find(stream);
    if (followsBreaks_ && known != streams_.end()) {
        const int64_t delta = time - known->second.nextDts;
        if (delta > kBreakMicroseconds || delta < -kBreakMicroseconds ||
            time + kStepBackMicroseconds < known->second.previousDts) {
            offset_ -= delta;
            time -= delta;
        }
    }
    if (!followsBreaks_ && known != streams_.end()) {
        const int64_t latest = std::max(time, pts != AV_NOPTS_VALUE ? av_rescale_q(pts, timeBase, AV_TIME_BASE_Q) : time);
        const auto bound = boundAfterGap(stream);
        // The file's own durations may hold the gap (a sample lasting hours): it is measured
        // from the stream's previous packet.
        if (latest - known->second.previousDts > kBreakMicroseconds && bound && latest > *bound) {
            if (!std::exchange(droppedAny_, true) && platform::NRTLogging::logLevel() >= 3)
                platform::NRTLogging::log("QKVKPacketTimeline.cpp", __LINE__, "place",
                                          "stream %d: a packet at %.3f s lies past the end the file states, %.3f s; "
                                          "it and the rest of its stream beyond are dropped",
                                          stream, static_cast<double>(latest) / AV_TIME_BASE,
                                          static_cast<double>(*bound) / AV_TIME_BASE);
            return false;
        }
        // Nor does a sample last into such a gap: it lasts as long as the one before it.
        const int64_t end = latest + (duration > 0 ? av_rescale_q(duration, timeBase, AV_TIME_BASE_Q) : 0);
        if (end - latest > kBreakMicroseconds && bound && end > *bound)
            duration = av_rescale_q(known->second.nextDts - known->second.previousDts, AV_TIME_BASE_Q, timeBase);
    }
    const int64_t shift = av_rescale_q(offset_, AV_TIME_BASE_Q, timeBase);
    if (dts != AV_NOPTS_VALUE) dts += shift;
    if (pts != AV_NOPTS_VALUE) pts += shift;
    const int64_t length = duration > 0 ? av_rescale_q(duration, timeBase, AV_TIME_BASE_Q) : 0;
    streams_[stream] = {time, time + length};
    return true;
}

bool QKVKPacketTimeline::place(AVPacket& packet, AVRational timeBase) {
    return place(packet.stream_index, timeBase, packet.dts, packet.pts, packet.duration);
}

}  // namespace qkvk
