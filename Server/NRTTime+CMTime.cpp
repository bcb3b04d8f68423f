/*
 * Carries value and timescale across without rescaling, so a valid time keeps its exact fraction,
 * while an infinity sent to the platform comes back as invalid.
 */
#include "Server/NRTTime+CMTime.h"

#include "NerithKit/utils/CheckedMath.h"

namespace kvox {

qkvk::QKVKMediaTime asCMTime(const nerith::NRTTime& time) {
    using Kind = nerith::NRTTime::Kind;
    switch (time.kind()) {
    case Kind::positiveInfinity: return qkvk::QKVKMediaTime::positiveInfinity();
    case Kind::negativeInfinity: return qkvk::QKVKMediaTime::negativeInfinity();
    case Kind::invalid: return qkvk::QKVKMediaTime::indefinite();
    case Kind::valid: break;
    }
    const nerith::NRTValidTime valid = *time.validTime();
    // Checked narrowing, as the source timescale can exceed the platform's 32 bits: 2147483648 is
    // turned down here instead of wrapping to a negative timescale.
    std::optional<int32_t> timescale = nerith::checked::narrow<int32_t>(valid.timescale);
    if (!timescale) return qkvk::QKVKMediaTime::indefinite();
    return qkvk::QKVKMediaTime::make(valid.value, *timescale);
}

nerith::NRTTime nrtTimeWithCMTime(const qkvk::QKVKMediaTime& time) {
    if (!time.isValid()) return nerith::NRTTime::invalid();
    return nerith::NRTTime(time.value, time.timescale);
}

}  // namespace kvox
