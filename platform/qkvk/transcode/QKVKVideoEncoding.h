#pragma once

#include <memory>
#include <vector>

#include "NerithKit/utils/FourCharCode.h"
#include "platform/qkvk/transcode/QKVKTranscodeSettings.h"
#include "platform/qkvk/writing/QKVKEncoder.h"

namespace qkvk {

// The shape of the frames an encoder takes.
struct QKVKVideoEncodingFrame {
    int width = 0;
    int height = 0;
    AVRational timeBase{0, 1};
    AVRational frameRate{0, 1};
    QKVKColorCodes color;
    // Interlaced orders code the pictures as two fields; every known order is stated in the
    // stream, progressive too.
    QKVKFieldOrder fieldOrder = QKVKFieldOrder::unknown;
    // The pixel shape the stream states; {0, 1} or 1:1 for square pixels.
    AVRational sampleAspect{0, 1};
};

// Whether the order stands for two fields per picture, and whether the top one is shown first.
bool isInterlaced(QKVKFieldOrder order);
bool showsTopFieldFirst(QKVKFieldOrder order);

// Whether the codec is one of the video codecs an output can be encoded to.
bool isEncodableVideoCodec(nerith::FourCharCode codec);
// Codecs whose frames depend on others, so that an encoder holds frames back: "avc1", "hvc1"
// and "ffmp" (H.264 in 10 bits).
bool isLongGOPVideoCodec(nerith::FourCharCode codec);

// The encoder settings to try in order for the codec (DNxHD has a few bit rates per class and
// only some fit a frame size; the first that opens wins). Empty for a codec that cannot be
// encoded.
std::vector<QKVKEncoderSettings> videoEncoderCandidates(nerith::FourCharCode codec, const QKVKVideoEncodingFrame& frame,
                                                        const std::optional<QKVKH264Options>& h264Options);

// Parameters naming the codec the encoder of the code makes (no size, no extradata yet), so
// that a container can be asked before anything is encoded; null for a codec that cannot be
// encoded.
std::shared_ptr<const QKVKCodecParameters> encodedStreamParameters(nerith::FourCharCode codec);

// The four-character code the stream is tagged with in QuickTime ("hvc1" rather than the
// muxer's "hev1", so that players take the parameter sets from the sample description); 0
// keeps the encoder's.
nerith::FourCharCode streamTagForVideoCodec(nerith::FourCharCode codec);

}  // namespace qkvk
