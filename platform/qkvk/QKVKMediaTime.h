#pragma once

#include <cstdint>
#include <optional>

namespace qkvk {

// The platform's media time: a value over a 32-bit timescale with flags. Only a time whose
// flags are exactly "valid" among valid, +infinity, -infinity and indefinite is a number.
struct QKVKMediaTime {
    static constexpr uint32_t kValid = 1;
    static constexpr uint32_t kPositiveInfinity = 4;
    static constexpr uint32_t kNegativeInfinity = 8;
    static constexpr uint32_t kIndefinite = 16;

    int64_t value = 0;
    int32_t timescale = 0;
    uint32_t flags = 0;
    int64_t epoch = 0;

    static constexpr QKVKMediaTime make(int64_t value, int32_t timescale) {
        return timescale > 0 ? QKVKMediaTime{value, timescale, kValid, 0} : QKVKMediaTime{};
    }
    static constexpr QKVKMediaTime zero() { return {0, 1, kValid, 0}; }
    static constexpr QKVKMediaTime positiveInfinity() { return {0, 0, kValid | kPositiveInfinity, 0}; }
    static constexpr QKVKMediaTime negativeInfinity() { return {0, 0, kValid | kNegativeInfinity, 0}; }
    static constexpr QKVKMediaTime indefinite() { return {0, 0, kValid | kIndefinite, 0}; }

    constexpr bool isValid() const { return (flags & kValid) != 0; }
    constexpr bool isNumeric() const {
        return (flags & (kValid | kPositiveInfinity | kNegativeInfinity | kIndefinite)) == kValid && timescale > 0;
    }
    // NaN when not numeric.
    double seconds() const;

    friend constexpr bool operator==(const QKVKMediaTime&, const QKVKMediaTime&) = default;
};

// The value of a numeric time in another timescale, rounded half away from zero; empty when
// the time is not numeric, the timescale is not positive or the result does not fit.
std::optional<int64_t> valueInTimescale(const QKVKMediaTime& time, int64_t timescale);

}  // namespace qkvk
