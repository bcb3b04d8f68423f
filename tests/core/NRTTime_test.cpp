/*
 * Checks media times, each of which is a 64-bit value over a timescale, positive infinity,
 * negative infinity, or invalid. Two notions of equality run through the tests: == asks whether
 * two times are the same moment, while expectIdentical also demands the same value and timescale,
 * so the tables fix the exact representation of a result. Arithmetic that leaves 64 bits must give
 * the invalid time instead of wrapping, and fractions are cut toward zero.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "NerithKit/core/NRTTime.h"

using namespace nerith;

namespace {

// The two limits drive the overflow cases. They are not symmetric: the negation of kMin would be
// 2^63, one more than kMax.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

NRTTime t(int64_t value, int64_t timescale) { return NRTTime(value, timescale); }
// PI is short for positive infinity here and has nothing to do with the circle constant.
const NRTTime PI = NRTTime::positiveInfinity();
const NRTTime NI = NRTTime::negativeInfinity();
const NRTTime INV = NRTTime::invalid();

// Same case and, for valid times, the same representation (not merely the same time).
void expectIdentical(const NRTTime& actual, const NRTTime& expected, const std::string& what) {
    EXPECT_EQ(actual.kind(), expected.kind()) << what << ": " << actual.debugDescription();
    // NRTValidTime compares both numbers, so 1/2 and 2/4 differ here although NRTTime's == calls
    // them equal. Without this line a result with the wrong timescale would pass.
    EXPECT_EQ(actual.validTime(), expected.validTime()) << what << ": " << actual.debugDescription();
}

}  // namespace

// A time is valid only with a timescale above zero; the constructor does not throw for others but
// yields the invalid time.
TEST(NRTTime, Construction) {
    EXPECT_FALSE(t(5, 0).isValid());
    EXPECT_FALSE(t(5, -600).isValid());
    EXPECT_TRUE(t(0, 1).isValid());
    EXPECT_TRUE(t(0, 1).isZero());
    EXPECT_FALSE(PI.isZero());
    // Mixed integer types are widened with their sign kept, so the int8_t -3 stays -3.
    EXPECT_EQ(NRTTime(int8_t{-3}, uint16_t{600}).validTime(), (NRTValidTime{-3, 600}));
    // An unsigned value beyond signed 64 bits is not wrapped into a negative time.
    EXPECT_FALSE(NRTTime(uint64_t{1} << 63, 1).isValid());
    EXPECT_FALSE(NRTTime(NRTValidTime{1, 0}).isValid());
    EXPECT_FALSE(NRTTime().isValid());
    expectIdentical(NRTTime::zero(), t(0, 600), "zero");
    EXPECT_EQ(NRTTime::zero().debugDescription(), "NRTTime(value:0, timescale: 600 (0.0s))");
}

// The value is seconds × timescale with the fraction dropped, as in 1.5 × 600 = 900. Input that
// cannot give a 64-bit value, or has no positive timescale, becomes the invalid time.
TEST(NRTTime, WithSeconds) {
    struct Case {
        double seconds;
        int64_t timescale;
        NRTTime expected;
    };
    const Case cases[] = {
        {1.5, 600, t(900, 600)},
        {0.1, 3, t(0, 3)},         // 0.30000000000000004 truncated
        {-0.0025, 600, t(-1, 600)},  // -1.5 truncated toward zero
        {0.5, 0, INV},             // no time without a timescale
        {1.0, -600, INV},
        {std::nan(""), 600, INV},
        {std::numeric_limits<double>::infinity(), 600, INV},
        {1e300, 600, INV},  // beyond 64 bits
    };
    for (const Case& c : cases)
        expectIdentical(NRTTime::withSeconds(c.seconds, c.timescale), c.expected, std::to_string(c.seconds));
    expectIdentical(NRTTime::withSeconds(0.25f, 4), t(1, 4), "float seconds");
}

TEST(NRTTime, SumAndDifferenceTables) {
    struct Case {
        NRTTime lhs, rhs, sum, difference;
    };
    // Operands are brought to the least common timescale: for 600 and 44100 that is 88200, where
    // 1/600 is 147 and 1/44100 is 2, giving 149 and 145. Opposite infinities have no sum and equal
    // ones no difference, so both are invalid. kMax and kMax - 1 share no factor, so their common
    // timescale would be their product. kMax / 2 + 1 is 2^62 and doubles to 2^63 at timescale 2,
    // which already fails before the addition.
    const Case cases[] = {
        {t(1, 600), t(1, 44100), t(149, 88200), t(145, 88200)},
        {t(1, 2), t(1, 3), t(5, 6), t(1, 6)},
        {t(5, 600), PI, PI, NI},
        {t(5, 600), NI, NI, PI},
        {t(5, 600), INV, INV, INV},
        {PI, t(5, 600), PI, PI},
        {PI, PI, PI, INV},
        {PI, NI, INV, PI},
        {PI, INV, INV, INV},
        {NI, t(5, 600), NI, NI},
        {NI, PI, INV, NI},
        {NI, NI, NI, INV},
        {INV, t(5, 600), INV, INV},
        {INV, PI, INV, INV},
        {INV, INV, INV, INV},
        // An infinity minus any valid time stays that infinity.
        {PI, t(kMin, 1), PI, PI},
        // Results outside 64 bits, and a common timescale outside 64 bits, are invalid.
        {t(kMax, 1), t(1, 1), INV, t(kMax - 1, 1)},
        {t(kMin, 1), t(1, 1), t(kMin + 1, 1), INV},
        {t(1, kMax), t(1, kMax - 1), INV, INV},
        {t(kMax / 2 + 1, 1), t(1, 2), INV, INV},  // rescaling the left value overflows
    };
    for (const Case& c : cases) {
        const std::string what = c.lhs.debugDescription() + " and " + c.rhs.debugDescription();
        expectIdentical(c.lhs + c.rhs, c.sum, what + " +");
        expectIdentical(c.lhs - c.rhs, c.difference, what + " -");
        NRTTime accumulated = c.lhs;
        // Works on a copy and must match + in representation too, not merely in time.
        accumulated += c.rhs;
        expectIdentical(accumulated, c.sum, what + " +=");
    }
}

TEST(NRTTime, NegationMagnitudeAndConversion) {
    expectIdentical(-t(3, 2), t(-3, 2), "-valid");
    expectIdentical(-PI, NI, "-PI");
    expectIdentical(-NI, PI, "-NI");
    expectIdentical(-INV, INV, "-INV");
    expectIdentical(-t(kMin, 1), INV, "-min");
    expectIdentical(t(-3, 2).abs(), t(3, 2), "abs");
    expectIdentical(NI.abs(), PI, "abs NI");
    expectIdentical(PI.abs(), PI, "abs PI");
    expectIdentical(INV.abs(), INV, "abs INV");
    // The magnitude of the most negative value does not exist in 64 bits.
    expectIdentical(t(kMin, 1).abs(), INV, "abs min");

    // 1/3 at timescale 2 is 2/3 of a unit and -1/3 is -2/3; both are cut to 0, where rounding down
    // would give -1 for the second.
    expectIdentical(t(1, 3).convertTime(2), t(0, 2), "1/3 at 2");
    expectIdentical(t(-1, 3).convertTime(2), t(0, 2), "-1/3 at 2");
    expectIdentical(t(3, 2).convertTime(600), t(900, 600), "3/2 at 600");
    expectIdentical(t(1, 2).convertTime(0), INV, "timescale 0");
    expectIdentical(t(kMax, 1).convertTime(2), INV, "overflow");
    // Exact beyond 2^53, where a floating-point rescale would round.
    expectIdentical(t((int64_t{1} << 53) + 1, 1).convertTime(1), t((int64_t{1} << 53) + 1, 1), "2^53+1");
    expectIdentical(PI.convertTime(2), PI, "PI");
    expectIdentical(INV.convertTime(2), INV, "INV");
    // At this level there is no invalid time to return, so a bad timescale gives an empty
    // optional.
    EXPECT_FALSE((NRTValidTime{1, 2}.convert(-1)).has_value());
    EXPECT_EQ((NRTValidTime{1, 2}.convert(4)), (NRTValidTime{2, 4}));
    EXPECT_NE((NRTValidTime{1, 2}), (NRTValidTime{2, 4}));
}

TEST(NRTTime, ScalarsKeepTheTimescaleAndLeaveSpecialValues) {
    // The product 7.5 is cut to 7 and the timescale stays 10, so scaling loses what the timescale
    // cannot express. Division behaves alike: -7 / 2 is -3.5 and becomes -3.
    expectIdentical(t(3, 10) * 2.5, t(7, 10), "* double");
    expectIdentical(2.5 * t(3, 10), t(7, 10), "double *");
    expectIdentical(t(3, 10) * 0.5f, t(1, 10), "* float");
    expectIdentical(t(3, 10) * 3, t(9, 10), "* int");
    expectIdentical(int64_t{-2} * t(3, 10), t(-6, 10), "int *");
    expectIdentical(t(7, 10) / 2.0, t(3, 10), "/ double");
    expectIdentical(t(-7, 10) / 2.0f, t(-3, 10), "/ float");
    // Infinities ignore the factor altogether: neither a negative sign nor a zero changes them.
    expectIdentical(PI * -1.0, PI, "PI * -1");
    expectIdentical(NI * 0.0, NI, "NI * 0");
    expectIdentical(INV * 2, INV, "INV * 2");
    // Dividing a valid time by zero gives the invalid time, not an infinity, even though the
    // floating-point quotient would be infinite.
    expectIdentical(t(1, 10) / 0.0, INV, "/ 0");
    expectIdentical(t(0, 10) / 0.0, INV, "0 / 0");
    expectIdentical(t(kMax, 1) * 2.0, INV, "overflow");
    expectIdentical(t(1, 1) * std::nan(""), INV, "* NaN");
}

TEST(NRTTime, ComparisonTable) {
    struct Case {
        NRTTime lhs, rhs;
        bool equal, less, lessOrEqual, greaterOrEqual, greater;
    };
    // Fractions near 1 need products wider than 64 bits: (kMax - 1)² and kMax × (kMax - 2) differ
    // by just 1, so any rounding would call them equal. The invalid time equals only itself and is
    // neither less nor greater than the others, yet <= and >= both hold. So <= means "not greater"
    // and cannot be replaced by "less or equal". Such times do not form the strict weak ordering
    // std::sort needs, so keep them out of sorted ranges.
    const Case cases[] = {
        {t(1, 3), t(2, 6), true, false, true, true, false},
        {t(1, 600), t(1, 44100), false, false, false, true, true},
        {t(-1, 2), t(1, 3), false, true, true, false, false},
        {t(kMax, kMax), t(1, 1), true, false, true, true, false},
        // No common timescale fits 64 bits; the comparison is still exact.
        {t(kMax - 1, kMax), t(kMax - 2, kMax - 1), false, false, false, true, true},
        {t(1, 1), PI, false, true, true, false, false},
        {t(1, 1), NI, false, false, false, true, true},
        {NI, PI, false, true, true, false, false},
        {PI, PI, true, false, true, true, false},
        {NI, NI, true, false, true, true, false},
        {INV, INV, true, false, true, true, false},
        {INV, t(1, 1), false, false, true, true, false},
        {t(1, 1), INV, false, false, true, true, false},
        {INV, PI, false, false, true, true, false},
    };
    for (const Case& c : cases) {
        const std::string what = c.lhs.debugDescription() + " vs " + c.rhs.debugDescription();
        EXPECT_EQ(c.lhs == c.rhs, c.equal) << what;
        EXPECT_EQ(c.lhs < c.rhs, c.less) << what;
        EXPECT_EQ(c.lhs <= c.rhs, c.lessOrEqual) << what;
        EXPECT_EQ(c.lhs >= c.rhs, c.greaterOrEqual) << what;
        EXPECT_EQ(c.lhs > c.rhs, c.greater) << what;
    }
}

TEST(NRTTime, MinAndMaxReturnTheOperandAsGiven) {
    struct Case {
        NRTTime lhs, rhs, min, max;
    };
    // On a tie min returns the left operand and max the right one, visible in 1/2 against 2/4. One
    // invalid operand makes both results invalid, even beside an infinity.
    const Case cases[] = {
        {t(1, 2), t(2, 4), t(1, 2), t(2, 4)},
        {t(1, 3), t(1, 2), t(1, 3), t(1, 2)},
        {t(1, 2), t(1, 3), t(1, 3), t(1, 2)},
        {t(3, 1), PI, t(3, 1), PI},
        {PI, t(3, 1), t(3, 1), PI},
        {t(3, 1), NI, NI, t(3, 1)},
        {NI, t(3, 1), NI, t(3, 1)},
        {PI, NI, NI, PI},
        {NI, PI, NI, PI},
        {PI, PI, PI, PI},
        {t(3, 1), INV, INV, INV},
        {INV, NI, INV, INV},
    };
    for (const Case& c : cases) {
        const std::string what = c.lhs.debugDescription() + ", " + c.rhs.debugDescription();
        expectIdentical(NRTTime::min(c.lhs, c.rhs), c.min, "min " + what);
        expectIdentical(NRTTime::max(c.lhs, c.rhs), c.max, "max " + what);
    }
}

TEST(NRTTime, SecondsAndRatios) {
    EXPECT_EQ(t(1, 4).asSeconds(), 0.25);
    EXPECT_EQ(PI.asSeconds(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(NI.asSeconds(), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(INV.asSeconds()));
    EXPECT_EQ(t(1, 2) / t(1, 4), 2.0);
    // Timescales divide out without first making a common one by hand: (1/600) / (1/44100) = 44100
    // / 600 = 73.5.
    EXPECT_EQ(t(1, 600) / t(1, 44100), 73.5);
    // A ratio involving an infinite time is not a number here, not the 0 that plain floating-point
    // division would give. A zero divisor, further down, does follow floating point.
    EXPECT_TRUE(std::isnan(t(1, 2) / PI));
    EXPECT_TRUE(std::isnan(INV / t(1, 2)));
    EXPECT_EQ(t(1, 2) / t(0, 3), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(t(0, 2) / t(0, 3)));
}

TEST(NRTTime, DebugDescription) {
    EXPECT_EQ(t(1, 2).debugDescription(), "NRTTime(value:1, timescale: 2 (0.5s))");
    EXPECT_EQ(t(1, 3).debugDescription(), "NRTTime(value:1, timescale: 3 (0.3333333333333333s))");
    // A whole number of seconds keeps one decimal, hence -2.0, while 1/3 above shows all its
    // digits.
    EXPECT_EQ(t(-1200, 600).debugDescription(), "NRTTime(value:-1200, timescale: 600 (-2.0s))");
    EXPECT_EQ(PI.debugDescription(), "NRTTime(<positiveInfinity>)");
    EXPECT_EQ(NI.debugDescription(), "NRTTime(<negativeInfinity>)");
    EXPECT_EQ(INV.debugDescription(), "NRTTime(<invalid>)");
}

TEST(NRTTime, LeastCommonMultiple) {
    // The greatest common divisor is 300, so 600 / 300 × 44100 = 88200. An empty result means
    // either that both inputs are 0 or that the multiple does not fit the type.
    EXPECT_EQ(lcm<int64_t>(600, 44100), 88200);
    EXPECT_EQ(lcm<int64_t>(0, 5), 0);
    EXPECT_EQ(lcm<int64_t>(0, 0), std::nullopt);
    EXPECT_EQ(lcm<int64_t>(kMax, kMax - 1), std::nullopt);
    EXPECT_EQ(lcm<int32_t>(4, 6), 12);
}
