/*
 * Checks timecode arithmetic and the frame rate table it rests on. The timecode tests turn frame
 * counts into text and back, where drop-frame rates skip numbers but lose no frames. The matrix
 * tests go from a rate code to its timing, from a timing to its code, and from a list of decode
 * times to the nominal rate, with frameTimes building those lists. Unknown rates and timings give
 * zero or an empty code, so a caller has to check for them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/qkvk/QKVKTimeCodeDescription.h"
#include "platform/qkvk/QKVKVideoFormatMatrix.h"

namespace {

using namespace qkvk;
using nerith::fourCharCode;

constexpr auto kDrop2997 = fourCharCode("f30i");
constexpr auto kNonDrop2997 = fourCharCode("f299");

TEST(QKVKTimeCodeDescription, FrameCountsAndTextsAgreeBothWays) {
    struct Case {
        int64_t frames;
        nerith::FourCharCode rate;
        const char* text;
    };
    // Drop-frame skips two frame numbers at the start of each minute except every tenth. Frame
    // 1800 is therefore shown as 00:01:00;02, and ten minutes hold 10 * 1800 - 9 * 2 = 17982
    // frames, an hour six times that, 107892. At the 60-frame rate four numbers are skipped, so
    // frame 3600 reads 00:01:00;04. The semicolon before the frames marks a drop-frame text.
    for (const Case& c :
         {Case{0, kDrop2997, "00:00:00;00"}, Case{1800, kDrop2997, "00:01:00;02"}, Case{3598, kDrop2997, "00:02:00;02"},
          Case{17982, kDrop2997, "00:10:00;00"}, Case{107892, kDrop2997, "01:00:00;00"},
          Case{1800, kNonDrop2997, "00:01:00:00"}, Case{86400, fourCharCode("f24p"), "01:00:00:00"},
          Case{90000, fourCharCode("f25p"), "01:00:00:00"}, Case{3600, fourCharCode("f599"), "00:01:00;04"},
          Case{2159999, fourCharCode("f25p"), "23:59:59:24"}}) {
        SCOPED_TRACE(c.text);
        const auto timecode = QKVKTimeCodeDescription::timecodeWithFrames(c.frames, c.rate);
        EXPECT_EQ(timecode.timecodeString(), c.text);
        const auto parsed = QKVKTimeCodeDescription::timecodeWithString(c.text, c.rate);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->frameCount(), c.frames);
    }
}

TEST(QKVKTimeCodeDescription, MalformedTextsAndUnknownRates) {
    // Too few or too many fields, a semicolon in the wrong place, stray letters, a leading minus
    // and an hour beyond 64 bits are refused as a whole; no partial timecode comes back.
    for (const char* text : {"", "01:00:00", "01:00:00:00:00", "aa:00:00:00", "01;00:00:00", "01:00:00:0x",
                             "-1:00:00:00", "99999999999999999999:00:00:00"})
        EXPECT_FALSE(QKVKTimeCodeDescription::timecodeWithString(text, fourCharCode("f25p"))) << text;
    // An unknown rate still makes an object, but one with no text and a rate of 0, so dividing by
    // framesPerSecond needs a check first.
    const auto none = QKVKTimeCodeDescription::timecodeWithFrames(100, 0);
    EXPECT_EQ(none.timecodeString(), "");
    EXPECT_EQ(none.framesPerSecond(), 0);
    EXPECT_FALSE(none.dropframe());
}

TEST(QKVKTimeCodeDescription, FieldsAddUpAsARunningTime) {
    // 125 seconds at 29.97 drop-frame: the real frame count of 2:05.
    EXPECT_EQ(QKVKTimeCodeDescription::timecodeWithHours(0, 0, 125, 3, kDrop2997).timecodeString(), "00:02:05;03");
    // Without dropped numbers the fields simply add up: 3723 seconds * 25 + 4 = 93079 frames.
    EXPECT_EQ(QKVKTimeCodeDescription::timecodeWithHours(1, 2, 3, 4, fourCharCode("f25p")).frameCount(),
              (3600 + 120 + 3) * 25 + 4);
}

TEST(QKVKTimeCodeDescription, OffsetsAndSums) {
    auto start = QKVKTimeCodeDescription::timecodeWithFrames(1798, kDrop2997);
    start.setSourceName("A001");
    const auto later = start.timecodeOffset(2);
    EXPECT_EQ(later.timecodeString(), "00:01:00;02");
    EXPECT_EQ(later.sourceName(), "A001");
    // 1798 - 1800 = -2: a negative count is written as a minus sign before the text of its
    // magnitude.
    EXPECT_EQ(start.timecodeOffset(-1800).timecodeString(), "-00:00:00;02");

    const auto sum = start.timecodePlus(QKVKTimeCodeDescription::timecodeWithFrames(2, kDrop2997));
    ASSERT_TRUE(sum);
    EXPECT_EQ(sum->frameCount(), 1800);
    // A sum needs both sides at the same rate, even when the two rates differ only in drop-frame
    // counting. A sum that would overflow 64 bits is refused too and does not wrap round.
    EXPECT_FALSE(start.timecodePlus(QKVKTimeCodeDescription::timecodeWithFrames(2, kNonDrop2997)));
    EXPECT_FALSE(QKVKTimeCodeDescription::timecodeWithFrames(INT64_MAX, kDrop2997).timecodePlus(start));
}

TEST(QKVKVideoFormatMatrix, DefaultsAndRateCodes) {
    EXPECT_EQ(QKVKVideoFormatMatrix::defaultSampleDurationForVideoFramerate(fourCharCode("f239")), 1001);
    EXPECT_EQ(QKVKVideoFormatMatrix::defaultTimeScaleForVideoFramerate(fourCharCode("f239")), 24000);
    EXPECT_EQ(QKVKVideoFormatMatrix::defaultTimeScaleForVideoFramerate(fourCharCode("f25p")), 25000);
    EXPECT_EQ(QKVKVideoFormatMatrix::defaultSampleDurationForVideoFramerate(0), 0);
    EXPECT_EQ(QKVKVideoFormatMatrix::frameRateFrameCountPerSecond(fourCharCode("f599")), 60);
    EXPECT_EQ(QKVKVideoFormatMatrix::frameRateFrameCountPerSecond(fourCharCode("zzzz")), 0);
    // Ticks are rounded to whole numbers: 600 * 1001 / 30000 = 20.02 gives 20, and 600 * 1001 /
    // 24000 = 25.025 gives 25.
    EXPECT_EQ(QKVKVideoFormatMatrix::frameTicksForVideoFramerate(fourCharCode("f299"), 600), 20);
    EXPECT_EQ(QKVKVideoFormatMatrix::frameTicksForVideoFramerate(fourCharCode("f239"), 600), 25);
    EXPECT_EQ(QKVKVideoFormatMatrix::frameTicksForVideoFramerate(fourCharCode("f25p"), 12800), 512);
    EXPECT_EQ(QKVKVideoFormatMatrix::frameTicksForVideoFramerate(fourCharCode("zzzz"), 600), 0);

    struct Case {
        int64_t timescale, frameDuration;
        bool drop;
        const char* code;
    };
    // Only the ratio matters, so 90000/3003 is the same rate as 30000/1001, and 12800/512 the same
    // as 25/1. The drop flag chooses between codes of equal timing, but at 24000/1001 it changes
    // nothing.
    for (const Case& c :
         {Case{24000, 1001, false, "f239"}, Case{24000, 1001, true, "f239"}, Case{30000, 1001, true, "f30i"},
          Case{30000, 1001, false, "f299"}, Case{90000, 3003, false, "f299"}, Case{60000, 1001, true, "f599"},
          Case{12800, 512, false, "f25p"}, Case{25, 1, false, "f25p"}, Case{50, 1, false, "f50p"}}) {
        EXPECT_EQ(
            nerith::fourCharCodeString(QKVKVideoFormatMatrix::frameRateForTiming(c.timescale, c.frameDuration, c.drop)),
            c.code)
            << c.timescale << "/" << c.frameDuration;
    }
    // 1000 / 37 is about 27.03 frames a second, which matches no rate; a zero timescale gives no
    // code either.
    EXPECT_EQ(QKVKVideoFormatMatrix::frameRateForTiming(1000, 37, false), 0u);
    EXPECT_EQ(QKVKVideoFormatMatrix::frameRateForTiming(0, 1, false), 0u);
    // Every code of the table comes back from its own timing.
    for (const QKVKFrameRate& rate : QKVKVideoFormatMatrix::frameRates()) {
        // These two codes are exempt, so nothing here says which code their timings give.
        if (rate.code == fourCharCode("f50i") || rate.code == fourCharCode("f60i")) continue;
        EXPECT_EQ(QKVKVideoFormatMatrix::frameRateForTiming(rate.timescale, rate.frameDuration, rate.dropFrame),
                  rate.code)
            << nerith::fourCharCodeString(rate.code);
    }
}

// Decode times of `seconds` of frames at fps, in ticks of timescale: the frame n is at n / fps,
// rounded, less `jitter` ticks on odd frames; every dropEvery-th frame (from the 15th) is left out.
std::vector<int64_t> frameTimes(int64_t timescale, double fps, double seconds, int jitter = 0, int dropEvery = 0) {
    std::vector<int64_t> times;
    for (int n = 0; n < std::lround(seconds * fps); ++n) {
        // Takes effect only when dropEvery is above 15: with 30, frames 15, 45 and 75 are missing,
        // each leaving a gap of two frame durations.
        if (dropEvery && n % dropEvery == 15) continue;
        // At 600 ticks and 30 fps a jitter of 1 gives 0, 19, 40, 59, so the steps alternate
        // between 19 and 21 around the true 20.
        times.push_back(std::llround(n * timescale / fps) - (n % 2) * jitter);
    }
    return times;
}

// The nominal rate of frame times does not depend on the clip's length, on a phone's jitter and
// dropped frames, or on the time scale; times that fit no rate give none.
TEST(QKVKVideoFormatMatrix, NominalRateOfFrameTimes) {
    struct Case {
        const char* name;
        int64_t timescale;
        std::vector<int64_t> times;
        const char* code;
    };
    std::vector<int64_t> slideshow = {0, 1800, 3600, 5400, 7200};
    std::vector<int64_t> uneven;
    for (int n = 0, time = 0; n < 60; ++n) uneven.push_back(time += 10 + n / 2);  // slowing down
    // At a timescale of 600, 29.97 and 30 fps differ by just 0.02 ticks a frame: after 3 s the
    // last frame is at 1782 and not 1780. Single steps cannot tell them apart, so the rate has to
    // come from the whole run. A steady 20 fps still gives no code, and one frame has no step to
    // measure.
    const Case cases[] = {
        {"phone 10 s", 600, frameTimes(600, 30, 10, 1, 30), "f30p"},
        {"phone 3 s", 600, frameTimes(600, 30, 3, 1, 30), "f30p"},
        {"29.97 at 600, 3 s", 600, frameTimes(600, 30000.0 / 1001, 3), "f299"},
        {"29.97 at 600, 10 s", 600, frameTimes(600, 30000.0 / 1001, 10), "f299"},
        {"29.97 at 600 with jitter, 3 s", 600, frameTimes(600, 30000.0 / 1001, 3, 1, 30), "f299"},
        {"23.976 at 600, 3 s", 600, frameTimes(600, 24000.0 / 1001, 3), "f239"},
        {"24 at 600, 3 s", 600, frameTimes(600, 24, 3), "f24p"},
        {"29.97 in milliseconds", 1000, frameTimes(1000, 30000.0 / 1001, 2), "f299"},
        {"25 at 12800", 12800, frameTimes(12800, 25, 2), "f25p"},
        {"59.94 at 90000", 90000, frameTimes(90000, 60000.0 / 1001, 2), "f59n"},
        {"15 fps", 600, frameTimes(600, 15, 3), "f15p"},
        {"20 fps", 600, frameTimes(600, 20, 3), ""},
        {"slideshow", 600, slideshow, ""},
        {"uneven", 600, uneven, ""},
        {"one frame", 600, {0}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nerith::fourCharCodeString(QKVKVideoFormatMatrix::frameRateForFrameTimes(c.times, c.timescale, false)), c.code)
            << c.name;
}

}  // namespace
