#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "NerithKit/core/NRTTimecode.h"

using namespace nerith;

TEST(NRTTimecode, Texts) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        NRTTimecode timecode;
        const char* text;
    };
    const Case cases[] = {
        {{0, false, 1001, 30000}, "00:00:00:00"},
        {{1800, false, 1001, 30000}, "00:01:00:00"},
        // Drop-frame: minutes not divisible by ten skip the frame numbers 00 and 01.
        {{0, true, 1001, 30000}, "00:00:00;00"},
        {{1799, true, 1001, 30000}, "00:00:59;29"},
        {{1800, true, 1001, 30000}, "00:01:00;02"},
        {{3597, true, 1001, 30000}, "00:01:59;29"},
        {{3598, true, 1001, 30000}, "00:02:00;02"},
        {{17981, true, 1001, 30000}, "00:09:59;29"},
        {{17982, true, 1001, 30000}, "00:10:00;00"},
        {{17982 * 6, true, 1001, 30000}, "01:00:00;00"},
        // 59.94 skips four frame numbers.
        {{3599, true, 1001, 60000}, "00:00:59;59"},
        {{3600, true, 1001, 60000}, "00:01:00;04"},
        {{35964, true, 1001, 60000}, "00:10:00;00"},
        {{90000, false, 1, 25}, "01:00:00:00"},
        {{9000000, false, 1, 25}, "100:00:00:00"},
        // Below 30 frames per second nothing is skipped; the separator still shows the flag.
        {{1000, true, 1, 24}, "00:00:41;16"},
        {{-30, false, 1, 30}, "00:00:-1:00"},
        {{5, false, 0, 30000}, ""},
        {{5, false, -1, 30000}, ""},
        // A rate that rounds below one frame per second, or a negative one, has no frame field.
        {{5, false, 3, 1}, ""},
        {{5, false, 1, -30}, ""},
        {{kMax, true, 1001, 30000}, ""},
        {{kMax, false, 1, kMax}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.timecode.string(), c.text) << c.timecode.frameCount << " @ " << c.timecode.timeScale << "/"
                                               << c.timecode.frameDuration << (c.timecode.isDrop ? " drop" : "");
    }
}

TEST(NRTTimecode, DebugDescriptionAndEquality) {
    const NRTTimecode timecode{90000, false, 1, 25};
    EXPECT_EQ(timecode.debugDescription(), "(01:00:00:00)");
    EXPECT_EQ(timecode, (NRTTimecode{90000, false, 1, 25}));
    EXPECT_NE(timecode, (NRTTimecode{90000, true, 1, 25}));
}
