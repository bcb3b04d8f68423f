/*
 * Implements time as an integer value over a timescale, extended by two infinities and an invalid
 * state. Operators look at the kinds first: for results that are times, an invalid operand gives
 * an invalid result, infinities follow fixed rules, and only finite pairs reach the integer
 * arithmetic. Finite pairs are compared by 128-bit cross products and added at a common timescale.
 * A finite result that does not fit 64 bits turns invalid instead of wrapping, so callers should
 * test validity after arithmetic.
 */
#include "NerithKit/core/NRTTime.h"

#include <cmath>
#include <limits>

#include "NerithKit/core/DecimalText.h"

namespace nerith {

namespace {

using Int128 = __int128;

std::optional<int64_t> narrow128(Int128 v) {
    // The range is tested at 128 bits, since the cast alone would silently drop the high bits.
    if (v < std::numeric_limits<int64_t>::min() || v > std::numeric_limits<int64_t>::max()) return std::nullopt;
    return static_cast<int64_t>(v);
}

// Exact cross-multiplied comparison of two valid times (both timescales above 0): the sign
// of a - b. The products fit 128 bits, so no common timescale needs to exist.
int compareValid(const NRTValidTime& a, const NRTValidTime& b) {
    // For 1/3 against 333/1000 the products are 1000 and 999, so a is greater, a difference found
    // without rounding.
    const Int128 lhs = Int128(a.value) * b.timescale;
    const Int128 rhs = Int128(b.value) * a.timescale;
    return lhs < rhs ? -1 : (lhs > rhs ? 1 : 0);
}

// Sum or difference at the least common multiple of the timescales; invalid when that
// multiple or the result does not fit.
NRTTime combineValid(const NRTValidTime& a, const NRTValidTime& b, bool subtract) {
    // For 1/600 + 1/1000 the common timescale is 3000 and the values become 5 and 3, giving
    // 8/3000. As a multiple of both timescales it makes each conversion exact, so the truncation
    // in convert loses nothing here.
    const std::optional<int64_t> common = lcm(a.timescale, b.timescale);
    if (!common) return NRTTime::invalid();
    const std::optional<NRTValidTime> ra = a.convert(*common);
    const std::optional<NRTValidTime> rb = b.convert(*common);
    if (!ra || !rb) return NRTTime::invalid();
    const std::optional<int64_t> v = subtract ? checked::sub(ra->value, rb->value) : checked::add(ra->value, rb->value);
    if (!v) return NRTTime::invalid();
    return NRTTime(*v, *common);
}

}  // namespace

// Going to a timescale that is no multiple can lose part of a unit: 1001/30000 at 600 is 20.02 and
// becomes 20.
std::optional<NRTValidTime> NRTValidTime::convert(int64_t toTimescale) const {
    // The struct can be filled without the checks of NRTTime, so a zero timescale must be stopped
    // before the division.
    if (toTimescale <= 0 || timescale == 0) return std::nullopt;
    // Exact integer rescaling: the same truncation toward zero as the floating-point
    // formula, without its loss of precision beyond 2^53.
    const std::optional<int64_t> v = narrow128(Int128(value) * toTimescale / timescale);
    if (!v) return std::nullopt;
    return NRTValidTime{*v, toTimescale};
}

double NRTValidTime::asSeconds() const {
    return static_cast<double>(value) / static_cast<double>(timescale);
}

// Grants the valid kind only to a timescale above 0; compareValid needs this, as a negative factor
// would flip its result.
NRTTime::NRTTime(NRTValidTime time) {
    if (time.timescale <= 0) return;
    kind_ = Kind::valid;
    time_ = time;
}

// 1.5 seconds at timescale 600 become the value 900. Infinite or NaN seconds give an invalid time,
// not one of the infinities.
NRTTime NRTTime::withSecondsAt(double seconds, int64_t timescale) {
    if (timescale <= 0) return invalid();
    const std::optional<int64_t> v = checked::toInteger<int64_t>(static_cast<double>(timescale) * seconds);
    return v ? NRTTime(NRTValidTime{*v, timescale}) : invalid();
}

// Adding this to a time keeps the amount but may change the timescale: for 1/7 plus zero,
// combineValid arrives at 600/4200.
const NRTTime& NRTTime::zero() {
    static const NRTTime instance(0, 600);
    return instance;
}

std::optional<NRTValidTime> NRTTime::validTime() const {
    if (!isValid()) return std::nullopt;
    return time_;
}

bool NRTTime::isZero() const { return isValid() && time_.value == 0; }

double NRTTime::asSeconds() const {
    switch (kind_) {
        case Kind::valid: return time_.asSeconds();
        case Kind::positiveInfinity: return std::numeric_limits<double>::infinity();
        case Kind::negativeInfinity: return -std::numeric_limits<double>::infinity();
        case Kind::invalid: break;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

NRTTime NRTTime::convertTime(int64_t toTimescale) const {
    // Infinities and invalid times have no value to rescale and come back unchanged, whatever the
    // timescale asked for.
    if (!isValid()) return *this;
    const std::optional<NRTValidTime> converted = time_.convert(toTimescale);
    return converted ? NRTTime(*converted) : invalid();
}

NRTTime NRTTime::abs() const {
    switch (kind_) {
        // The smallest 64-bit value has no positive counterpart, so its negation, and with it this
        // result, is invalid.
        case Kind::valid: return time_.value < 0 ? -*this : *this;
        case Kind::negativeInfinity: return positiveInfinity();
        case Kind::positiveInfinity:
        case Kind::invalid: break;
    }
    return *this;
}

std::string NRTTime::debugDescription() const {
    switch (kind_) {
        case Kind::valid:
            return "NRTTime(value:" + std::to_string(time_.value) + ", timescale: " + std::to_string(time_.timescale) +
                   " (" + shortestDecimalText(time_.asSeconds()) + "s))";
        case Kind::positiveInfinity: return "NRTTime(<positiveInfinity>)";
        case Kind::negativeInfinity: return "NRTTime(<negativeInfinity>)";
        case Kind::invalid: break;
    }
    return "NRTTime(<invalid>)";
}

NRTTime NRTTime::min(const NRTTime& lhs, const NRTTime& rhs) {
    if (lhs.kind_ == Kind::invalid || rhs.kind_ == Kind::invalid) return invalid();
    // A tie returns lhs here but rhs in max. That is visible when equal times differ in timescale:
    // for 1/2 and 300/600, min gives 1/2 and max gives 300/600.
    if (lhs.isValid() && rhs.isValid()) return compareValid(rhs.time_, lhs.time_) < 0 ? rhs : lhs;
    if (lhs.kind_ == Kind::negativeInfinity || rhs.kind_ == Kind::negativeInfinity) return negativeInfinity();
    // At least one is positiveInfinity; the other is the minimum.
    return lhs.kind_ == Kind::positiveInfinity ? rhs : lhs;
}

NRTTime NRTTime::max(const NRTTime& lhs, const NRTTime& rhs) {
    if (lhs.kind_ == Kind::invalid || rhs.kind_ == Kind::invalid) return invalid();
    if (lhs.isValid() && rhs.isValid()) return compareValid(rhs.time_, lhs.time_) >= 0 ? rhs : lhs;
    if (lhs.kind_ == Kind::positiveInfinity || rhs.kind_ == Kind::positiveInfinity) return positiveInfinity();
    // At least one is negativeInfinity; the other is the maximum.
    return lhs.kind_ == Kind::negativeInfinity ? rhs : lhs;
}

NRTTime operator+(const NRTTime& lhs, const NRTTime& rhs) {
    using Kind = NRTTime::Kind;
    if (lhs.kind_ == Kind::invalid || rhs.kind_ == Kind::invalid) return NRTTime::invalid();
    if (lhs.isValid() && rhs.isValid()) return combineValid(lhs.time_, rhs.time_, false);
    // Both being valid is already handled, so the other operand is an infinity and absorbs the
    // finite one.
    if (lhs.isValid()) return rhs;
    if (rhs.isValid()) return lhs;
    // Two infinities: the same one stays, opposite ones cancel into invalid.
    return lhs.kind_ == rhs.kind_ ? lhs : NRTTime::invalid();
}

NRTTime operator-(const NRTTime& lhs, const NRTTime& rhs) {
    if (lhs.kind_ == NRTTime::Kind::invalid || rhs.kind_ == NRTTime::Kind::invalid) return NRTTime::invalid();
    if (lhs.isValid() && rhs.isValid()) return combineValid(lhs.time_, rhs.time_, true);
    // An infinity minus a valid time stays that infinity, whatever the valid value is.
    if (rhs.isValid()) return lhs;
    // rhs is infinite here, so adding its negation reuses the rules above: a finite time minus
    // positive infinity is negative infinity, and an infinity minus itself is invalid.
    return lhs + (-rhs);
}

NRTTime operator-(const NRTTime& time) {
    using Kind = NRTTime::Kind;
    switch (time.kind_) {
        case Kind::valid: {
            const std::optional<int64_t> v = checked::sub<int64_t>(0, time.time_.value);
            return v ? NRTTime(NRTValidTime{*v, time.time_.timescale}) : NRTTime::invalid();
        }
        case Kind::positiveInfinity: return NRTTime::negativeInfinity();
        case Kind::negativeInfinity: return NRTTime::positiveInfinity();
        case Kind::invalid: break;
    }
    return time;
}

// Keeps the timescale, so a fraction of a unit is lost, and works in double, so values beyond 2^53
// may be rounded. A quotient or product that is not finite or does not fit gives an invalid time.
NRTTime NRTTime::scaled(double k, bool divide) const {
    if (!isValid()) return *this;
    const double v = static_cast<double>(time_.value);
    const std::optional<int64_t> value = checked::toInteger<int64_t>(divide ? v / k : v * k);
    return value ? NRTTime(NRTValidTime{*value, time_.timescale}) : invalid();
}

double operator/(const NRTTime& lhs, const NRTTime& rhs) {
    if (!lhs.isValid() || !rhs.isValid()) return std::numeric_limits<double>::quiet_NaN();
    // a'/b' at the common timescale is (a.value * b.timescale) / (b.value * a.timescale).
    const Int128 numerator = Int128(lhs.time_.value) * rhs.time_.timescale;
    // For 1/2 over 1/4 this is 4 / 2 = 2. No common timescale is needed, so a ratio exists even
    // where a sum would be invalid. A zero rhs makes the denominator 0, and the floating-point
    // division then gives an infinity or NaN.
    const Int128 denominator = Int128(rhs.time_.value) * lhs.time_.timescale;
    return static_cast<double>(numerator) / static_cast<double>(denominator);
}

bool operator==(const NRTTime& lhs, const NRTTime& rhs) {
    if (lhs.isValid() && rhs.isValid()) return compareValid(lhs.time_, rhs.time_) == 0;
    // Without two finite times the kinds decide, so two invalid times are equal, unlike two NaNs.
    return lhs.kind_ == rhs.kind_;
}

bool operator<(const NRTTime& lhs, const NRTTime& rhs) {
    using Kind = NRTTime::Kind;
    // An invalid time is neither below nor above another, so sorting a range that mixes invalid
    // and finite times has no consistent order.
    if (lhs.kind_ == Kind::invalid || rhs.kind_ == Kind::invalid) return false;
    if (lhs.isValid() && rhs.isValid()) return compareValid(lhs.time_, rhs.time_) < 0;
    if (lhs.kind_ == rhs.kind_) return false;
    // The kinds differ here and at least one is infinite: a finite time is below positive
    // infinity, but positive infinity is not below a finite time.
    return lhs.kind_ == Kind::negativeInfinity || rhs.kind_ == Kind::positiveInfinity;
}

}  // namespace nerith
