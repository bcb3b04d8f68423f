/*
 * Checks the conversion between the two time types, which is not symmetric: infinities survive on
 * the way to the engine's type but come back as invalid.
 */
#include <gtest/gtest.h>

#include "Server/NRTTime+CMTime.h"

using kvox::asCMTime;
using kvox::nrtTimeWithCMTime;
using nerith::NRTTime;
using qkvk::QKVKMediaTime;

TEST(NRTTimeCMTime, BothDirections) {
    EXPECT_EQ(asCMTime(NRTTime(1001, 30000)), QKVKMediaTime::make(1001, 30000));
    EXPECT_EQ(asCMTime(NRTTime::positiveInfinity()), QKVKMediaTime::positiveInfinity());
    EXPECT_EQ(asCMTime(NRTTime::negativeInfinity()), QKVKMediaTime::negativeInfinity());
    EXPECT_EQ(asCMTime(NRTTime::invalid()), QKVKMediaTime::indefinite());
    // A timescale of 2 to the power 40 does not fit in 32 bits, so the result is indefinite
    // instead of a truncated time.
    EXPECT_EQ(asCMTime(NRTTime(1, int64_t(1) << 40)), QKVKMediaTime::indefinite());

    EXPECT_EQ(nrtTimeWithCMTime(QKVKMediaTime::make(1200, 600)), NRTTime(1200, 600));
    EXPECT_FALSE(nrtTimeWithCMTime(QKVKMediaTime{}).isValid());  // the all-zero time has no valid flag
    EXPECT_FALSE(nrtTimeWithCMTime(QKVKMediaTime::positiveInfinity()).isValid());
    EXPECT_FALSE(nrtTimeWithCMTime(QKVKMediaTime::indefinite()).isValid());
}
