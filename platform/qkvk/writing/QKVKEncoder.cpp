/*
 * Opens an FFmpeg encoder from settings and turns frames into packets for a callback. Opening
 * fills a fresh context, applies the named options, then reads the stream parameters from the
 * opened context, so they are known before the first frame. Each encode call sends one frame and
 * hands on what is ready. A null frame ends the stream: packets still held come out, and later
 * frames are refused.
 */
#include "platform/qkvk/writing/QKVKEncoder.h"

#include "platform/qkvk/QKVKFFmpegLogging.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace qkvk {

namespace {

std::string ffmpegError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Applies the settings to a fresh context; an error text when a value is not valid.
std::optional<std::string> configure(AVCodecContext& context, const QKVKEncoderSettings& settings) {
    context.time_base = settings.timeBase;
    if (settings.bitRate > 0) context.bit_rate = settings.bitRate;
    if (settings.globalHeader) context.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (context.codec_type == AVMEDIA_TYPE_VIDEO) {
        if (settings.width <= 0 || settings.height <= 0) return "The video encoder needs a frame size.";
        context.width = settings.width;
        context.height = settings.height;
        context.pix_fmt = av_get_pix_fmt(settings.pixelFormat.c_str());
        if (context.pix_fmt == AV_PIX_FMT_NONE) return "Unknown pixel format \"" + settings.pixelFormat + "\".";
        context.framerate = settings.frameRate;
        // Without a time base, one tick becomes one frame: a rate of 30000/1001 gives 1001/30000.
        // With neither set, the check at the end refuses the settings.
        if (context.time_base.num <= 0 && settings.frameRate.num > 0) context.time_base = av_inv_q(settings.frameRate);
    } else if (context.codec_type == AVMEDIA_TYPE_AUDIO) {
        if (settings.sampleRate <= 0 || settings.channels <= 0 || settings.channels > 64)
            return "The audio encoder needs a sample rate and 1 to 64 channels.";
        context.sample_rate = settings.sampleRate;
        context.sample_fmt = av_get_sample_fmt(settings.sampleFormat.c_str());
        if (context.sample_fmt == AV_SAMPLE_FMT_NONE) return "Unknown sample format \"" + settings.sampleFormat + "\".";
        // The mask must name as many positions as there are channels: 0x3 names two, so it is
        // refused for 6 channels.
        if (settings.channelMask != 0) {
            if (av_channel_layout_from_mask(&context.ch_layout, settings.channelMask) < 0 ||
                context.ch_layout.nb_channels != settings.channels)
                return "The channel positions do not match the channel count.";
        } else {
            av_channel_layout_default(&context.ch_layout, settings.channels);
        }
        if (context.time_base.num <= 0) context.time_base = {1, settings.sampleRate};
    }
    if (context.time_base.num <= 0 || context.time_base.den <= 0) return "The encoder needs a time base.";
    return std::nullopt;
}

}  // namespace

QKVKMade<QKVKEncoder> QKVKEncoder::open(const QKVKEncoderSettings& settings) {
    quietFFmpegLogging();
    const AVCodec* codec = avcodec_find_encoder_by_name(settings.codecName.c_str());
    if (!codec) return {nullptr, "The encoder \"" + settings.codecName + "\" is not available."};
    QKVKCodecPointer context(avcodec_alloc_context3(codec));
    if (!context) return {nullptr, "Out of memory."};
    if (auto error = configure(*context, settings)) return {nullptr, *error};
    AVDictionary* options = nullptr;
    for (const auto& [key, value] : settings.options) av_dict_set(&options, key.c_str(), value.c_str(), 0);
    const int opened = avcodec_open2(context.get(), codec, &options);
    // avcodec_open2 takes out the options it used, so what is left was not recognised. The empty
    // key with AV_DICT_IGNORE_SUFFIX matches the first entry left, whose name is copied before
    // av_dict_free releases it.
    const AVDictionaryEntry* unknown = av_dict_get(options, "", nullptr, AV_DICT_IGNORE_SUFFIX);
    const std::string unknownKey = unknown ? unknown->key : "";
    av_dict_free(&options);
    if (opened < 0)
        return {nullptr, "The encoder \"" + settings.codecName + "\" could not be opened: " + ffmpegError(opened)};
    if (!unknownKey.empty()) return {nullptr, "The encoder does not know the option \"" + unknownKey + "\"."};
    // Read after opening, because encoders fill in the extradata while they open.
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    std::shared_ptr<const QKVKCodecParameters> shared;
    if (parameters && avcodec_parameters_from_context(parameters, context.get()) >= 0)
        shared = QKVKCodecParameters::copyOf(*parameters);
    avcodec_parameters_free(&parameters);
    if (!shared) return {nullptr, "Out of memory."};
    return {std::unique_ptr<QKVKEncoder>(new QKVKEncoder(std::move(context), std::move(shared))), {}};
}

QKVKEncoder::QKVKEncoder(QKVKCodecPointer context, std::shared_ptr<const QKVKCodecParameters> parameters)
    : context_(std::move(context)), parameters_(std::move(parameters)) {}

AVRational QKVKEncoder::timeBase() const { return context_->time_base; }

int QKVKEncoder::frameSize() const {
    return (context_->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) ? 0 : context_->frame_size;
}

std::optional<std::string> QKVKEncoder::encode(const AVFrame* frame, const PacketSink& sink) {
    const int sent = avcodec_send_frame(context_.get(), frame);
    // AVERROR_EOF answers a second drain, which passes and yields no packets; with a frame it
    // means the encoder was already drained, and is an error.
    if (sent < 0 && !(sent == AVERROR_EOF && !frame)) return "The encoder refused a frame: " + ffmpegError(sent);
    AVPacket* packet = av_packet_alloc();
    if (!packet) return "Out of memory.";
    std::optional<std::string> result;
    // One frame can give no packet, when the encoder looks ahead or reorders, or several. EAGAIN
    // asks for more input and EOF ends a drain; neither is a failure.
    while (!result) {
        const int received = avcodec_receive_packet(context_.get(), packet);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) break;
        if (received < 0) {
            result = "The encoder failed: " + ffmpegError(received);
            break;
        }
        // The packet is emptied for the next receive even when the sink fails, so a sink that
        // keeps the data needs its own reference or must move it out.
        result = sink(packet);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return result;
}

QKVKEncoder::PacketSink packetsInto(QKVKMuxer& muxer, int stream) {
    // Holds the muxer by reference, so the muxer must outlive the sink.
    return [&muxer, stream](AVPacket* packet) { return muxer.writePacket(stream, packet); };
}

}  // namespace qkvk
