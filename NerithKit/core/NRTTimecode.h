#pragma once

#include <cstdint>
#include <string>

namespace nerith {

// A frame count since 00:00:00:00 with its frame rate (frameDuration ticks of timeScale per
// frame) and drop-frame flag.
struct NRTTimecode {
    int64_t frameCount = 0;
    bool isDrop = false;
    int64_t frameDuration = 0;
    int64_t timeScale = 0;

    // "HH:MM:SS:FF", or "HH:MM:SS;FF" with drop-frame counting (two frame numbers skipped per
    // 30 nominal frames per second at the start of every minute not divisible by ten). Hours
    // are not wrapped at 24. Empty when the frame rate rounds to less than 1 frame per second.
    std::string string() const;
    // "(" + string() + ")".
    std::string debugDescription() const;

    friend bool operator==(const NRTTimecode&, const NRTTimecode&) = default;
};

}  // namespace nerith
