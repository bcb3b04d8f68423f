#include "platform/qkvk/reading/QKVKFileTrack.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/qkvk/reading/QKVKBreakMap.h"
#include "platform/qkvk/reading/QKVKDVDSound.h"
#include "platform/qkvk/QKVKFFmpegOwners.h"
#include "platform/qkvk/reading/QKVKMediaFileInput.h"
#include "platform/qkvk/reading/QKVKPacketPlacer.h"
#include "platform/qkvk/reading/QKVKPacketTimeline.h"
#include "platform/qkvk/reading/QKVKSeekBack.h"
#include "platform/qkvk/reading/QKVKSharedDemuxer.h"
#include "platform/qkvk/reading/QKVKTrackEdits.h"

namespace qkvk {

namespace {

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

bool isQuickTime(const AVFormatContext& context) {
    return std::string_view(context.iformat->name).starts_with("mov");
}

// Gives a QuickTime or MPEG-4 video packet the duration its time-to-sample table states: the
// next sample's decode time less its own (that demuxer indexes every sample). The demuxer
// guesses the durations of reordered video (one tick at a time scale coarser than a
// millisecond, as a phone's 600): the last reordered sample, which the table gives no
// successor, keeps none, so that it lasts as long as the track's frames.
void takeIndexedDuration(const AVFormatContext& context, AVStream& stream, AVPacket& packet) {
    if (stream.codecpar->codec_type != AVMEDIA_TYPE_VIDEO || packet.dts == AV_NOPTS_VALUE ||
        !isQuickTime(context))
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

// The file opened for reading a track, its streams analysed where that is needed; null when it
// cannot be. With `ignoreEditLists`, QuickTime and MPEG-4 media is read as it is held, each
// sample once with its own times (other demuxers ignore the option).
MediaFileContext openForReading(const nerith::FileURL& url, bool ignoreEditLists) {
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return nullptr;
    raw->probesize = kProbeSizeBytes;
    raw->max_analyze_duration = kAnalyzeDurationMicroseconds;
    AVDictionary* options = nullptr;
    if (ignoreEditLists && av_dict_set(&options, "ignore_editlist", "1", 0) < 0) {
        avformat_free_context(raw);
        return nullptr;
    }
    const int opened = openMediaFile(&raw, url, kStreamingReadBufferBytes, &options);
    av_dict_free(&options);
    if (opened < 0) return nullptr;
    MediaFileContext context(raw);
    boundFrameRateProbe(*context);
    // Outside QuickTime and MPEG-4 the decode times of reordered video are only known once
    // the stream was analysed.
    if (!isQuickTime(*context) && avformat_find_stream_info(context.get(), nullptr) < 0) return nullptr;
    return context;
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
        // DVD linear PCM read from a seek's landing would begin up to a packet off: it is read
        // from the start, what lies before the time left to the reader.
        if (isDVDSound(*context_->streams[streamIndex_])) return true;
        const AVRational base = context_->streams[streamIndex_]->time_base;
        const int64_t target = av_rescale_q(time.value, AVRational{1, time.timescale}, base) + start_;
        // Edited video seeks in its media as its edits read on from the target.
        if (edits_) {
            edits_->restartAt(target);
            return true;
        }
        // A seek in a file without an index may land past the target's key frame.
        const auto seekTo = [&](int64_t place) {
            fresh_ = false;
            if (!seekFile(place)) return QKVKSeekLanding::failed;
            return landedAtOrBefore(target) ? QKVKSeekLanding::atOrBefore : QKVKSeekLanding::past;
        };
        if (!seekBackUntilLanded(target, start_, base, seekTo)) return reopen();
        shareLanding(av_rescale_q(target, base, AV_TIME_BASE_Q));
        return true;
    }

    QKVKTrackSample nextSample() override {
        std::lock_guard lock(mutex_);
        if (ended_ || (!context_ && !reopen())) return ended();
        if (landing_) return deliver(*std::exchange(landing_, nullptr));
        QKVKPacketPointer packet(av_packet_alloc());
        if (!packet) return ended();
        return readPacket(*packet) ? deliver(*packet) : ended();
    }

    int64_t maxGOPLengthInSamples() const override {
        std::lock_guard lock(mutex_);
        // A track read to its end let go of its file.
        MediaFileContext opened;
        if (!context_) opened = openForReading(url_, isVideo());
        const AVFormatContext* context = context_ ? context_.get() : opened.get();
        if (!context || streamIndex_ < 0 || static_cast<unsigned>(streamIndex_) >= context->nb_streams) return 0;
        const AVStream* stream = context->streams[streamIndex_];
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

    std::optional<int64_t> lengthOnTimeline() const override {
        MediaFileContext context = openForReading(url_, false);
        if (!context || !QKVKPacketTimeline::forFile(*context).followsBreaks() || timeScale() <= 0) return std::nullopt;
        const auto breaks = QKVKBreakMap::forFile(*context, url_);
        const auto end = breaks ? timelineEndOf(*context, *breaks) : std::nullopt;
        if (!end) return std::nullopt;
        const int64_t start = movieStart_ ? *movieStart_ : context->start_time != AV_NOPTS_VALUE ? context->start_time : 0;
        return av_rescale_q(*end - start, AV_TIME_BASE_Q, AVRational{1, timeScale()});
    }

    std::optional<double> shareOfFileRead() const override { return shareRead_.share(); }

    void setNoSampleBeforeHandler(NoSampleBefore handler) override {
        std::lock_guard lock(mutex_);
        noSampleBefore_ = std::move(handler);
    }

private:
    // At its end the track lets go of its file (a spanned clip's finished parts hold none); a
    // seek opens it again.
    QKVKTrackSample ended() {
        ended_ = true;
        landing_.reset();
        shared_.reset();
        context_.reset();
        return {QKVKSampleData::nilSample(), nullptr};
    }

    bool isVideo() const { return trackMediaDescription()->mediaType == nerith::fourCharCode("vide"); }

    // Positions reading near the place (stream ticks, on the timeline) and places what is read
    // from there on: where the file allows breaks, found through the file's map of them.
    bool seekFile(int64_t place) {
        if (!placer_->followsBreaks()) {
            if (av_seek_frame(context_.get(), streamIndex_, place, AVSEEK_FLAG_BACKWARD) < 0) return false;
            placer_->landed(*context_);
            return true;
        }
        if (!breaks_) breaks_ = QKVKBreakMap::forFile(*context_, url_);
        if (!breaks_ || !breaks_->seek(*context_, streamIndex_, place)) return false;
        seekPosition_ = avio_tell(context_->pb);
        lastAsRead_.reset();
        placer_->landed(*context_, *breaks_,
                        av_rescale_q(place, context_->streams[streamIndex_]->time_base, AV_TIME_BASE_Q));
        return true;
    }

    // After a seek to `target` (microseconds) that landed: the file's tracks that land for the
    // same target read on through one demuxer, each as its own reading reads on from its
    // landing. Its own reading stays where it landed, to read on from if the share loses it.
    void shareLanding(int64_t target) {
        if (!landing_ || !lastAsRead_ || !placer_->followsBreaks() || seekPosition_ < 0) return;
        const auto identity = identityOf(*context_);
        if (!identity) return;
        const QKVKSharedStreamReader::Landed landed{seekPosition_, lastAsRead_->first, lastAsRead_->second,
                                                    *placer_};
        shared_ = QKVKSharedStreamReader::joinLanded(*identity, target, streamIndex_, context_->nb_streams, landed,
                                                     [url = url_] { return openForReading(url, false); });
        sharedPackets_ = 0;
    }

    // The next packet of the track's stream read from the file, placed on the file's timeline.
    // A stream read through from the file's start takes its packets from the demuxer the
    // file's tracks share (which places them, and tells of a stretch without one how far the
    // stream has none), while that keeps them; then the track's own demuxer reads the file
    // from its start through its own timeline, past the packets of the stream it gave. After a
    // seek the share reads on from the landing (shareLanding), and the track's own demuxer,
    // which stayed there, likewise.
    bool readPlacedPacket(AVPacket& packet) {
        if (std::exchange(fresh_, false) && placer_->followsBreaks())
            if (const auto identity = identityOf(*context_))
                shared_ = QKVKSharedStreamReader::join(*identity, streamIndex_,
                                                       [&] { return openForReading(url_, false); });
        while (shared_) {
            switch (shared_->next(packet)) {
            case QKVKSharedStreamReader::Read::packet:
                ++sharedPackets_;
                return true;
            case QKVKSharedStreamReader::Read::quiet:
                tellNoSampleBefore(packet.dts);
                av_packet_unref(&packet);
                break;
            case QKVKSharedStreamReader::Read::ended:
                return false;
            case QKVKSharedStreamReader::Read::lost:
                shared_.reset();
                break;
            }
        }
        while (av_read_frame(context_.get(), &packet) >= 0) {
            const bool own = packet.stream_index == streamIndex_;
            if (own) noteAsRead(packet);
            // The timeline bounds the duration the sample table gives too.
            if (own) takeIndexedDuration(*context_, *context_->streams[streamIndex_], packet);
            if (placer_->place(*context_, packet) && own) {
                if (sharedPackets_ == 0) return true;
                --sharedPackets_;
            }
            av_packet_unref(&packet);
        }
        return false;
    }

    // The stream has no packet before the placed time (stream ticks).
    void tellNoSampleBefore(int64_t time) {
        if (!noSampleBefore_ || time == AV_NOPTS_VALUE) return;
        const AVRational from = context_->streams[streamIndex_]->time_base;
        noSampleBefore_(QKVKMediaTime::make(av_rescale_q(time - start_, from, AVRational{1, timeScale()}), timeScale()));
    }

    // Keeps the packet of the track's stream as the demuxer gave it, and its place in the file
    // (a parser's frames after the first of a PES packet have none of their own).
    void noteAsRead(const AVPacket& packet) {
        const int64_t place = packet.pos >= 0 ? packet.pos : lastAsRead_ ? lastAsRead_->second : -1;
        lastAsRead_.emplace(QKVKPacketIdentity::of(packet), place);
    }

    // The next packet of the track's stream, placed on the file's timeline; false at the end
    // of the file.
    bool readOwnPacket(AVPacket& packet) {
        while (readPlacedPacket(packet)) {
            if (packet.size > 0) return true;
            av_packet_unref(&packet);
        }
        return false;
    }

    // A QuickTime or MPEG-4 track's edits decide what is shown.
    bool readPacket(AVPacket& packet) {
        if (!edits_) return readOwnPacket(packet);
        return isVideo() ? readEditedMedia(packet) : readEditedSound(packet);
    }

    // Media read with the edit lists ignored, as its edits show it: they read the media on,
    // and seek it back where an edit shows media again or out of its order.
    bool readEditedMedia(AVPacket& packet) {
        const QKVKMediaReading media{[this](AVPacket& read) { return readOwnPacket(read); },
                                     [this](int64_t place) { return seekMedia(place); }};
        return edits_->next(media, packet, editOffset_);
    }

    // Sound as its edits show it, at its times in the movie. Sound before the first packet
    // shown (an encoder's priming, which the written edit hides again) comes as it is, later
    // decode-only sound is left out.
    bool readEditedSound(AVPacket& packet) {
        while (readEditedMedia(packet)) {
            if (!(packet.flags & AV_PKT_FLAG_DISCARD)) {
                soundPlayed_ = true;
                return true;
            }
            if (!soundPlayed_) {
                packet.flags &= ~AV_PKT_FLAG_DISCARD;
                return true;
            }
            av_packet_unref(&packet);
        }
        return false;
    }

    // Seeks the track's media to the key frame at or before the decode time (stream ticks).
    bool seekMedia(int64_t place) {
        fresh_ = false;
        if (av_seek_frame(context_.get(), streamIndex_, place, AVSEEK_FLAG_BACKWARD) < 0) return false;
        placer_->landed(*context_);
        return true;
    }

    // After a seek: whether the first key frame read begins at or before the target; it is kept
    // for the next read.
    bool landedAtOrBefore(int64_t target) {
        const bool sound = trackMediaDescription()->mediaType == nerith::fourCharCode("soun");
        QKVKPacketPointer packet(av_packet_alloc());
        if (!packet || !qkvk::landedAtOrBefore(target, sound, *packet, [this](AVPacket& read) { return readPacket(read); }))
            return false;
        landing_ = std::move(packet);
        return true;
    }

    bool reopen() {
        context_.reset();
        shared_.reset();
        sharedPackets_ = 0;
        seekPosition_ = -1;
        lastAsRead_.reset();
        fresh_ = true;
        landing_.reset();
        ended_ = false;
        previousEnd_.reset();
        previousSoundFrames_.reset();
        edits_.reset();
        editOffset_ = 0;
        soundPlayed_ = false;
        if (timeScale() <= 0) return false;
        const bool video = isVideo();
        MediaFileContext context = openForReading(url_, true);
        if (!context) return false;
        const bool quickTime = isQuickTime(*context);
        if (streamIndex_ < 0 || static_cast<unsigned>(streamIndex_) >= context->nb_streams) return false;
        // Every track is placed by its edits here; a file whose edit lists cannot be applied
        // shows every track's media as it is.
        const QKVKJudgedEdits judged = quickTime && context->pb ? judgeMovieEdits(*context->pb, url_.path())
                                                                : QKVKJudgedEdits{};
        placer_.emplace(*context);
        std::vector<bool> read(context->nb_streams, false);
        read[static_cast<size_t>(streamIndex_)] = true;
        placer_->readOnly(*context, read);
        const AVStream& stream = *context->streams[streamIndex_];
        if (stream.time_base.num <= 0 || stream.time_base.den <= 0) return false;
        if (const QKVKEditList* list = judged.edits ? judged.edits->track(static_cast<uint32_t>(stream.id)) : nullptr) {
            const int64_t scale = judged.edits->movieTimeScale;
            if (video) {
                edits_ = QKVKTrackEdits::of(*list, scale, stream.time_base);
            } else {
                edits_ = QKVKTrackEdits::ofSound(*list, scale, stream.time_base, soundPacketsOf(stream));
            }
        }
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
        // Sound is written where it is shown.
        if (edits_ && !sound) description->editOffset = av_rescale_q(editOffset_, from, to);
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
        if (placer_->followsBreaks()) shareRead_.note(*context_, packet);
        auto sample = QKVKSampleData::sampleWithPacket(&packet);
        if (!sample) return ended();
        return {std::move(sample), std::move(description)};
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
    std::optional<QKVKPacketPlacer> placer_;
    // The file's map of breaks, found on the first seek into a file that allows them.
    std::shared_ptr<const QKVKBreakMap> breaks_;
    // Whether the file was opened and not read or sought since; the stream's reader of the
    // demuxer the file's tracks share, and the packets of the stream it gave.
    bool fresh_ = false;
    std::unique_ptr<QKVKSharedStreamReader> shared_;
    int64_t sharedPackets_ = 0;
    // Told when the shared demuxer read a stretch without a packet of the stream.
    NoSampleBefore noSampleBefore_;
    // The key frame a seek landed on, read to check the landing; it is the next sample.
    QKVKPacketPointer landing_;
    // Where the file's reading began after the last seek; the last packet of the track's stream
    // read from the file, as the demuxer gave it (after a seek: the landing), and its place.
    int64_t seekPosition_ = -1;
    std::optional<std::pair<QKVKPacketIdentity, int64_t>> lastAsRead_;
    // Where the previous sample's decoding ended; a packet without dts follows it.
    std::optional<int64_t> previousEnd_;
    // The sample frames of the previous sound packet.
    std::optional<int64_t> previousSoundFrames_;
    bool ended_ = false;
    // A QuickTime or MPEG-4 track's edits and the edit offset (stream ticks) of the packet
    // read last.
    std::optional<QKVKTrackEdits> edits_;
    int64_t editOffset_ = 0;
    // Whether a packet of edited sound was played.
    bool soundPlayed_ = false;
    // The share of the file read up to the last sample given.
    QKVKShareOfFileRead shareRead_;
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
