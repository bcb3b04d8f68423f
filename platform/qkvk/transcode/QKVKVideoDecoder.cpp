/*
 * Turns compressed video packets into frames in system memory with libavcodec. Opening tries a
 * hardware device first when the platform kind is asked for, then falls back to software with a
 * fresh context; the other kind goes straight to one software thread. Decoding sends one packet
 * and passes the frames that are ready to the sink, fetching them from device memory first where
 * needed. The context keeps state between packets, so they must come in stream order, and a null
 * packet comes last to release the frames still held. Failures come back as text.
 */
#include "platform/qkvk/transcode/QKVKVideoDecoder.h"

#include <algorithm>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

#include "platform/qkvk/QKVKFFmpegOwners.h"

namespace qkvk {
namespace {

// av_strerror writes a generic text for codes it does not know, so its own result needs no check.
std::string ffmpegError(const char* what, int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return std::string(what) + ": " + text;
}

// The hardware pixel format chosen at open time travels in the context's opaque pointer.
enum AVPixelFormat pickFormat(AVCodecContext* context, const enum AVPixelFormat* formats) {
    // The pointer holds the enum value itself and is never dereferenced; open sets it together
    // with this callback.
    const auto wanted = static_cast<AVPixelFormat>(reinterpret_cast<intptr_t>(context->opaque));
    for (const enum AVPixelFormat* format = formats; *format != AV_PIX_FMT_NONE; ++format)
        if (*format == wanted) return *format;
    // The device cannot take this stream: the first software format.
    for (const enum AVPixelFormat* format = formats; *format != AV_PIX_FMT_NONE; ++format) {
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(*format);
        if (descriptor && !(descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL)) return *format;
    }
    return AV_PIX_FMT_NONE;
}

// A device of a type the codec can decode on, when one opens here.
AVBufferRef* openHardwareDevice(const AVCodec& codec, AVPixelFormat& format) {
    // Tries the codec's configurations in FFmpeg's order until a device opens; format is written
    // only then. The caller owns the returned reference.
    for (int i = 0;; ++i) {
        const AVCodecHWConfig* config = avcodec_get_hw_config(&codec, i);
        if (!config) return nullptr;
        if (!(config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX)) continue;
        AVBufferRef* device = nullptr;
        if (av_hwdevice_ctx_create(&device, config->device_type, nullptr, nullptr, 0) == 0) {
            format = config->pix_fmt;
            return device;
        }
    }
}

// Counts halvings, limited to what the codec supports: a scaleFactor of 4 gives 2 (quarter size)
// when max_lowres is at least 2, and a scaleFactor of 1 gives 0.
int reducedResolution(const AVCodec& codec, int scaleFactor) {
    int steps = 0;
    while (steps < codec.max_lowres && (2 << steps) <= scaleFactor) ++steps;
    return steps;
}

}  // namespace

QKVKMade<QKVKVideoDecoder> QKVKVideoDecoder::open(const AVCodecParameters& parameters, QKVKDecodeServiceKind kind,
                                                  int scaleFactor) {
    const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
    if (!codec) return {nullptr, "No decoder for this video format."};
    const auto attempt = [&](bool hardware) -> QKVKMade<QKVKVideoDecoder> {
        AVCodecContext* context = avcodec_alloc_context3(codec);
        if (!context) return {nullptr, "Out of memory."};
        std::unique_ptr<QKVKVideoDecoder> decoder(new QKVKVideoDecoder(context, nullptr));
        if (const int status = avcodec_parameters_to_context(context, &parameters); status < 0)
            return {nullptr, ffmpegError("Cannot set up the decoder", status)};
        context->lowres = reducedResolution(*codec, scaleFactor);
        if (hardware) {
            AVPixelFormat format = AV_PIX_FMT_NONE;
            decoder->hardware_ = openHardwareDevice(*codec, format);
            if (!decoder->hardware_) return {nullptr, "no device"};
            // The context gets a reference of its own, released with it, while hardware_ keeps
            // another for the destructor to release.
            context->hw_device_ctx = av_buffer_ref(decoder->hardware_);
            context->opaque = reinterpret_cast<void*>(static_cast<intptr_t>(format));
            context->get_format = pickFormat;
        } else if (kind == QKVKDecodeServiceKind::platform) {
            // 0 lets libavcodec choose by the number of cores; framesHeldAtMost reads the number
            // chosen once the decoder is open.
            context->thread_count = 0;
            // Intra-only codecs split each frame into slices, which threads share without a
            // frame of their own each: a 4K frame held per core would cost gigabytes.
            const AVCodecDescriptor* descriptor = avcodec_descriptor_get(parameters.codec_id);
            // Both conditions must hold: an intra-only codec whose decoder cannot share slices
            // still gets frame threads.
            const bool intra = descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY) &&
                               (codec->capabilities & AV_CODEC_CAP_SLICE_THREADS);
            context->thread_type = intra ? FF_THREAD_SLICE : FF_THREAD_FRAME | FF_THREAD_SLICE;
        } else {
            context->thread_count = 1;
        }
        // The reduced resolution, threading and device settings above must be in place before this
        // call, which acts on them.
        if (const int status = avcodec_open2(context, codec, nullptr); status < 0)
            return {nullptr, ffmpegError("Cannot open the decoder", status)};
        return {std::move(decoder), {}};
    };
    if (kind == QKVKDecodeServiceKind::platform)
        if (auto onDevice = attempt(true); onDevice.value) return onDevice;
    return attempt(false);
}

int QKVKVideoDecoder::framesHeldAtMost() const {
    // H.264 and HEVC reorder up to 16 frames; no other decoder here holds more.
    constexpr int kMostReorderedFrames = 16;
    // Eight frame threads give 8 + 16 = 24; without frame threading the answer is 1 + 16 = 17.
    const int threads = (context_->active_thread_type & FF_THREAD_FRAME) ? context_->thread_count : 1;
    return threads + std::max(kMostReorderedFrames, context_->has_b_frames);
}

QKVKVideoDecoder::QKVKVideoDecoder(AVCodecContext* context, AVBufferRef* hardware)
    : context_(context), hardware_(hardware) {}

QKVKVideoDecoder::~QKVKVideoDecoder() { av_buffer_unref(&hardware_); }

std::optional<std::string> QKVKVideoDecoder::decode(const AVPacket* packet, const FrameSink& sink) {
    if (const int status = avcodec_send_packet(context_.get(), packet); status < 0 && status != AVERROR_EOF)
        return ffmpegError("Cannot decode a video sample", status);
    QKVKFramePointer frame = newFrame();
    QKVKFramePointer copy = newFrame();
    if (!frame || !copy) return "Out of memory.";
    for (;;) {
        const int status = avcodec_receive_frame(context_.get(), frame.get());
        // Reading until EAGAIN empties the decoder, so it can accept the next packet; EOF ends a
        // drain. Neither is a failure.
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return std::nullopt;
        if (status < 0) return ffmpegError("Cannot decode a video sample", status);
        const AVFrame* decoded = frame.get();
        // Asked of each frame, not of the decoder: pickFormat may have settled on a software
        // format although a device is open.
        if (frame->hw_frames_ctx) {
            // An empty destination makes the transfer allocate new buffers, so the previous
            // frame's picture is not written over.
            av_frame_unref(copy.get());
            if (const int moved = av_hwframe_transfer_data(copy.get(), frame.get(), 0); moved < 0)
                return ffmpegError("Cannot read a frame from the video device", moved);
            // The transfer moves only the picture; timestamps and colour tags have to be copied
            // separately.
            av_frame_copy_props(copy.get(), frame.get());
            decoded = copy.get();
        }
        auto failure = sink(*decoded);
        av_frame_unref(frame.get());
        if (failure) return failure;
    }
}

}  // namespace qkvk
