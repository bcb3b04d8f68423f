#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "NerithKit/utils/FourCharCode.h"

namespace qkvk {

// One frame-rate code of the media layer: frameDuration ticks of timescale per frame, the
// whole frames counted per timecode second, and drop-frame counting. Code 0 is "no rate".
struct QKVKFrameRate {
    nerith::FourCharCode code;
    int32_t timescale;
    int64_t frameDuration;
    int32_t framesPerSecond;
    bool dropFrame;
};

// The frame-rate table (docs/media-layer.md) and the defaults derived from it.
class QKVKVideoFormatMatrix {
public:
    static std::span<const QKVKFrameRate> frameRates();
    static std::optional<QKVKFrameRate> frameRate(nerith::FourCharCode code);

    // 0 for a code that is not in the table.
    static int64_t defaultSampleDurationForVideoFramerate(nerith::FourCharCode code);
    static int32_t defaultTimeScaleForVideoFramerate(nerith::FourCharCode code);
    static int32_t frameRateFrameCountPerSecond(nerith::FourCharCode code);

    // The code of a stream's frame rate (frameDuration ticks of timescale). NTSC rates give
    // their drop-frame or non-drop-frame code as dropFrame asks; 0 when no code fits.
    static nerith::FourCharCode frameRateForTiming(int64_t timescale, int64_t frameDuration, bool dropFrame);
    // The progressive code of a whole frame count per second; 0 when there is none.
    static nerith::FourCharCode frameRateForFrameCount(int64_t framesPerSecond);
};

}  // namespace qkvk
