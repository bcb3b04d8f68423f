#pragma once

#include <algorithm>
#include <cmath>

// Display encodings of scene-linear camera RAW values, shared by the movie converters and the
// thumbnail generator. Each takes one linear component and gives its code value on 0..1.
namespace nerith::camera_curves {

// S-Log3 of 0.9 × v (the camera's own gain), code value / 1023, not clamped.
inline float sonyLog3(float v) {
    const float x = 0.9f * v;
    const float code = x >= 0.01125f ? 420.0f + 261.5f * std::log10((x + 0.01f) / 0.19f)
                                     : x * 76.2102946929f / 0.01125f + 95.0f;
    return code / 1023.0f;
}

// SMPTE ST 2084 (PQ) of v / 100, so that a linear 100 reaches full scale; v is clamped to
// [0, 100] first, and the result lies in [0, 1].
inline float pq(float v) {
    constexpr float m1 = 0.1593017578125f, m2 = 78.84375f;
    constexpr float c1 = 0.8359375f, c2 = 18.8515625f, c3 = 18.6875f;
    const float y = v > 0.0f ? std::min(v, 100.0f) / 100.0f : 0.0f;
    const float p = std::pow(y, m1);
    return std::clamp(std::pow((c1 + c2 * p) / (1.0f + c3 * p), m2), 0.0f, 1.0f);
}

}  // namespace nerith::camera_curves
