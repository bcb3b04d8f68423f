#include "platform/qkvk/QKVKVideoFormatMatrix.h"

#include <array>
#include <cmath>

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

nerith::FourCharCode QKVKVideoFormatMatrix::frameRateForTiming(int64_t timescale, int64_t frameDuration,
                                                               bool dropFrame) {
    if (timescale <= 0 || frameDuration <= 0) return 0;
    const double fps = static_cast<double>(timescale) / static_cast<double>(frameDuration);
    const double whole = std::round(fps);
    const bool ntsc = std::fabs(fps - whole * 1000.0 / 1001.0) < 0.001 && whole > 0;
    if (ntsc) {
        for (const QKVKFrameRate& rate : kFrameRates)
            if (rate.frameDuration == 1001 && rate.timescale == whole * 1000 &&
                (rate.dropFrame == dropFrame || whole == 24))
                return rate.code;
        return 0;
    }
    if (std::fabs(fps - whole) > 0.001) return 0;
    return frameRateForFrameCount(static_cast<int64_t>(whole));
}

nerith::FourCharCode QKVKVideoFormatMatrix::frameRateForFrameCount(int64_t framesPerSecond) {
    for (const QKVKFrameRate& rate : kFrameRates)
        if (rate.frameDuration == 1000 && rate.timescale == framesPerSecond * 1000 &&
            rate.framesPerSecond == framesPerSecond)
            return rate.code;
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
    return known ? nerith::NRTFourCCItems::bitDepth(*known).value_or(0) : 0;
}

nerith::FourCharCode QKVKVideoFormatMatrix::getFrameFormatForWidth(int64_t width, int64_t height,
                                                                   int64_t displayWidth, int64_t displayHeight) {
    if (width < 0 || height < 0 || displayWidth < 0 || displayHeight <= 0) return 0;
    return nerith::rawValue(nerith::NRTFourCCItems::frameFormat(width, height, displayWidth, displayHeight));
}

}  // namespace qkvk
