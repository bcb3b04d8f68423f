#include "platform/qkvk/reading/QKVKFileTrack.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/qkvk/reading/QKVKBreakMap.h"
#include "platform/qkvk/reading/QKVKMediaFileInput.h"
#include "platform/qkvk/reading/QKVKPacketTimeline.h"
#include "platform/qkvk/reading/QKVKSeekBack.h"

namespace qkvk {

namespace {

struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// Bytes of one sample frame of interleaved PCM; 0 when the description does not say.
int64_t pcmBytesPerFrame(const QKVKMediaDescription& description) {
    const auto* audio = dynamic_cast<const QKVKAudioDescription*>(&description);
    if (!audio || audio->asbd.formatID != nerith::fourCharCode("lpcm")) return 0;
    return audio->asbd.bytesPerFrame;
}

double sampleRateOf(const QKVKMediaDescription& description) {
    const auto* audio = dynamic_cast<const QKVKAudioDescription*>(&description);
    return audio ? audio->asbd.sampleRate : 0;
}

// Gives a QuickTime or MPEG-4 video packet the duration its time-to-sample table states: the
// next sample's decode time less its own (that demuxer indexes every sample). The demuxer
// guesses the durations of reordered video (one tick at a time scale coarser than a
// millisecond, as a phone's 600): the last reordered sample, which the table gives no
// successor, keeps none, so that it lasts as long as the track's frames.
void takeIndexedDuration(const AVFormatContext& context, AVStream& stream, AVPacket& packet) {
    if (stream.codecpar->codec_type != AVMEDIA_TYPE_VIDEO || packet.dts == AV_NOPTS_VALUE ||
        !std::string_view(context.iformat->name).starts_with("mov"))
        return;
    const int index = av_index_search_timestamp(&stream, packet.dts, AVSEEK_FLAG_ANY | AVSEEK_FLAG_BACKWARD);
    const AVIndexEntry* entry = index >= 0 ? avformat_index_get_entry(&stream, index) : nullptr;
    if (!entry || entry->timestamp != packet.dts) return;
    const AVIndexEntry* next = avformat_index_get_entry(&stream, index + 1);
    if (next && next->timestamp > packet.dts)
        packet.duration = next->timestamp - packet.dts;
    else if (packet.pts != packet.dts)
        packet.duration = 0;
}

// The file places of the samples a stream's index lists more than once, sorted: the media that
// several edits present, which FFmpeg hands once per edit.
std::vector<int64_t> placesIndexedTwice(const AVStream& stream) {
    const int entries = avformat_index_get_entries_count(&stream);
    std::vector<int64_t> places;
    places.reserve(static_cast<size_t>(std::max(entries, 0)));
    for (int i = 0; i < entries; ++i)
        if (const AVIndexEntry* entry = avformat_index_get_entry(const_cast<AVStream*>(&stream), i))
            places.push_back(entry->pos);
    std::sort(places.begin(), places.end());
    std::vector<int64_t> repeated;
    for (size_t i = 1; i < places.size(); ++i)
        if (places[i] == places[i - 1] && (repeated.empty() || repeated.back() != places[i]))
            repeated.push_back(places[i]);
    return repeated;
}

class FileTrack : public QKVKStaticTrack {
public:
    FileTrack(nerith::FileURL url, int streamIndex, nerith::FourCharCode mediaType,
              std::shared_ptr<const QKVKMediaDescription> description, int32_t timeScale, int64_t duration,
              std::optional<int64_t> movieStart)
        : QKVKStaticTrack(mediaType, std::move(description), timeScale, duration),
          url_(std::move(url)),
          streamIndex_(streamIndex),
          movieStart_(movieStart) {}

    bool seekToTime(const QKVKMediaTime& time) override {
        std::lock_guard lock(mutex_);
        // The start is a fresh open: no demuxer seeks exactly to the first packet.
        if (!reopen()) return false;
        if (!time.isNumeric() || time.value <= 0) return true;
        const AVRational base = context_->streams[streamIndex_]->time_base;
        const int64_t target = av_rescale_q(time.value, AVRational{1, time.timescale}, base) + start_;
        // A seek in a file without an index may land past the target's key frame.
        const auto seekTo = [&](int64_t place) {
            places_.clear();
            const bool sought = breaks_ ? breaks_->seek(*context_, streamIndex_, place)
                                        : av_seek_frame(context_.get(), streamIndex_, place, AVSEEK_FLAG_BACKWARD) >= 0;
            if (!sought) return QKVKSeekLanding::failed;
            return landedAtOrBefore(target) ? QKVKSeekLanding::atOrBefore : QKVKSeekLanding::past;
        };
        return seekBackUntilLanded(target, start_, base, seekTo) || reopen();
    }

    QKVKTrackSample nextSample() override {
        std::lock_guard lock(mutex_);
        if (ended_ || (!context_ && !reopen())) return ended();
        if (landing_) return deliver(*std::exchange(landing_, nullptr));
        std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
        if (!packet) return ended();
        return readPacket(*packet) ? deliver(*packet) : ended();
    }

    int64_t maxGOPLengthInSamples() const override {
        std::lock_guard lock(mutex_);
        if (!context_ && !const_cast<FileTrack*>(this)->reopen()) return 0;
        const AVStream* stream = context_->streams[streamIndex_];
        const int entries = avformat_index_get_entries_count(stream);
        int64_t longest = 0;
        int64_t run = 0;
        for (int i = 0; i < entries; ++i) {
            const AVIndexEntry* entry = avformat_index_get_entry(const_cast<AVStream*>(stream), i);
            if (entry && (entry->flags & AVINDEX_KEYFRAME)) run = 0;
            longest = std::max(longest, ++run);
        }
        return longest;
    }

    std::optional<double> shareOfFileRead() const override {
        const double share = shareRead_;
        return share >= 0 ? std::optional<double>(share) : std::nullopt;
    }

private:
    QKVKTrackSample ended() {
        ended_ = true;
        return {QKVKSampleData::nilSample(), nullptr};
    }

    // The next packet of the track's stream, placed on the file's timeline (where breaks are
    // followed, by the file's map of them); false at the end of the file.
    bool readOwnPacket(AVPacket& packet) {
        const AVRational base = context_->streams[streamIndex_]->time_base;
        while (av_read_frame(context_.get(), &packet) >= 0) {
            if (packet.stream_index == streamIndex_) {
                // The timeline bounds the duration the sample table gives too.
                takeIndexedDuration(*context_, *context_->streams[streamIndex_], packet);
                const bool placed = breaks_ ? breaks_->place(packet, base, places_) : timeline_.place(packet, base);
                if (placed && packet.size > 0) return true;
            }
            av_packet_unref(&packet);
        }
        return false;
    }

    // Only QuickTime and MPEG-4 tracks have edits that FFmpeg hands the media through.
    bool readPacket(AVPacket& packet) { return edited_ ? readEditedPacket(packet) : readOwnPacket(packet); }

    // The next packet as the track's edits present it. FFmpeg hands a QuickTime or MPEG-4
    // track's media once per edit, flagging (AV_PKT_FLAG_DISCARD) what each edit reads only to
    // decode from its key frame and what follows its end, so a track of several edits would
    // show its media several times. Each sample (known by its place in the file, which follows
    // the media's decode order) is given once: a discarded sample already given is left out,
    // and so is a shown one given decode-only before (an edit that starts where the one before
    // ended but on a frame that edit decoded for its B-frames); a discarded sample not yet given
    // is held until a shown frame further on, before which the held frames in front of it come
    // decode-only, from their last key frame (none when the shown frame is a key frame); what
    // no shown frame follows is left out. Discarded sound before the first
    // shown packet (an encoder's priming) comes as it is, later discarded sound is left out.
    bool readEditedPacket(AVPacket& packet) {
        const bool sound = trackMediaDescription()->mediaType == nerith::fourCharCode("soun");
        for (;;) {
            if (!ready_.empty()) {
                av_packet_move_ref(&packet, ready_.front().get());
                ready_.pop_front();
                return true;
            }
            if (!readOwnPacket(packet)) {
                held_.clear();
                return false;
            }
            if (!(packet.flags & AV_PKT_FLAG_DISCARD)) {
                // A frame given decode-only cannot be shown again without decoding it twice.
                if (givenHidden(packet)) {
                    av_packet_unref(&packet);
                    continue;
                }
                if (!sound && !releaseHeldBefore(packet)) return false;
                remember(packet);
                shown_ = true;
                if (ready_.empty()) return true;
                if (!queue(packet)) return false;
                continue;
            }
            if (sound && !shown_) {
                packet.flags &= ~AV_PKT_FLAG_DISCARD;
                remember(packet);
                return true;
            }
            if (!sound && packet.pos < 0) return true;  // no place to tell repeats by
            if (sound || given_.count(packet.pos) > 0 || held_.count(packet.pos) > 0) {
                av_packet_unref(&packet);
                continue;
            }
            std::unique_ptr<AVPacket, PacketFreer> held(av_packet_alloc());
            if (!held) return false;
            av_packet_move_ref(held.get(), &packet);
            held_.emplace(held->pos, std::move(held));
        }
    }

    // Queues the held frames that lie before the shown one, timed (decode time) between the
    // sample given last and the shown one.
    bool releaseHeldBefore(const AVPacket& shown) {
        if (shown.pos >= 0) held_.erase(shown.pos);
        const auto end = shown.pos >= 0 ? held_.lower_bound(shown.pos) : held_.end();
        auto begin = held_.begin();
        if (shown.flags & AV_PKT_FLAG_KEY) begin = end;
        for (auto it = begin; it != end; ++it)
            if (it->second->flags & AV_PKT_FLAG_KEY) begin = it;
        const int64_t count = std::distance(begin, end);
        const int64_t after = lastDts_.value_or(shown.dts != AV_NOPTS_VALUE ? shown.dts - count - 1 : 0);
        const int64_t room = shown.dts != AV_NOPTS_VALUE ? shown.dts - after : count + 1;
        int64_t step = 0;
        for (auto it = begin; it != end; ++it) {
            AVPacket& held = *it->second;
            ++step;
            held.dts = after + std::max<int64_t>(step, room * step / (count + 1));
            if (held.pts == AV_NOPTS_VALUE || held.pts < held.dts) held.pts = held.dts;
            remember(held);
            if (!queue(held)) return false;
        }
        held_.erase(held_.begin(), end);
        return true;
    }

    bool queue(AVPacket& packet) {
        ready_.emplace_back(av_packet_alloc());
        if (!ready_.back()) return false;
        av_packet_move_ref(ready_.back().get(), &packet);
        return true;
    }

    bool givenHidden(const AVPacket& packet) const {
        const auto found = packet.pos >= 0 ? given_.find(packet.pos) : given_.end();
        return found != given_.end() && found->second;
    }

    // Only a place the index lists more than once (media two edits share) can come again.
    void remember(const AVPacket& packet) {
        if (packet.pos >= 0 && std::binary_search(repeated_.begin(), repeated_.end(), packet.pos))
            given_[packet.pos] = (packet.flags & AV_PKT_FLAG_DISCARD) != 0;
        if (packet.dts != AV_NOPTS_VALUE) lastDts_ = packet.dts;
    }

    // After a seek: whether the first key frame read (every sound packet is one) begins at or
    // before the target. It is kept for the next read; the packets before it cannot be decoded.
    // Reading stops at the first packet decoded after the target, as no later key frame can
    // answer it: a stream with few key frames is not read to its end.
    bool landedAtOrBefore(int64_t target) {
        const bool sound = trackMediaDescription()->mediaType == nerith::fourCharCode("soun");
        std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
        if (!packet) return false;
        while (readPacket(*packet)) {
            if (sound || (packet->flags & AV_PKT_FLAG_KEY)) {
                const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
                if (time == AV_NOPTS_VALUE || time > target) return false;
                landing_ = std::move(packet);
                return true;
            }
            if (decodesAfter(*packet, target)) return false;
            av_packet_unref(packet.get());
        }
        return false;
    }

    bool reopen() {
        context_.reset();
        landing_.reset();
        places_.clear();
        ended_ = false;
        previousEnd_.reset();
        previousSoundFrames_.reset();
        given_.clear();
        held_.clear();
        ready_.clear();
        shown_ = false;
        lastDts_.reset();
        if (timeScale() <= 0) return false;
        AVFormatContext* raw = avformat_alloc_context();
        if (!raw) return false;
        raw->probesize = kProbeSizeBytes;
        raw->max_analyze_duration = kAnalyzeDurationMicroseconds;
        if (openMediaFile(&raw, url_, kStreamingReadBufferBytes) < 0) return false;
        MediaFileContext context(raw);
        boundFrameRateProbe(*context);
        edited_ = std::string_view(context->iformat->name).starts_with("mov");
        // Outside QuickTime and MPEG-4 the decode times of reordered video are only known once
        // the stream was analysed.
        if (!edited_ && avformat_find_stream_info(context.get(), nullptr) < 0) return false;
        if (streamIndex_ < 0 || static_cast<unsigned>(streamIndex_) >= context->nb_streams) return false;
        timeline_ = QKVKPacketTimeline::forFile(*context);
        // Where breaks are followed, the file's map of them places the track's own packets.
        breaks_ = timeline_.followsBreaks() ? QKVKBreakMap::forFile(url_) : nullptr;
        if (timeline_.followsBreaks() && !breaks_) return false;
        for (unsigned i = 0; i < context->nb_streams; ++i)
            context->streams[i]->discard = static_cast<int>(i) == streamIndex_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        const AVStream& stream = *context->streams[streamIndex_];
        if (stream.time_base.num <= 0 || stream.time_base.den <= 0) return false;
        repeated_ = edited_ ? placesIndexedTwice(stream) : std::vector<int64_t>();
        if (movieStart_)
            start_ = av_rescale_q(*movieStart_, AV_TIME_BASE_Q, stream.time_base);
        else
            start_ = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
        context_ = std::move(context);
        return true;
    }

    QKVKTrackSample deliver(AVPacket& packet) {
        const AVRational from = context_->streams[streamIndex_]->time_base;
        const AVRational to{1, timeScale()};
        const auto& track = *trackMediaDescription();
        const bool sound = track.mediaType == nerith::fourCharCode("soun");
        auto description = copyDescription(track);
        description->decodeOnly = (packet.flags & AV_PKT_FLAG_DISCARD) != 0;
        if (sound) {
            description->sampleDuration = audioFrames(packet, track, from);
            // FFmpeg's QuickTime demuxer gives the last packet of a track that starts late no
            // duration when the stream was not analysed: it lasts as long as the one before.
            if (description->sampleDuration <= 0 && previousSoundFrames_)
                description->sampleDuration = *previousSoundFrames_;
            previousSoundFrames_ = description->sampleDuration;
        } else if (packet.duration > 0) {
            description->sampleDuration = av_rescale_q(packet.duration, from, to);
        }
        const int64_t pts = packet.pts != AV_NOPTS_VALUE ? av_rescale_q(packet.pts - start_, from, to) : 0;
        if (packet.dts != AV_NOPTS_VALUE)
            description->dts = av_rescale_q(packet.dts - start_, from, to);
        else if (previousEnd_)
            description->dts = *previousEnd_;
        else  // an unanalysed stream's first packet: decoded one frame before it is shown
            description->dts = packet.pts != AV_NOPTS_VALUE ? pts - (sound ? 0 : description->sampleDuration) : 0;
        description->pts = packet.pts != AV_NOPTS_VALUE ? pts : description->dts;
        const double rate = sampleRateOf(track);
        const int64_t ticks = sound && rate >= 1 && rate <= INT32_MAX
                                  ? av_rescale_q(description->sampleDuration, AVRational{1, static_cast<int>(rate)}, to)
                                  : description->sampleDuration;
        previousEnd_ = description->dts + ticks;
        noteShareRead(packet);
        auto sample = QKVKSampleData::sampleWithPacket(&packet);
        if (!sample) return ended();
        return {std::move(sample), std::move(description)};
    }

    void noteShareRead(const AVPacket& packet) {
        if (!timeline_.followsBreaks() || packet.pos < 0) return;
        if (fileBytes_ == 0) fileBytes_ = std::max<int64_t>(avio_size(context_->pb), -1);
        if (fileBytes_ > 0) shareRead_ = std::max(shareRead_.load(), std::clamp(double(packet.pos) / double(fileBytes_), 0.0, 1.0));
    }

    // The sample frames of an audio packet: its duration at the sample rate, else its bytes
    // of interleaved PCM, else the codec's frame size.
    static int64_t audioFrames(const AVPacket& packet, const QKVKMediaDescription& track, AVRational from) {
        const double rate = sampleRateOf(track);
        if (packet.duration > 0 && rate >= 1 && rate <= INT32_MAX)
            return av_rescale_q(packet.duration, from, AVRational{1, static_cast<int>(rate)});
        if (const int64_t bytes = pcmBytesPerFrame(track); bytes > 0) return packet.size / bytes;
        const auto* audio = dynamic_cast<const QKVKAudioDescription*>(&track);
        return audio ? audio->asbd.framesPerPacket : 0;
    }

    nerith::FileURL url_;
    int streamIndex_;
    mutable std::mutex mutex_;
    MediaFileContext context_;
    std::optional<int64_t> movieStart_;
    int64_t start_ = 0;
    QKVKPacketTimeline timeline_;
    std::shared_ptr<const QKVKBreakMap> breaks_;
    QKVKBreakMap::Places places_;
    // The key frame a seek landed on, read to check the landing; it is the next sample.
    std::unique_ptr<AVPacket, PacketFreer> landing_;
    // Where the previous sample's decoding ended; a packet without dts follows it.
    std::optional<int64_t> previousEnd_;
    // The sample frames of the previous sound packet.
    std::optional<int64_t> previousSoundFrames_;
    bool ended_ = false;
    // The file's size (-1: unknown, 0: not asked yet) and the share of it read up to the last
    // sample given (-1 before one).
    int64_t fileBytes_ = 0;
    std::atomic<double> shareRead_ = -1;
    // What the edits' reading holds: the file places of the samples given since the open, the
    // discarded frames not given yet (by place), the frames to give next, whether a sample was
    // shown, and the decode time given last (stream ticks).
    bool edited_ = false;
    std::unordered_map<int64_t, bool> given_;  // whether given decode-only
    std::vector<int64_t> repeated_;             // sorted places the index lists more than once
    std::map<int64_t, std::unique_ptr<AVPacket, PacketFreer>> held_;
    std::deque<std::unique_ptr<AVPacket, PacketFreer>> ready_;
    bool shown_ = false;
    std::optional<int64_t> lastDts_;
};

}  // namespace

std::shared_ptr<QKVKMovieReaderTrack> makeFileTrack(const nerith::FileURL& url, int streamIndex,
                                                    nerith::FourCharCode mediaType,
                                                    std::shared_ptr<const QKVKMediaDescription> description,
                                                    int32_t timeScale, int64_t duration,
                                                    std::optional<int64_t> movieStartMicroseconds) {
    return std::make_shared<FileTrack>(url, streamIndex, mediaType, std::move(description), timeScale, duration,
                                       movieStartMicroseconds);
}

}  // namespace qkvk
