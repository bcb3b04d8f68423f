#pragma once

#include <chrono>
#include <cstdint>

namespace platform::clock {

// A monotonic clock for elapsed times: ticks since an arbitrary start.
inline uint64_t hostTime() {
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// Ticks of hostTime per second.
inline double hostClockFrequency() {
    using Period = std::chrono::steady_clock::period;
    return static_cast<double>(Period::den) / static_cast<double>(Period::num);
}

}  // namespace platform::clock
