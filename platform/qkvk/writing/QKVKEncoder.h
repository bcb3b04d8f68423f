#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

extern "C" {
#include <libavutil/rational.h>
}

#include "platform/qkvk/QKVKCodecParameters.h"
#include "platform/qkvk/QKVKFFmpegOwners.h"
#include "platform/qkvk/writing/QKVKMuxer.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace qkvk {

// An encoder opened by FFmpeg codec name ("libx264", "libx265", "prores_ks", "dnxhd", "aac",
// "pcm_s24le", ...). Unset fields are left to the encoder.
struct QKVKEncoderSettings {
    std::string codecName;
    AVRational timeBase{0, 1};
    int64_t bitRate = 0;
    // Private and generic options ("preset", "profile", "crf", "x264-params", ...); an option
    // the encoder does not know is an error.
    std::map<std::string, std::string> options;
    // Video.
    int width = 0;
    int height = 0;
    std::string pixelFormat;  // FFmpeg's name, e.g. "yuv420p"
    AVRational frameRate{0, 1};
    // Audio.
    int sampleRate = 0;
    std::string sampleFormat;  // FFmpeg's name, e.g. "fltp", "s32"
    int channels = 0;
    // Channel positions as FFmpeg's mask; 0: the default layout for the channel count.
    uint64_t channelMask = 0;
    // Extradata out of band, as MPEG-4, QuickTime and MXF want it.
    bool globalHeader = true;
};

// One open encoder. Frames go in with times in the encoder's time base; every packet that
// comes out is handed to the sink, timed in the same base.
class QKVKEncoder {
public:
    static QKVKMade<QKVKEncoder> open(const QKVKEncoderSettings& settings);
    QKVKEncoder(const QKVKEncoder&) = delete;
    QKVKEncoder& operator=(const QKVKEncoder&) = delete;

    // The parameters of the encoded stream (for QKVKStreamSetup).
    std::shared_ptr<const QKVKCodecParameters> codecParameters() const { return parameters_; }
    AVRational timeBase() const;
    // Audio: the samples of every frame but the last; 0 when any count is taken.
    int frameSize() const;
    const AVCodecContext& context() const { return *context_; }

    // Sink of encoded packets: takes the packet's reference; an error stops the encoding.
    using PacketSink = std::function<std::optional<std::string>(AVPacket* packet)>;
    // Encodes one frame; nullptr drains the encoder (after that, nothing more is taken).
    std::optional<std::string> encode(const AVFrame* frame, const PacketSink& sink);

private:
    QKVKEncoder(QKVKCodecPointer context, std::shared_ptr<const QKVKCodecParameters> parameters);
    QKVKCodecPointer context_;
    std::shared_ptr<const QKVKCodecParameters> parameters_;
};

// A sink that writes an encoder's packets into a muxer stream.
QKVKEncoder::PacketSink packetsInto(QKVKMuxer& muxer, int stream);

}  // namespace qkvk
