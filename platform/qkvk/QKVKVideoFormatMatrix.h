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
    // Ticks of timescale per frame at the code's rate, rounded: the grid a video of that code is
    // retimed on. 0 for a code that is not in the table or a timescale of 0.
    static int64_t frameTicksForVideoFramerate(nerith::FourCharCode code, int32_t timescale);

    // The code of a stream's frame rate (frameDuration ticks of timescale). NTSC rates give
    // their drop-frame or non-drop-frame code as dropFrame asks; 0 when no code fits.
    static nerith::FourCharCode frameRateForTiming(int64_t timescale, int64_t frameDuration, bool dropFrame);
    // The progressive code of a whole frame count per second; 0 when there is none.
    static nerith::FourCharCode frameRateForFrameCount(int64_t framesPerSecond);
    // The nominal rate of frames at the given decode times (ticks of timescale, ascending):
    // the lowest rate of the table on whose grid every frame has a slot of its own near its
    // time, at least every other slot filled, and whose spacing the times' own line follows
    // (NTSC rates told from whole ones). A phone's jitter and dropped frames keep their rate;
    // 0 when no rate fits (a slideshow, a variable rate, fewer than two frames).
    static nerith::FourCharCode frameRateForFrameTimes(std::span<const int64_t> times, int64_t timescale,
                                                       bool dropFrame);

    // Codec questions answered by the codec catalogue; an unknown codec gives false and 0.
    static bool isDNxHD(nerith::FourCharCode codec);
    static int64_t getBitDepthForCodec(nerith::FourCharCode codec);
    // The raster class code of an encoded and a display size (NRTFrameFormat); 0 when a size
    // is negative or the display height is 0.
    static nerith::FourCharCode getFrameFormatForWidth(int64_t width, int64_t height, int64_t displayWidth,
                                                       int64_t displayHeight);
};

}  // namespace qkvk
