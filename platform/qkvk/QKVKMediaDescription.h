#pragma once

#include <cstdint>

#include "NerithKit/core/NRTMedia.h"
#include "NerithKit/utils/FourCharCode.h"

namespace qkvk {

// The description of a track's samples; a video or an audio description, or this base for
// other media (timecode tracks).
class QKVKMediaDescription {
public:
    virtual ~QKVKMediaDescription() = default;

    // The track's media type: 'vide', 'soun' or 'tmcd'.
    nerith::FourCharCode mediaType = 0;
    int32_t timeScale = 0;
};

class QKVKVideoDescription : public QKVKMediaDescription {
public:
    // The codec as a four-character code; 0 when the codec has none.
    nerith::FourCharCode codec = 0;
    nerith::CGSize encodedSize;
    // The encoded size stretched by the sample aspect ratio.
    nerith::CGSize displaySize;
    // Ticks of timeScale per frame.
    int64_t sampleDuration = 0;
    // The frame-rate code of QKVKVideoFormatMatrix; 0 when none fits.
    nerith::FourCharCode framerate = 0;
};

// The fields of a basic audio stream description.
struct QKVKStreamBasicDescription {
    // Format flags.
    static constexpr uint32_t kIsFloat = 1;
    static constexpr uint32_t kIsBigEndian = 2;
    static constexpr uint32_t kIsSignedInteger = 4;
    static constexpr uint32_t kIsPacked = 8;
    static constexpr uint32_t kIsNonInterleaved = 32;

    double sampleRate = 0;
    nerith::FourCharCode formatID = 0;
    uint32_t formatFlags = 0;
    uint32_t bytesPerPacket = 0;
    uint32_t framesPerPacket = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 0;

    friend bool operator==(const QKVKStreamBasicDescription&, const QKVKStreamBasicDescription&) = default;
};

// A channel layout: a layout tag, or (with kUseChannelBitmap) the speaker positions as a bit
// set whose bits follow the usual order (left, right, centre, LFE, back left, back right, ...).
struct QKVKChannelLayout {
    static constexpr uint32_t kUseChannelBitmap = 1u << 16;
    static constexpr uint32_t kMono = (100u << 16) | 1;
    static constexpr uint32_t kStereo = (101u << 16) | 2;
    // Channels without positions, in order; the low 16 bits hold the count.
    static constexpr uint32_t kDiscreteInOrder = 147u << 16;

    uint32_t layoutTag = 0;
    uint64_t channelBitmap = 0;

    friend bool operator==(const QKVKChannelLayout&, const QKVKChannelLayout&) = default;
};

class QKVKAudioDescription : public QKVKMediaDescription {
public:
    QKVKStreamBasicDescription asbd;
    QKVKChannelLayout channelLayout;
};

}  // namespace qkvk
