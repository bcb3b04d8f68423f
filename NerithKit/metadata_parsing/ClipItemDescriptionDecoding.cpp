/*
 * Turns JSON text back into clip records. JSONMetadataCoder::decode parses the text and hands each
 * clip object to ClipItemDescription::decode, which reads its members through required, optional
 * and optionalList. Those fetch the member and pass it to valueOf, which checks the JSON type or
 * calls the decode of a nested record, so control descends through the records recursively. A
 * failed check throws ClipDecodingError, which ends the whole decode except inside attempt, where
 * MetadataValue::decode uses it to move on to the next kind.
 */
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "NerithKit/metadata_parsing/ClipItemDescription.h"
#include "NerithKit/metadata_parsing/JSONMetadataCoder.h"

namespace nerith {
namespace {

using json = nlohmann::json;

// Marked noreturn because valueOf calls it as a guard and reads the value right after.
[[noreturn]] void wrongType(const char* name) {
    throw ClipDecodingError(std::string("member \"") + name + "\" has the wrong type");
}

// The record decoders call this first because find on a non-object reports every member as
// missing. Without it a number given as an audio track, whose members are all optional, would pass
// as a track with no fields.
const json& object(const json& from) {
    if (!from.is_object()) throw ClipDecodingError("expected an object");
    return from;
}

// The member, or null when it is missing or null.
const json* optionalMember(const json& from, const char* name) {
    const auto found = from.find(name);
    return found == from.end() || found->is_null() ? nullptr : &*found;
}

// A null member is returned as it is, not reported as missing; valueOf or the nested decode then
// rejects its type.
const json& requiredMember(const json& from, const char* name) {
    const auto found = from.find(name);
    if (found == from.end()) throw ClipDecodingError(std::string("member \"") + name + "\" is missing");
    return *found;
}

// One member's value by the JSON type of the field; floats take any number a float holds (a
// larger one would become infinity, which the record could not write again), integers only
// whole numbers in 64-bit range.
template <typename T>
T valueOf(const json& value, const char* name) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) wrongType(name);
        return value.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) wrongType(name);
        return value.get<bool>();
    } else if constexpr (std::is_same_v<T, int64_t>) {
        // The unsigned test has to come first, since is_number_integer also accepts unsigned
        // values and the conversion would wrap: 9223372036854775808 would turn negative. A number
        // written as 1.0 is stored as floating point and is refused below.
        if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
            wrongType(name);
        if (!value.is_number_integer()) wrongType(name);
        return value.get<int64_t>();
    } else if constexpr (std::is_same_v<T, float>) {
        // The range is compared in double, before narrowing: 1e39 is refused. Writing the test as
        // a negated <= also refuses NaN, for which every comparison is false.
        if (!value.is_number() || !(std::fabs(value.get<double>()) <= std::numeric_limits<float>::max()))
            wrongType(name);
        return value.get<float>();
    } else if constexpr (std::is_same_v<T, double>) {
        if (!value.is_number()) wrongType(name);
        return value.get<double>();
    } else if constexpr (std::is_same_v<T, NRTDate>) {
        // A date is stored as a bare number, so it follows the rules for double.
        return NRTDate{valueOf<double>(value, name)};
    } else {
        return T::decode(value);
    }
}

template <typename T>
T required(const json& from, const char* name) {
    return valueOf<T>(requiredMember(from, name), name);
}

template <typename T>
std::optional<T> optional(const json& from, const char* name) {
    const json* value = optionalMember(from, name);
    if (!value) return std::nullopt;
    return valueOf<T>(*value, name);
}

// An empty array gives a present, empty list, while a missing or null member gives no list. One
// bad element, null included, fails the whole list.
template <typename T>
std::optional<std::vector<T>> optionalList(const json& from, const char* name) {
    const json* value = optionalMember(from, name);
    if (!value) return std::nullopt;
    if (!value->is_array()) wrongType(name);
    std::vector<T> list;
    list.reserve(value->size());
    for (const json& element : *value) list.push_back(T::decode(element));
    return list;
}

// The payload when the value reads as T, else none.
template <typename T>
std::optional<T> attempt(const json& value) {
    // The empty name is harmless because the message is dropped here. Exceptions of other types
    // still pass through.
    try {
        return valueOf<T>(value, "");
    } catch (const ClipDecodingError&) {
        return std::nullopt;
    }
}

}  // namespace

// The constructor computes seconds, then the stored number replaces it. A record with value 1,
// timescale 2 and seconds 0.7 therefore keeps 0.7, not 0.5.
Time Time::decode(const json& from) {
    object(from);
    Time time(required<int64_t>(from, "value"), required<int64_t>(from, "timescale"));
    time.seconds = required<float>(from, "seconds");
    return time;
}

FrameRate FrameRate::decode(const json& from) {
    object(from);
    FrameRate rate(required<int64_t>(from, "value"), required<int64_t>(from, "timescale"));
    // Assigned even when absent: 1 over 25 makes the constructor set 25, and a record without this
    // member goes back to having no rate.
    rate.framePerSecond = optional<float>(from, "framePerSecond");
    return rate;
}

Size Size::decode(const json& from) {
    object(from);
    return Size{required<int64_t>(from, "width"), required<int64_t>(from, "height")};
}

TimeCode TimeCode::decode(const json& from) {
    object(from);
    return TimeCode(required<int64_t>(from, "frameCount"), required<FrameRate>(from, "frameRate"),
                    required<bool>(from, "drop"), required<std::string>(from, "string"));
}

// Keeps the first kind that reads without an error: "5" is text, 5 a date, true a flag, and null
// or an array empty.
MetadataValue MetadataValue::decode(const json& from) {
    // Base64 text is a text first, so bytes never read back; every number is a date.
    if (auto text = attempt<std::string>(from)) return fromString(std::move(*text));
    if (auto date = attempt<NRTDate>(from)) return fromDate(*date);
    if (auto flag = attempt<bool>(from)) return fromBool(*flag);
    // An object that has the members of both a timecode and a time reads as a timecode. One with
    // value and timescale but no seconds matches neither and ends up empty.
    if (auto timecode = attempt<TimeCode>(from)) return fromTimecode(std::move(*timecode));
    if (auto time = attempt<Time>(from)) return fromTime(*time);
    return empty();
}

// The designated initialisers must stay in the order in which the struct declares its fields.
AudioTrack AudioTrack::decode(const json& from) {
    object(from);
    return AudioTrack{
        .fourCC = optional<std::string>(from, "fourCC"),
        .codec = optional<std::string>(from, "codec"),
        .sampleRate = optional<int64_t>(from, "sampleRate"),
        .duration = optional<Time>(from, "duration"),
        .bitDepth = optional<int64_t>(from, "bitDepth"),
        .channelCount = optional<int64_t>(from, "channelCount"),
    };
}

VideoTrack VideoTrack::decode(const json& from) {
    object(from);
    return VideoTrack{
        .fourCC = optional<std::string>(from, "fourCC"),
        .codec = optional<std::string>(from, "codec"),
        .timescale = optional<int64_t>(from, "timescale"),
        .duration = optional<Time>(from, "duration"),
        .encodedSize = optional<Size>(from, "encodedSize"),
        .displaySize = optional<Size>(from, "displaySize"),
        .frameRate = optional<FrameRate>(from, "frameRate"),
        .colorSpace = optional<std::string>(from, "colorSpace"),
        .alphaChannel = optional<std::string>(from, "alphaChannel"),
        .chromaSubsampling = optional<std::string>(from, "chromaSubsampling"),
        .scanType = optional<std::string>(from, "scanType"),
        .aspectRatio = optional<std::string>(from, "aspectRatio"),
        .isRAW = optional<bool>(from, "isRAW"),
    };
}

ClipItemDescription ClipItemDescription::decode(const json& from) {
    object(from);
    ClipItemDescription clip;
    clip.clipUUID = optional<std::string>(from, "clipUUID");
    clip.clipName = required<std::string>(from, "clipName");
    clip.filePath = optional<std::string>(from, "filePath");
    // The default of "Mov" does not stand in for a missing format; the member has to be there.
    clip.format = required<std::string>(from, "format");
    clip.duration = optional<Time>(from, "duration");
    clip.timecode = optional<TimeCode>(from, "timecode");
    clip.captureTime = optional<NRTDate>(from, "captureTime");
    clip.destinationPath = optional<std::string>(from, "destinationPath");
    clip.videoTracks = optionalList<VideoTrack>(from, "videoTracks");
    clip.audioTracks = optionalList<AudioTrack>(from, "audioTracks");
    const json& metaData = requiredMember(from, "metaData");
    if (!metaData.is_object()) wrongType("metaData");
    // A value that reads as empty still gets its entry in the map, though the writer leaves such
    // entries out.
    for (const auto& [key, value] : metaData.items()) clip.metaData.emplace(key, MetadataValue::decode(value));
    return clip;
}

std::vector<ClipItemDescription> JSONMetadataCoder::decode(std::string_view text) {
    // With exceptions switched off, malformed text comes back as a discarded value, so it can be
    // reported as ClipDecodingError like the other failures.
    const json document = json::parse(text, nullptr, false);
    if (document.is_discarded()) throw ClipDecodingError("the text is not JSON");
    // A lone object gives a list of one, matching how encode writes a single clip.
    if (document.is_object()) return {ClipItemDescription::decode(document)};
    if (!document.is_array()) throw ClipDecodingError("expected an object or an array");
    std::vector<ClipItemDescription> descriptions;
    descriptions.reserve(document.size());
    for (const json& element : document) descriptions.push_back(ClipItemDescription::decode(element));
    return descriptions;
}

}  // namespace nerith
