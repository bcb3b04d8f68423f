/*
 * Builds time, frame rate, timecode and metadata records from the media types. The MetadataValue
 * constructor visits the value stored in an item and settles on one payload kind for it, turning a
 * date into text through shortDateTimeText on the way. The constructors of Time and TimeCode that
 * take a media type hand over to the ones that take plain fields, so derived numbers such as
 * seconds are computed in one place.
 */
#include "NerithKit/metadata_parsing/ClipItemDescription.h"

#include <cmath>
#include <ctime>

#include "NerithKit/core/NRTTime.h"
#include "NerithKit/core/NRTTimecode.h"
#include "NerithKit/metadata_parsing/NRTMetadata.h"
#include "NerithKit/utils/CheckedMath.h"

namespace nerith {
namespace {

// The date in local time as "YYYY-MM-DD HH:MM"; empty for a date outside the calendar.
std::string shortDateTimeText(NRTDate date) {
    // Rounding down keeps a moment before 1970 in its own second: -0.5 becomes -1, not 0.
    const std::optional<time_t> seconds = checked::toInteger<time_t>(std::floor(date.unixSeconds()));
    std::tm local{};
    if (!seconds || ::localtime_r(&*seconds, &local) == nullptr) return "";
    char buffer[64];
    const size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &local);
    return std::string(buffer, length);
}

}  // namespace

Time::Time(int64_t value, int64_t timescale)
    : value(value),
      timescale(timescale),
      seconds(timescale == 0 ? 0.0f : static_cast<float>(value) / static_cast<float>(timescale)) {}

Time::Time(const NRTTime& nrttime) : Time(0, 0) {
    if (const std::optional<NRTValidTime> valid = nrttime.validTime()) *this = Time(valid->value, valid->timescale);
}

FrameRate::FrameRate(int64_t value, int64_t timescale) : value(value), timescale(timescale) {
    // A frame of 1001 units at 30000 units per second gives about 29.97.
    if (value != 0 && timescale != 0) framePerSecond = static_cast<float>(timescale) / static_cast<float>(value);
}

TimeCode::TimeCode(int64_t frameCount, FrameRate frameRate, bool drop, std::string string)
    : frameCount(frameCount), frameRate(std::move(frameRate)), drop(drop), string(std::move(string)) {}

TimeCode::TimeCode(const NRTTimecode& nrttimecode)
    : TimeCode(nrttimecode.frameCount, FrameRate(nrttimecode.frameDuration, nrttimecode.timeScale),
               nrttimecode.isDrop, nrttimecode.string()) {}

MetadataValue::MetadataValue(const NRTMetadataItem& metadata) : payload(Empty{}) {
    using Item = NRTMetadataItem;
    std::visit(
        [this](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, float> || std::is_same_v<T, double> ||
                          std::is_same_v<T, bool>) {
                // Naming T picks the alternative outright, so a flag or number cannot land in
                // another numeric kind.
                payload.emplace<T>(value);
            } else if constexpr (std::is_same_v<T, std::string>) {
                payload = value;
            } else if constexpr (std::is_same_v<T, NRTDate>) {
                // This fills the text alternative, not the NRTDate one, so the date is later
                // written as a JSON string. A date that cannot be shown gives empty text, which
                // still counts as a value and not as Empty.
                payload = shortDateTimeText(value);
            } else if constexpr (std::is_same_v<T, NRTTimecode>) {
                payload = value.string();
            } else if constexpr (std::is_same_v<T, NRTTime> || std::is_same_v<T, Item::Array> ||
                                 std::is_same_v<T, Item::Image>) {
                payload = std::string();
            }
            // empty and unknown stay empty
        },
        metadata.value);
}

}  // namespace nerith
