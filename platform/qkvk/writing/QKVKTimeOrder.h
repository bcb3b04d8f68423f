#pragma once

#include <algorithm>
#include <cstdint>

extern "C" {
#include <libavutil/avutil.h>
}

namespace qkvk {

// Encoders and muxers take only times that advance: a time that does not come after the one
// before it, or that is missing (AV_NOPTS_VALUE), follows that one by a step, at least a tick.
// The first time stands as it is.
inline int64_t followingOn(int64_t previous, int64_t time, int64_t step) {
    if (previous == AV_NOPTS_VALUE) return time;
    return time == AV_NOPTS_VALUE || time <= previous ? previous + std::max<int64_t>(1, step) : time;
}

}  // namespace qkvk
