#include "platform/qkvk/reading/QKVKPacketTimeline.h"

#include <algorithm>
#include <cstdlib>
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

std::map<int, AVMediaType> placedKinds(const AVFormatContext& context) {
    std::map<int, AVMediaType> kinds;
    for (unsigned i = 0; i < context.nb_streams; ++i)
        if (QKVKPacketTimeline::placesStream(*context.streams[i]))
            kinds[static_cast<int>(i)] = context.streams[i]->codecpar->codec_type;
    return kinds;
}

}  // namespace

QKVKPacketTimeline QKVKPacketTimeline::followingBreaks(std::map<int, AVMediaType> kinds, std::optional<int64_t> start) {
    QKVKPacketTimeline timeline;
    timeline.followsBreaks_ = true;
    timeline.kinds_ = std::move(kinds);
    timeline.latest_ = start;
    return timeline;
}

QKVKPacketTimeline QKVKPacketTimeline::boundedBy(std::map<int, int64_t> statedEnds) {
    QKVKPacketTimeline timeline;
    timeline.statedEnds_ = std::move(statedEnds);
    return timeline;
}

QKVKPacketTimeline QKVKPacketTimeline::forFile(const AVFormatContext& context, std::optional<int64_t> start) {
    // The file's start is its earliest stream's: a damaged first packet lies later.
    if (!start && context.start_time != AV_NOPTS_VALUE) start = context.start_time;
    if (context.iformat && (context.iformat->flags & AVFMT_TS_DISCONT)) return followingBreaks(placedKinds(context), start);
    return boundedBy(statedEnds(context));
}

QKVKPacketTimeline QKVKPacketTimeline::forFileFrom(const AVFormatContext& context, int64_t offset, int64_t latest) {
    QKVKPacketTimeline timeline = forFile(context);
    if (!timeline.followsBreaks()) return timeline;
    timeline.latest_ = latest;
    timeline.offset_ = offset;
    return timeline;
}

bool QKVKPacketTimeline::placesStream(const AVStream& stream) {
    const AVMediaType type = stream.codecpar->codec_type;
    return (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) && !(stream.disposition & AV_DISPOSITION_ATTACHED_PIC);
}

AVMediaType QKVKPacketTimeline::kindOf(int stream) const {
    const auto found = kinds_.find(stream);
    return found != kinds_.end() ? found->second : AVMEDIA_TYPE_UNKNOWN;
}

bool QKVKPacketTimeline::place(int stream, AVRational timeBase, int64_t& dts, int64_t& pts, int64_t& duration) {
    if ((dts == AV_NOPTS_VALUE && pts == AV_NOPTS_VALUE) || timeBase.num <= 0 || timeBase.den <= 0) return true;
    const auto known = streams_.find(stream);
    // No frame is decoded after it is shown: such a decode time is damaged, and the frame is
    // taken to decode where its stream was to go on.
    if (dts != AV_NOPTS_VALUE && pts != AV_NOPTS_VALUE && dts > pts)
        dts = known == streams_.end()
                  ? pts
                  : std::min(pts, av_rescale_q(known->second.nextDts - offset_, AV_TIME_BASE_Q, timeBase));
    int64_t time = av_rescale_q(dts != AV_NOPTS_VALUE ? dts : pts, timeBase, AV_TIME_BASE_Q) + offset_;
    int64_t offset = offset_;
    if (followsBreaks_) {
        const int64_t length = duration > 0 ? av_rescale_q(duration, timeBase, AV_TIME_BASE_Q) : 0;
        if (!placeFollowingBreaks(stream, time, length, offset)) return false;
    } else if (!keepWithinStatedEnds(stream, timeBase, time, pts, duration)) {
        return false;
    }
    lastOffset_ = offset;
    const int64_t shift = av_rescale_q(offset, AV_TIME_BASE_Q, timeBase);
    if (dts != AV_NOPTS_VALUE) dts += shift;
    if (pts != AV_NOPTS_VALUE) pts += shift;
    int64_t length = duration > 0 ? av_rescale_q(duration, timeBase, AV_TIME_BASE_Q) : 0;
    // A stream whose packets state no duration is expected to go on by its last step.
    if (known != streams_.end() && length == 0) length = known->second.nextDts - known->second.previousDts;
    const int64_t first = known != streams_.end() ? known->second.firstDts : time;
    streams_[stream] = {first, time, time + length};
    latest_ = std::max(latest_.value_or(time), time);
    return true;
}

bool QKVKPacketTimeline::place(AVPacket& packet, AVRational timeBase) {
    return place(packet.stream_index, timeBase, packet.dts, packet.pts, packet.duration);
}

bool QKVKPacketTimeline::placeFollowingBreaks(int stream, int64_t& time, int64_t length, int64_t& offset) {
    const auto known = streams_.find(stream);
    const bool picture = kindOf(stream) == AVMEDIA_TYPE_VIDEO;
    const bool sound = kindOf(stream) == AVMEDIA_TYPE_AUDIO;
    bool broke = false;
    bool followsItsClock = false;
    if (const auto behind = behind_.find(stream); behind != behind_.end()) {
        const int64_t before = time - offset_ + behind->second;
        followsItsClock =
            known != streams_.end() && std::abs(before - known->second.nextDts) <= kStepBackMicroseconds;
        if (followsItsClock) {
            time = before;
            offset = behind->second;
        } else {
            behind_.erase(behind);
        }
    }
    if (latest_ && !followsItsClock) {
        const bool offFile = std::abs(time - *latest_) > kBreakMicroseconds;
        if (known == streams_.end()) {
            // Sound on a clock of its own, apart from the file's, is taken as it is once it went
            // on for longer than a damaged PES packet lasts.
            const auto stray = strays_.find(stream);
            const bool ownClock = stray != strays_.end() &&
                                  std::abs(time - stray->second.end) <= kStepBackMicroseconds &&
                                  time - stray->second.first >= kSoundStepBackMicroseconds;
            broke = offFile && !ownClock;
        } else {
            const StreamState& state = known->second;
            const int64_t stepBack = sound ? kSoundStepBackMicroseconds : kStepBackMicroseconds;
            broke = (offFile && std::abs(time - state.nextDts) > kBreakMicroseconds) ||
                    time + stepBack < state.previousDts;
        }
    }
    // A stream's first packet far from the file cannot be placed by its own stream: sound,
    // every packet of which decodes on its own, loses it (a damaged time, or the first second
    // of a clock of its own); a picture follows the file on.
    if (broke && sound && known == streams_.end()) {
        const auto stray = strays_.find(stream);
        const bool goesOn = stray != strays_.end() && std::abs(time - stray->second.end) <= kStepBackMicroseconds;
        strays_[stream] = {goesOn ? stray->second.first : time, time + length};
        return false;
    }
    if (broke) {
        for (const auto& other : streams_)
            if (other.first != stream) behind_.try_emplace(other.first, offset_);
        const int64_t target = known != streams_.end() ? known->second.nextDts : *latest_;
        offset_ += target - time;
        offset = offset_;
        time = target;
        pictureAfterBreak_ = !picture;
        return true;
    }
    // The break was found on another stream, which cannot tell where the picture goes on: the
    // picture's first frame after it follows its last one, unless it lies so far off that the
    // picture paused.
    if (picture && !followsItsClock && std::exchange(pictureAfterBreak_, false) && known != streams_.end() &&
        known->second.nextDts > known->second.previousDts &&
        std::abs(known->second.nextDts - time) <= kCadenceMicroseconds) {
        offset_ += known->second.nextDts - time;
        offset = offset_;
        time = known->second.nextDts;
    }
    // Sound that overlaps the sound so far cannot be played as well: it is left out.
    if (sound && known != streams_.end()) {
        const int64_t overlap = known->second.nextDts - time;
        if (length > 0 ? 2 * overlap > length : time <= known->second.previousDts) return false;
    }
    return true;
}

bool QKVKPacketTimeline::keepWithinStatedEnds(int stream, AVRational timeBase, int64_t time, int64_t pts,
                                              int64_t& duration) {
    const auto known = streams_.find(stream);
    if (known == streams_.end()) return true;
    const StreamState& state = known->second;
    const int64_t latest = std::max(time, pts != AV_NOPTS_VALUE ? av_rescale_q(pts, timeBase, AV_TIME_BASE_Q) : time);
    // The file's own durations may hold the gap (a sample lasting hours): it is measured from
    // the stream's previous packet.
    if (latest - state.previousDts > kBreakMicroseconds && !statesGap(stream, state.previousDts, latest)) {
        if (!std::exchange(droppedAny_, true) && platform::NRTLogging::logLevel() >= 3)
            platform::NRTLogging::log("QKVKPacketTimeline.cpp", __LINE__, "place",
                                      "stream %d: a packet at %.3f s lies past the end the file states; it and the "
                                      "rest of its stream beyond are dropped",
                                      stream, static_cast<double>(latest) / AV_TIME_BASE);
        return false;
    }
    // Nor does a sample last into such a gap: it lasts as long as the one before it.
    const int64_t end = latest + (duration > 0 ? av_rescale_q(duration, timeBase, AV_TIME_BASE_Q) : 0);
    if (end - latest > kBreakMicroseconds && !statesGap(stream, latest, end))
        duration = av_rescale_q(state.nextDts - state.previousDts, AV_TIME_BASE_Q, timeBase);
    return true;
}

bool QKVKPacketTimeline::statesGap(int stream, int64_t from, int64_t to) const {
    std::optional<int64_t> others;
    for (const auto& [index, end] : statedEnds_)
        if (index != stream) others = std::max(others.value_or(end), end);
    const auto own = statedEnds_.find(stream);
    if (!others) {
        if (own == statedEnds_.end()) return true;
        others = own->second;
    }
    if (to <= *others) return true;
    // The stream's own end covers a gap no longer than the rest of the stream: a slideshow, a
    // still frame held for seconds. A gap longer than all else is a damaged time.
    if (own == statedEnds_.end() || to > own->second) return false;
    const auto state = streams_.find(stream);
    const int64_t first = state != streams_.end() ? state->second.firstDts : from;
    return 2 * (to - from) <= own->second - first;
}

}  // namespace qkvk
