/*
 * Converts media times to seconds and to other timescales, with 128-bit intermediates so that the
 * multiplication cannot overflow.
 */
#include "platform/qkvk/QKVKMediaTime.h"

#include <cmath>
#include <limits>

namespace qkvk {

double QKVKMediaTime::seconds() const {
    if (!isNumeric()) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(value) / static_cast<double>(timescale);
}

std::optional<int64_t> valueInTimescale(const QKVKMediaTime& time, int64_t timescale) {
    if (!time.isNumeric() || timescale <= 0) return std::nullopt;
    if (time.timescale == timescale) return time.value;
    // value * timescale / time.timescale in 128 bits, rounded half away from zero.
    const __int128 numerator = static_cast<__int128>(time.value) * timescale;
    const __int128 denominator = time.timescale;
    __int128 quotient = numerator / denominator;
    const __int128 remainder = numerator % denominator;
    const __int128 twice = remainder < 0 ? -2 * remainder : 2 * remainder;
    // Division truncates toward zero, so a remainder of half or more moves the quotient one step
    // away from zero: 3/2 in timescale 1 becomes 2, and -3/2 becomes -2.
    if (twice >= denominator) quotient += numerator < 0 ? -1 : 1;
    // Checked after rounding, since that step can itself leave the 64-bit range.
    if (quotient > std::numeric_limits<int64_t>::max() || quotient < std::numeric_limits<int64_t>::min())
        return std::nullopt;
    return static_cast<int64_t>(quotient);
}

}  // namespace qkvk
