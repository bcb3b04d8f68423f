/*
 * Converts between timecode fields or text and a plain frame count, and does overflow-checked
 * arithmetic on that count. Text and separate fields both go through framesFromFields(), which
 * takes the rate and drop-frame rule from QKVKVideoFormatMatrix; timecodeString() goes the other
 * way through NRTTimecode. A count is stored without checking its frame-rate code, so an unknown
 * code shows only when the rate is needed.
 */
#include "platform/qkvk/QKVKTimeCodeDescription.h"

#include <charconv>
#include <cstdint>

#include "NerithKit/core/NRTTimecode.h"
#include "NerithKit/utils/CheckedMath.h"
#include "platform/qkvk/QKVKVideoFormatMatrix.h"

namespace qkvk {

namespace {

// Frame numbers skipped at the start of each minute not divisible by ten.
int64_t droppedPerMinute(const QKVKFrameRate& rate) { return rate.dropFrame ? rate.framesPerSecond / 15 : 0; }

// Adds the fields up as running time, then takes off the frame numbers that drop-frame counting
// skips. An overflowing product becomes INT64_MAX; with fields of 0 or more it then either
// overflows the next sum or is caught by the comparisons with INT64_MAX. With an unknown code fps
// is 0 and only the frames field counts.
std::optional<int64_t> framesFromFields(int64_t hours, int64_t minutes, int64_t seconds, int64_t frames,
                                        nerith::FourCharCode framerate) {
    using namespace nerith::checked;
    const auto rate = QKVKVideoFormatMatrix::frameRate(framerate);
    const int64_t fps = rate ? rate->framesPerSecond : 0;
    const auto totalMinutes = add(mul<int64_t>(hours, 60).value_or(INT64_MAX), minutes);
    if (!totalMinutes) return std::nullopt;
    const auto totalSeconds = add(mul<int64_t>(*totalMinutes, 60).value_or(INT64_MAX), seconds);
    if (!totalSeconds || *totalSeconds == INT64_MAX) return std::nullopt;
    auto count = add(mul<int64_t>(*totalSeconds, fps).value_or(INT64_MAX), frames);
    if (!count || *count == INT64_MAX) return std::nullopt;
    if (rate && rate->dropFrame) {
        // At f30i, 00:10:00:00 is 600 seconds or 18000 numbers; 10 - 1 = 9 minutes skip 2 each,
        // which leaves 17982 frames.
        const int64_t wholeMinutes = *totalSeconds / 60;
        *count -= droppedPerMinute(*rate) * (wholeMinutes - wholeMinutes / 10);
    }
    return count;
}

}  // namespace

QKVKTimeCodeDescription QKVKTimeCodeDescription::timecodeWithFrames(int64_t frames, nerith::FourCharCode framerate) {
    QKVKTimeCodeDescription timecode;
    timecode.frameCount_ = frames;
    timecode.framerate_ = framerate;
    return timecode;
}

std::optional<QKVKTimeCodeDescription> QKVKTimeCodeDescription::timecodeWithString(std::string_view text,
                                                                                   nerith::FourCharCode framerate) {
    int64_t fields[4] = {};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (p == end) return std::nullopt;
            const char separator = *p++;
            const bool framesSeparator = separator == ';' || separator == '.' || separator == ',';
            if (separator != ':' && !(i == 3 && framesSeparator)) return std::nullopt;
        }
        const auto [next, ec] = std::from_chars(p, end, fields[i]);
        // from_chars reads a leading minus, so negative fields are turned away here; it also fails
        // on an empty field, as in "01::00:00".
        if (ec != std::errc() || next == p || fields[i] < 0) return std::nullopt;
        p = next;
    }
    // Trailing characters, such as a fifth field, make the whole text malformed.
    if (p != end) return std::nullopt;
    const auto frames = framesFromFields(fields[0], fields[1], fields[2], fields[3], framerate);
    if (!frames) return std::nullopt;
    return timecodeWithFrames(*frames, framerate);
}

QKVKTimeCodeDescription QKVKTimeCodeDescription::timecodeWithHours(int64_t hours, int64_t minutes, int64_t seconds,
                                                                   int64_t frames, nerith::FourCharCode framerate) {
    // An overflow gives frame 0 here, where timecodeWithString() returns nothing.
    return timecodeWithFrames(framesFromFields(hours, minutes, seconds, frames, framerate).value_or(0), framerate);
}

int32_t QKVKTimeCodeDescription::frameRateFrameCountPerSecond(nerith::FourCharCode framerate) {
    return QKVKVideoFormatMatrix::frameRateFrameCountPerSecond(framerate);
}

bool QKVKTimeCodeDescription::dropframe() const {
    const auto rate = QKVKVideoFormatMatrix::frameRate(framerate_);
    return rate && rate->dropFrame;
}

std::string QKVKTimeCodeDescription::timecodeString() const {
    const auto rate = QKVKVideoFormatMatrix::frameRate(framerate_);
    if (!rate) return {};
    // The text counts whole frames per second; the frame duration only matters for the
    // whole-frame rate, so the nominal rate is passed.
    if (frameCount_ == INT64_MIN) return {};
    const bool negative = frameCount_ < 0;
    // Cannot overflow: INT64_MIN, which has no positive counterpart, has already returned.
    const int64_t magnitude = negative ? -frameCount_ : frameCount_;
    const nerith::NRTTimecode text{magnitude, rate->dropFrame, 1, rate->framesPerSecond};
    return (negative ? "-" : "") + text.string();
}

QKVKTimeCodeDescription QKVKTimeCodeDescription::timecodeOffset(int64_t frames) const {
    QKVKTimeCodeDescription result = *this;
    // On overflow the count stays as it was, so the caller gets an unshifted timecode.
    result.frameCount_ = nerith::checked::add(frameCount_, frames).value_or(frameCount_);
    return result;
}

std::optional<QKVKTimeCodeDescription> QKVKTimeCodeDescription::timecodePlus(
    const QKVKTimeCodeDescription& other) const {
    if (other.framerate_ != framerate_) return std::nullopt;
    const auto sum = nerith::checked::add(frameCount_, other.frameCount_);
    if (!sum) return std::nullopt;
    // The time scale and source name come from this timecode; the other's are ignored.
    QKVKTimeCodeDescription result = *this;
    result.frameCount_ = *sum;
    return result;
}

}  // namespace qkvk
