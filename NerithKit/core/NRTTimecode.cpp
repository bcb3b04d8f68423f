#include "NerithKit/core/NRTTimecode.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>

#include "NerithKit/utils/CheckedMath.h"

namespace nerith {

namespace {

// The frame number shown for a drop-frame count: every minute not divisible by ten skips its
// first `dropped` frame numbers. Empty when the result does not fit.
std::optional<int64_t> dropFrameNumber(int64_t frameCount, int64_t fps, int64_t dropped) {
    const int64_t framesPerMinute = fps * 60 - dropped;
    const int64_t framesPer10Minutes = fps * 600 - 9 * dropped;
    const int64_t tens = frameCount / framesPer10Minutes;
    const int64_t rest = frameCount % framesPer10Minutes;
    __int128 skipped = __int128(dropped) * 9 * tens;
    if (rest > dropped) skipped += __int128(dropped) * ((rest - dropped) / framesPerMinute);
    const __int128 shown = __int128(frameCount) + skipped;
    if (shown < INT64_MIN || shown > INT64_MAX) return std::nullopt;
    return static_cast<int64_t>(shown);
}

}  // namespace

std::string NRTTimecode::string() const {
    if (frameDuration < 1) return "";
    const std::optional<int64_t> fps =
        checked::toInteger<int64_t>(std::round(static_cast<double>(timeScale) / static_cast<double>(frameDuration)));
    // A rate below one frame per second has no frame field; the products below stay far
    // inside 64 bits for any rate that fits.
    if (!fps || *fps < 1 || *fps > INT64_MAX / 3600) return "";

    int64_t n = frameCount;
    const int64_t dropped = 2 * (*fps / 30);
    if (isDrop && dropped > 0) {
        const std::optional<int64_t> shown = dropFrameNumber(frameCount, *fps, dropped);
        if (!shown) return "";
        n = *shown;
    }
    const int64_t perHour = *fps * 3600;
    const int64_t perMinute = *fps * 60;
    const int64_t hours = n / perHour;
    const int64_t minutes = (n % perHour) / perMinute;
    const int64_t seconds = (n % perMinute) / *fps;
    const int64_t frames = (n % perMinute) % *fps;

    char text[96];
    std::snprintf(text, sizeof text, "%02" PRId64 ":%02" PRId64 ":%02" PRId64 "%c%02" PRId64, hours, minutes,
                  seconds, isDrop ? ';' : ':', frames);
    return text;
}

std::string NRTTimecode::debugDescription() const { return "(" + string() + ")"; }

}  // namespace nerith
