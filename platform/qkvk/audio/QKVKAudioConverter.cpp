/*
 * Converts audio to and from planar 32-bit float: QKVKAudioDecoder turns compressed or PCM packets
 * into it, and QKVKAudioEncoder turns it into AAC or PCM packets for a sink. Both are built by
 * make(), which returns null and fills failure when a step fails. In the decoder, receive()
 * collects the frames of a sent packet and deliver() resamples them into the caller's buffers. The
 * encoder resamples into a FIFO, from which encodeQueued() cuts frames for sendFrame(). Each
 * stream must be ended, by an empty sample or by finish(), to get out the samples still held
 * inside.
 */
#include "platform/qkvk/audio/QKVKAudioConverter.h"

#include "platform/qkvk/QKVKCodecParameters.h"
#include "platform/qkvk/writing/QKVKEncoder.h"

#include <algorithm>
#include <string_view>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace qkvk {

using nerith::fourCharCode;
using D = QKVKStreamBasicDescription;

namespace {

// The largest channel count and rate a converter takes; beyond them a description is not audio.
constexpr uint32_t kMaxChannels = 64;
constexpr double kMaxSampleRate = 768000;

// Turns the format flags into FFmpeg's PCM codec. Combinations without one here, such as planar
// float, unsigned samples wider than 8 bits or a depth of 20, give AV_CODEC_ID_NONE, which ends as
// "no decoder".
AVCodecID linearPCMCodec(const D& format) {
    const bool big = format.formatFlags & D::kIsBigEndian;
    const bool planar = format.formatFlags & D::kIsNonInterleaved;
    if (format.formatFlags & D::kIsFloat) {
        if (planar) return AV_CODEC_ID_NONE;
        if (format.bitsPerChannel == 32) return big ? AV_CODEC_ID_PCM_F32BE : AV_CODEC_ID_PCM_F32LE;
        if (format.bitsPerChannel == 64) return big ? AV_CODEC_ID_PCM_F64BE : AV_CODEC_ID_PCM_F64LE;
        return AV_CODEC_ID_NONE;
    }
    if (!(format.formatFlags & D::kIsSignedInteger)) return format.bitsPerChannel == 8 ? AV_CODEC_ID_PCM_U8 : AV_CODEC_ID_NONE;
    switch (format.bitsPerChannel) {
        case 8: return AV_CODEC_ID_PCM_S8;
        case 16: return planar ? AV_CODEC_ID_PCM_S16LE_PLANAR : big ? AV_CODEC_ID_PCM_S16BE : AV_CODEC_ID_PCM_S16LE;
        case 24: return planar ? AV_CODEC_ID_PCM_S24LE_PLANAR : big ? AV_CODEC_ID_PCM_S24BE : AV_CODEC_ID_PCM_S24LE;
        case 32: return planar ? AV_CODEC_ID_PCM_S32LE_PLANAR : big ? AV_CODEC_ID_PCM_S32BE : AV_CODEC_ID_PCM_S32LE;
        default: return AV_CODEC_ID_NONE;
    }
}

AVCodecID decoderCodec(const D& format) {
    if (format.formatID == fourCharCode("lpcm")) return linearPCMCodec(format);
    static const std::pair<const char*, AVCodecID> kCodecs[] = {
        {"aac ", AV_CODEC_ID_AAC},      {".mp3", AV_CODEC_ID_MP3},  {".mp2", AV_CODEC_ID_MP2},
        {".mp1", AV_CODEC_ID_MP1},      {"ac-3", AV_CODEC_ID_AC3},  {"ec-3", AV_CODEC_ID_EAC3},
        {"alac", AV_CODEC_ID_ALAC},     {"flac", AV_CODEC_ID_FLAC}, {"opus", AV_CODEC_ID_OPUS},
        {"ima4", AV_CODEC_ID_ADPCM_IMA_QT}, {"samr", AV_CODEC_ID_AMR_NB}, {"ulaw", AV_CODEC_ID_PCM_MULAW},
        {"alaw", AV_CODEC_ID_PCM_ALAW},
    };
    for (const auto& [code, id] : kCodecs)
        if (format.formatID == fourCharCode(code)) return id;
    return AV_CODEC_ID_NONE;
}

// A NaN rate fails the comparisons too. The channel limit also keeps the kMaxChannels pointer
// arrays in deliver() and encode() large enough.
bool usableFormat(const D& format) {
    return format.channelsPerFrame > 0 && format.channelsPerFrame <= kMaxChannels && format.sampleRate >= 1 &&
           format.sampleRate <= kMaxSampleRate;
}

// The same channel positions on both sides of a resampler, so that it only converts sample
// formats and rates and never remixes.
void sameLayout(AVChannelLayout& layout, uint32_t channels) {
    av_channel_layout_uninit(&layout);
    av_channel_layout_default(&layout, static_cast<int>(channels));
}

}  // namespace

// Looks only at the format code: "ac-3" is accepted outright, other codes need a decoder in the
// linked FFmpeg.
bool canDecodeAudioFormat(nerith::FourCharCode format) {
    if (format == fourCharCode("ac-3")) return true;
    D description;
    description.formatID = format;
    const AVCodecID id = decoderCodec(description);
    return id != AV_CODEC_ID_NONE && avcodec_find_decoder(id) != nullptr;
}

// The stream's own codec parameters outrank the format code, as they do in
// QKVKAudioDecoder::make().
bool canDecodeAudio(const QKVKAudioDescription& description) {
    if (!description.codecParameters) return canDecodeAudioFormat(description.asbd.formatID);
    return avcodec_find_decoder(description.codecParameters->parameters().codec_id) != nullptr;
}

// Gives 16 or 24, with 20 bits raised to 24; float, 8-bit and 32-bit PCM give none. For DVD PCM
// the depth comes from bits_per_raw_sample, and a negative value is held at 0 before the unsigned
// cast.
std::optional<uint32_t> integerPCMDepth(const QKVKAudioDescription& description) {
    const D& asbd = description.asbd;
    uint32_t bits = 0;
    if (asbd.formatID == fourCharCode("lpcm") && !(asbd.formatFlags & D::kIsFloat))
        bits = asbd.bitsPerChannel;
    else if (description.codecParameters && description.codecParameters->parameters().codec_id == AV_CODEC_ID_PCM_DVD)
        bits = static_cast<uint32_t>(std::max(description.codecParameters->parameters().bits_per_raw_sample, 0));
    if (bits == 20) bits = 24;
    return bits == 16 || bits == 24 ? std::optional<uint32_t>(bits) : std::nullopt;
}

// The number of leading samples to skip, which FFmpeg stores as a little-endian 32-bit value in
// the first 4 bytes of this side data. Nil and borrowed samples have no packet and give 0.
int64_t primingFramesOf(const QKVKSampleData& sample) {
    if (!sample.packet()) return 0;
    size_t size = 0;
    const uint8_t* skip = av_packet_get_side_data(sample.packet(), AV_PKT_DATA_SKIP_SAMPLES, &size);
    return skip && size >= 4 ? AV_RL32(skip) : 0;
}

// Opens the codec but leaves the resampler uninitialised until a first frame arrives. On an early
// return the unique_ptr destroys the half-built decoder, so no step has to free anything by hand.
std::unique_ptr<QKVKAudioDecoder> QKVKAudioDecoder::make(const D& source, const AVCodecParameters* parameters,
                                                         std::span<const uint8_t> cookie,
                                                         const D& canonical, QKVKAudioConverterFailure& failure) {
    // Equal channel counts are required because this resampler does not remix.
    if (!usableFormat(source) || !usableFormat(canonical) || canonical.channelsPerFrame != source.channelsPerFrame) {
        failure = {AVERROR(EINVAL), "unusable stream description"};
        return nullptr;
    }
    const AVCodec* codec = avcodec_find_decoder(parameters ? parameters->codec_id : decoderCodec(source));
    if (!codec) {
        failure = {AVERROR_DECODER_NOT_FOUND, "no decoder"};
        return nullptr;
    }
    std::unique_ptr<QKVKAudioDecoder> decoder(new QKVKAudioDecoder());
    decoder->channels_ = source.channelsPerFrame;
    decoder->sourceRate_ = source.sampleRate;
    // PCM packets decode to exactly the samples they hold, so only other codecs are cut to the
    // packet's length.
    decoder->cutsToPacket_ = !std::string_view(codec->name).starts_with("pcm_");
    decoder->codec_ = avcodec_alloc_context3(codec);
    decoder->frame_ = av_frame_alloc();
    decoder->packet_ = av_packet_alloc();
    if (!decoder->codec_ || !decoder->frame_ || !decoder->packet_) {
        failure = {AVERROR(ENOMEM), "out of memory"};
        return nullptr;
    }
    AVCodecContext& context = *decoder->codec_;
    if (parameters) {
        const int status = avcodec_parameters_to_context(&context, parameters);
        if (status < 0 || context.ch_layout.nb_channels != static_cast<int>(source.channelsPerFrame)) {
            failure = {status < 0 ? status : AVERROR_INVALIDDATA, "unusable stream parameters"};
            return nullptr;
        }
        // The parameters have already brought their own extradata into the context; the cookie
        // must not replace it.
        cookie = {};
    } else {
        context.sample_rate = static_cast<int>(source.sampleRate);
        sameLayout(context.ch_layout, source.channelsPerFrame);
        if (source.formatID == fourCharCode("lpcm") || source.bytesPerPacket > 0)
            context.block_align = static_cast<int>(source.bytesPerPacket);
    }
    if (!cookie.empty()) {
        // FFmpeg wants extradata from its own allocator with zeroed padding behind it, and the
        // context frees it.
        context.extradata = static_cast<uint8_t*>(av_mallocz(cookie.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!context.extradata) {
            failure = {AVERROR(ENOMEM), "out of memory"};
            return nullptr;
        }
        std::copy(cookie.begin(), cookie.end(), context.extradata);
        context.extradata_size = static_cast<int>(cookie.size());
    }
    if (const int status = avcodec_open2(&context, codec, nullptr); status < 0) {
        failure = {status, "decoder did not open"};
        return nullptr;
    }
    // Only the layouts and the output side are set here; deliver() adds the input rate and sample
    // format.
    decoder->resampler_ = swr_alloc();
    AVChannelLayout layout{};
    sameLayout(layout, source.channelsPerFrame);
    av_opt_set_chlayout(decoder->resampler_, "in_chlayout", &layout, 0);
    av_opt_set_chlayout(decoder->resampler_, "out_chlayout", &layout, 0);
    av_channel_layout_uninit(&layout);
    av_opt_set_int(decoder->resampler_, "out_sample_rate", static_cast<int64_t>(canonical.sampleRate), 0);
    av_opt_set_sample_fmt(decoder->resampler_, "out_sample_fmt", AV_SAMPLE_FMT_FLTP, 0);
    return decoder;
}

// Each of these calls accepts a null pointer, which a decoder abandoned by make() can still hold.
QKVKAudioDecoder::~QKVKAudioDecoder() {
    avcodec_free_context(&codec_);
    swr_free(&resampler_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
}

// Appends one frame to out as planar float and advances frames; a null frame drains the samples
// the resampler holds back. When a frame fits only in part, the resampler keeps the rest for a
// later call.
int QKVKAudioDecoder::deliver(AVFrame* frame, QKVKAudioBufferList& out, uint32_t& frames) {
    if (frame && !swr_is_initialized(resampler_)) {
        // The decoder tells its sample format and rate with its first frame.
        av_opt_set_int(resampler_, "in_sample_rate", frame->sample_rate, 0);
        av_opt_set_sample_fmt(resampler_, "in_sample_fmt", static_cast<AVSampleFormat>(frame->format), 0);
        if (const int status = swr_init(resampler_); status < 0) return status;
    }
    // Reached when a stream is drained that never gave a frame.
    if (!swr_is_initialized(resampler_)) return 0;
    if (frame && frame->ch_layout.nb_channels != static_cast<int>(channels_)) return AVERROR_INVALIDDATA;
    // Counted in floats of 4 bytes: a capacity of 4096 bytes holds 1024 frames, and with 1000
    // already written the next go to byte 4000 and at most 24 fit.
    const uint32_t capacity = out.capacity() / 4;
    if (out.count() < channels_ || frames >= capacity) return frame ? AVERROR(ENOSPC) : 0;
    uint8_t* targets[kMaxChannels];
    for (uint32_t c = 0; c < channels_; ++c) targets[c] = out[c].data + size_t(frames) * 4;
    const int made = swr_convert(resampler_, targets, static_cast<int>(capacity - frames),
                                 frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                                 frame ? frame->nb_samples : 0);
    if (made < 0) return made;
    frames += static_cast<uint32_t>(made);
    return 0;
}

// An empty sample ends the stream: it flushes the decoder and then the resampler, and later calls
// give 0 frames. Other samples are copied, because av_new_packet() adds the padding that decoders
// may read past the end.
int QKVKAudioDecoder::decode(std::span<const uint8_t> sample, QKVKAudioBufferList& out, uint32_t& frames) {
    frames = 0;
    if (drained_) return 0;
    if (sample.empty()) {
        drained_ = true;
        return receive(avcodec_send_packet(codec_, nullptr), out, frames);
    }
    av_packet_unref(packet_);
    if (const int status = av_new_packet(packet_, static_cast<int>(sample.size())); status < 0) return status;
    std::copy(sample.begin(), sample.end(), packet_->data);
    return receive(avcodec_send_packet(codec_, packet_), out, frames);
}

int QKVKAudioDecoder::decode(const AVPacket& packet, int64_t packetFrames, QKVKAudioBufferList& out,
                             uint32_t& frames) {
    frames = 0;
    if (drained_) return 0;
    av_packet_unref(packet_);
    if (const int status = av_packet_ref(packet_, &packet); status < 0) return status;
    // packetFrames is counted at the source rate, and -1 means no cutting. The value is put back
    // after receive(), so the limit holds for this packet alone.
    framesLeft_ = cutsToPacket_ && packet.duration > 0 && packetFrames > 0 ? packetFrames : -1;
    const int status = receive(avcodec_send_packet(codec_, packet_), out, frames);
    framesLeft_ = -1;
    return status;
}

// Collects the frames the codec has ready; one packet may give none or several. When draining, the
// codec is emptied before the resampler, so the tail keeps its order.
int QKVKAudioDecoder::receive(int sent, QKVKAudioBufferList& out, uint32_t& frames) {
    // A damaged packet is skipped; the track goes on.
    if (sent < 0 && sent != AVERROR_INVALIDDATA) return sent;
    int status;
    while ((status = avcodec_receive_frame(codec_, frame_)) >= 0) {
        // A stream's last packet may last less than the frame it decodes to (AAC's last frame
        // ends in padding): only the packet's own frames are kept.
        if (framesLeft_ >= 0) {
            // The limit counts frames at the described rate, but a decoder may put out another.
            // With 24000 described and 48000 decoded the scale is 2: 1000 frames left keep 2000 of
            // 2048 samples and leave 1000 - 1000 = 0.
            const double scale = sourceRate_ >= 1 && frame_->sample_rate > 0 ? frame_->sample_rate / sourceRate_ : 1;
            const int64_t kept = std::min<int64_t>(frame_->nb_samples, std::llround(double(framesLeft_) * scale));
            frame_->nb_samples = static_cast<int>(kept);
            framesLeft_ = std::max<int64_t>(framesLeft_ - std::llround(double(kept) / scale), 0);
        }
        // A frame cut to nothing is dropped but the loop goes on, since the codec should be
        // emptied before it takes the next packet.
        status = frame_->nb_samples > 0 ? deliver(frame_, out, frames) : 0;
        av_frame_unref(frame_);
        if (status < 0) return status;
    }
    if (drained_) return deliver(nullptr, out, frames);
    return status == AVERROR(EAGAIN) || status == AVERROR_EOF || status == AVERROR_INVALIDDATA ? 0 : status;
}

// Sets up encoder, resampler and FIFO for the output format. Unlike the decoder, it accepts
// different channel counts on the two sides and lets the resampler mix between them.
std::unique_ptr<QKVKAudioEncoder> QKVKAudioEncoder::make(const D& canonical, const D& output,
                                                         QKVKAudioConverterFailure& failure) {
    if (!usableFormat(canonical) || !usableFormat(output)) {
        failure = {AVERROR(EINVAL), "unusable stream description"};
        return nullptr;
    }
    QKVKEncoderSettings settings;
    if (output.formatID == fourCharCode("aac ")) {
        settings.codecName = "aac";
        settings.sampleFormat = "fltp";
        // Stereo gets 128000 bits a second; from 8 channels on the cap of 512000 applies.
        settings.bitRate = std::min<int64_t>(64000 * int64_t(output.channelsPerFrame), 512000);
    } else if (output.formatID == fourCharCode("lpcm") && (output.formatFlags & D::kIsSignedInteger)) {
        switch (output.bitsPerChannel) {
            case 16: settings.codecName = "pcm_s16le", settings.sampleFormat = "s16"; break;
            // FFmpeg has no 24-bit sample format, so the samples travel in 32-bit integers and the
            // encoder writes the upper 24 bits.
            case 24: settings.codecName = "pcm_s24le", settings.sampleFormat = "s32"; break;
            case 32: settings.codecName = "pcm_s32le", settings.sampleFormat = "s32"; break;
            default: break;
        }
        settings.options["bits_per_raw_sample"] = std::to_string(output.bitsPerChannel);
        settings.globalHeader = false;
    }
    if (settings.codecName.empty()) {
        failure = {AVERROR_ENCODER_NOT_FOUND, "no encoder for the output format"};
        return nullptr;
    }
    settings.sampleRate = static_cast<int>(output.sampleRate);
    // One tick per sample frame, so that timestamps and packet durations can be used as frame
    // counts.
    settings.timeBase = {1, settings.sampleRate};
    // The default positions for the count, as on the resampler's input side.
    settings.channels = static_cast<int>(output.channelsPerFrame);
    auto opened = QKVKEncoder::open(settings);
    if (!opened.value) {
        failure = {AVERROR_EXTERNAL, opened.error};
        return nullptr;
    }
    std::unique_ptr<QKVKAudioEncoder> encoder(new QKVKAudioEncoder());
    encoder->inputChannels_ = canonical.channelsPerFrame;
    encoder->encoder_ = std::move(opened.value);
    encoder->frame_ = av_frame_alloc();
    if (!encoder->frame_) {
        failure = {AVERROR(ENOMEM), "out of memory"};
        return nullptr;
    }
    // Read back from the opened encoder, so that the resampler feeds it exactly the format it
    // settled on.
    const AVCodecContext& context = encoder->encoder_->context();
    const AVSampleFormat sampleFormat = context.sample_fmt;
    encoder->frameSize_ = encoder->encoder_->frameSize();
    encoder->resampler_ = swr_alloc();
    AVChannelLayout in{};
    sameLayout(in, canonical.channelsPerFrame);
    av_opt_set_chlayout(encoder->resampler_, "in_chlayout", &in, 0);
    av_opt_set_chlayout(encoder->resampler_, "out_chlayout", &context.ch_layout, 0);
    av_channel_layout_uninit(&in);
    av_opt_set_int(encoder->resampler_, "in_sample_rate", static_cast<int64_t>(canonical.sampleRate), 0);
    av_opt_set_sample_fmt(encoder->resampler_, "in_sample_fmt", AV_SAMPLE_FMT_FLTP, 0);
    av_opt_set_int(encoder->resampler_, "out_sample_rate", context.sample_rate, 0);
    av_opt_set_sample_fmt(encoder->resampler_, "out_sample_fmt", sampleFormat, 0);
    if (const int status = swr_init(encoder->resampler_); status < 0) {
        failure = {status, "resampler did not open"};
        return nullptr;
    }
    // Starts with room for one sample; encode() enlarges it before writing.
    encoder->fifo_ = av_audio_fifo_alloc(sampleFormat, context.ch_layout.nb_channels, 1);
    if (!encoder->fifo_) {
        failure = {AVERROR(ENOMEM), "out of memory"};
        return nullptr;
    }
    return encoder;
}

QKVKAudioEncoder::~QKVKAudioEncoder() {
    swr_free(&resampler_);
    if (fifo_) av_audio_fifo_free(fifo_);
    av_frame_free(&frame_);
}

void QKVKAudioEncoder::copyParameters(AVCodecParameters& parameters) const {
    avcodec_parameters_from_context(&parameters, &encoder_->context());
}

int64_t QKVKAudioEncoder::primingFrames() const { return encoder_->context().initial_padding; }

std::vector<uint8_t> QKVKAudioEncoder::magicCookie() const {
    const AVCodecContext& codec = encoder_->context();
    if (codec.codec_id != AV_CODEC_ID_AAC || !codec.extradata) return {};
    return {codec.extradata, codec.extradata + codec.extradata_size};
}

// Converts planar float and queues it, then encodes as many full frames as the queue holds. With
// frames at 0 the resampler is drained instead, which is how finish() uses it.
int QKVKAudioEncoder::encode(const QKVKAudioBufferList& in, uint32_t frames, const PacketSink& sink) {
    if (finished_) return AVERROR_EOF;
    if (in.count() < inputChannels_) return AVERROR(EINVAL);
    const uint8_t* sources[kMaxChannels];
    for (uint32_t c = 0; c < inputChannels_; ++c) sources[c] = in[c].data;
    // Converted samples go through the FIFO so that the encoder gets whole frames.
    const int room = swr_get_out_samples(resampler_, static_cast<int>(frames));
    // room is an upper bound that includes samples the resampler still holds, so buffers sized by
    // it are large enough.
    if (room < 0) return room;
    if (room == 0) return encodeQueued(false, sink);
    if (const int status = av_audio_fifo_realloc(fifo_, av_audio_fifo_size(fifo_) + room); status < 0) return status;
    av_frame_unref(frame_);
    frame_->format = encoder_->context().sample_fmt;
    frame_->nb_samples = room;
    av_channel_layout_copy(&frame_->ch_layout, &encoder_->context().ch_layout);
    if (const int status = av_frame_get_buffer(frame_, 0); status < 0) return status;
    const int made = swr_convert(resampler_, frame_->extended_data, room, frames ? sources : nullptr,
                                 static_cast<int>(frames));
    if (made < 0) return made;
    if (made > 0 && av_audio_fifo_write(fifo_, reinterpret_cast<void**>(frame_->extended_data), made) < made)
        return AVERROR(ENOMEM);
    return encodeQueued(false, sink);
}

// Without flush only whole frames leave the FIFO: with a frame size of 1024 and 2500 waiting, two
// go out and 452 stay for the next call. With flush the rest goes out as a short frame, which is
// allowed only at the end of a stream. An encoder without a fixed frame size gets everything at
// once.
int QKVKAudioEncoder::encodeQueued(bool flush, const PacketSink& sink) {
    for (;;) {
        const int waiting = av_audio_fifo_size(fifo_);
        const int take = frameSize_ > 0 ? std::min(waiting, frameSize_) : waiting;
        if (take == 0 || (frameSize_ > 0 && waiting < frameSize_ && !flush)) return 0;
        av_frame_unref(frame_);
        frame_->format = encoder_->context().sample_fmt;
        frame_->nb_samples = take;
        av_channel_layout_copy(&frame_->ch_layout, &encoder_->context().ch_layout);
        frame_->sample_rate = encoder_->context().sample_rate;
        if (const int status = av_frame_get_buffer(frame_, 0); status < 0) return status;
        if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->extended_data), take) < take)
            return AVERROR_BUG;
        // A running sum of the frames sent keeps the timestamps gapless however the input was
        // split.
        frame_->pts = nextPts_;
        nextPts_ += take;
        if (const int status = sendFrame(frame_, sink); status < 0) return status;
    }
}

// Encodes one frame, or flushes the encoder when frame is null, and hands each packet to the sink
// with its length in frames. A packet without a duration is taken to last one frame size. A
// refusal by the sink returns -1, which keeps it apart from an encoder failure.
int QKVKAudioEncoder::sendFrame(AVFrame* frame, const PacketSink& sink) {
    bool refused = false;
    const auto failed = encoder_->encode(frame, [&](AVPacket* packet) -> std::optional<std::string> {
        const auto frames = packet->duration > 0 ? static_cast<uint32_t>(packet->duration)
                                                 : static_cast<uint32_t>(std::max(frameSize_, 0));
        if (sink({packet->data, static_cast<size_t>(packet->size)}, frames)) return std::nullopt;
        refused = true;
        return "The packet was not taken.";
    });
    if (!failed) return 0;
    return refused ? -1 : AVERROR_EXTERNAL;
}

int QKVKAudioEncoder::finish(const PacketSink& sink) {
    if (finished_) return 0;
    QKVKAudioBufferList none;
    // Drain what the resampler still holds, then the partial last frame, then the encoder.
    const uint32_t channels = inputChannels_;
    // With 0 channels encode() accepts the empty list and reads no source pointers; the real count
    // is put back right after.
    inputChannels_ = 0;
    int status = encode(none, 0, sink);
    inputChannels_ = channels;
    if (status >= 0) status = encodeQueued(true, sink);
    // Set only now, because encode() returns AVERROR_EOF once it is set. It is set after an error
    // too, so a failed stream cannot be resumed.
    finished_ = true;
    if (status >= 0) status = sendFrame(nullptr, sink);
    return status;
}

}  // namespace qkvk
