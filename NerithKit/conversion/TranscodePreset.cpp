/*
 * Turns presets into and out of text by two routes of different strictness. On the YAML route,
 * withContentsOf reads the file, fromYAML parses it and presetFromYAML picks out the keys; a
 * mistyped optional entry is dropped, while an unusable name, codec or format ends in none. On the
 * JSON route, encode writes the object that decode reads, and decode throws PresetDecodingError at
 * the first entry it cannot take. No state is kept between calls.
 */
#include "NerithKit/conversion/TranscodePreset.h"

#include <limits>
#include <variant>

#include <yaml-cpp/yaml.h>

#include "NerithKit/conversion/YAMLScalar.h"
#include "NerithKit/utils/CheckedMath.h"
#include "NerithKit/utils/NRTLog.h"
#include "NerithKit/utils/OutsideFile.h"
#include "NerithKit/utils/UnicodeText.h"

namespace nerith {

NRTCodecFourCC NRTCodec(OutputCodec codec) {
    switch (codec) {
    case OutputCodec::h264: return NRTCodecFourCC::avc1;
    case OutputCodec::h265: return NRTCodecFourCC::h265;
    }
    // Reached only by a value outside the enumeration. The switch has no default, so compilers can
    // warn when a codec is added without a case.
    return NRTCodecFourCC::avc1;
}

std::string_view fileExtension(OutputFormat format) { return rawValue(format); }

namespace {

std::string parseErrorText(const YAML::Exception& error) {
    if (error.mark.is_null()) return error.msg;
    return "error at line " + std::to_string(error.mark.line + 1) + ", column " +
           std::to_string(error.mark.column + 1) + ": " + error.msg;
}

// The value of a node that is null or a scalar; empty for a sequence or a mapping.
std::optional<YAMLScalarValue> scalarValue(const YAML::Node& node) {
    // IsDefined must come first, because IsNull throws on the node of a missing key. An absent key
    // and an explicit null thus give the same null value.
    if (!node.IsDefined() || node.IsNull()) return YAMLScalarValue(nullptr);
    if (!node.IsScalar()) return std::nullopt;
    // "?" marks a plain scalar; an explicit string tag types the scalar as a string.
    const bool plain = node.Tag() != "!" && node.Tag() != "tag:yaml.org,2002:str";
    // Ill-formed UTF-8 becomes U+FFFD, so that every text read can be written as JSON again.
    return typedYAMLScalar(text::repairedUTF8(node.Scalar()), plain);
}

// Takes a value only when the scalar resolved to exactly T; nothing is converted. A plain 42 is no
// string though "42" in quotes is, 5e6 is a double and so no int64_t, and yes is a string and so
// no bool.
template <typename T>
std::optional<T> valueOfType(const YAML::Node& node) {
    const std::optional<YAMLScalarValue> value = scalarValue(node);
    if (!value || !std::holds_alternative<T>(*value)) return std::nullopt;
    return std::get<T>(*value);
}

// An integer entry as it is; a floating-point one truncated toward zero; otherwise 0 (also
// for a floating-point value that no 64-bit integer holds).
int64_t sizeSide(const YAML::Node& node) {
    // A side that cannot be read does not discard the size: a mapping with only a width of 1280
    // gives 1280 by 0, and a quoted "720" also counts as 0.
    const std::optional<YAMLScalarValue> value = scalarValue(node);
    if (!value) return 0;
    if (const int64_t* integer = std::get_if<int64_t>(&*value)) return *integer;
    if (const double* number = std::get_if<double>(&*value)) return checked::toInteger<int64_t>(*number).value_or(0);
    return 0;
}

template <typename E>
std::optional<E> enumValue(const YAML::Node& node) {
    const std::optional<std::string> text = valueOfType<std::string>(node);
    return text ? fromRawValue<E>(*text) : std::nullopt;
}

// Reads the keys in their fixed order; a required key that fails gives none at once.
std::optional<TranscodePreset> presetFromYAML(const YAML::Node& root) {
    // A top level that is not a mapping answers every key with null.
    const YAML::Node top = root.IsMap() ? root : YAML::Node(YAML::NodeType::Map);
    // Since top is const, yaml-cpp's lookup gives an undefined node for a missing key instead of
    // adding the key.
    const auto entry = [&](const char* key) { return top[key]; };

    const std::optional<std::string> name = valueOfType<std::string>(entry("name"));
    if (!name) return std::nullopt;
    const std::optional<std::string> shortName = valueOfType<std::string>(entry("shortName"));
    const std::optional<std::string> uuidText = valueOfType<std::string>(entry("uuid"));
    const std::optional<UUID> uuid = uuidText ? UUID::fromString(*uuidText) : std::nullopt;
    const std::optional<OutputCodec> codec = enumValue<OutputCodec>(entry("codec"));
    if (!codec) return std::nullopt;
    const std::optional<OutputFormat> format = enumValue<OutputFormat>(entry("format"));
    if (!format) return std::nullopt;

    std::optional<PresetSize> scaledSize;
    // A missing key's node answers only IsDefined; every other question throws.
    if (const YAML::Node size = entry("scaledSize"); size.IsDefined() && size.IsMap())
        scaledSize = PresetSize{sizeSide(size["width"]), sizeSide(size["height"])};

    // Equality covers the uuid, so two reads of a text without a usable one give presets that
    // differ. fastStart is set here even when the key is absent, so encode writes it for a preset
    // read from YAML.
    return TranscodePreset{
        .name = *name,
        .shortName = shortName,
        .uuid = uuid ? *uuid : UUID::random(),
        .codec = *codec,
        .format = *format,
        .scaledSize = scaledSize,
        .targetBitrate = valueOfType<int64_t>(entry("targetBitrate")),
        .fastStart = valueOfType<bool>(entry("fastStart")).value_or(false),
    };
}

// Keyed decoding helpers: each names the key in its error.
const nlohmann::ordered_json& required(const nlohmann::ordered_json& object, const char* key,
                                       const char* label) {
    // A key that holds null counts as found here and fails later in the type check. The label
    // exists for nested keys, where "width" alone would not say which object lacks it. The
    // reference points into the caller's object.
    const auto found = object.find(key);
    if (found == object.end()) throw PresetDecodingError(std::string("missing key \"") + label + "\"");
    return *found;
}
const nlohmann::ordered_json& required(const nlohmann::ordered_json& object, const char* key) {
    return required(object, key, key);
}

// The pointer refers into the object and lasts only as long as that entry does.
const nlohmann::ordered_json* optional(const nlohmann::ordered_json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

[[noreturn]] void wrongType(const char* key, const char* expected) {
    throw PresetDecodingError(std::string("key \"") + key + "\": expected " + expected);
}

std::string decodeString(const nlohmann::ordered_json& value, const char* key) {
    if (!value.is_string()) wrongType(key, "a string");
    return value.get<std::string>();
}

int64_t decodeInteger(const nlohmann::ordered_json& value, const char* key) {
    // An unsigned JSON number also passes is_number_integer, and get would convert it unchecked,
    // so 9223372036854775808 has to be turned away first. A number written with a fraction, even
    // 5.0, is a float to the parser and fails the next test.
    if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        wrongType(key, "a 64-bit integer");
    if (!value.is_number_integer()) wrongType(key, "an integer");
    return value.get<int64_t>();
}

// Stricter than the YAML route, where a malformed identifier is replaced by a random one.
UUID decodeUUID(const nlohmann::ordered_json& value) {
    const std::string text = decodeString(value, "uuid");
    const std::optional<UUID> uuid = UUID::fromString(text);
    if (!uuid) throw PresetDecodingError("key \"uuid\": not a UUID: \"" + text + "\"");
    return *uuid;
}

// The two failures read differently: the number 7 is reported as "expected a string", the text
// "vp9" as an unknown value.
template <typename E>
E decodeEnum(const nlohmann::ordered_json& value, const char* key) {
    const std::string text = decodeString(value, key);
    const std::optional<E> decoded = fromRawValue<E>(text);
    if (!decoded) throw PresetDecodingError(std::string("key \"") + key + "\": unknown value \"" + text + "\"");
    return *decoded;
}

}  // namespace

// Empty text loads as a null node, which has no keys, and so gives none without throwing.
std::optional<TranscodePreset> TranscodePreset::fromYAML(std::string_view text) {
    return presetFromYAML(YAML::Load(std::string(text)));
}

std::optional<TranscodePreset> TranscodePreset::withContentsOf(const FileURL& url) {
    try {
        // yaml-cpp detects UTF-8, UTF-16 and UTF-32 from the byte-order mark or the first bytes.
        const OutsideFileContents contents = readOutsideFile(url, maxFileBytes);
        if (!contents) {
            logger().error("Can't parse " + url.absoluteString() + ": " + contents.failure().errorCode().message());
            return std::nullopt;
        }
        // This call stays inside the try so that a parse error is logged with the file's URL. Text
        // that parses but lacks a usable required key gives none with no log line.
        return fromYAML(contents.bytes());
    } catch (const YAML::Exception& error) {
        logger().error("Can't parse " + url.absoluteString() + ": " + parseErrorText(error));
        return std::nullopt;
    }
}

void TranscodePreset::encode(nlohmann::ordered_json& to) const {
    // Drops whatever the target held. ordered_json keeps insertion order, so the assignments below
    // fix the order of the keys in the output.
    to = nlohmann::ordered_json::object();
    to["name"] = name;
    if (shortName) to["shortName"] = *shortName;
    to["uuid"] = uuid.uuidString();
    to["codec"] = std::string(rawValue(codec));
    to["format"] = std::string(rawValue(format));
    if (scaledSize) {
        nlohmann::ordered_json size = nlohmann::ordered_json::object();
        size["width"] = scaledSize->width;
        size["height"] = scaledSize->height;
        to["scaledSize"] = std::move(size);
    }
    if (targetBitrate) to["targetBitrate"] = *targetBitrate;
    if (fastStart) to["fastStart"] = *fastStart;
}

TranscodePreset TranscodePreset::decode(const nlohmann::ordered_json& from) {
    if (!from.is_object()) throw PresetDecodingError("expected an object");
    // Designated initializers run in order, so errors come in key order.
    TranscodePreset preset{
        .name = decodeString(required(from, "name"), "name"),
        .shortName = std::nullopt,
        .uuid = decodeUUID(required(from, "uuid")),
        .codec = decodeEnum<OutputCodec>(required(from, "codec"), "codec"),
        .format = decodeEnum<OutputFormat>(required(from, "format"), "format"),
        .scaledSize = std::nullopt,
        .targetBitrate = std::nullopt,
        .fastStart = std::nullopt,
    };
    // Optional keys are read after the required ones, so a missing uuid is reported before a
    // mistyped shortName.
    if (const auto* value = optional(from, "shortName")) preset.shortName = decodeString(*value, "shortName");
    // Once scaledSize is present, both sides are required: an object with only a width throws for
    // "scaledSize.height", unlike the YAML route, which fills in 0.
    if (const auto* value = optional(from, "scaledSize")) {
        if (!value->is_object()) wrongType("scaledSize", "an object");
        preset.scaledSize = PresetSize{decodeInteger(required(*value, "width", "scaledSize.width"), "scaledSize.width"),
                                       decodeInteger(required(*value, "height", "scaledSize.height"), "scaledSize.height")};
    }
    if (const auto* value = optional(from, "targetBitrate"))
        preset.targetBitrate = decodeInteger(*value, "targetBitrate");
    if (const auto* value = optional(from, "fastStart")) {
        if (!value->is_boolean()) wrongType("fastStart", "a boolean");
        preset.fastStart = value->get<bool>();
    }
    return preset;
}

}  // namespace nerith
