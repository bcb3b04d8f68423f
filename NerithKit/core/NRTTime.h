#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>

#include "NerithKit/utils/CheckedMath.h"

namespace nerith {

// Least common multiple by Euclid's algorithm; empty when the greatest common divisor is 0
// (both operands 0) or the result does not fit the type.
template <std::integral I>
std::optional<I> lcm(I a, I b) {
    I hi = a > b ? a : b;
    I lo = a > b ? b : a;
    while (lo != 0) {
        const I r = hi % lo;
        hi = lo;
        lo = r;
    }
    const std::optional<I> quotient = checked::div(a, hi);
    if (!quotient) return std::nullopt;
    return checked::mul(*quotient, b);
}

// An ordinary time: value / timescale seconds. Not normalised: 1/2 and 2/4 differ here.
struct NRTValidTime {
    int64_t value = 0;
    int64_t timescale = 0;

    // The same time at another timescale, truncated toward zero; empty when the new
    // timescale is 0 or less, this timescale is 0 or the value does not fit.
    std::optional<NRTValidTime> convert(int64_t toTimescale) const;
    double asSeconds() const;

    friend bool operator==(const NRTValidTime&, const NRTValidTime&) = default;
};

// A rational media time extended by two infinities and an invalid value, so that arithmetic
// and comparison are total. Every valid NRTTime has a timescale above 0; whatever cannot be
// represented (a bad timescale, an overflow, a non-finite scalar result) is invalid.
class NRTTime {
public:
    enum class Kind { valid, positiveInfinity, negativeInfinity, invalid };

    // The invalid time.
    constexpr NRTTime() = default;

    // A timescale of 0 or less, or a value or timescale outside signed 64 bits, gives invalid.
    template <std::integral V, std::integral T>
    NRTTime(V value, T timescale) {
        const auto v = checked::narrow<int64_t>(value);
        const auto t = checked::narrow<int64_t>(timescale);
        if (v && t) *this = NRTTime(NRTValidTime{*v, *t});
    }
    explicit NRTTime(NRTValidTime time);

    // value = trunc(timescale * seconds). A timescale of 0 or less, or seconds whose product
    // is not finite or does not fit signed 64 bits, give invalid.
    template <std::integral T>
    static NRTTime withSeconds(double seconds, T preferredTimescale) {
        const auto t = checked::narrow<int64_t>(preferredTimescale);
        return t ? withSecondsAt(seconds, *t) : NRTTime();
    }

    static constexpr NRTTime positiveInfinity() { return NRTTime(Kind::positiveInfinity); }
    static constexpr NRTTime negativeInfinity() { return NRTTime(Kind::negativeInfinity); }
    static constexpr NRTTime invalid() { return NRTTime(Kind::invalid); }
    // 0/600.
    static const NRTTime& zero();

    Kind kind() const { return kind_; }
    bool isValid() const { return kind_ == Kind::valid; }
    std::optional<NRTValidTime> validTime() const;
    // A valid time whose value is 0, whatever its timescale.
    bool isZero() const;
    // +inf, -inf and NaN for the special values.
    double asSeconds() const;
    // A valid time rescaled (see NRTValidTime::convert; a failure gives invalid); the special
    // values come back unchanged.
    NRTTime convertTime(int64_t toTimescale) const;
    // Magnitude; negativeInfinity becomes positiveInfinity.
    NRTTime abs() const;
    // "NRTTime(value:1, timescale: 2 (0.5s))", "NRTTime(<invalid>)", ...
    std::string debugDescription() const;

    // The earlier / later operand, returned as given. A tie gives lhs for min, rhs for max.
    static NRTTime min(const NRTTime& lhs, const NRTTime& rhs);
    static NRTTime max(const NRTTime& lhs, const NRTTime& rhs);

    friend NRTTime operator+(const NRTTime& lhs, const NRTTime& rhs);
    friend NRTTime operator-(const NRTTime& lhs, const NRTTime& rhs);
    friend NRTTime operator-(const NRTTime& time);
    NRTTime& operator+=(const NRTTime& rhs) { return *this = *this + rhs; }

    // Scalars scale the value of a valid time (timescale kept); the special values come back
    // unchanged whatever the scalar is.
    friend NRTTime operator*(const NRTTime& time, double k) { return time.scaled(k, false); }
    friend NRTTime operator*(double k, const NRTTime& time) { return time.scaled(k, false); }
    friend NRTTime operator*(const NRTTime& time, float k) { return time.scaled(k, false); }
    friend NRTTime operator*(float k, const NRTTime& time) { return time.scaled(k, false); }
    template <std::integral I>
    friend NRTTime operator*(const NRTTime& time, I k) { return time.scaled(static_cast<double>(k), false); }
    template <std::integral I>
    friend NRTTime operator*(I k, const NRTTime& time) { return time.scaled(static_cast<double>(k), false); }
    friend NRTTime operator/(const NRTTime& time, double k) { return time.scaled(k, true); }
    friend NRTTime operator/(const NRTTime& time, float k) { return time.scaled(k, true); }
    // The ratio of two times; NaN when either is not valid.
    friend double operator/(const NRTTime& lhs, const NRTTime& rhs);

    // Valid times compare by the time they stand for (1/3 == 2/6). Special values are equal
    // when they are the same case; invalid == invalid.
    friend bool operator==(const NRTTime& lhs, const NRTTime& rhs);
    // Invalid is neither less nor greater than anything, so <= and >= with it are true.
    friend bool operator<(const NRTTime& lhs, const NRTTime& rhs);
    friend bool operator>(const NRTTime& lhs, const NRTTime& rhs) { return rhs < lhs; }
    friend bool operator<=(const NRTTime& lhs, const NRTTime& rhs) { return !(rhs < lhs); }
    friend bool operator>=(const NRTTime& lhs, const NRTTime& rhs) { return !(lhs < rhs); }

private:
    constexpr explicit NRTTime(Kind kind) : kind_(kind) {}
    static NRTTime withSecondsAt(double seconds, int64_t timescale);
    NRTTime scaled(double k, bool divide) const;

    Kind kind_ = Kind::invalid;
    NRTValidTime time_{};
};

}  // namespace nerith
