#include "platform/movieio/MovieFileReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <optional>
#include <string_view>
#include <utility>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
}

#include "NerithKit/conversion/ChannelConverter.h"
#include "NerithKit/core/NRTSampleWrapper.h"
#include "NerithKit/utils/FourCharCode.h"
#include "platform/movieio/FFmpegParts.h"
#include "platform/qkvk/audio/QKVKSoundPlacement.h"
#include "platform/qkvk/reading/QKVKBreakMap.h"
#include "platform/qkvk/reading/QKVKLateSound.h"
#include "platform/qkvk/reading/QKVKPacketPlacer.h"
#include "platform/qkvk/reading/QKVKSeekBack.h"
#include "platform/qkvk/reading/QKVKTrackEdits.h"

namespace movieio {

using namespace nerith;

namespace {

// Times handed to the module are ticks of this scale when the stream's own time base is not
// a whole fraction of a second.
constexpr int64_t kFallbackTimescale = 90000;
// Preferred frame sizes beyond the largest output side are not decoded to (no encoder takes
// them); the frame then comes at its own size.
constexpr double kLargestPreferredSide = kLargestOutputSide;

// Container tags that describe the file rather than the clip (FFmpeg reports the file type
// and the muxer as tags); a conversion must not carry them into a file of another kind.
constexpr std::string_view kFileTags[] = {"major_brand", "minor_version", "compatible_brands", "encoder"};

NRTMovieReaderError readerError(NRTMovieReaderError::Case c) { return NRTMovieReaderError(c); }

bool isQuickTime(const AVFormatContext& format) { return std::string_view(format.iformat->name).starts_with("mov"); }

// Opens and probes the container of a regular file through the media layer's checked open,
// so FIFOs and devices are refused before FFmpeg could block on them. With `asHeld`, QuickTime
// and MPEG-4 tracks are read as their media holds them, their edits left to the reader.
InputFormat openContainer(const std::string& path, std::string& error, bool asHeld = false) {
    const auto url = FileURL::fromUserPath(path);
    const auto open = [&](bool ignoringEdits) -> InputFormat {
        AVDictionary* options = nullptr;
        if (ignoringEdits) av_dict_set(&options, "ignore_editlist", "1", 0);  // other demuxers ignore it
        AVFormatContext* raw = url ? avformat_alloc_context() : nullptr;
        const int opened = raw ? qkvk::openMediaFile(&raw, *url, qkvk::kProbeReadBufferBytes, &options) : AVERROR(ENOMEM);
        av_dict_free(&options);
        if (opened < 0) error = (opened == AVERROR(EINVAL) ? "not a regular file: " : "cannot open ") + path;
        return InputFormat(opened < 0 ? nullptr : raw);
    };
    InputFormat format = open(asHeld);
    if (!format) return nullptr;
    // A QuickTime or MPEG-4 file whose edit lists cannot be applied shows every track's media
    // as it is, as the engine's tracks do.
    if (!asHeld && isQuickTime(*format) && format->pb && qkvk::judgeMovieEdits(*format->pb, url->path()).leftOut) {
        format = open(true);
        if (!format) return nullptr;
    }
    if (avformat_find_stream_info(format.get(), nullptr) < 0) {
        error = "cannot read the streams of " + path;
        return nullptr;
    }
    qkvk::findLateSoundParameters(*format, *url);
    return format;
}

CodecContext openDecoder(const AVStream& stream) {
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    if (!codec) return nullptr;
    CodecContext context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), stream.codecpar) < 0) return nullptr;
    context->pkt_timebase = stream.time_base;
    context->thread_count = 0;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
    return context;
}

// The scale in which a stream's ticks are handed out and a tick count converted into it.
struct Clock {
    AVRational timeBase;
    int64_t startTicks;

    int64_t timescale() const { return timeBase.num == 1 ? timeBase.den : kFallbackTimescale; }
    int64_t ticks(int64_t streamTicks) const {
        const int64_t relative = streamTicks - startTicks;
        return timeBase.num == 1 ? relative : av_rescale_q(relative, timeBase, AVRational{1, kFallbackTimescale});
    }
};

// Every stream counts from the movie's start (its earliest stream's), so that a stream that
// starts later keeps its offset to the others.
Clock clockOf(const AVFormatContext& format, const AVStream& stream) {
    int64_t start = stream.start_time;
    if (format.start_time != AV_NOPTS_VALUE) start = av_rescale_q(format.start_time, AV_TIME_BASE_Q, stream.time_base);
    return {stream.time_base, start == AV_NOPTS_VALUE ? 0 : start};
}

// The shape of a stream's pixels: the container's, else the codec's; 1:1 when neither says.
AVRational streamSampleAspect(AVFormatContext& format, AVStream& stream) {
    const AVRational sar = av_guess_sample_aspect_ratio(&format, &stream, nullptr);
    return sar.num > 0 && sar.den > 0 ? sar : AVRational{1, 1};
}

// The size a frame of `width` × `height` pixels of the given shape is shown at.
CGSize displaySize(int width, int height, AVRational sar) {
    return {std::round(static_cast<double>(width) * sar.num / sar.den), static_cast<double>(height)};
}

NRTTime streamDuration(const AVFormatContext& format, const AVStream& stream) {
    if (stream.duration > 0 && stream.time_base.num > 0)
        return NRTTime(av_rescale_q(stream.duration, stream.time_base, AVRational{1, kFallbackTimescale}),
                       kFallbackTimescale);
    if (format.duration > 0) return NRTTime(format.duration, AV_TIME_BASE);
    return NRTTime::zero();
}

NRTCodecFourCC videoCodec(const AVCodecParameters& parameters) {
    switch (parameters.codec_id) {
    case AV_CODEC_ID_H264: return NRTCodecFourCC::avc1;
    case AV_CODEC_ID_HEVC: return NRTCodecFourCC::h265;
    default: break;
    }
    // FFmpeg keeps a tag's first character in its lowest byte.
    const uint32_t tag = parameters.codec_tag;
    const FourCharCode code = ((tag & 0xff) << 24) | (((tag >> 8) & 0xff) << 16) | (((tag >> 16) & 0xff) << 8) | (tag >> 24);
    return fromRawValue<NRTCodecFourCC>(code).value_or(NRTCodecFourCC::unknown);
}

// FFmpeg's colour members follow the same code points as the module's.
template <typename E, typename V>
E colourMember(V value) {
    return fromRawValue<E>(static_cast<NRTRawValue<E>>(value)).value_or(E::unknown);
}

bool isFullRange(AVColorRange range, int pixelFormat) {
    return range == AVCOL_RANGE_JPEG || pixelFormat == AV_PIX_FMT_YUVJ420P || pixelFormat == AV_PIX_FMT_YUVJ422P ||
           pixelFormat == AV_PIX_FMT_YUVJ444P;
}

bool isRGB(int pixelFormat) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixelFormat));
    return descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_RGB);
}

NRTMediaVideoColor colourOf(AVColorPrimaries primaries, AVColorTransferCharacteristic transfer, AVColorSpace matrix,
                            bool fullRange) {
    return {colourMember<NRTColorPrimaries>(primaries), colourMember<NRTColorTransfer>(transfer),
            colourMember<NRTColorMatrix>(matrix), fullRange ? NRTColorCodingRange::full() : NRTColorCodingRange::video()};
}

NRTVideoMediaDescription describeVideo(AVFormatContext& format, AVStream& stream) {
    const AVCodecParameters& p = *stream.codecpar;
    const CGSize size{static_cast<double>(p.width), static_cast<double>(p.height)};
    const Clock clock = clockOf(format, stream);
    const int64_t frameTicks =
        stream.avg_frame_rate.num > 0 ? av_rescale_q(1, av_inv_q(stream.avg_frame_rate), AVRational{1, static_cast<int>(clock.timescale())}) : 0;
    return NRTVideoMediaDescription({0, 0, frameTicks, clock.timescale()}, videoCodec(p), size,
                                    displaySize(p.width, p.height, streamSampleAspect(format, stream)), 0,
                                    colourOf(p.color_primaries, p.color_trc, p.color_space,
                                             isFullRange(p.color_range, p.format)));
}

// Planar 32-bit float linear PCM at the stream's rate, one block per decoded frame.
NRTAudioMediaDescription describeAudio(const AVStream& stream, int64_t channelIndex) {
    const AVCodecParameters& p = *stream.codecpar;
    NRTAudioMediaDescription d;
    d.timing = {0, 0, 0, p.sample_rate};
    d.mSampleRate = p.sample_rate;
    d.mFormatID = fourCharCode("lpcm");
    d.mFormatFlags = 0x29;  // float, packed, non-interleaved
    d.mBytesPerPacket = 4;
    d.mFramesPerPacket = 1;
    d.mBytesPerFrame = 4;
    d.mChannelsPerFrame = p.ch_layout.nb_channels;
    d.mBitsPerChannel = 32;
    d.channelIndex = channelIndex;
    return d;
}

// One stream's decoder with the conversion of its frames into the module's samples.
class StreamDecoder {
public:
    StreamDecoder(AVFormatContext& format, AVStream& stream, CodecContext codec)
        : stream_(&stream), clock_(clockOf(format, stream)), sampleAspect_(streamSampleAspect(format, stream)),
          codec_(std::move(codec)) {}

    int index() const { return stream_->index; }
    const AVStream& stream() const { return *stream_; }
    const Clock& clock() const { return clock_; }
    AVRational sampleAspect() const { return sampleAspect_; }

    void send(const AVPacket* packet) {
        // A packet the decoder refuses is passed over, as a player would.
        if (!flushed_) avcodec_send_packet(codec_.get(), packet);
        if (!packet) flushed_ = true;
    }
    // The next decoded frame, or null when the decoder needs more input or has ended.
    AVFrame* receive() {
        if (avcodec_receive_frame(codec_.get(), frame_.get()) < 0) return nullptr;
        return frame_.get();
    }
    void restart() {
        avcodec_flush_buffers(codec_.get());
        flushed_ = false;
    }

private:
    const AVStream* stream_;
    Clock clock_;
    AVRational sampleAspect_;
    CodecContext codec_;
    Frame frame_ = newFrame();
    bool flushed_ = false;
};

// Decoded video frames as 8-bit 4:2:0 planar samples, scaled to the preferred size (square
// pixels); a frame at its own size keeps the stream's pixel shape in its display size.
class VideoConverter {
public:
    std::shared_ptr<NRTVideoSample> convert(const AVFrame& frame, const StreamDecoder& decoder, const CGSize& preferred) {
        const Clock& clock = decoder.clock();
        const bool scale = preferred.width >= 1 && preferred.height >= 1 && preferred.width <= kLargestPreferredSide &&
                           preferred.height <= kLargestPreferredSide;
        const int width = scale ? static_cast<int>(preferred.width) : frame.width;
        const int height = scale ? static_cast<int>(preferred.height) : frame.height;
        const bool rgb = isRGB(frame.format);
        const bool fullRange = !rgb && isFullRange(frame.color_range, frame.format);
        scaler_.reset(sws_getCachedContext(scaler_.release(), frame.width, frame.height,
                                           static_cast<AVPixelFormat>(frame.format), width, height, AV_PIX_FMT_YUV420P,
                                           SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!scaler_) throw readerError(NRTMovieReaderError::notSupported);
        const int* coefficients = sws_getCoefficients(frame.colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_ITU709 : frame.colorspace);
        sws_setColorspaceDetails(scaler_.get(), coefficients, fullRange, coefficients, fullRange, 0, 1 << 16, 1 << 16);

        const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
        std::array<std::vector<uint8_t>, 4> planes;
        planes[0].resize(static_cast<size_t>(width) * height);
        planes[1].resize(static_cast<size_t>(chromaWidth) * chromaHeight);
        planes[2].resize(planes[1].size());
        uint8_t* destination[4] = {planes[0].data(), planes[1].data(), planes[2].data(), nullptr};
        const int strides[4] = {width, chromaWidth, chromaWidth, 0};
        sws_scale(scaler_.get(), frame.data, frame.linesize, 0, frame.height, destination, strides);

        const int64_t pts = frame.best_effort_timestamp == AV_NOPTS_VALUE ? clock.startTicks : frame.best_effort_timestamp;
        const int64_t duration = clock.ticks(clock.startTicks + frame.pkt_duration);
        const CGSize size{static_cast<double>(width), static_cast<double>(height)};
        const CGSize shown = scale ? size : displaySize(width, height, decoder.sampleAspect());
        NRTVideoMediaDescription description(
            {clock.ticks(pts), clock.ticks(pts), duration, clock.timescale()}, NRTCodecFourCC::uncompressedYCbCr8bit420Planar,
            size, shown, std::vector<int64_t>{width, chromaWidth, chromaWidth},
            colourOf(frame.color_primaries, frame.color_trc, frame.colorspace, fullRange));
        return std::make_shared<NRTSampleDataPlanar<NRTVideoMediaDescription>>(std::move(planes), description);
    }

private:
    Scaler scaler_;
};

// Where a decoded audio frame starts, in sample frames from the movie's start; none when it
// tells no time.
std::optional<int64_t> frameStart(const AVFrame& frame, const Clock& clock) {
    if (frame.best_effort_timestamp == AV_NOPTS_VALUE || frame.sample_rate <= 0) return std::nullopt;
    return av_rescale_q(frame.best_effort_timestamp - clock.startTicks, clock.timeBase, AVRational{1, frame.sample_rate});
}

// Decoded audio frames as planar float blocks, timed in sample frames: the first block at its
// time from the movie's start, each further block where soundBlockStart places it (right after
// the one before, as the stream's rounded timestamps cannot tell to the sample, or at its own
// time after packets the decoder refused), so that the sound after a gap keeps its place.
class AudioConverter {
public:
    explicit AudioConverter(NRTAudioMediaDescription description) : description_(std::move(description)) {}

    std::shared_ptr<NRTSample<NRTAudioMediaDescription>> convert(const AVFrame& frame, const Clock& clock) {
        const std::optional<int64_t> start = frameStart(frame, clock);
        if (!samplesDone_) {
            samplesDone_ = start.value_or(0);
        } else if (start) {
            const int64_t tick = av_rescale_q_rnd(1, clock.timeBase, AVRational{1, frame.sample_rate}, AV_ROUND_UP);
            samplesDone_ = qkvk::soundBlockStart(*samplesDone_, *start, frame.nb_samples, tick);
        }
        if (!resampler_) {
            SwrContext* raw = nullptr;
            AVChannelLayout layout = frame.ch_layout;
            if (swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_FLTP, frame.sample_rate, &layout,
                                    static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr) < 0 ||
                swr_init(raw) < 0) {
                swr_free(&raw);
                throw readerError(NRTMovieReaderError::notSupported);
            }
            resampler_.reset(raw);
        }
        const int channels = frame.ch_layout.nb_channels;
        const size_t planeBytes = static_cast<size_t>(frame.nb_samples) * sizeof(float);
        std::vector<uint8_t> bytes(planeBytes * static_cast<size_t>(channels));
        std::vector<uint8_t*> out(static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c) out[static_cast<size_t>(c)] = bytes.data() + planeBytes * static_cast<size_t>(c);
        const int converted = swr_convert(resampler_.get(), out.data(), frame.nb_samples,
                                          const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
        if (converted < 0) throw readerError(NRTMovieReaderError::notSupported);
        NRTAudioMediaDescription description = description_;
        description.mChannelsPerFrame = channels;
        description.timing = {*samplesDone_, *samplesDone_, converted, frame.sample_rate};
        *samplesDone_ += converted;
        return std::make_shared<NRTSampleData<NRTAudioMediaDescription>>(std::move(bytes), description);
    }

private:
    NRTAudioMediaDescription description_;
    Resampler resampler_;
    std::optional<int64_t> samplesDone_;
};

using qkvk::QKVKBreakMap;
using qkvk::QKVKPacketPlacer;

// A demuxer of its own over one stream, decoding frame by frame.
class SingleStream {
public:
    // `timeline` gives the movie's start; `edits` (stream ticks) place the media read as held.
    SingleStream(InputFormat format, int streamIndex, CodecContext codec, const std::string& path,
                 AVFormatContext& timeline, std::optional<qkvk::QKVKTrackEdits> edits)
        : format_(std::move(format)),
          decoder_(timeline, *format_->streams[streamIndex], std::move(codec)),
          placer_(*format_),
          path_(path),
          edits_(std::move(edits)) {
        std::vector<bool> decoded(format_->nb_streams, false);
        decoded[static_cast<size_t>(streamIndex)] = true;
        placer_.readOnly(*format_, decoded);
    }

    const StreamDecoder& decoder() const { return decoder_; }

    // The next decoded frame; null at the end of the stream.
    AVFrame* next() {
        for (;;) {
            if (AVFrame* frame = decoder_.receive()) return frame;
            if (ended_) return nullptr;
            if (!readOwn()) {
                decoder_.send(nullptr);
                ended_ = true;
                continue;
            }
            decoder_.send(packet_.get());
            av_packet_unref(packet_.get());
        }
    }

    // Positions reading at the key frame at or before the stream time (ticks on the timeline).
    // Where the file allows breaks, its map finds the place, which may lie past the key frame:
    // reading then goes further back, and begins at the start when nothing earlier answers.
    void seek(int64_t streamTicks) {
        decoder_.restart();
        ended_ = false;
        landed_ = false;
        // Edited media reads on as its edits show it from the time.
        if (edits_) {
            edits_->restartAt(streamTicks);
            return;
        }
        if (!placer_.followsBreaks()) {
            av_seek_frame(format_.get(), decoder_.index(), streamTicks, AVSEEK_FLAG_BACKWARD);
            placer_.landed(*format_);
            return;
        }
        if (!breaks_) {
            const auto url = FileURL::fromUserPath(path_);
            breaks_ = url ? QKVKBreakMap::forFile(*format_, *url) : nullptr;
            if (!breaks_) throw readerError(NRTMovieReaderError::nilReader);
        }
        const AVStream& stream = *format_->streams[decoder_.index()];
        const int64_t start = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
        const auto seekTo = [&](int64_t place) {
            if (!breaks_->seek(*format_, decoder_.index(), place)) return qkvk::QKVKSeekLanding::failed;
            placer_.landed(*format_, *breaks_, av_rescale_q(place, stream.time_base, AV_TIME_BASE_Q));
            return landedAtOrBefore(streamTicks) ? qkvk::QKVKSeekLanding::atOrBefore : qkvk::QKVKSeekLanding::past;
        };
        if (!qkvk::seekBackUntilLanded(streamTicks, start, stream.time_base, seekTo)) {
            av_seek_frame(format_.get(), -1, 0, AVSEEK_FLAG_BYTE);
            placer_ = QKVKPacketPlacer(*format_);
        }
    }

private:
    // The next packet of the stream, placed (as its edits show it, where they are applied
    // here); false at the end of the file. A seek's landing comes first. What no edit shows
    // reaches the decoder flagged decode-only, which drops what it decodes of it.
    bool readOwn() {
        if (std::exchange(landed_, false)) return true;
        if (!edits_) return readPlaced(*packet_);
        const qkvk::QKVKMediaReading media{[this](AVPacket& read) { return readPlaced(read); },
                                           [this](int64_t place) {
                                               if (av_seek_frame(format_.get(), decoder_.index(), place, AVSEEK_FLAG_BACKWARD) < 0)
                                                   return false;
                                               placer_.landed(*format_);
                                               return true;
                                           }};
        int64_t editOffset = 0;
        return edits_->next(media, *packet_, editOffset);
    }

    bool readPlaced(AVPacket& packet) {
        while (av_read_frame(format_.get(), &packet) >= 0) {
            if (placer_.place(*format_, packet) && packet.stream_index == decoder_.index()) return true;
            av_packet_unref(&packet);
        }
        return false;
    }

    // After a seek: whether the first key frame read begins at or before the time; it is kept
    // as the next packet.
    bool landedAtOrBefore(int64_t streamTicks) {
        const bool sound = format_->streams[decoder_.index()]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        landed_ = qkvk::landedAtOrBefore(streamTicks, sound, *packet_, [this](AVPacket&) { return readOwn(); });
        return landed_;
    }

    InputFormat format_;
    StreamDecoder decoder_;
    QKVKPacketPlacer placer_;
    std::string path_;
    // The file's map of breaks, found on the first seek into a file that allows them.
    std::shared_ptr<const QKVKBreakMap> breaks_;
    Packet packet_ = newPacket();
    bool ended_ = false;
    bool landed_ = false;  // packet_ holds the key frame a seek landed on
    std::optional<qkvk::QKVKTrackEdits> edits_;
};

}  // namespace

struct MovieFileReader::Shared {
    std::string path;
    InputFormat probe;  // the probed container: stream descriptions, tags, durations
    NRTMovieReaderContext context;

    // A new single-stream reader over a fresh demuxer, so that each track reads on its own.
    // QuickTime and MPEG-4 tracks are read as held and placed by their edits, as the engine's
    // tracks place them.
    std::unique_ptr<SingleStream> openStream(int index) const {
        std::string error;
        InputFormat format = openContainer(path, error, true);
        if (!format) throw readerError(NRTMovieReaderError::nilReader);
        const AVStream& stream = *format->streams[index];
        std::optional<qkvk::QKVKTrackEdits> edits;
        if (isQuickTime(*format) && format->pb) {
            const auto judged = qkvk::judgeMovieEdits(*format->pb, path);
            if (const qkvk::QKVKEditList* list = judged.edits ? judged.edits->track(static_cast<uint32_t>(stream.id)) : nullptr) {
                const int64_t scale = judged.edits->movieTimeScale;
                edits = stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO
                            ? qkvk::QKVKTrackEdits::ofSound(*list, scale, stream.time_base, qkvk::soundPacketsOf(stream))
                            : qkvk::QKVKTrackEdits::of(*list, scale, stream.time_base);
            }
        }
        CodecContext codec = openDecoder(stream);
        if (!codec) throw readerError(NRTMovieReaderError::notSupported);
        return std::make_unique<SingleStream>(std::move(format), index, std::move(codec), path, *probe, std::move(edits));
    }
};

namespace {

// A track read through a demuxer of its own, opened by startReading or by the first read.
template <typename Description>
class StreamTrack : public NRTMovieTypedTrackReader<Description> {
public:
    NRTTime duration() const override { return streamDuration(*shared_->probe, *shared_->probe->streams[index_]); }
    Description mediaDescription() const override { return description_; }

protected:
    StreamTrack(std::shared_ptr<MovieFileReader::Shared> shared, int index, Description description)
        : shared_(std::move(shared)), index_(index), description_(std::move(description)) {}

    // The next decoded frame of the track; the end of the stream throws eof.
    const AVFrame& nextFrame() {
        if (!stream_) this->startReading(0);
        const AVFrame* frame = stream_->next();
        if (!frame) throw readerError(NRTMovieReaderError::eof);
        return *frame;
    }

    std::shared_ptr<MovieFileReader::Shared> shared_;
    int index_;
    Description description_;
    std::unique_ptr<SingleStream> stream_;
};

class VideoTrack final : public StreamTrack<NRTVideoMediaDescription> {
public:
    VideoTrack(std::shared_ptr<MovieFileReader::Shared> shared, int index)
        : StreamTrack(shared, index, describeVideo(*shared->probe, *shared->probe->streams[index])) {}

    void startReading(int64_t) override { stream_ = shared_->openStream(index_); }
    Sample nextSample() override {
        const AVFrame& frame = nextFrame();
        return converter_.convert(frame, stream_->decoder(), shared_->context.preferedFrameSize);
    }
    // The frame on screen at the time: the last one starting at or before it (the first frame
    // for an earlier time).
    Sample sample(const NRTTime& at) override {
        if (!stream_) startReading(0);
        const StreamDecoder& decoder = stream_->decoder();
        const Clock& clock = decoder.clock();
        const double seconds = at.asSeconds();
        if (!std::isfinite(seconds)) throw readerError(NRTMovieReaderError::nilSample);
        const int64_t target =
            clock.startTicks + static_cast<int64_t>(std::llround(seconds * clock.timeBase.den / clock.timeBase.num));
        stream_->seek(target);
        Sample chosen;
        while (const AVFrame* frame = stream_->next()) {
            const bool after = frame->best_effort_timestamp != AV_NOPTS_VALUE && frame->best_effort_timestamp > target;
            if (after && chosen) break;
            chosen = converter_.convert(*frame, decoder, shared_->context.preferedFrameSize);
            if (after) break;
        }
        if (!chosen) throw readerError(NRTMovieReaderError::nilSample);
        return chosen;
    }

private:
    VideoConverter converter_;
};

class AudioTrack final : public StreamTrack<NRTAudioMediaDescription> {
public:
    AudioTrack(std::shared_ptr<MovieFileReader::Shared> shared, int index, int64_t channelIndex)
        : StreamTrack(shared, index, describeAudio(*shared->probe->streams[index], channelIndex)),
          converter_(description_) {}

    void startReading(int64_t) override {
        stream_ = shared_->openStream(index_);
        converter_ = AudioConverter(description_);
    }
    Sample nextSample() override {
        const AVFrame& frame = nextFrame();
        return converter_.convert(frame, stream_->decoder().clock());
    }
    // Audio is read in order only.
    Sample sample(const NRTTime&) override { throw readerError(NRTMovieReaderError::notSupported); }

private:
    AudioConverter converter_;
};

// Reads every selected stream of one demuxer in container order: one packet per portion.
class InterleavedReader final : public NRTMovieInterleavedTrackReader {
public:
    InterleavedReader(std::shared_ptr<MovieFileReader::Shared> shared,
                      std::vector<std::shared_ptr<NRTMovieTrackReader>> tracks, int videoIndex,
                      std::vector<int> audioIndexes)
        : shared_(std::move(shared)), tracks_(std::move(tracks)), videoIndex_(videoIndex),
          audioIndexes_(std::move(audioIndexes)) {}

    NRTTime duration() const override {
        return shared_->probe->duration > 0 ? NRTTime(shared_->probe->duration, AV_TIME_BASE) : NRTTime::zero();
    }

    void startReading(int64_t) override {
        std::string error;
        format_ = openContainer(shared_->path, error);
        if (!format_) throw readerError(NRTMovieReaderError::nilReader);
        decoders_.clear();
        audio_.clear();
        std::vector<bool> used(format_->nb_streams, false);
        const auto add = [&](int index) {
            CodecContext codec = openDecoder(*format_->streams[index]);
            if (!codec) throw readerError(NRTMovieReaderError::notSupported);
            decoders_.push_back(std::make_unique<StreamDecoder>(*format_, *format_->streams[index], std::move(codec)));
            used[static_cast<size_t>(index)] = true;
        };
        if (videoIndex_ >= 0) add(videoIndex_);
        for (size_t i = 0; i < audioIndexes_.size(); ++i) {
            add(audioIndexes_[i]);
            audio_.emplace_back(describeAudio(*format_->streams[audioIndexes_[i]], static_cast<int64_t>(i)));
        }
        placer_.emplace(*format_);
        placer_->readOnly(*format_, used);
        state_ = State::reading;
    }

    void readSamples(const VideoHandler& onVideo, const AudioHandler& onAudio) override {
        if (!format_) startReading(0);
        if (state_ == State::ended) throw readerError(NRTMovieReaderError::eof);
        if (state_ == State::reading) {
            if (av_read_frame(format_.get(), packet_.get()) >= 0) {
                if (placer_->followsBreaks()) shareRead_.note(*format_, *packet_);
                const bool placed = placer_->place(*format_, *packet_);
                for (size_t d = 0; placed && d < decoders_.size(); ++d)
                    if (decoders_[d]->index() == packet_->stream_index) {
                        decoders_[d]->send(packet_.get());
                        deliver(d, onVideo, onAudio);
                    }
                av_packet_unref(packet_.get());
                return;
            }
            state_ = State::draining;
        }
        // The end: what the decoders still hold, then one end marker per track.
        state_ = State::ended;
        for (size_t d = 0; d < decoders_.size(); ++d) {
            decoders_[d]->send(nullptr);
            deliver(d, onVideo, onAudio);
        }
        if (videoIndex_ >= 0) onVideo(nullptr);
        for (size_t i = 0; i < audio_.size(); ++i)
            onAudio(std::make_shared<NRTSampleNil<NRTAudioMediaDescription>>(
                describeAudio(*format_->streams[audioIndexes_[i]], static_cast<int64_t>(i))));
    }

    std::vector<std::shared_ptr<NRTMovieTrackReader>> trackReaders() override { return tracks_; }

    std::optional<double> shareOfFileRead() const override { return shareRead_.share(); }

private:
    enum class State { reading, draining, ended };

    void deliver(size_t d, const VideoHandler& onVideo, const AudioHandler& onAudio) {
        StreamDecoder& decoder = *decoders_[d];
        const bool video = decoder.index() == videoIndex_;
        while (const AVFrame* frame = decoder.receive()) {
            if (video) onVideo(video_.convert(*frame, decoder, shared_->context.preferedFrameSize));
            else onAudio(audio_[d - (videoIndex_ >= 0 ? 1 : 0)].convert(*frame, decoder.clock()));
        }
    }

    std::shared_ptr<MovieFileReader::Shared> shared_;
    std::vector<std::shared_ptr<NRTMovieTrackReader>> tracks_;
    int videoIndex_;
    std::vector<int> audioIndexes_;
    InputFormat format_;
    std::optional<QKVKPacketPlacer> placer_;
    std::vector<std::unique_ptr<StreamDecoder>> decoders_;
    VideoConverter video_;
    std::vector<AudioConverter> audio_;
    Packet packet_ = newPacket();
    State state_ = State::reading;
    qkvk::QKVKShareOfFileRead shareRead_;
};

// Sound whose rate and channels no analysis found (a stream without a packet) cannot be
// converted; the rest of the movie can.
bool decodable(const AVStream& stream) {
    return avcodec_find_decoder(stream.codecpar->codec_id) != nullptr && !qkvk::lacksSoundParameters(*stream.codecpar);
}

}  // namespace

std::shared_ptr<MovieFileReader> openMovieFile(const std::string& path, std::string& error) {
    InputFormat probe = openContainer(path, error);
    if (!probe) return nullptr;
    auto shared = std::make_shared<MovieFileReader::Shared>();
    shared->path = path;
    shared->probe = std::move(probe);
    auto reader = std::make_shared<MovieFileReader>(shared);
    if (reader->tracks().empty()) {
        error = "no decodable stream in " + path;
        return nullptr;
    }
    return reader;
}

MovieFileReader::MovieFileReader(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
    const AVFormatContext& probe = *shared_->probe;
    std::vector<std::shared_ptr<NRTMovieTrackReader>> audio;
    for (unsigned i = 0; i < probe.nb_streams; ++i) {
        const AVStream& stream = *probe.streams[i];
        if (!decodable(stream) || (stream.disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            tracks_.push_back(std::make_shared<VideoTrack>(shared_, static_cast<int>(i)));
        else if (stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            audio.push_back(std::make_shared<AudioTrack>(shared_, static_cast<int>(i), static_cast<int64_t>(audio.size())));
    }
    tracks_.insert(tracks_.end(), audio.begin(), audio.end());
}

void MovieFileReader::configure(const NRTMovieReaderContext& context) noexcept { shared_->context = context; }

std::vector<std::shared_ptr<NRTMovieTrackReader>> MovieFileReader::tracks() const { return tracks_; }

// Transport and program streams are read through one demuxer: every packet of their placed
// streams is needed to place any one stream's, and a reading per track would read them all
// once for each.
bool MovieFileReader::isInterleavedReader() const {
    const char* name = shared_->probe->iformat->name;
    return std::strcmp(name, "mpegts") == 0 || std::strcmp(name, "mpeg") == 0;
}

std::shared_ptr<NRTMovieInterleavedTrackReader> MovieFileReader::interleavedReader() {
    if (!isInterleavedReader()) return nullptr;
    int videoIndex = -1;
    std::vector<int> audioIndexes;
    std::vector<std::shared_ptr<NRTMovieTrackReader>> tracks;
    const AVFormatContext& probe = *shared_->probe;
    for (unsigned i = 0; i < probe.nb_streams; ++i) {
        const AVStream& stream = *probe.streams[i];
        if (!decodable(stream)) continue;
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && videoIndex < 0) {
            videoIndex = static_cast<int>(i);
            tracks.insert(tracks.begin(), std::make_shared<VideoTrack>(shared_, videoIndex));
        } else if (stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            tracks.push_back(std::make_shared<AudioTrack>(shared_, static_cast<int>(i),
                                                          static_cast<int64_t>(audioIndexes.size())));
            audioIndexes.push_back(static_cast<int>(i));
        }
    }
    return std::make_shared<InterleavedReader>(shared_, std::move(tracks), videoIndex, std::move(audioIndexes));
}

NRTMetadataCollection MovieFileReader::readMetadata() {
    NRTMetadataCollection collection;
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(shared_->probe->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)))
        if (std::find(std::begin(kFileTags), std::end(kFileTags), entry->key) == std::end(kFileTags))
            collection.addItem(NRTMetadataItem(entry->key, std::string("container"), std::string(entry->value)));
    return collection;
}

}  // namespace movieio
