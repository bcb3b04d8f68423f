#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "NerithKit/metadata_parsing/NRTDate.h"

namespace nerith {

class NRTTime;
struct NRTTimecode;
struct NRTMetadataItem;

// The records of the clip metadata JSON. Every field is public and may be changed after
// construction; an absent optional field is left out of the file.
//
// Each record's decode reads it back from that JSON form: members by name, unknown ones
// ignored, an optional member missing or null is absent, a required member missing or of
// the wrong JSON type throws ClipDecodingError. Stored floats are taken as they are.

struct ClipDecodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A duration or time stamp: value units at timescale units per second.
struct Time {
    int64_t value = 0;
    int64_t timescale = 0;
    float seconds = 0;  // value / timescale in float precision, 0 when timescale is 0

    Time(int64_t value, int64_t timescale);
    // A valid time keeps its value and timescale; infinities and invalid give 0/0.
    explicit Time(const NRTTime& nrttime);
    static Time decode(const nlohmann::json& from);

    friend bool operator==(const Time&, const Time&) = default;
};

// A frame rate as the duration of one frame: value units at timescale units per second.
struct FrameRate {
    int64_t value = 0;
    int64_t timescale = 0;
    std::optional<float> framePerSecond;  // timescale / value; absent when either is 0

    FrameRate(int64_t value, int64_t timescale);
    static FrameRate decode(const nlohmann::json& from);

    friend bool operator==(const FrameRate&, const FrameRate&) = default;
};

struct Size {
    int64_t width = 0;
    int64_t height = 0;

    static Size decode(const nlohmann::json& from);

    friend bool operator==(const Size&, const Size&) = default;
};

struct TimeCode {
    int64_t frameCount = 0;  // frames since 00:00:00:00
    FrameRate frameRate;
    bool drop = false;
    std::string string;  // the timecode text

    TimeCode(int64_t frameCount, FrameRate frameRate, bool drop, std::string string);
    explicit TimeCode(const NRTTimecode& nrttimecode);
    static TimeCode decode(const nlohmann::json& from);

    friend bool operator==(const TimeCode&, const TimeCode&) = default;
};

// One metadata value, written as the bare JSON value of its payload. The payload's
// variant index is the case index: string, date, data, bool, double, int, float,
// timecode, timescale, empty.
struct MetadataValue {
    struct Empty {
        friend bool operator==(Empty, Empty) = default;
    };
    using Bytes = std::vector<uint8_t>;
    using Payload = std::variant<std::string, NRTDate, Bytes, bool, double, int64_t, float, TimeCode, Time, Empty>;

    Payload payload;

    // The value of a metadata item: numbers, texts and flags as they are; a date as a
    // local date-and-time text; a timecode as its text; times, arrays and images as the
    // empty text; empty and unknown values as empty.
    explicit MetadataValue(const NRTMetadataItem& metadata);

    static MetadataValue fromString(std::string text) { return MetadataValue(Payload(std::move(text))); }
    static MetadataValue fromDate(NRTDate date) { return MetadataValue(Payload(date)); }
    static MetadataValue fromData(Bytes bytes) { return MetadataValue(Payload(std::move(bytes))); }
    static MetadataValue fromBool(bool flag) { return MetadataValue(Payload(std::in_place_type<bool>, flag)); }
    static MetadataValue fromDouble(double number) { return MetadataValue(Payload(std::in_place_type<double>, number)); }
    static MetadataValue fromInt(int64_t number) { return MetadataValue(Payload(std::in_place_type<int64_t>, number)); }
    static MetadataValue fromFloat(float number) { return MetadataValue(Payload(std::in_place_type<float>, number)); }
    static MetadataValue fromTimecode(TimeCode timecode) { return MetadataValue(Payload(std::move(timecode))); }
    static MetadataValue fromTime(Time time) { return MetadataValue(Payload(std::move(time))); }
    static MetadataValue empty() { return MetadataValue(Payload(Empty{})); }

    // The first kind the bare value reads as, in this order: text, date (any number),
    // bytes (Base64 text, so never reached), flag, double, integer, float, timecode object,
    // time object. A value of none of them (null, an array, another object) is empty.
    static MetadataValue decode(const nlohmann::json& from);

    bool isEmpty() const { return std::holds_alternative<Empty>(payload); }

    friend bool operator==(const MetadataValue&, const MetadataValue&) = default;

private:
    explicit MetadataValue(Payload payload) : payload(std::move(payload)) {}
};

struct AudioTrack {
    std::optional<std::string> fourCC;
    std::optional<std::string> codec;
    std::optional<int64_t> sampleRate;
    std::optional<Time> duration;
    std::optional<int64_t> bitDepth;
    std::optional<int64_t> channelCount;

    static AudioTrack decode(const nlohmann::json& from);

    friend bool operator==(const AudioTrack&, const AudioTrack&) = default;
};

struct VideoTrack {
    std::optional<std::string> fourCC;
    std::optional<std::string> codec;
    std::optional<int64_t> timescale;
    std::optional<Time> duration;
    std::optional<Size> encodedSize;
    std::optional<Size> displaySize;
    std::optional<FrameRate> frameRate;
    std::optional<std::string> colorSpace;
    std::optional<std::string> alphaChannel;
    std::optional<std::string> chromaSubsampling;
    std::optional<std::string> scanType;
    std::optional<std::string> aspectRatio;
    std::optional<bool> isRAW;

    static VideoTrack decode(const nlohmann::json& from);

    friend bool operator==(const VideoTrack&, const VideoTrack&) = default;
};

// One clip of the clip metadata JSON.
struct ClipItemDescription {
    std::optional<std::string> clipUUID;
    std::string clipName;
    std::optional<std::string> filePath;
    std::string format = "Mov";
    std::optional<Time> duration;
    std::optional<TimeCode> timecode;
    std::optional<NRTDate> captureTime;
    std::optional<std::string> destinationPath;
    std::optional<std::vector<VideoTrack>> videoTracks;
    std::optional<std::vector<AudioTrack>> audioTracks;
    std::map<std::string, MetadataValue> metaData;

    // clipName, format and metaData are required.
    static ClipItemDescription decode(const nlohmann::json& from);

    friend bool operator==(const ClipItemDescription&, const ClipItemDescription&) = default;
};

}  // namespace nerith
