#include "platform/qkvk/writing/QKVKFFmpegMovieWriter.h"

#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include "platform/qkvk/writing/QKVKMovieWriter.h"
#include "platform/qkvk/QKVKVideoFormatMatrix.h"
#include "platform/qkvk/audio/QKVKChannelMapper.h"
#include "platform/qkvk/writing/QKVKMuxer.h"

namespace qkvk {

using nerith::fourCharCode;

namespace {

std::optional<QKVKContainer> containerForType(int32_t outputType) {
    switch (outputType) {
        case kQKVKOutputQuickTime: return QKVKContainer::quickTime;
        // OP-Atom holds a single mono or video stream per file; both MXF types write OP1a.
        case kQKVKOutputMXF:
        case kQKVKOutputMXFAlternate: return QKVKContainer::mxf;
        case kQKVKOutputMPEG4: return QKVKContainer::mpeg4;
        default: return std::nullopt;
    }
}

AVCodecID pcmCodec(const QKVKStreamBasicDescription& asbd) {
    using D = QKVKStreamBasicDescription;
    const bool big = asbd.formatFlags & D::kIsBigEndian;
    if (asbd.formatFlags & D::kIsFloat) {
        if (asbd.bitsPerChannel == 32) return big ? AV_CODEC_ID_PCM_F32BE : AV_CODEC_ID_PCM_F32LE;
        if (asbd.bitsPerChannel == 64) return big ? AV_CODEC_ID_PCM_F64BE : AV_CODEC_ID_PCM_F64LE;
        return AV_CODEC_ID_NONE;
    }
    switch (asbd.bitsPerChannel) {
        case 8: return (asbd.formatFlags & D::kIsSignedInteger) ? AV_CODEC_ID_PCM_S8 : AV_CODEC_ID_PCM_U8;
        case 16: return big ? AV_CODEC_ID_PCM_S16BE : AV_CODEC_ID_PCM_S16LE;
        case 24: return big ? AV_CODEC_ID_PCM_S24BE : AV_CODEC_ID_PCM_S24LE;
        case 32: return big ? AV_CODEC_ID_PCM_S32BE : AV_CODEC_ID_PCM_S32LE;
        default: return AV_CODEC_ID_NONE;
    }
}

// FFmpeg's layout of a description's channels: its positions when they match the count;
// channels without positions (in order, or an unknown layout) stay unspecified; a description
// without a layout gets the usual one for the count.
AVChannelLayout channelLayoutOf(const QKVKAudioDescription& audio) {
    const int channels = static_cast<int>(audio.asbd.channelsPerFrame);
    AVChannelLayout layout{};
    const uint64_t mask = ffmpegChannelMask(audio.channelLayout);
    if (mask != 0 && av_channel_layout_from_mask(&layout, mask) == 0 && layout.nb_channels == channels) return layout;
    av_channel_layout_uninit(&layout);
    if (audio.channelLayout.layoutTag == 0)
        av_channel_layout_default(&layout, channels);
    else
        layout = AVChannelLayout{AV_CHANNEL_ORDER_UNSPEC, channels, {}, nullptr};
    return layout;
}

// Codec parameters for samples that come without a source's (the engine's PCM and AAC).
std::shared_ptr<const QKVKCodecParameters> parametersFromDescription(const QKVKMediaDescription& description) {
    const auto* audio = dynamic_cast<const QKVKAudioDescription*>(&description);
    if (!audio || audio->asbd.channelsPerFrame == 0 || audio->asbd.channelsPerFrame > 64 ||
        !(audio->asbd.sampleRate >= 1 && audio->asbd.sampleRate <= 1'000'000))
        return nullptr;
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    if (!parameters) return nullptr;
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->sample_rate = static_cast<int>(audio->asbd.sampleRate);
    parameters->ch_layout = channelLayoutOf(*audio);
    bool usable = true;
    if (audio->asbd.formatID == fourCharCode("lpcm")) {
        parameters->codec_id = pcmCodec(audio->asbd);
        parameters->bits_per_coded_sample = av_get_bits_per_sample(parameters->codec_id);
        usable = parameters->codec_id != AV_CODEC_ID_NONE;
    } else if (audio->asbd.formatID == fourCharCode("aac ")) {
        parameters->codec_id = AV_CODEC_ID_AAC;
        parameters->frame_size = static_cast<int>(audio->asbd.framesPerPacket);
        // The decoder configuration follows the 4 bytes of version and flags of the "esds" atom.
        const auto atoms = description.getMediaExtension(kQKVKSampleDescriptionExtensionAtoms);
        if (atoms && std::holds_alternative<QKVKExtensionAtoms>(*atoms)) {
            const auto& all = std::get<QKVKExtensionAtoms>(*atoms);
            const auto esds = all.find("esds");
            if (esds != all.end() && esds->second.size() > 4) {
                const size_t size = esds->second.size() - 4;
                parameters->extradata = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
                if (parameters->extradata) {
                    std::memcpy(parameters->extradata, esds->second.data() + 4, size);
                    parameters->extradata_size = static_cast<int>(size);
                }
            }
        }
    } else {
        usable = false;
    }
    auto result = usable ? QKVKCodecParameters::copyOf(*parameters) : nullptr;
    avcodec_parameters_free(&parameters);
    return result;
}

std::shared_ptr<const QKVKCodecParameters> parametersFor(const QKVKMediaDescription& description) {
    return description.codecParameters ? description.codecParameters : parametersFromDescription(description);
}

AVRational videoFrameRate(const QKVKMediaDescription& description) {
    const auto* video = dynamic_cast<const QKVKVideoDescription*>(&description);
    if (!video) return {0, 1};
    if (const auto rate = QKVKVideoFormatMatrix::frameRate(video->framerate))
        return av_make_q(rate->timescale, static_cast<int>(rate->frameDuration));
    if (video->timeScale > 0 && video->sampleDuration > 0 && video->sampleDuration <= INT32_MAX) {
        AVRational rate{};
        av_reduce(&rate.num, &rate.den, video->timeScale, video->sampleDuration, INT32_MAX);
        return rate;
    }
    return {0, 1};
}

// What the movie's tracks share: the muxer and the first failure (later ones are mostly its
// echoes, such as a finish that fails because a track failed).
struct Movie {
    std::unique_ptr<QKVKMuxer> muxer;
    std::mutex mutex;
    std::optional<std::string> firstError;

    bool failed(std::string message) {
        std::lock_guard lock(mutex);
        if (!firstError) firstError = std::move(message);
        return false;
    }
};

class MuxedTrack : public QKVKMovieWriterTrack {
public:
    MuxedTrack(std::shared_ptr<Movie> movie, nerith::FourCharCode type, int stream)
        : movie_(std::move(movie)), type_(type), stream_(stream) {}

    nerith::FourCharCode mediaType() const override { return type_; }

    bool writeSample(const QKVKSampleData& sample, const QKVKMediaDescription& description) override {
        std::lock_guard lock(mutex_);
        if (finished_) return false;
        if (sample.isNil() || sample.getSampleLength() == 0) return movie_->failed("An empty sample was refused.");
        if (description.timeScale <= 0) return movie_->failed("A sample without a time scale was refused.");
        // The container hides sound only before the first shown sample (the edit's start); later
        // it would play it and push the rest back, so sound decoded but not shown is left out.
        if (description.decodeOnly && shownSound_) return true;
        if (type_ == fourCharCode("soun") && !description.decodeOnly) shownSound_ = true;
        if (!timeBase_.num) {
            auto parameters = parametersFor(description);
            if (!parameters) return movie_->failed("The track's format cannot be written.");
            const auto* video = dynamic_cast<const QKVKVideoDescription*>(&description);
            const QKVKStreamSetup setup{parameters, {1, description.timeScale}, videoFrameRate(description),
                                        video ? video->displayMatrix : std::nullopt};
            if (auto error = movie_->muxer->setUpStream(stream_, setup)) return movie_->failed(*error);
            timeBase_ = setup.timeBase;
        }
        AVPacket* packet = av_packet_alloc();
        if (!packet) return movie_->failed("Out of memory.");
        const int made = sample.packet() ? av_packet_ref(packet, sample.packet())
                                         : av_new_packet(packet, static_cast<int>(sample.getSampleLength()));
        if (made < 0) {
            av_packet_free(&packet);
            return movie_->failed("Out of memory.");
        }
        if (!sample.packet()) std::memcpy(packet->data, sample.getSamplePtr(), sample.getSampleLength());
        const AVRational from{1, description.timeScale};
        // A copy keeps the media's own times; its edits show what the source's showed.
        packet->pts = av_rescale_q(description.pts + description.editOffset, from, timeBase_);
        packet->dts = av_rescale_q(description.dts + description.editOffset, from, timeBase_);
        if (parts_.empty() && description.decodeOnly) hiddenFirst_ = true;
        if (!description.decodeOnly) showPart(av_rescale_q(description.pts, from, timeBase_), packet->pts,
                                              av_rescale_q(description.sampleDuration, from, timeBase_));
        packet->duration = av_rescale_q(description.sampleDuration, from, timeBase_);
        packet->flags = (sample.isKeyFrame() ? AV_PKT_FLAG_KEY : 0) | (description.decodeOnly ? AV_PKT_FLAG_DISCARD : 0);
        packet->pos = -1;
        auto error = movie_->muxer->writePacket(stream_, packet);
        av_packet_free(&packet);
        return error ? movie_->failed(*error) : true;
    }

    void noSampleBefore(const QKVKMediaTime& time) override {
        std::lock_guard lock(mutex_);
        if (!finished_ && time.isNumeric())
            movie_->muxer->noPacketsBefore(stream_, time.value, AVRational{1, time.timescale});
    }

    void finishWriting() override {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
        // The muxer's one edit shows the media from its first packet on, and a gap before it as
        // nothing: frames hidden before a later start need edits of their own.
        if (parts_.size() > 1 || (parts_.size() == 1 && hiddenFirst_ && parts_[0].start > 0))
            movie_->muxer->setEdits(stream_, parts_);
        movie_->muxer->endStream(stream_);
    }

    void setTrackMediaDescription(const QKVKTimeCodeDescription&) override {}

private:
    std::shared_ptr<Movie> movie_;
    nerith::FourCharCode type_;
    int stream_;
    std::mutex mutex_;
    bool finished_ = false;
    AVRational timeBase_{0, 1};
    // A sound sample that is shown was written.
    bool shownSound_ = false;
    // The parts of the media the shown samples present, each moved by one offset against the
    // track's timeline (time base timeBase_).
    std::vector<QKVKWrittenEdit> parts_;
    bool hiddenFirst_ = false;  // a hidden sample came before the first shown one

    // A shown sample at `time` on the track's timeline, written at `written`. Frames reordered
    // across a part's start may come after the next part's first; they widen their own part.
    void showPart(int64_t time, int64_t written, int64_t duration) {
        const int64_t end = time + std::max<int64_t>(duration, 0);
        const int64_t offset = written - time;
        const auto same = [offset](const QKVKWrittenEdit& part) { return part.mediaStart - part.start == offset; };
        QKVKWrittenEdit* part = !parts_.empty() && same(parts_.back())                         ? &parts_.back()
                                : parts_.size() > 1 && same(parts_[parts_.size() - 2]) ? &parts_[parts_.size() - 2]
                                                                                          : nullptr;
        if (!part) {
            parts_.push_back({time, end, written});
            return;
        }
        if (time < part->start) {
            part->start = time;
            part->mediaStart = written;
        }
        part->end = std::max(part->end, end);
    }
};

// The timecode is written with the video stream (a timecode track where the container has
// tracks); a movie without video gets none.
class TimecodeTrack : public QKVKMovieWriterTrack {
public:
    explicit TimecodeTrack(std::shared_ptr<Movie> movie) : movie_(std::move(movie)) {}
    nerith::FourCharCode mediaType() const override { return fourCharCode("tmcd"); }
    bool writeSample(const QKVKSampleData&, const QKVKMediaDescription&) override { return false; }
    void finishWriting() override {}
    void setTrackMediaDescription(const QKVKTimeCodeDescription& timecode) override {
        const std::string text = timecode.timecodeString();
        if (!text.empty() && !text.starts_with("-")) movie_->muxer->setTimecode(text);
    }

private:
    std::shared_ptr<Movie> movie_;
};

class FFmpegMovieWriter : public QKVKMovieWriter {
public:
    explicit FFmpegMovieWriter(std::shared_ptr<Movie> movie) : movie_(std::move(movie)) {}
    ~FFmpegMovieWriter() override { finishMovie(); }

    void setMetadata(std::shared_ptr<const QKMetadataContainer> metadata) override {
        std::vector<std::pair<std::string, std::string>> tags;
        if (metadata)
            for (const QKMetadataCollectionItem& collection : metadata->displayCollections()) {
                // The start timecode is the timecode track's, never a tag.
                if (collection.commonKey == "timecode") continue;
                const auto best = metadata->getBestValueForCommonKey(collection.commonKey);
                const std::string text = best ? best->valueAsString() : std::string();
                if (!text.empty()) tags.emplace_back(collection.commonKey, text);
            }
        movie_->muxer->setMetadata(std::move(tags));
    }

    std::shared_ptr<QKVKMovieWriterTrack> newMovieTrackOfType(nerith::FourCharCode type) override {
        if (type == fourCharCode("tmcd")) return std::make_shared<TimecodeTrack>(movie_);
        if (type != fourCharCode("vide") && type != fourCharCode("soun")) return nullptr;
        const int stream = movie_->muxer->declareStream();
        if (stream < 0) return nullptr;
        auto track = std::make_shared<MuxedTrack>(movie_, type, stream);
        std::lock_guard lock(tracksMutex_);
        tracks_.push_back(track);
        return track;
    }

    bool finishMovie() override {
        {
            std::lock_guard lock(tracksMutex_);
            for (auto& track : tracks_) track->finishWriting();
        }
        auto error = movie_->muxer->finish();
        return error ? movie_->failed(*error) : true;
    }

    std::optional<std::string> abandonMovie() override { return movie_->muxer->abandon(); }

    bool movieFileIsAt(const std::string& path) const override { return movie_->muxer->writesFileAt(path); }

    std::optional<std::string> firstError() const override {
        std::lock_guard lock(movie_->mutex);
        return movie_->firstError;
    }

private:
    std::shared_ptr<Movie> movie_;
    std::mutex tracksMutex_;
    std::vector<std::shared_ptr<MuxedTrack>> tracks_;
};

}  // namespace

std::shared_ptr<QKVKMovieWriter> openFFmpegMovieWriter(int32_t outputType, const std::string& path) {
    const auto container = containerForType(outputType);
    if (!container) return nullptr;
    // Each track is written from its own queue.
    QKVKMuxerOptions options;
    options.container = *container;
    options.pacedWriters = true;
    auto muxer = QKVKMuxer::create(path, std::move(options));
    if (!muxer.value) return nullptr;
    auto movie = std::make_shared<Movie>();
    movie->muxer = std::move(muxer.value);
    return std::make_shared<FFmpegMovieWriter>(std::move(movie));
}

std::optional<std::string> refusalForOutputType(int32_t outputType, const QKVKMediaDescription& description) {
    const auto container = containerForType(outputType);
    if (!container) return "Unknown output type.";
    const auto parameters = parametersFor(description);
    if (!parameters) {
        const auto* video = dynamic_cast<const QKVKVideoDescription*>(&description);
        const std::string codec = video ? nerith::fourCharCodeString(video->codec) : "";
        const bool proRes = codec == "apco" || codec == "apcs" || codec == "apcn" || codec == "apch" ||
                            codec == "ap4h" || codec == "ap4x";
        if (*container == QKVKContainer::mpeg4 && proRes) return "ProRes video cannot be written to an MPEG-4 file.";
        return "The track's format cannot be written.";
    }
    return QKVKMuxer::refusal(*container, parameters->parameters());
}

}  // namespace qkvk
