/*
 * Holds the table of frame-rate codes and answers lookups in both directions: from a code to its
 * timing, and from a timing, a whole frame count or a list of frame times back to a code.
 * frameRateForTiming() settles NTSC rates itself and passes whole ones to
 * frameRateForFrameCount(); frameRateForFrameTimes() finds a rate first and then asks
 * frameRateForTiming() for its code. These searches return the first match, so the order of the
 * table matters. Codec and frame-format questions are handed on to NRTFourCCItems once the input
 * is checked.
 */
#include "platform/qkvk/QKVKVideoFormatMatrix.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "NerithKit/core/NRTFourCCItems.h"

namespace qkvk {

using nerith::fourCharCode;

namespace {

// Keep in step with the table in docs/media-layer.md.
constexpr std::array kFrameRates{
    QKVKFrameRate{fourCharCode("f239"), 24000, 1001, 24, false},
    QKVKFrameRate{fourCharCode("f24p"), 24000, 1000, 24, false},
    QKVKFrameRate{fourCharCode("f25p"), 25000, 1000, 25, false},
    QKVKFrameRate{fourCharCode("f30i"), 30000, 1001, 30, true},
    QKVKFrameRate{fourCharCode("f299"), 30000, 1001, 30, false},
    QKVKFrameRate{fourCharCode("f30p"), 30000, 1000, 30, false},
    QKVKFrameRate{fourCharCode("f50i"), 25000, 1000, 25, false},
    QKVKFrameRate{fourCharCode("f50p"), 50000, 1000, 50, false},
    QKVKFrameRate{fourCharCode("f599"), 60000, 1001, 60, true},
    QKVKFrameRate{fourCharCode("f59n"), 60000, 1001, 60, false},
    QKVKFrameRate{fourCharCode("f60i"), 30000, 1000, 30, false},
    QKVKFrameRate{fourCharCode("f60p"), 60000, 1000, 60, false},
    QKVKFrameRate{fourCharCode("f120"), 120000, 1000, 120, false},
    QKVKFrameRate{fourCharCode("f100"), 100000, 1000, 100, false},
    QKVKFrameRate{fourCharCode("f48p"), 48000, 1000, 48, false},
    QKVKFrameRate{fourCharCode("f12p"), 12000, 1000, 12, false},
    QKVKFrameRate{fourCharCode("f15p"), 15000, 1000, 15, false},
    QKVKFrameRate{fourCharCode("f240"), 240000, 1000, 240, false},
};

// How far the frames may lie from their slots, in frames: jitter, not a frame of another rate.
constexpr double kSlotTolerance = 0.25;
// How far the times' own spacing may lie from a rate's, relative: half the distance between an
// NTSC rate and its whole one.
constexpr double kSpacingTolerance = 0.0005;

// Whether frames at these times fit a grid of frameDuration ticks: each on its own slot within
// the tolerance of it, at least every other slot filled, and the least-squares line of time
// over slot rising by one frame duration a slot.
bool fitsGrid(std::span<const int64_t> times, double frameDuration) {
    // Times are measured from the first frame, which therefore takes slot 0.
    const double first = static_cast<double>(times.front());
    const auto slotOf = [&](int64_t time) { return std::llround((static_cast<double>(time) - first) / frameDuration); };
    int64_t previous = -1;
    double sumSlots = 0, sumTimes = 0;
    for (const int64_t time : times) {
        const int64_t slot = slotOf(time);
        // Two frames rounded to one slot mean that the grid is too coarse for these times; times
        // that run backwards fail here too.
        if (slot <= previous) return false;
        previous = slot;
        sumSlots += static_cast<double>(slot);
        sumTimes += static_cast<double>(time) - first;
    }
    const double count = static_cast<double>(times.size());
    // previous is now the last slot, so previous + 1 slots are spanned: 5 frames may reach slot 9
    // but not slot 10.
    if (2 * count < static_cast<double>(previous + 1)) return false;
    const double meanSlot = sumSlots / count, meanTime = sumTimes / count;
    double covariance = 0, variance = 0;
    for (const int64_t time : times) {
        const double slot = static_cast<double>(slotOf(time)) - meanSlot;
        covariance += slot * (static_cast<double>(time) - first - meanTime);
        variance += slot * slot;
    }
    // The caller passes at least two times and their slots strictly rise, so variance is above 0.
    const double spacing = covariance / variance;
    // Tells NTSC rates from whole ones: at 90000 ticks, frames 3000 apart on the 29.97 grid of
    // 3003 give a ratio of 0.999, off by 0.001, and are refused.
    if (std::fabs(spacing / frameDuration - 1) > kSpacingTolerance) return false;
    for (const int64_t time : times) {
        const double slot = static_cast<double>(slotOf(time));
        // Measured from the fitted line, not from the first frame, so that one frame's jitter is
        // not added to every other offset.
        const double offset = static_cast<double>(time) - first - (meanTime + (slot - meanSlot) * spacing);
        if (std::fabs(offset) > kSlotTolerance * frameDuration) return false;
    }
    return true;
}

}  // namespace

std::span<const QKVKFrameRate> QKVKVideoFormatMatrix::frameRates() { return kFrameRates; }

std::optional<QKVKFrameRate> QKVKVideoFormatMatrix::frameRate(nerith::FourCharCode code) {
    if (code == 0) return std::nullopt;
    for (const QKVKFrameRate& rate : kFrameRates)
        if (rate.code == code) return rate;
    return std::nullopt;
}

int64_t QKVKVideoFormatMatrix::defaultSampleDurationForVideoFramerate(nerith::FourCharCode code) {
    const auto rate = frameRate(code);
    return rate ? rate->frameDuration : 0;
}

int32_t QKVKVideoFormatMatrix::defaultTimeScaleForVideoFramerate(nerith::FourCharCode code) {
    const auto rate = frameRate(code);
    return rate ? rate->timescale : 0;
}

int32_t QKVKVideoFormatMatrix::frameRateFrameCountPerSecond(nerith::FourCharCode code) {
    const auto rate = frameRate(code);
    return rate ? rate->framesPerSecond : 0;
}

int64_t QKVKVideoFormatMatrix::frameTicksForVideoFramerate(nerith::FourCharCode code, int32_t timescale) {
    const auto rate = frameRate(code);
    if (!rate || timescale <= 0) return 0;
    // Adding half the divisor rounds to the nearest tick: f599 at timescale 1000 is 1001000 /
    // 60000 = 16.68, which gives 17.
    return (rate->frameDuration * timescale + rate->timescale / 2) / rate->timescale;
}

nerith::FourCharCode QKVKVideoFormatMatrix::frameRateForTiming(int64_t timescale, int64_t frameDuration,
                                                               bool dropFrame) {
    if (timescale <= 0 || frameDuration <= 0) return 0;
    const double fps = static_cast<double>(timescale) / static_cast<double>(frameDuration);
    const double whole = std::round(fps);
    // 29.97 rounds to 30, and 30 * 1000 / 1001 lies within 0.001 of it; a true 30 is 0.03 away and
    // goes on to the whole rates.
    const bool ntsc = std::fabs(fps - whole * 1000.0 / 1001.0) < 0.001 && whole > 0;
    if (ntsc) {
        // 24 / 1.001 has a single code, so dropFrame is not compared there; an NTSC rate that the
        // table lacks, such as 119.88, gives 0.
        for (const QKVKFrameRate& rate : kFrameRates)
            if (rate.frameDuration == 1001 && rate.timescale == whole * 1000 &&
                (rate.dropFrame == dropFrame || whole == 24))
                return rate.code;
        return 0;
    }
    if (std::fabs(fps - whole) > 0.001) return 0;
    return frameRateForFrameCount(static_cast<int64_t>(whole));
}

// f25p and f50i have the same timing in the table, as do f30p and f60i. The first match wins, so
// the progressive codes must stay ahead of the interlaced ones.
nerith::FourCharCode QKVKVideoFormatMatrix::frameRateForFrameCount(int64_t framesPerSecond) {
    for (const QKVKFrameRate& rate : kFrameRates)
        if (rate.frameDuration == 1000 && rate.timescale == framesPerSecond * 1000 &&
            rate.framesPerSecond == framesPerSecond)
            return rate.code;
    return 0;
}

nerith::FourCharCode QKVKVideoFormatMatrix::frameRateForFrameTimes(std::span<const int64_t> times,
                                                                   int64_t timescale, bool dropFrame) {
    if (times.size() < 2 || timescale <= 0) return 0;
    // The table's distinct rates, slowest first; interlaced codes share their frame rates.
    std::vector<const QKVKFrameRate*> rates;
    // Cross-multiplying compares the two fractions exactly, without rounding.
    for (const QKVKFrameRate& rate : kFrameRates)
        if (std::none_of(rates.begin(), rates.end(), [&](const QKVKFrameRate* seen) {
                return seen->timescale * rate.frameDuration == rate.timescale * seen->frameDuration;
            }))
            rates.push_back(&rate);
    // The order is essential: 25 fps frames also fit the 50 fps grid, with every other slot
    // filled, so a faster rate tried earlier would win.
    std::sort(rates.begin(), rates.end(), [](const QKVKFrameRate* a, const QKVKFrameRate* b) {
        return a->timescale * b->frameDuration < b->timescale * a->frameDuration;
    });
    for (const QKVKFrameRate* rate : rates) {
        const double frameDuration = static_cast<double>(timescale) * rate->frameDuration / rate->timescale;
        // Going through frameRateForTiming() lets dropFrame choose between codes that share an
        // NTSC rate.
        if (fitsGrid(times, frameDuration)) return frameRateForTiming(rate->timescale, rate->frameDuration, dropFrame);
    }
    return 0;
}

namespace {

std::optional<nerith::NRTCodecFourCC> catalogueCodec(nerith::FourCharCode codec) {
    return nerith::fromRawValue<nerith::NRTCodecFourCC>(codec);
}

}  // namespace

bool QKVKVideoFormatMatrix::isDNxHD(nerith::FourCharCode codec) {
    const auto known = catalogueCodec(codec);
    return known && nerith::NRTFourCCItems::isDNxHD(*known);
}

int64_t QKVKVideoFormatMatrix::getBitDepthForCodec(nerith::FourCharCode codec) {
    const auto known = catalogueCodec(codec);
    // 0 also stands for a known codec whose depth the catalogue does not give.
    return known ? nerith::NRTFourCCItems::bitDepth(*known).value_or(0) : 0;
}

nerith::FourCharCode QKVKVideoFormatMatrix::getFrameFormatForWidth(int64_t width, int64_t height,
                                                                   int64_t displayWidth, int64_t displayHeight) {
    if (width < 0 || height < 0 || displayWidth < 0 || displayHeight <= 0) return 0;
    return nerith::rawValue(nerith::NRTFourCCItems::frameFormat(width, height, displayWidth, displayHeight));
}

}  // namespace qkvk
