#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "NerithKit/utils/FourCharCode.h"

namespace qkvk {

// A timecode: a frame count since 00:00:00:00 at one frame-rate code of
// QKVKVideoFormatMatrix, with an optional source (reel) name. A value type.
class QKVKTimeCodeDescription {
public:
    QKVKTimeCodeDescription() = default;

    static QKVKTimeCodeDescription timecodeWithFrames(int64_t frames, nerith::FourCharCode framerate);
    // "HH:MM:SS:FF" or "HH:MM:SS;FF" (also "." or "," before the frames); drop-frame
    // counting follows the code, not the separator. Empty for a malformed text.
    static std::optional<QKVKTimeCodeDescription> timecodeWithString(std::string_view text,
                                                                     nerith::FourCharCode framerate);
    // Seconds and minutes may exceed 59: the fields are added up as a running time.
    static QKVKTimeCodeDescription timecodeWithHours(int64_t hours, int64_t minutes, int64_t seconds, int64_t frames,
                                                     nerith::FourCharCode framerate);

    // The whole frames per second of a code; 0 for an unknown code.
    static int32_t frameRateFrameCountPerSecond(nerith::FourCharCode framerate);

    nerith::FourCharCode framerate() const { return framerate_; }
    // The code only; the frame count is kept.
    void setFramerate(nerith::FourCharCode framerate) { framerate_ = framerate; }
    // The time scale of the track that carries the timecode (0: none given).
    int32_t timeScale() const { return timeScale_; }
    void setTimeScale(int32_t timeScale) { timeScale_ = timeScale; }
    int64_t frameCount() const { return frameCount_; }
    int32_t framesPerSecond() const { return frameRateFrameCountPerSecond(framerate_); }
    bool dropframe() const;
    // Empty when the code is unknown; negative counts are shown from 00:00:00:00 backwards
    // as a leading "-".
    std::string timecodeString() const;

    const std::string& sourceName() const { return sourceName_; }
    void setSourceName(std::string name) { sourceName_ = std::move(name); }

    // A new timecode frames later (earlier when negative).
    QKVKTimeCodeDescription timecodeOffset(int64_t frames) const;
    // The sum of two timecodes of the same code; empty when the codes differ or overflow.
    std::optional<QKVKTimeCodeDescription> timecodePlus(const QKVKTimeCodeDescription& other) const;

    friend bool operator==(const QKVKTimeCodeDescription&, const QKVKTimeCodeDescription&) = default;

private:
    int64_t frameCount_ = 0;
    nerith::FourCharCode framerate_ = 0;
    int32_t timeScale_ = 0;
    std::string sourceName_;
};

}  // namespace qkvk
