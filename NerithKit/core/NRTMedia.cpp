/*
 * Classifies frame sizes and frame rates by looking them up in fixed lists, and gives the size
 * type its text form and its shared default. The lookups compare exactly and neither round nor
 * compute ratios, so a near match comes back empty. The two table lookups log a warning with their
 * inputs on a miss, while the one by whole frame count stays silent.
 */
#include "NerithKit/core/NRTMedia.h"


#include "NerithKit/core/DecimalText.h"
#include "NerithKit/utils/NRTLog.h"

namespace nerith {

// The object is created on the first call, and later calls return the same one by reference.
// Assigning through it, as in zero() = {1280, 720}, therefore changes the default for all later
// callers.
CGSize& CGSize::zero() {
    static CGSize instance;
    return instance;
}

std::string CGSize::description() const {
    return "(" + shortestDecimalText(width) + ", " + shortestDecimalText(height) + ")";
}

std::optional<NRTFrameFormat> frameFormat(CGSize encodedSize, CGSize displaySize) {
    struct Raster {
        double width, height;
        NRTFrameFormat format;
    };
    // Each size occurs once, so row order does not affect the result. 720 x 480 gives
    // format720x480_4x3 even when the display size is 16:9.
    static constexpr Raster rasters[] = {
        {640, 480, NRTFrameFormat::format640x480_4x3},       {640, 486, NRTFrameFormat::format640x486_4x3},
        {720, 480, NRTFrameFormat::format720x480_4x3},       {720, 486, NRTFrameFormat::format720x486_4x3},
        {720, 576, NRTFrameFormat::format720x576_4x3},       {960, 720, NRTFrameFormat::format960x720_16x9a},
        {1280, 720, NRTFrameFormat::format1280x720_16x9},    {1280, 1080, NRTFrameFormat::format1280x1080_16x9a},
        {1440, 1080, NRTFrameFormat::format1440x1080_16x9a}, {1920, 1080, NRTFrameFormat::format1920x1080_16x9},
        {2048, 1080, NRTFrameFormat::format2048x1080_16x9},  {2048, 1556, NRTFrameFormat::format2048x1556_16x9},
        {3840, 2160, NRTFrameFormat::format3840x2160_16x9},  {4096, 2160, NRTFrameFormat::format4096x2160_16x9},
    };
    for (const Raster& r : rasters)
        if (encodedSize.width == r.width && encodedSize.height == r.height) return r.format;
    logger().log(LogLevel::warning, "frameFormat lookup error: encodedSize " + encodedSize.description() +
                                        " displaySize " + displaySize.description());
    return std::nullopt;
}

// Whole counts cannot express 23.976 or 29.97; those classes come from frameRate below.
std::optional<NRTVideoFrameRate> frameRateForFrameCount(int64_t framesPerSecond) {
    switch (framesPerSecond) {
        case 24: return NRTVideoFrameRate::fps24p;
        case 25: return NRTVideoFrameRate::fps25p;
        case 30: return NRTVideoFrameRate::fps30p;
        case 50: return NRTVideoFrameRate::fps50p;
        case 60: return NRTVideoFrameRate::fps60p;
        case 100: return NRTVideoFrameRate::fps100p;
        case 120: return NRTVideoFrameRate::fps120p;
        default: return std::nullopt;
    }
}

std::optional<NRTVideoFrameRate> frameRate(int64_t timescale, int64_t sampleduration) {
    struct Pair {
        int64_t timescale, duration;
        NRTVideoFrameRate rate;
    };
    // A rate has one row for each accepted way of writing it: 24000/1000 and 24/1 both give
    // fps24p, but 48000/2000, also 24 per second, has no row and misses.
    static constexpr Pair pairs[] = {
        {24000, 1000, NRTVideoFrameRate::fps24p},    {24, 1, NRTVideoFrameRate::fps24p},
        {24000, 1001, NRTVideoFrameRate::fps23_976}, {2997, 125, NRTVideoFrameRate::fps23_976},
        {25, 1, NRTVideoFrameRate::fps25p},          {25000, 1000, NRTVideoFrameRate::fps25p},
        {30000, 1000, NRTVideoFrameRate::fps30p},    {30, 1, NRTVideoFrameRate::fps30p},
        {30000, 1001, NRTVideoFrameRate::fps29_97},  {2997, 100, NRTVideoFrameRate::fps29_97},
        {60, 1, NRTVideoFrameRate::fps60p},          {60000, 1000, NRTVideoFrameRate::fps60p},
        {90000, 1501, NRTVideoFrameRate::fps59_94},  {90000, 1800, NRTVideoFrameRate::fps50p},
    };
    for (const Pair& p : pairs)
        if (timescale == p.timescale && sampleduration == p.duration) return p.rate;
    logger().log(LogLevel::warning, "frameRate lookup error: timescale " + std::to_string(timescale) +
                                        " sampleduration " + std::to_string(sampleduration));
    return std::nullopt;
}

}  // namespace nerith
