#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "NerithKit/utils/UUID.h"
#include "NerithKit/core/NRTMedia.h"
#include "NerithKit/utils/FileURL.h"

namespace nerith {

// The output video codec of a preset; raw values (rawValue, fromRawValue) "h264" and "h265".
enum class OutputCodec { h264, h265 };
template <>
struct NRTEnumInfo<OutputCodec> {
    using Enum = OutputCodec;
    using Raw = std::string_view;
    static constexpr NRTEnumCase<OutputCodec, std::string_view> cases[] = {
        {OutputCodec::h264, "h264", "h264"},
        {OutputCodec::h265, "h265", "h265"},
    };
};

// avc1 for h264, h265 ('hvc1') for h265.
NRTCodecFourCC NRTCodec(OutputCodec codec);

// The output container of a preset; raw values (rawValue, fromRawValue) "mov" and "mp4".
enum class OutputFormat { mov, mp4 };
template <>
struct NRTEnumInfo<OutputFormat> {
    using Enum = OutputFormat;
    using Raw = std::string_view;
    static constexpr NRTEnumCase<OutputFormat, std::string_view> cases[] = {
        {OutputFormat::mov, "mov", "mov"},
        {OutputFormat::mp4, "mp4", "mp4"},
    };
};

// The output file's extension: "mov" or "mp4".
std::string_view fileExtension(OutputFormat format);

// The box every frame is fitted into.
struct PresetSize {
    int64_t width = 0;
    int64_t height = 0;

    CGSize asNSSize() const { return {static_cast<double>(width), static_cast<double>(height)}; }

    friend bool operator==(const PresetSize&, const PresetSize&) = default;
};

// A keyed preset that cannot be decoded: a missing key, a value of the wrong type or an
// unknown codec, format or identifier text. The message names the key.
struct PresetDecodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the module's file converter is to produce.
struct TranscodePreset {
    std::string name;
    std::optional<std::string> shortName;
    UUID uuid;
    OutputCodec codec;
    OutputFormat format;
    // None keeps the source size.
    std::optional<PresetSize> scaledSize;
    // None leaves the bit rate to the writer.
    std::optional<int64_t> targetBitrate;
    // None counts as false.
    std::optional<bool> fastStart;

    // The preset of a YAML file: one mapping whose keys "name", "codec" ("h264" or "h265")
    // and "format" ("mov" or "mp4") must be strings; "shortName", "uuid", "scaledSize"
    // (a mapping of "width" and "height"), "targetBitrate" (an integer) and "fastStart" (a
    // boolean) are optional and taken only when of their type; a "uuid" that is no UUID text
    // gives a new random identifier, as an absent one does. A file that cannot be read or
    // parsed logs "Can't parse <file URL>: <error>" at error level; it, and a file without a
    // usable name, codec or format, gives none. UTF-8 (with or without byte-order mark) and
    // UTF-16 or UTF-32 with a byte-order mark are read.
    // Anything but a regular file of at most maxFileBytes counts as unreadable.
    static std::optional<TranscodePreset> withContentsOf(const FileURL& url);
    static constexpr size_t maxFileBytes = 1 << 20;
    // The same from the file's text; text that is not YAML throws (a std::runtime_error).
    static std::optional<TranscodePreset> fromYAML(std::string_view text);

    // Keyed encoding under "name", "shortName", "uuid", "codec", "format", "scaledSize"
    // ("width", "height"), "targetBitrate", "fastStart" in this order; absent optional
    // fields are left out.
    void encode(nlohmann::ordered_json& to) const;
    // The reverse of encode; throws PresetDecodingError. An optional key holding null counts
    // as absent.
    static TranscodePreset decode(const nlohmann::ordered_json& from);

    friend bool operator==(const TranscodePreset&, const TranscodePreset&) = default;
};

}  // namespace nerith
