#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/qkvk/QKVKMediaDescription.h"
#include "platform/qkvk/QKVKSampleData.h"
#include "platform/qkvk/audio/QKVKAudioBufferList.h"

struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;
struct SwrContext;
struct AVAudioFifo;

// The audio converters of the media layer: a decoder from a track's format to planar 32-bit
// float at a given rate, and an encoder from planar float to AAC or linear PCM, each over
// libavcodec, with libswresample between the sample formats and rates.
namespace qkvk {

class QKVKEncoder;

// A failed decoder or encoder set-up: its status and what went wrong.
struct QKVKAudioConverterFailure {
    int status = 0;
    std::string reason;
};

// Whether a decoder exists for a track format (the four-character code of its description).
bool canDecodeAudioFormat(nerith::FourCharCode format);
// Whether a decoder exists for a track: by the codec its description carries, else by its
// format (sound such as DVD LPCM has a codec but no four-character code).
bool canDecodeAudio(const QKVKAudioDescription& description);
// The bits of the integer linear PCM a track holds, 16 or 24 (20-bit DVD LPCM counts as 24);
// none for compressed or floating-point sound and for other depths.
std::optional<uint32_t> integerPCMDepth(const QKVKAudioDescription& description);

// The sample frames that decoding the sample drops from its start (the priming of an encoder
// delay, as the demuxer marks it on a stream's first packets); 0 for most samples.
int64_t primingFramesOf(const QKVKSampleData& sample);

class QKVKAudioDecoder {
public:
    // source: the track's description; parameters: the demuxed stream's (null when the
    // samples did not come from a file); cookie: the codec's set-up bytes when there are no
    // parameters (empty when it needs none); canonical: planar float, the rate and channel
    // count to deliver.
    static std::unique_ptr<QKVKAudioDecoder> make(const QKVKStreamBasicDescription& source,
                                                  const AVCodecParameters* parameters,
                                                  std::span<const uint8_t> cookie,
                                                  const QKVKStreamBasicDescription& canonical,
                                                  QKVKAudioConverterFailure& failure);
    ~QKVKAudioDecoder();

    // Decodes one sample of the track into out from its start (one buffer per channel) and sets
    // frames to what was delivered; an empty sample drains the decoder. Answers a status.
    int decode(std::span<const uint8_t> sample, QKVKAudioBufferList& out, uint32_t& frames);
    // The same for a demuxed packet, taken by reference with its side data (such as the
    // samples to skip at the start of a stream). A packet of compressed sound that states its
    // duration keeps at most packetFrames (at the source rate; 0 when not known) of what it
    // decodes to.
    int decode(const AVPacket& packet, int64_t packetFrames, QKVKAudioBufferList& out, uint32_t& frames);

private:
    QKVKAudioDecoder() = default;
    int deliver(AVFrame* frame, QKVKAudioBufferList& out, uint32_t& frames);
    int receive(int sent, QKVKAudioBufferList& out, uint32_t& frames);

    AVCodecContext* codec_ = nullptr;
    SwrContext* resampler_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    uint32_t channels_ = 0;
    double sourceRate_ = 0;
    // Source frames the packet being decoded may still give; negative when not limited.
    int64_t framesLeft_ = -1;
    // Whether a packet's stated frames bound what it decodes to: not for linear PCM, whose
    // bytes are its frames (DVD LPCM decodes a frame left over from the packet before with it).
    bool cutsToPacket_ = true;
    bool drained_ = false;
};

class QKVKAudioEncoder {
public:
    // One encoded packet: its bytes and the output frames it holds.
    using PacketSink = std::function<bool(std::span<const uint8_t> bytes, uint32_t frames)>;

    // canonical: planar float input; output: 'aac ' or 'lpcm' (signed integer, little-endian,
    // interleaved, of its bits per channel).
    static std::unique_ptr<QKVKAudioEncoder> make(const QKVKStreamBasicDescription& canonical,
                                                  const QKVKStreamBasicDescription& output,
                                                  QKVKAudioConverterFailure& failure);
    ~QKVKAudioEncoder();

    // The encoder's delay in output sample frames (AAC's priming): its first packet starts that
    // many frames before the first input sample, so a track's times start that much earlier.
    int64_t primingFrames() const;
    // The codec's set-up bytes (AAC's audio specific configuration); empty for PCM.
    std::vector<uint8_t> magicCookie() const;
    // The encoded stream's parameters, for the muxer.
    void copyParameters(AVCodecParameters& parameters) const;
    // Encodes frames of the list's buffers (one per channel) and hands every finished packet to
    // sink; answers a status, or the sink's refusal as -1.
    int encode(const QKVKAudioBufferList& in, uint32_t frames, const PacketSink& sink);
    // Encodes what is still held and drains the encoder.
    int finish(const PacketSink& sink);

private:
    QKVKAudioEncoder() = default;
    int encodeQueued(bool flush, const PacketSink& sink);
    int sendFrame(AVFrame* frame, const PacketSink& sink);

    std::unique_ptr<QKVKEncoder> encoder_;
    SwrContext* resampler_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    AVFrame* frame_ = nullptr;
    uint32_t inputChannels_ = 0;
    int frameSize_ = 0;
    int64_t nextPts_ = 0;
    bool finished_ = false;
};

}  // namespace qkvk
