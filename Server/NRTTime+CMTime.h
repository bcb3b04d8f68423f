#pragma once

#include "NerithKit/core/NRTTime.h"
#include "platform/qkvk/QKVKMediaTime.h"

namespace kvox {

// The media module's time as the platform's media time: a valid time keeps its value and
// timescale (a timescale beyond 32 bits gives the indefinite time), the infinities
// map to the platform's, invalid to indefinite.
qkvk::QKVKMediaTime asCMTime(const nerith::NRTTime& time);

// A platform time with the valid flag becomes NRTTime(value, timescale), which is invalid for
// a timescale of 0 or less (so the platform's infinities and indefinite time become invalid);
// one without the flag becomes invalid.
nerith::NRTTime nrtTimeWithCMTime(const qkvk::QKVKMediaTime& time);

}  // namespace kvox
