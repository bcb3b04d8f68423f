#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/qkvk/QKVKFFmpegOwners.h"
#include "platform/qkvk/writing/QKVKMuxer.h"

struct AVBufferRef;
struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;

namespace qkvk {

// How the transcode service decodes.
enum class QKVKDecodeServiceKind {
    // libavcodec on a hardware device when the codec has one here and it opens, else in
    // software with frame threads.
    platform,
    // Plain software decoding, one thread: the fallback when the platform decoder fails.
    ffmpeg,
};

// One video decoder of the transcode service. Frames come out in presentation order, in
// system memory.
class QKVKVideoDecoder {
public:
    // scaleFactor: a power of two the codec may decode down by (codecs with reduced-resolution
    // decoding); 1 for full size.
    static QKVKMade<QKVKVideoDecoder> open(const AVCodecParameters& parameters, QKVKDecodeServiceKind kind,
                                           int scaleFactor);
    ~QKVKVideoDecoder();
    QKVKVideoDecoder(const QKVKVideoDecoder&) = delete;
    QKVKVideoDecoder& operator=(const QKVKVideoDecoder&) = delete;

    bool usesHardware() const { return hardware_ != nullptr; }
    // The most frames the decoder takes in before it must give one back: one per frame
    // thread, and the longest reordering a codec has.
    int framesHeldAtMost() const;

    // The sink gets each decoded frame (borrowed until it returns); an error stops decoding.
    using FrameSink = std::function<std::optional<std::string>(const AVFrame& frame)>;
    // Decodes one packet; nullptr drains the decoder.
    std::optional<std::string> decode(const AVPacket* packet, const FrameSink& sink);

private:
    QKVKVideoDecoder(AVCodecContext* context, AVBufferRef* hardware);
    QKVKCodecPointer context_;
    AVBufferRef* hardware_;
};

}  // namespace qkvk
