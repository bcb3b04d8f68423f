/*
 * Remembers just enough of a stream's packets to repeat its last shown picture over a later
 * stretch of time. Packets are noted in decode order. While they are all key frames, one packet is
 * held and repeated as it is; after the first dependent frame, the group since the last key frame
 * is held, decoded, and its last picture encoded again. The held packets are owned as raw
 * pointers, so they are released through one clearing step.
 */
#include "platform/qkvk/writing/QKVKHeldPicture.h"

#include <memory>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include "platform/qkvk/QKVKFFmpegOwners.h"
#include "platform/qkvk/writing/QKVKEncoder.h"

namespace qkvk {

namespace {

// The picture shown last of the packets, in decode order from a key frame; null when they do not
// decode.
QKVKFramePointer lastPicture(const AVCodecParameters& parameters,
                                                 const std::vector<AVPacket*>& packets) {
    const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
    QKVKCodecPointer decoder(codec ? avcodec_alloc_context3(codec) : nullptr);
    QKVKFramePointer frame(av_frame_alloc());
    QKVKFramePointer last;
    if (!decoder || !frame || avcodec_parameters_to_context(decoder.get(), &parameters) < 0 ||
        avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return nullptr;
    const auto receive = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            // Compares times rather than trusting the output order; of two equal times the later
            // output wins.
            if (!last || frame->best_effort_timestamp >= last->best_effort_timestamp) {
                last.reset(av_frame_clone(frame.get()));
                if (!last) return false;
            }
            av_frame_unref(frame.get());
        }
        return true;
    };
    for (AVPacket* packet : packets) {
        const int sent = avcodec_send_packet(decoder.get(), packet);
        // A damaged packet is passed over, while other errors give up. Receiving after each packet
        // empties the decoder, so that it can take the next one.
        if ((sent < 0 && sent != AVERROR_INVALIDDATA) || !receive()) return nullptr;
    }
    // The null packet flushes pictures held for reordering; without it the one shown last could be
    // missing.
    if (avcodec_send_packet(decoder.get(), nullptr) < 0 || !receive()) return nullptr;
    return last;
}

// The encoder FFmpeg offers for the codec; x264 and x265 for H.264 and HEVC.
std::string encoderName(AVCodecID codec) {
    if (codec == AV_CODEC_ID_H264) return "libx264";
    if (codec == AV_CODEC_ID_HEVC) return "libx265";
    const AVCodec* encoder = avcodec_find_encoder(codec);
    return encoder ? encoder->name : "";
}

}  // namespace

QKVKHeldPicture::~QKVKHeldPicture() { clear(); }

// The source is left with an empty group, so the packets are not freed twice.
QKVKHeldPicture::QKVKHeldPicture(QKVKHeldPicture&& other) noexcept
    : group_(std::exchange(other.group_, {})), everyPacketKey_(other.everyPacketKey_) {}

QKVKHeldPicture& QKVKHeldPicture::operator=(QKVKHeldPicture&& other) noexcept {
    if (this != &other) {
        clear();
        group_ = std::exchange(other.group_, {});
        everyPacketKey_ = other.everyPacketKey_;
    }
    return *this;
}

void QKVKHeldPicture::clear() {
    for (AVPacket*& packet : group_) av_packet_free(&packet);
    group_.clear();
}

std::optional<std::string> QKVKHeldPicture::note(const AVPacket& packet) {
    const bool key = (packet.flags & AV_PKT_FLAG_KEY) != 0;
    // Once a dependent frame is seen this stays false, even when key frames follow.
    everyPacketKey_ = everyPacketKey_ && key;
    if (everyPacketKey_) {
        // The packet shown last is kept alone.
        if (packet.pts == AV_NOPTS_VALUE || (packet.flags & AV_PKT_FLAG_DISCARD) ||
            (!group_.empty() && group_.front()->pts > packet.pts))
            return std::nullopt;
        clear();
    } else if (key) {
        // A key frame starts a new group, as decoding can begin there.
        clear();
    }
    QKVKPacketPointer kept(av_packet_clone(&packet));
    if (!kept) return "Out of memory.";
    group_.push_back(kept.release());
    return std::nullopt;
}

std::optional<std::string> QKVKHeldPicture::showOn(const AVCodecParameters& parameters, AVRational timeBase,
                                                   int64_t from, int64_t end, int64_t frameTicks,
                                                   const Sink& sink) const {
    // A step of zero would keep the loops below from ending.
    if (group_.empty() || frameTicks <= 0) return std::nullopt;
    if (!everyPacketKey_) return showDecoded(parameters, timeBase, from, end, frameTicks, sink);
    // The end bounds the start times only: from 100 to 350 in steps of 100 gives 100, 200 and 300,
    // the last lasting until 400.
    for (int64_t at = from; at < end; at += frameTicks) {
        QKVKPacketPointer held(av_packet_clone(group_.front()));
        if (!held) return "Out of memory.";
        held->pts = held->dts = at;
        held->duration = frameTicks;
        if (auto failed = sink(held.get())) return failed;
    }
    return std::nullopt;
}

std::optional<std::string> QKVKHeldPicture::showDecoded(const AVCodecParameters& parameters, AVRational timeBase,
                                                        int64_t from, int64_t end, int64_t frameTicks,
                                                        const Sink& sink) const {
    auto picture = lastPicture(parameters, group_);
    if (!picture) return "The last picture could not be decoded to show it on.";
    QKVKEncoderSettings settings;
    settings.codecName = encoderName(parameters.codec_id);
    settings.timeBase = timeBase;
    settings.bitRate = parameters.bit_rate;
    settings.width = picture->width;
    settings.height = picture->height;
    if (const char* format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(picture->format)))
        settings.pixelFormat = format;
    // With a time base of 1/30000 and 1001 ticks, a frame lasts 1001/30000, so the rate is
    // 30000/1001.
    settings.frameRate = av_inv_q(av_mul_q(timeBase, AVRational{static_cast<int>(frameTicks), 1}));
    // Parameter sets in the stream, and frames in their own order, so that the packets follow
    // the stream's as they come.
    settings.globalHeader = false;
    settings.options = {{"bf", "0"}};
    auto encoder = QKVKEncoder::open(settings);
    if (!encoder.value) return "The last picture could not be encoded to show it on: " + encoder.error;
    for (int64_t at = from; at < end; at += frameTicks) {
        picture->pts = at;
        picture->pict_type = at == from ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        if (auto failed = encoder.value->encode(picture.get(), sink)) return failed;
    }
    // Drains the packets the encoder still holds, which would otherwise be lost.
    return encoder.value->encode(nullptr, sink);
}

}  // namespace qkvk
