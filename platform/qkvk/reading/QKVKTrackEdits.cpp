#include "platform/qkvk/reading/QKVKTrackEdits.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/packet.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/avutil.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/mathematics.h>
}

#include "NerithKit/utils/CheckedMath.h"
#include "platform/logging/NRTLogging.h"

namespace qkvk {

namespace {

// More edits than any editor writes; a larger count is damage, not an edit list.
constexpr uint64_t kMaxEdits = 1 << 20;
// Atoms looked at on one level before giving up (a file of tiny atoms).
constexpr int kMaxAtomsPerLevel = 100000;
// Seeks back, each to an earlier key frame, before a landing at the media's start is taken.
constexpr int kMaxLandings = 64;
// How much longer than the file's longest media an edit may last (seconds).
constexpr double kEditSlackSeconds = 1.0;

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

// A big-endian field of a full atom (after its version and flags), `v0` or `v1` bytes in, of
// `width0` or `width1` bytes by the atom's version.
std::optional<uint64_t> fullAtomField(AVIOContext& in, const Box& box, int64_t v0, int64_t v1, int width0 = 4,
                                      int width1 = 4) {
    if (avio_seek(&in, box.payload, SEEK_SET) != box.payload) return std::nullopt;
    const bool wide = avio_r8(&in) == 1;
    const int64_t at = box.payload + (wide ? v1 : v0);
    const int width = wide ? width1 : width0;
    if (at + width > box.end || avio_seek(&in, at, SEEK_SET) != at) return std::nullopt;
    const uint64_t value = width == 8 ? avio_rb64(&in) : avio_rb32(&in);
    if (in.error < 0) return std::nullopt;
    return value;
}

// The entries of an edit list atom; nullopt when it does not hold what it counts, or counts
// more than an edit list holds.
std::optional<std::vector<QKVKTrackEdit>> editsIn(AVIOContext& in, const Box& elst) {
    if (elst.end - elst.payload < 8 || avio_seek(&in, elst.payload, SEEK_SET) != elst.payload) return std::nullopt;
    const bool wide = avio_r8(&in) == 1;
    avio_skip(&in, 3);
    const uint64_t count = avio_rb32(&in);
    const int64_t entry = wide ? 20 : 12;
    if (in.error < 0 || count > kMaxEdits || count > uint64_t((elst.end - elst.payload - 8) / entry))
        return std::nullopt;
    std::vector<QKVKTrackEdit> edits;
    edits.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        QKVKTrackEdit edit;
        const uint64_t duration = wide ? avio_rb64(&in) : avio_rb32(&in);
        edit.mediaTime = wide ? int64_t(avio_rb64(&in)) : int64_t(int32_t(avio_rb32(&in)));
        avio_skip(&in, 4);  // the rate: every edit is played at its normal rate
        edit.movieDuration = int64_t(std::min<uint64_t>(duration, INT64_MAX));
        edits.push_back(edit);
    }
    if (in.error < 0) return std::nullopt;
    return edits;
}

// The track's edit list with its media's time scale and length; a list that cannot be read is
// given as one entry of media time -2, which no list can apply.
std::optional<QKVKEditList> trackEdits(AVIOContext& in, const Box& trak) {
    const auto tkhd = childOf(in, trak, code("tkhd"));
    const auto id = tkhd ? fullAtomField(in, *tkhd, 12, 20) : std::nullopt;
    const auto edts = childOf(in, trak, code("edts"));
    const auto elst = edts ? childOf(in, *edts, code("elst")) : std::nullopt;
    if (!id || !elst) return std::nullopt;
    QKVKEditList list;
    list.trackID = uint32_t(*id);
    const auto mdia = childOf(in, trak, code("mdia"));
    const auto mdhd = mdia ? childOf(in, *mdia, code("mdhd")) : std::nullopt;
    const auto scale = mdhd ? fullAtomField(in, *mdhd, 12, 20) : std::nullopt;
    const auto duration = mdhd ? fullAtomField(in, *mdhd, 16, 24, 4, 8) : std::nullopt;
    if (scale && *scale <= uint64_t(INT32_MAX)) list.mediaTimeScale = int64_t(*scale);
    if (duration && *duration < uint64_t(INT64_MAX) && *duration != UINT32_MAX) list.mediaDuration = int64_t(*duration);
    auto edits = editsIn(in, *elst);
    list.edits = edits ? std::move(*edits) : std::vector<QKVKTrackEdit>{{0, -2}};
    return list;
}

double seconds(int64_t ticks, int64_t scale) { return scale > 0 ? double(ticks) / double(scale) : 0; }

}  // namespace

const QKVKEditList* QKVKMovieEdits::track(uint32_t trackID) const {
    const auto found =
        std::find_if(tracks.begin(), tracks.end(), [trackID](const QKVKEditList& list) { return list.trackID == trackID; });
    return found != tracks.end() ? &*found : nullptr;
}

std::optional<QKVKMovieEdits> readMovieEdits(AVIOContext& input) {
    const int64_t kept = avio_tell(&input);
    const int64_t size = avio_size(&input);
    const auto read = [&]() -> std::optional<QKVKMovieEdits> {
        if (size <= 0) return std::nullopt;
        const auto moov = childOf(input, 0, size, code("moov"));
        const auto mvhd = moov ? childOf(input, *moov, code("mvhd")) : std::nullopt;
        const auto scale = mvhd ? fullAtomField(input, *mvhd, 12, 20) : std::nullopt;
        if (!scale || *scale == 0 || *scale > uint64_t(INT32_MAX)) return std::nullopt;
        QKVKMovieEdits movie{int64_t(*scale), {}};
        for (int64_t at = moov->payload; moov->end - at >= 8;) {
            const auto trak = childOf(input, at, moov->end, code("trak"));
            if (!trak) break;
            at = trak->end;
            if (auto list = trackEdits(input, *trak)) movie.tracks.push_back(std::move(*list));
        }
        if (childOf(input, *moov, code("mvex"))) {
            for (QKVKEditList& list : movie.tracks) list.fragmented = true;
        }
        return movie;
    };
    auto movie = read();
    avio_seek(&input, kept, SEEK_SET);
    return movie;
}

std::optional<std::string> whyEditsCannotApply(const QKVKMovieEdits& movie) {
    char reason[160];
    double longest = 0;  // seconds of the longest media the file states
    for (const QKVKEditList& list : movie.tracks)
        longest = std::max(longest, seconds(list.mediaDuration, list.mediaTimeScale));
    for (const QKVKEditList& list : movie.tracks) {
        for (const QKVKTrackEdit& edit : list.edits) {
            const double length = seconds(edit.movieDuration, movie.movieTimeScale);
            if (edit.mediaTime < -1) {
                std::snprintf(reason, sizeof reason, "track %u has an edit of media time %lld", list.trackID,
                              static_cast<long long>(edit.mediaTime));
                return reason;
            }
            if (longest > 0 && length > longest + kEditSlackSeconds) {
                std::snprintf(reason, sizeof reason, "track %u has an edit of %.0f s, longer than its file's media",
                              list.trackID, length);
                return reason;
            }
            if (edit.mediaTime < 0 || edit.movieDuration == 0) continue;
            if (list.mediaDuration > 0 && edit.mediaTime >= list.mediaDuration) {
                std::snprintf(reason, sizeof reason, "track %u has an edit from %.3f s, past the end of its media",
                              list.trackID, seconds(edit.mediaTime, list.mediaTimeScale));
                return reason;
            }
        }
    }
    return std::nullopt;
}

QKVKJudgedEdits judgeMovieEdits(AVIOContext& input, const std::string& fileName) {
    auto movie = readMovieEdits(input);
    if (!movie) return {};
    const auto why = whyEditsCannotApply(*movie);
    if (!why) return {std::move(movie), false};
    static std::mutex mutex;
    static std::set<std::string> logged;
    std::lock_guard lock(mutex);
    if (logged.insert(fileName).second && platform::NRTLogging::logLevel() >= 3)
        platform::NRTLogging::log("QKVKTrackEdits.cpp", __LINE__, "judgeMovieEdits",
                                  "%s: the edit lists are left out, every track shows its media as it is: %s",
                                  fileName.c_str(), why->c_str());
    return {std::nullopt, true};
}

int64_t QKVKTrackEdits::Span::offset() const { return nerith::checked::sub(movieStart, mediaStart).value_or(0); }

std::optional<QKVKTrackEdits> QKVKTrackEdits::of(const QKVKEditList& list, int64_t movieTimeScale,
                                                 AVRational streamBase) {
    if (movieTimeScale <= 0 || movieTimeScale > INT32_MAX || streamBase.num <= 0 || streamBase.den <= 0)
        return std::nullopt;
    const AVRational movie{1, static_cast<int>(movieTimeScale)};
    // Movie ticks in stream ticks; nothing past what the stream's times can hold.
    const auto inStream = [&](int64_t ticks) -> std::optional<int64_t> {
        const int64_t value = av_rescale_q(ticks, movie, streamBase);
        if (value == INT64_MIN || value < 0 || value > INT64_MAX / 4) return std::nullopt;
        return value;
    };
    // Editors write durations in the movie's time scale: edits whose media follow on within one
    // of its ticks show the media without a break.
    const int64_t slack = av_rescale_q_rnd(1, movie, streamBase, AV_ROUND_UP);
    QKVKTrackEdits edits;
    int64_t movieTicks = 0;
    std::optional<int64_t> previousEnd;  // the movie time where the span before ended
    for (const QKVKTrackEdit& edit : list.edits) {
        const auto start = inStream(movieTicks);
        movieTicks = nerith::checked::saturatingAdd(movieTicks, std::max<int64_t>(edit.movieDuration, 0));
        const bool rest = list.fragmented && edit.movieDuration == 0 && &edit == &list.edits.back();
        const auto end = rest && start ? std::optional<int64_t>(INT64_MAX / 4) : inStream(movieTicks);
        if (!start || !end) break;
        if (edit.mediaTime < 0 || *end <= *start || edit.mediaTime > INT64_MAX / 4) continue;
        const Span span{*start, edit.mediaTime, edit.mediaTime + (*end - *start)};
        Span* last = edits.spans_.empty() ? nullptr : &edits.spans_.back();
        if (last && previousEnd == *start && std::llabs(span.mediaStart - last->mediaEnd) <= slack)
            last->mediaEnd = span.mediaEnd;
        else
            edits.spans_.push_back(span);
        previousEnd = *end;
    }
    if (edits.spans_.empty()) return std::nullopt;
    // Reading from the media's start needs no seek; copies keep the media's times as they are,
    // moved with the first span.
    edits.shift_ = edits.spans_.front().offset();
    edits.lastOffset_ = edits.shift_;
    return edits;
}

std::optional<QKVKTrackEdits> QKVKTrackEdits::ofSound(const QKVKEditList& list, int64_t movieTimeScale,
                                                      AVRational streamBase, const QKVKSoundPackets& packets) {
    auto edits = of(list, movieTimeScale, streamBase);
    if (edits) {
        edits->sound_ = true;
        edits->pcmBytesPerFrame_ = std::max<int64_t>(packets.pcmBytesPerFrame, 0);
        edits->packetTicks_ = std::max<int64_t>(packets.packetTicks, 0);
        edits->sampleRate_ = packets.sampleRate;
        edits->streamBase_ = streamBase;
    }
    return edits;
}

size_t QKVKTrackEdits::passEnd() const {
    // A pass goes on while each span begins at or after the end of the one before in the media.
    size_t end = first_ + 1;
    while (end < spans_.size() && spans_[end].mediaStart >= spans_[end - 1].mediaEnd) ++end;
    return end;
}

void QKVKTrackEdits::beginPass(size_t span, int64_t mediaTarget) {
    first_ = span;
    seek_ = true;
    seekTarget_ = mediaTarget;
    shiftPending_ = true;
    lastOffset_ = first_ < spans_.size() ? spans_[first_].offset() : 0;
    held_.clear();
    shown_ = false;
}

void QKVKTrackEdits::endPass() {
    const size_t next = passEnd();
    beginPass(next, next < spans_.size() ? spans_[next].mediaStart : 0);
}

void QKVKTrackEdits::restartAt(int64_t time) {
    ready_.clear();
    writtenEnd_.reset();
    shownEnd_.reset();
    soundEnd_.reset();
    // The span that shows the time, else the first one after it; past the last, nothing.
    size_t span = 0;
    while (span < spans_.size() && nerith::checked::saturatingAdd(spans_[span].movieStart, spans_[span].mediaEnd -
                                                                                             spans_[span].mediaStart) <= time)
        ++span;
    const int64_t into = span < spans_.size() ? std::max<int64_t>(time - spans_[span].movieStart, 0) : 0;
    beginPass(span, span < spans_.size() ? spans_[span].mediaStart + into : 0);
    // A copy from here writes the frames of that span where they are shown.
    shift_ = lastOffset_;
}

bool QKVKTrackEdits::next(const QKVKMediaReading& media, AVPacket& packet, int64_t& editOffset) {
    while (ready_.empty()) {
        if (first_ >= spans_.size()) return false;
        QKVKPacketPointer read;
        if (std::exchange(seek_, false)) {
            read = land(media, seekTarget_);
        } else {
            read.reset(av_packet_alloc());
            if (read && !media.read(*read)) read.reset();
        }
        if (!read) {  // the media ends: so does the pass
            endPass();
            continue;
        }
        take(std::move(read));
    }
    av_packet_move_ref(&packet, ready_.front().packet.get());
    editOffset = ready_.front().editOffset;
    ready_.pop_front();
    return true;
}

QKVKPacketPointer QKVKTrackEdits::land(const QKVKMediaReading& media, int64_t target) {
    int64_t place = target;
    std::optional<int64_t> previous;
    for (int tries = 0; tries < kMaxLandings; ++tries) {
        QKVKPacketPointer first(av_packet_alloc());
        if (!first || !media.seek(place) || !media.read(*first)) return nullptr;
        const int64_t time = first->pts != AV_NOPTS_VALUE ? first->pts : first->dts;
        const int64_t decoded = first->dts != AV_NOPTS_VALUE ? first->dts : time;
        // A key frame shown after the target (one decoded before the target, as reordered
        // pictures are) cannot begin its decoding: the seek goes on before it, until it lands
        // no earlier than the time before (the media's start).
        if (time == AV_NOPTS_VALUE || time <= target || (previous && decoded >= *previous)) return first;
        previous = decoded;
        place = nerith::checked::sub(std::min(place, decoded), int64_t{1}).value_or(INT64_MIN);
    }
    return nullptr;
}

void QKVKTrackEdits::give(QKVKPacketPointer packet, int64_t offset) {
    AVPacket& given = *packet;
    const int64_t decoded = given.dts != AV_NOPTS_VALUE ? given.dts : given.pts;
    // The first sample of a pass after another (its key frame) is decoded where those given
    // before end and shown after all of them.
    if (std::exchange(shiftPending_, false) && writtenEnd_ && decoded != AV_NOPTS_VALUE) {
        shift_ = nerith::checked::sub(*writtenEnd_, decoded).value_or(shift_);
        if (given.pts != AV_NOPTS_VALUE && shownEnd_)
            shift_ = std::max(shift_, nerith::checked::sub(*shownEnd_, given.pts).value_or(shift_));
    }
    // A sample without a duration (the media's last) lasts as long as the one before.
    const int64_t length = given.duration > 0 ? given.duration : std::max<int64_t>(lastLength_, 1);
    lastLength_ = length;
    if (decoded != AV_NOPTS_VALUE) {
        const int64_t end = nerith::checked::saturatingAdd(nerith::checked::saturatingAdd(decoded, shift_), length);
        writtenEnd_ = std::max(writtenEnd_.value_or(end), end);
    }
    if (given.pts != AV_NOPTS_VALUE) {
        const int64_t end = nerith::checked::saturatingAdd(nerith::checked::saturatingAdd(given.pts, shift_), length);
        shownEnd_ = std::max(shownEnd_.value_or(end), end);
    }
    if (given.pts != AV_NOPTS_VALUE) given.pts = nerith::checked::saturatingAdd(given.pts, offset);
    if (given.dts != AV_NOPTS_VALUE) given.dts = nerith::checked::saturatingAdd(given.dts, offset);
    ready_.push_back({std::move(packet), nerith::checked::sub(shift_, offset).value_or(0)});
}

void QKVKTrackEdits::take(QKVKPacketPointer packet) {
    AVPacket& read = *packet;
    const size_t end = passEnd();
    const int64_t time = read.pts != AV_NOPTS_VALUE ? read.pts : read.dts;
    const int64_t decoded = read.dts != AV_NOPTS_VALUE ? read.dts : time;
    // No sample decoded after the pass's last span is shown in it.
    if (decoded != AV_NOPTS_VALUE && decoded >= spans_[end - 1].mediaEnd) {
        endPass();
        return;
    }
    if (time == AV_NOPTS_VALUE) {  // nothing to place it by: it follows the sample before
        give(std::move(packet), lastOffset_);
        return;
    }
    if (sound_) {
        takeSound(std::move(packet), end);
        return;
    }
    const bool key = (read.flags & AV_PKT_FLAG_KEY) != 0;
    const int64_t sampleEnd = nerith::checked::saturatingAdd(time, std::max<int64_t>(read.duration, 1));
    const auto span = std::find_if(spans_.begin() + std::ptrdiff_t(first_), spans_.begin() + std::ptrdiff_t(end),
                                   [&](const Span& s) { return time < s.mediaEnd && sampleEnd > s.mediaStart; });
    if (span == spans_.begin() + std::ptrdiff_t(end)) {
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

void QKVKTrackEdits::takeSound(QKVKPacketPointer packet, size_t passEnd) {
    AVPacket& read = *packet;
    // A packet without a duration (a track's last) lasts as long as the one before.
    const int64_t length = read.duration > 0 ? read.duration : soundLength_;
    if (length <= 0) {
        give(std::move(packet), lastOffset_);
        return;
    }
    soundLength_ = length;
    read.duration = length;
    // Where the codec's frame is not known, the longest packet read stands for it.
    longestPacket_ = std::max(longestPacket_, length);
    const int64_t time = read.pts != AV_NOPTS_VALUE ? read.pts : read.dts;
    const int64_t end = nerith::checked::saturatingAdd(time, length);
    const auto first = spans_.begin() + std::ptrdiff_t(first_);
    const auto last = spans_.begin() + std::ptrdiff_t(passEnd);
    const bool cuttable = pcmBytesPerFrame_ > 0 && nerith::checked::mul(length, pcmBytesPerFrame_) == int64_t(read.size);
    std::vector<const Span*> shows;
    for (auto span = first; span != last; ++span)
        if (time < span->mediaEnd && end > span->mediaStart) shows.push_back(&*span);
    if (shows.empty()) {
        // Sound no edit shows: PCM needs none of it; of other sound, the packet before the
        // first shown comes decode-only (an encoder's priming, or what the decoder overlaps
        // with the next one), later ones too.
        if (cuttable) return;
        read.flags |= AV_PKT_FLAG_DISCARD;
        if (shown_) {
            give(std::move(packet), lastOffset_);
            return;
        }
        held_.clear();
        held_.push_back({std::move(packet), lastOffset_});
        return;
    }
    shown_ = true;
    for (Held& held : held_) {
        // Before the first sound shown: the encoder's priming, skipped whole when decoded.
        if (!soundEnd_ && sampleRate_ > 0) {
            const int64_t samples = av_rescale_q(held.packet->duration, streamBase_, AVRational{1, sampleRate_});
            if (uint8_t* skip = av_packet_new_side_data(held.packet.get(), AV_PKT_DATA_SKIP_SAMPLES, 10))
                AV_WL32(skip, static_cast<uint32_t>(std::clamp<int64_t>(samples, 0, INT32_MAX)));
        }
        give(std::move(held.packet), held.offset);
    }
    held_.clear();
    if (!cuttable) {
        showSound(std::move(packet), *shows.front());
        return;
    }
    // PCM shows, for each span the packet overlaps, the part within it.
    for (const Span* span : shows) {
        QKVKPacketPointer part(span == shows.back() ? packet.release() : av_packet_clone(&read));
        if (!part) return;
        const int64_t from = std::max(time, span->mediaStart);
        const int64_t to = std::min(end, span->mediaEnd);
        part->data += (from - time) * pcmBytesPerFrame_;
        part->size = static_cast<int>((to - from) * pcmBytesPerFrame_);
        part->pts = from;
        part->dts = from;
        part->duration = to - from;
        showSound(std::move(part), *span);
    }
}

void QKVKTrackEdits::showSound(QKVKPacketPointer packet, const Span& span) {
    lastOffset_ = span.offset();
    const int64_t place = nerith::checked::saturatingAdd(packet->pts, lastOffset_);
    const int64_t length = pcmBytesPerFrame_ > 0 ? packet->duration
                                                 : std::max(packet->duration, packetTicks_ > 0 ? packetTicks_ : longestPacket_);
    // Sound that cannot be cut is heard end to end, each packet whole (players and decoders
    // close gaps of less than half a packet, and a copy cannot hold one): a packet that would
    // begin more than half its length after its place is left out, so that none begins more
    // than half a packet early either.
    if (pcmBytesPerFrame_ == 0 && soundEnd_ && *soundEnd_ - place > length / 2) {
        // Decoded only, so that the next packet decodes as it follows on in the media.
        packet->flags |= AV_PKT_FLAG_DISCARD;
        give(std::move(packet), lastOffset_);
        return;
    }
    const int64_t begins = pcmBytesPerFrame_ > 0 || !soundEnd_ ? place : *soundEnd_;
    soundEnd_ = nerith::checked::saturatingAdd(begins, length);
    give(std::move(packet), lastOffset_);
}

QKVKSoundPackets soundPacketsOf(const AVStream& stream) {
    const AVCodecParameters& codec = *stream.codecpar;
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec.codec_id);
    const std::string_view name = descriptor ? descriptor->name : "";
    const int bits = av_get_bits_per_sample(codec.codec_id);
    const bool interleaved = name.starts_with("pcm_") && !name.ends_with("planar") && bits > 0 && bits % 8 == 0;
    const bool tickPerFrame = stream.time_base.num == 1 && stream.time_base.den == codec.sample_rate;
    if (interleaved && tickPerFrame) return {int64_t(bits / 8) * std::max(codec.ch_layout.nb_channels, 0), 0};
    if (codec.sample_rate <= 0 || stream.time_base.num <= 0 || stream.time_base.den <= 0) return {};
    if (codec.frame_size <= 0) return {0, 0, codec.sample_rate};
    return {0, av_rescale_q(codec.frame_size, AVRational{1, codec.sample_rate}, stream.time_base), codec.sample_rate};
}

}  // namespace qkvk
