#include "platform/qkvk/reading/QKVKTrackEdits.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avio.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

namespace qkvk {

namespace {

// More edits than an editor writes; a larger count is damage, not an edit list.
constexpr uint64_t kMaxEdits = 4096;
// Atoms looked at on one level before giving up (a file of tiny atoms).
constexpr int kMaxAtomsPerLevel = 100000;

constexpr uint32_t code(const char (&name)[5]) {
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 | uint32_t(uint8_t(name[2])) << 8 |
           uint32_t(uint8_t(name[3]));
}

struct Box {
    uint32_t type = 0;
    int64_t payload = 0;  // where its contents start
    int64_t end = 0;
};

// The atom at `at`, which must end by `limit`.
std::optional<Box> boxAt(AVIOContext& in, int64_t at, int64_t limit) {
    if (at < 0 || limit - at < 8 || avio_seek(&in, at, SEEK_SET) != at) return std::nullopt;
    int64_t size = avio_rb32(&in);
    const uint32_t type = avio_rb32(&in);
    int64_t header = 8;
    if (size == 1) {
        const uint64_t wide = avio_rb64(&in);
        size = wide > uint64_t(INT64_MAX) ? -1 : int64_t(wide);
        header = 16;
    } else if (size == 0) {
        size = limit - at;
    }
    if (in.error < 0 || avio_feof(&in) || size < header || size > limit - at) return std::nullopt;
    return Box{type, at + header, at + size};
}

std::optional<Box> childOf(AVIOContext& in, int64_t from, int64_t to, uint32_t type) {
    int64_t at = from;
    for (int looked = 0; looked < kMaxAtomsPerLevel && to - at >= 8; ++looked) {
        const auto box = boxAt(in, at, to);
        if (!box) return std::nullopt;
        if (box->type == type) return box;
        at = box->end;
    }
    return std::nullopt;
}

std::optional<Box> childOf(AVIOContext& in, const Box& parent, uint32_t type) {
    return childOf(in, parent.payload, parent.end, type);
}

// A big-endian field of a full atom (after its version and flags), `v0` or `v1` bytes in.
std::optional<uint64_t> fullAtomField(AVIOContext& in, const Box& box, int64_t v0, int64_t v1, int width) {
    if (avio_seek(&in, box.payload, SEEK_SET) != box.payload) return std::nullopt;
    const int64_t at = box.payload + (avio_r8(&in) == 1 ? v1 : v0);
    if (at + width > box.end || avio_seek(&in, at, SEEK_SET) != at) return std::nullopt;
    const uint64_t value = width == 8 ? avio_rb64(&in) : avio_rb32(&in);
    if (in.error < 0) return std::nullopt;
    return value;
}

std::optional<std::vector<QKVKTrackEdit>> editsIn(AVIOContext& in, const Box& elst) {
    if (elst.end - elst.payload < 8 || avio_seek(&in, elst.payload, SEEK_SET) != elst.payload) return std::nullopt;
    const bool wide = avio_r8(&in) == 1;
    avio_skip(&in, 3);
    const uint64_t count = avio_rb32(&in);
    const int64_t entry = wide ? 20 : 12;
    if (in.error < 0 || count > kMaxEdits || count > uint64_t((elst.end - elst.payload - 8) / entry))
        return std::nullopt;
    std::vector<QKVKTrackEdit> edits;
    for (uint64_t i = 0; i < count; ++i) {
        QKVKTrackEdit edit;
        const uint64_t duration = wide ? avio_rb64(&in) : avio_rb32(&in);
        edit.mediaTime = wide ? int64_t(avio_rb64(&in)) : int64_t(int32_t(avio_rb32(&in)));
        avio_skip(&in, 4);  // the rate: FFmpeg plays every edit at its normal rate
        if (duration > uint64_t(INT32_MAX) * 1024 || edit.mediaTime < -1) return std::nullopt;
        edit.movieDuration = int64_t(duration);
        edits.push_back(edit);
    }
    if (in.error < 0) return std::nullopt;
    return edits;
}

}  // namespace

std::optional<QKVKEditList> readEditList(AVIOContext& input, uint32_t trackID) {
    const int64_t kept = avio_tell(&input);
    const int64_t size = avio_size(&input);
    const auto read = [&]() -> std::optional<QKVKEditList> {
        if (size <= 0) return std::nullopt;
        const auto moov = childOf(input, 0, size, code("moov"));
        const auto mvhd = moov ? childOf(input, *moov, code("mvhd")) : std::nullopt;
        const auto scale = mvhd ? fullAtomField(input, *mvhd, 12, 20, 4) : std::nullopt;
        if (!scale || *scale == 0 || *scale > uint64_t(INT32_MAX)) return std::nullopt;
        for (int64_t at = moov->payload; moov->end - at >= 8;) {
            const auto trak = childOf(input, at, moov->end, code("trak"));
            if (!trak) return std::nullopt;
            at = trak->end;
            const auto tkhd = childOf(input, *trak, code("tkhd"));
            if (!tkhd || fullAtomField(input, *tkhd, 12, 20, 4) != trackID) continue;
            const auto edts = childOf(input, *trak, code("edts"));
            const auto elst = edts ? childOf(input, *edts, code("elst")) : std::nullopt;
            auto edits = elst ? editsIn(input, *elst) : std::nullopt;
            if (!edits) return std::nullopt;
            return QKVKEditList{int64_t(*scale), std::move(*edits)};
        }
        return std::nullopt;
    };
    auto list = read();
    avio_seek(&input, kept, SEEK_SET);
    return list;
}

void QKVKPacketFreer::operator()(AVPacket* packet) const { av_packet_free(&packet); }

std::optional<QKVKTrackEdits> QKVKTrackEdits::of(const QKVKEditList& list, AVRational streamBase) {
    if (list.movieTimeScale <= 0 || list.movieTimeScale > INT32_MAX || streamBase.num <= 0 || streamBase.den <= 0)
        return std::nullopt;
    const AVRational movie{1, static_cast<int>(list.movieTimeScale)};
    // Editors write durations in the movie's time scale: edits whose media follow on within one
    // of its ticks show the media without a break.
    const int64_t slack = av_rescale_q_rnd(1, movie, streamBase, AV_ROUND_UP);
    QKVKTrackEdits edits;
    int64_t movieTicks = 0;
    std::optional<int64_t> previousEnd;  // the movie time where the span before ended
    // A fragmented movie's last edit may have no length: it shows the rest of the media.
    constexpr int64_t kRest = INT64_MAX / 8;
    for (const QKVKTrackEdit& edit : list.edits) {
        const int64_t start = av_rescale_q(movieTicks, movie, streamBase);
        movieTicks += edit.movieDuration;
        const bool rest = edit.movieDuration == 0 && &edit == &list.edits.back();
        const int64_t end = rest ? start + kRest : av_rescale_q(movieTicks, movie, streamBase);
        if (edit.mediaTime < 0 || end <= start || edit.mediaTime > INT64_MAX / 4 || end - start > kRest) continue;
        const Span span{start, edit.mediaTime, edit.mediaTime + (end - start)};
        Span* last = edits.spans_.empty() ? nullptr : &edits.spans_.back();
        if (last && previousEnd == start && std::llabs(span.mediaStart - last->mediaEnd) <= slack)
            last->mediaEnd = span.mediaEnd;
        else
            edits.spans_.push_back(span);
        previousEnd = end;
        edits.mediaEnd_ = std::max(edits.mediaEnd_, span.mediaEnd);
    }
    if (edits.spans_.empty()) return std::nullopt;
    edits.lastOffset_ = edits.spans_.front().offset();
    return edits;
}

void QKVKTrackEdits::take(QKVKPacketPointer packet, std::deque<std::pair<QKVKPacketPointer, int64_t>>& ready) {
    AVPacket& read = *packet;
    const int64_t firstOffset = spans_.front().offset();
    const auto give = [&](QKVKPacketPointer given, int64_t offset) {
        if (given->pts != AV_NOPTS_VALUE) given->pts += offset;
        if (given->dts != AV_NOPTS_VALUE) given->dts += offset;
        ready.emplace_back(std::move(given), firstOffset - offset);
    };
    const int64_t time = read.pts != AV_NOPTS_VALUE ? read.pts : read.dts;
    const bool key = (read.flags & AV_PKT_FLAG_KEY) != 0;
    // Frames decoded from a key frame past every span's end are shown past it too.
    if (key && read.dts != AV_NOPTS_VALUE && read.dts >= mediaEnd_) {
        ended_ = true;
        held_.clear();
        return;
    }
    if (time == AV_NOPTS_VALUE) {  // nothing to place it by: it follows the sample before
        give(std::move(packet), lastOffset_);
        return;
    }
    const int64_t end = time + std::max<int64_t>(read.duration, 1);
    const auto span = std::find_if(spans_.begin(), spans_.end(), [&](const Span& s) {
        return time < s.mediaEnd && end > s.mediaStart;
    });
    if (span == spans_.end()) {
        read.flags |= AV_PKT_FLAG_DISCARD;
        // Once a frame was shown, those between the spans come as they are, so that a copy
        // holds its media without a gap.
        if (shown_) {
            give(std::move(packet), lastOffset_);
            return;
        }
        // Before it, a key frame needs nothing decoded before it.
        if (key) held_.clear();
        held_.push_back({std::move(packet), lastOffset_});
        return;
    }
    shown_ = true;
    for (Held& held : held_) give(std::move(held.packet), held.offset);
    held_.clear();
    lastOffset_ = span->offset();
    if (read.pts != AV_NOPTS_VALUE) {
        // A frame that begins before a later span is shown from that span's start; one that
        // ends past its span's end is shown up to it.
        if (span != spans_.begin()) read.pts = std::max(read.pts, span->mediaStart);
        if (read.duration > 0 && read.pts + read.duration > span->mediaEnd)
            read.duration = std::max<int64_t>(span->mediaEnd - read.pts, 1);
    }
    give(std::move(packet), lastOffset_);
}

int64_t QKVKTrackEdits::restartAt(int64_t time) {
    held_.clear();
    shown_ = false;
    ended_ = false;
    auto span = spans_.begin();
    for (auto it = spans_.begin(); it != spans_.end(); ++it)
        if (it->movieStart <= time) span = it;
    lastOffset_ = span->offset();
    return time - lastOffset_;
}

}  // namespace qkvk
