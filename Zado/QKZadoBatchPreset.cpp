/*
 * Loads, lists, looks up and saves presets kept as JSON files, and turns a preset into the
 * settings a batch runs with. Listing merges the built-in and user folders, parses each file
 * through presetFromURL and sorts the result; lookup matches against that list before trying the
 * text as a path. Reading is lenient: a missing or mistyped value takes a default, so only a file
 * that cannot be read or holds no JSON object yields no preset. Saving completes the preset's
 * identifier, path and texts, builds the whole JSON text in memory, then replaces the file.
 */
#include "Zado/QKZadoBatchPreset.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <span>
#include <system_error>

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <unicode/coll.h>
#include <unicode/locid.h>

#include "NerithKit/lut_parsing/LUTParserCube3D.h"
#include "NerithKit/utils/CheckedMath.h"
#include "NerithKit/utils/FileUtils.h"
#include "NerithKit/utils/FourCharCode.h"
#include "NerithKit/utils/JSONWriter.h"
#include "NerithKit/utils/LineSink.h"
#include "NerithKit/utils/OutsideFile.h"
#include "NerithKit/utils/UUID.h"
#include "NerithKit/utils/UnicodeText.h"
#include "platform/logging/NRTLogging.h"
#include "platform/qkvk/QKVKLut.h"
#include "platform/qkvk/thumbnails/QKVKLutParserCube.h"

namespace zado {

using json = nlohmann::ordered_json;
using nerith::FileURL;

namespace {

constexpr const char* kUserFolderName = "Trimora";
// Settings keys carry this prefix in memory, while preset files hold them without it. fileKey cuts
// it off by length alone, so a key passed there has to begin with it.
constexpr const char* kOutputPrefix = "com.halvornmedia.zado.output.";
// Larger files are not presets; the limit also bounds the LUT bytes kept in one.
constexpr size_t kMaxPresetFileBytes = size_t(256) << 20;
// A complete line with fixed text, printed by getBatchSettings when a preset names a LUT but none
// could be loaded. The settings are still returned in that case, without a table.
constexpr std::string_view kLutErrorLine = R"(ERROR: {"errorDescription": "Error parsing LUT in preset file"})";

// Built-in presets whose relative order is fixed, each list in its order.
constexpr std::array<std::string_view, 6> kProResOrder = {"ProRes 422 (LT)", "ProRes 422 (Proxy)", "ProRes 422",
                                                          "ProRes 422 (HQ)", "ProRes 4444",        "ProRes 4444 XQ"};
// Names are compared exactly, case included, so renaming a built-in preset without changing its
// entry here takes it out of the fixed order and leaves it where the name sort put it.
constexpr std::array<std::string_view, 6> kDNxHDOrder = {
    "DNxHD Low",          "DNxHD Medium",          "DNxHD High", "DNxHD Low (OPAtom MXF)", "DNxHD Medium (OPAtom MXF)",
    "DNxHD High (OPAtom MXF)"};

// The line is passed in by the caller, because __LINE__ used in here would point at this helper
// instead of the place that failed. The format has to take exactly one string, the path.
void logError(int line, const char* format, const std::string& path) {
    if (platform::NRTLogging::logLevel() >= 3)
        platform::NRTLogging::log("QKZadoBatchPreset.cpp", line, "", format, path.c_str());
}

// ---- four-character codes ---------------------------------------------------------------

std::string codeText(uint32_t code) { return code == 0 ? "0" : nerith::fourCharCodeString(code); }

// The inverse of codeText. Zero has no readable four-character form, so both directions spell it
// "0", which is also the key of the passthrough entry in the codec tables.
uint32_t codeFromText(std::string_view text) { return text == "0" ? 0 : nerith::fourCharCode(text); }

// ---- reading JSON values; a value of the wrong type or range reads as missing -----------

const json* member(const json* object, std::string_view key) {
    // Accepting null lets look-ups be chained: a preset without a "videosettings" section gives a
    // null section, and asking that section for a key gives null again instead of failing.
    if (!object || !object->is_object()) return nullptr;
    const auto it = object->find(key);
    // The result points into the parsed document and is valid only while that document lives and
    // stays unchanged.
    return it == object->end() ? nullptr : &*it;
}

// A settings key as preset files write it: without the "com.halvornmedia.zado.output." prefix.
std::string_view fileKey(const char* settingsKey) {
    // substr throws when the key is shorter than the prefix, so this is meant for the settingskey
    // constants and not for text that comes from a file.
    return std::string_view(settingsKey).substr(std::strlen(kOutputPrefix));
}

// Reads a number of whatever JSON kind into the wanted integer type. A value that does not fit
// gives none instead of wrapping, so callers can supply their default with value_or.
template <typename Int>
std::optional<Int> integerOf(const json* value) {
    if (!value) return std::nullopt;
    // The unsigned test has to come first: the library also reports unsigned values as integers,
    // and reading one above the signed 64-bit maximum as int64_t would turn it negative.
    if (value->is_number_unsigned()) return nerith::checked::narrow<Int>(value->get<uint64_t>());
    if (value->is_number_integer()) return nerith::checked::narrow<Int>(value->get<int64_t>());
    if (value->is_number_float()) return nerith::checked::toInteger<Int>(value->get<double>());
    // The library does not count booleans as numbers, so true and false need their own case to
    // read as 1 and 0.
    if (value->is_boolean()) return static_cast<Int>(value->get<bool>() ? 1 : 0);
    return std::nullopt;
}

// Integers are widened to double here, so a duration written as 2 reads the same as one written as
// 2.0.
std::optional<double> doubleOf(const json* value) {
    if (!value) return std::nullopt;
    if (value->is_number()) return value->get<double>();
    if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
    return std::nullopt;
}

// Accepts numbers as well as booleans, so 1 and 0 work as on and off; a text such as "true" reads
// as missing.
std::optional<bool> flagOf(const json* value) {
    if (!value) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0;
    return std::nullopt;
}

// Numbers are not converted to text. codecOf depends on that to tell a code written as text from
// one written as a number.
std::optional<std::string> textOf(const json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// A codec entry: a number as it is, a text as a four-character code, anything else 0.
uint32_t codecOf(const json* value) {
    if (const auto text = textOf(value)) return codeFromText(*text);
    return integerOf<uint32_t>(value).value_or(0);
}

// Overlay items are the array's objects as they are; entries that are not objects are dropped.
std::vector<OverlayItem> overlayItemsOf(const json* value) {
    std::vector<OverlayItem> items;
    if (!value || !value->is_array()) return items;
    // Dropping the entries that are not objects keeps the rest of the array usable. An absent or
    // mistyped array gives an empty list, the same as an array with nothing in it.
    std::copy_if(value->begin(), value->end(), std::back_inserter(items),
                 [](const json& entry) { return entry.is_object(); });
    return items;
}

// ---- Base64 -----------------------------------------------------------------------------

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and emits them as four 6-bit characters. The output length is the
// group count times four, with a partial last group rounded up: 4 bytes give (4 + 2) / 3 * 4 = 8
// characters.
std::string base64Encoded(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t chunk = 0;
        // A short last group is filled with zero bytes so that the shifts below stay the same for
        // all groups.
        for (size_t j = 0; j < 3; ++j)
            chunk = (chunk << 8) | (j < n ? static_cast<unsigned char>(bytes[i + j]) : 0u);
        // A group of n bytes carries n + 1 meaningful characters and the rest is padding. The
        // single byte "M" (0x4D) gives chunk 0x4D0000, whose first two sextets are 19 and 16,
        // hence "TQ==".
        for (size_t j = 0; j < 4; ++j)
            out.push_back(j <= n ? kBase64Alphabet[(chunk >> (18 - 6 * j)) & 0x3F] : '=');
    }
    return out;
}

// Strict decoding: padded groups of four alphabet characters; anything else gives none.
std::optional<std::string> base64Decoded(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    const auto sextet = [](char c) -> int {
        const char* at = std::strchr(kBase64Alphabet, c);
        // strchr also finds the terminating NUL of the alphabet, so without the explicit test a
        // NUL in the text would decode as index 64.
        return c != '\0' && at ? static_cast<int>(at - kBase64Alphabet) : -1;
    };
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        size_t padding = 0;
        // Padding is recognised in the last group alone, and at most two characters of it. A "="
        // anywhere else reaches sextet, is not in the alphabet and makes the whole decoding fail.
        if (last) padding = text[i + 3] == '=' ? (text[i + 2] == '=' ? 2 : 1) : 0;
        uint32_t chunk = 0;
        for (size_t j = 0; j < 4; ++j) {
            int value = 0;
            // Padding positions add zero bits, which keeps the chunk at 24 bits. "TQ==" rebuilds
            // 0x4D0000 and, with a padding of 2, yields one byte, 0x4D.
            if (j < 4 - padding) {
                value = sextet(text[i + j]);
                if (value < 0) return std::nullopt;
            }
            chunk = (chunk << 6) | static_cast<uint32_t>(value);
        }
        for (size_t j = 0; j < 3 - padding; ++j) out.push_back(static_cast<char>((chunk >> (16 - 8 * j)) & 0xFF));
    }
    return out;
}

// ---- size strings "{w, h}" -------------------------------------------------------------

std::string numberText(double value) {
    // to_chars writes the shortest text that reads back as the same double, independent of the
    // locale, so 1920.0 becomes "1920". Such a text fits well within 32 characters.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// 1920 by 1080 becomes "{1920, 1080}", the form that sizeFromString reads back.
std::string sizeString(nerith::CGSize size) {
    return "{" + numberText(size.width) + ", " + numberText(size.height) + "}";
}

// The first two numbers in the text are the width and the height; missing ones are 0.
nerith::CGSize sizeFromString(std::string_view text) {
    double values[2] = {0, 0};
    size_t found = 0;
    // Scans for numbers instead of checking the punctuation, so "{1920, 1080}" and "1920x1080"
    // both give 1920 and 1080. The index moves forward on every pass, either past a number or by
    // one character.
    for (size_t i = 0; i < text.size() && found < 2;) {
        const char c = text[i];
        const bool starts = (c >= '0' && c <= '9') || ((c == '-' || c == '+' || c == '.') && i + 1 < text.size());
        if (!starts) {
            ++i;
            continue;
        }
        // from_chars accepts a leading minus but no plus, so a plus is stepped over first. The
        // length check above guarantees that a character follows the sign.
        const char* begin = text.data() + i + (c == '+' ? 1 : 0);
        double value = 0;
        const auto result = std::from_chars(begin, text.data() + text.size(), value);
        // Infinite results are refused as well as failed conversions. A sign or dot that starts no
        // number is skipped like other punctuation.
        if (result.ec == std::errc() && std::isfinite(value)) {
            values[found++] = value;
            i = static_cast<size_t>(result.ptr - text.data());
        } else {
            ++i;
        }
    }
    return {values[0], values[1]};
}

// ---- files ------------------------------------------------------------------------------

// Replaces the preset whole through a temporary beside it; where the folder allows no new file
// but the preset itself is writable, the preset is written in place instead.
bool replaceFile(const FileURL& target, std::string_view bytes) {
    // System errors from the write become a plain false, which saveWithError turns into its own
    // message. Exceptions of other types still pass through to the caller.
    try {
        nerith::writeWholeFile(target, bytes, nerith::WhenFolderRefuses::overwriteInPlace);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// The entries of a folder whose extension matches, sorted by the bytes of their names.
std::vector<FileURL> filesInFolder(const FileURL& folder, bool anyCase) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error-code forms keep a missing or unreadable folder from throwing; it simply lists
    // nothing. An error part of the way through ends the loop and keeps the names found so far.
    for (std::filesystem::directory_iterator it(folder.path(), ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    // Directory order is unspecified. Sorting here makes the later stable sort by preset name
    // repeatable when two presets share a name.
    std::sort(names.begin(), names.end());
    std::vector<FileURL> files;
    for (const std::string& name : names) {
        const FileURL file = folder.appendingPathComponent(name, false);
        const std::string_view extension = file.pathExtension();
        const bool matches = anyCase ? nerith::text::lowercased(extension) == QKZadoBatchPreset::kExtension
                                     : extension == QKZadoBatchPreset::kExtension;
        if (matches) files.push_back(file);
    }
    return files;
}

// A folder URL for a path; a relative path is taken against the current folder.
FileURL folderURL(const std::string& path) {
    std::error_code ec;
    std::string absolute = std::filesystem::absolute(path, ec).lexically_normal().string();
    // On failure the returned path is not usable, so the text is taken as it was given.
    if (ec) absolute = path;
    // The closing slash marks the URL as a folder. It is added only when missing, because the
    // normalised path keeps one that was already there.
    if (absolute.empty() || absolute.back() != '/') absolute.push_back('/');
    return FileURL::fromAbsolutePath(std::move(absolute));
}

// The file name a preset is saved under: its name with the separators and wildcards trimmed
// from both ends, "/" and NUL inside replaced, or its identifier when nothing usable is left;
// none when that identifier is not a UUID's text, which is all it may hold in a file name.
std::optional<std::string> fileNameFor(const std::string& name, const std::string& uuid) {
    // Trimming works at both ends only, so "*Web/HD?" first becomes "Web/HD"; the replacement
    // below then turns the inner slash into "_", giving "Web_HD" before the extension is added.
    constexpr std::string_view kTrimmed = "/\\?%*|\"<>";
    const size_t first = name.find_first_not_of(kTrimmed);
    std::string base;
    if (first != std::string::npos) base = name.substr(first, name.find_last_not_of(kTrimmed) - first + 1);
    std::replace(base.begin(), base.end(), '/', '_');
    std::replace(base.begin(), base.end(), '\0', '_');
    // "." and ".." name folders, so they count as unusable just like an empty text, and the
    // identifier takes their place.
    if (base.empty() || base == "." || base == "..") {
        // The identifier may come straight from a preset file. Requiring it to parse as a UUID
        // keeps path separators and other surprises out of the file name.
        if (!nerith::UUID::fromString(uuid)) return std::nullopt;
        base = uuid;
    }
    return base + "." + QKZadoBatchPreset::kExtension;
}

// ---- the preset file's JSON ---------------------------------------------------------------

bool isOn(const std::optional<bool>& flag) { return flag.value_or(false); }

// An unset optional writes no key at all. Booleans and doubles have their own branches because the
// integer cast in the last one would write true as 1 and cut the fraction off a duration.
template <typename T>
void writeOptional(nerith::JSONWriter& out, std::string_view key, const std::optional<T>& value) {
    if (!value) return;
    out.key(key);
    if constexpr (std::is_same_v<T, bool>)
        out.value(*value);
    else if constexpr (std::is_same_v<T, double>)
        out.value(*value);
    else
        out.value(static_cast<int64_t>(*value));
}

// A JSON value as it is; an unsigned number beyond 64-bit signed range is written as a float.
void writeValue(nerith::JSONWriter& out, const json& value) {
    switch (value.type()) {
    case json::value_t::object:
        out.beginObject();
        for (const auto& [key, member] : value.items()) {
            out.key(key);
            writeValue(out, member);
        }
        out.endObject();
        return;
    case json::value_t::array:
        out.beginArray();
        for (const json& element : value) writeValue(out, element);
        out.endArray();
        return;
    case json::value_t::string: out.value(value.get_ref<const std::string&>()); return;
    case json::value_t::boolean: out.value(value.get<bool>()); return;
    case json::value_t::number_integer: out.value(value.get<int64_t>()); return;
    case json::value_t::number_unsigned:
        // The parser stores non-negative integers as unsigned, so ordinary counts arrive here too.
        // They are written as integers up to 9223372036854775807, and above that as a double,
        // which may lose low digits.
        if (value.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max()))
            out.value(value.get<int64_t>());
        else
            out.value(value.get<double>());
        return;
    case json::value_t::number_float: out.value(value.get<double>()); return;
    case json::value_t::null:
    case json::value_t::binary:
    case json::value_t::discarded: out.value(nullptr); return;
    }
}

// Builds the whole file text. Groups of options are written only when their switch is on, so
// values set under a switch that is off do not survive a save; after loading they hold the
// defaults that presetFromURL gives to missing keys. Text that cannot be encoded raises
// JSONEncodingError, which saveWithError handles.
std::string presetJSON(const QKZadoBatchPreset& preset, const std::optional<std::string>& lutBytes) {
    nerith::JSONWriter out;
    out.beginObject();
    out.key("videosettings");
    out.beginObject();
    out.key(fileKey(settingskey::videocodec));
    // Codecs are written as plain numbers. The reader accepts this form as well as the
    // four-character text.
    out.value(static_cast<int64_t>(preset.videocodec));
    out.key(fileKey(settingskey::framerate));
    out.value(static_cast<int64_t>(preset.framerate));
    out.endObject();
    out.key("audiosettings");
    out.beginObject();
    out.key(fileKey(settingskey::audiocodec));
    out.value(static_cast<int64_t>(preset.audiocodec));
    out.endObject();
    out.key("fileNameTemplate");
    out.value(preset.fileNameTemplate.value_or(""));
    out.key("fileTypeFormat");
    out.value(static_cast<int64_t>(preset.outputType));
    out.key("UUID");
    out.value(preset.UUIDString);
    out.key("presetName");
    out.value(preset.presetName.value_or(""));
    // The LUT bytes are nested under the path: kept contents without a LUT URL are not written,
    // and a URL whose bytes are unavailable is written by path alone.
    if (preset.lutURL) {
        out.key("lutURL");
        out.value(preset.lutURL->path());
        if (lutBytes) {
            out.key("lutContents");
            out.value(base64Encoded(*lutBytes));
        }
    }
    if (isOn(preset.enableOverlays)) {
        writeOptional(out, "enableOverlays", preset.enableOverlays);
        if (preset.overlayItems) {
            out.key("overlayItems");
            out.beginArray();
            for (const OverlayItem& item : *preset.overlayItems) writeValue(out, item);
            out.endArray();
        }
    }
    if (isOn(preset.enableH264Options)) {
        writeOptional(out, "enableH264Options", preset.enableH264Options);
        writeOptional(out, "entropyCoding", preset.entropyCoding);
        writeOptional(out, "keyFrameDuration", preset.keyFrameDuration);
        writeOptional(out, "encodingProfile", preset.encodingProfile);
        writeOptional(out, "targetBitrate", preset.targetBitrate);
        writeOptional(out, "autoBitrate", preset.autoBitrate);
        writeOptional(out, "autoKeyframe", preset.autoKeyframe);
    }
    if (isOn(preset.enableScalingOptions)) {
        writeOptional(out, "enableScalingOptions", preset.enableScalingOptions);
        writeOptional(out, "selectedFrameSize", std::optional<int64_t>(preset.selectedFrameSize));
        writeOptional(out, "scalingMode", preset.scalingMode);
        writeOptional(out, "scalingQuality", preset.scalingQuality);
        out.key("customFramesize");
        out.value(sizeString(preset.customFrameSize));
    }
    if (isOn(preset.enableColorConversion)) {
        writeOptional(out, "enableColorConversion", preset.enableColorConversion);
        writeOptional(out, "targetColorspace", preset.targetColorspace);
        writeOptional(out, "targetColorPrimaries", preset.targetColorPrimaries);
        writeOptional(out, "targetColorTransfer", preset.targetColorTransfer);
        writeOptional(out, "targetColorMatrix", preset.targetColorMatrix);
    }
    if (isOn(preset.enableStripEmptyAudio)) writeOptional(out, "stripEmptyAudio", preset.enableStripEmptyAudio);
    // The reader takes the mere presence of this key as on, so it must not be written when the
    // option is off.
    if (isOn(preset.enablePreserveFirstAudioTracks)) {
        writeOptional(out, "preserveFirstAudioTracks", preset.enablePreserveFirstAudioTracks);
        writeOptional(out, "preserveFirstAudioTrackCount", preset.preserveAudioTrackCount);
    }
    if (isOn(preset.enableTimecodeOverwrite)) {
        writeOptional(out, "enableTimecodeOverwrite", preset.enableTimecodeOverwrite);
        writeOptional(out, "timecodeOverwriteMode", preset.timecodeOverwriteMode);
    }
    if (isOn(preset.enableMirrorSource)) {
        writeOptional(out, "enableMirrorSource", preset.enableMirrorSource);
        writeOptional(out, "mirrorStyle", preset.mirrorStyle);
        writeOptional(out, "mirrorSourceDepth", preset.mirrorSourceDepth);
        writeOptional(out, "mirrorAfterDepth", preset.mirrorAfterDepth);
    }
    out.endObject();
    return out.take() + "\n";
}

// ---- listing order ----------------------------------------------------------------------

// The ordering of a file browser: case-insensitive, digit runs compared by value.
class NameOrder {
public:
    // If the collator cannot be created the pointer stays empty and comparison falls back to
    // lower-cased bytes, so listing still works, though digit runs then compare as text.
    NameOrder() {
        UErrorCode status = U_ZERO_ERROR;
        collator_.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) {
            collator_.reset();
            return;
        }
        // Secondary strength ignores case but still tells accented letters apart. Numeric
        // collation puts "Take 2" before "Take 10", which a plain text comparison would reverse.
        collator_->setStrength(icu::Collator::SECONDARY);
        collator_->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    }

    // Tells whether a sorts strictly before b. Names that differ only in case compare as equal,
    // and a stable sort then leaves them in their incoming order.
    bool operator()(const std::string& a, const std::string& b) const {
        if (!collator_) return nerith::text::lowercased(a) < nerith::text::lowercased(b);
        UErrorCode status = U_ZERO_ERROR;
        return collator_->compareUTF8(a, b, status) == UCOL_LESS;
    }

private:
    std::unique_ptr<icu::Collator> collator_;
};

// Puts the built-in presets named in `order` into that order among the places they hold;
// every other preset keeps its place.
void rankBuiltIns(std::vector<QKZadoBatchPreset>& presets, std::span<const std::string_view> order) {
    const auto rank = [&order](const QKZadoBatchPreset& preset) -> std::optional<size_t> {
        // A user preset with the same name as a built-in one has no rank and is never moved by
        // this step.
        if (!preset.builtIn || !preset.presetName) return std::nullopt;
        const auto it = std::find(order.begin(), order.end(), *preset.presetName);
        return it == order.end() ? std::nullopt : std::optional<size_t>(size_t(it - order.begin()));
    };
    std::vector<size_t> places;
    std::vector<QKZadoBatchPreset> ranked;
    for (size_t i = 0; i < presets.size(); ++i) {
        if (!rank(presets[i])) continue;
        places.push_back(i);
        // Copies are collected so that writing the sorted presets back cannot overwrite one that
        // is still to be placed.
        ranked.push_back(presets[i]);
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [&rank](const auto& a, const auto& b) { return *rank(a) < *rank(b); });
    for (size_t i = 0; i < places.size(); ++i) presets[places[i]] = std::move(ranked[i]);
}

// ---- lookup pattern ---------------------------------------------------------------------

// The text as code points, lower-cased.
std::u32string foldedCodePoints(std::string_view text) {
    const std::string lower = nerith::text::lowercased(text);
    std::u32string out;
    for (size_t i = 0; i < lower.size();) {
        const unsigned char c = static_cast<unsigned char>(lower[i]);
        // The lead byte gives the sequence length and the mask keeps its payload bits. For "é" (C3
        // A9) the length is 2, 0xC3 & 0x1F is 3, and adding the next six bits gives 0xE9.
        const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t value = length == 1 ? c : c & (0x3F >> (length - 1));
        // The bound on the lower-cased text stops a sequence that is cut off at the end from
        // reading past it.
        for (size_t j = 1; j < length && i + j < lower.size(); ++j)
            value = (value << 6) | (static_cast<unsigned char>(lower[i + j]) & 0x3F);
        out.push_back(value);
        i += length;
    }
    return out;
}

// "*" matches any run, "?" one character, "\" makes the next character literal.
bool likeMatches(std::u32string_view pattern, std::u32string_view text) {
    size_t p = 0, t = 0;
    std::optional<size_t> starP, starT;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == U'*') {
            // Records where the pattern resumes after the star and where in the text its run ends.
            // The run starts out empty and grows only after a mismatch.
            starP = ++p;
            starT = t;
            continue;
        }
        if (p < pattern.size()) {
            // A backslash as the last character of the pattern has nothing to escape and is
            // compared literally.
            const bool escaped = pattern[p] == U'\\' && p + 1 < pattern.size();
            const char32_t wanted = escaped ? pattern[p + 1] : pattern[p];
            if ((!escaped && wanted == U'?') || wanted == text[t]) {
                p += escaped ? 2 : 1;
                ++t;
                continue;
            }
        }
        if (!starP) return false;
        // On a mismatch the star takes one more character and matching restarts behind it. With
        // "pro*hq" against "prores hq" the run grows from index 3 to index 7, where "hq" fits.
        p = *starP;
        t = ++*starT;
    }
    while (p < pattern.size() && pattern[p] == U'*') ++p;
    // The text is used up here, so the match holds only if nothing but stars was left in the
    // pattern.
    return p == pattern.size();
}

// ---- media framework look-ups -----------------------------------------------------------

struct FrameFormatSizes {
    nerith::NRTFrameFormat format;
    int64_t encodedWidth, encodedHeight, displayWidth, displayHeight;
};

// Encoded and display sizes of the fixed rasters; arbitrary formats have none.
std::optional<FrameFormatSizes> frameFormatSizes(int64_t number) {
    using F = nerith::NRTFrameFormat;
    // Encoded and display widths differ where pixels are not square: a stored 720x480 raster shows
    // at 640 or 853 wide depending on the format. The format number, not the stored size,
    // therefore has to pick the entry.
    static constexpr FrameFormatSizes kSizes[] = {
        {F::format640x480_4x3, 640, 480, 640, 480},       {F::format640x486_4x3, 640, 486, 648, 486},
        {F::format720x480_4x3, 720, 480, 640, 480},       {F::format720x480_16x9a, 720, 480, 853, 480},
        {F::format720x486_4x3, 720, 486, 648, 486},       {F::format720x486_16x9a, 720, 486, 864, 486},
        {F::format720x576_4x3, 720, 576, 768, 576},       {F::format720x576_16x9a, 720, 576, 1024, 576},
        {F::format960x720_16x9a, 960, 720, 1280, 720},    {F::format1280x720_16x9, 1280, 720, 1280, 720},
        {F::format1280x1080_16x9a, 1280, 1080, 1920, 1080}, {F::format1440x1080_16x9a, 1440, 1080, 1920, 1080},
        {F::format1920x1080_16x9, 1920, 1080, 1920, 1080}, {F::format2048x1080_16x9, 2048, 1080, 2048, 1080},
        {F::format2048x1556_16x9, 2048, 1556, 2048, 1556}, {F::format3840x2160_16x9, 3840, 2160, 3840, 2160},
        {F::format4096x2160_16x9, 4096, 2160, 4096, 2160},
    };
    for (const FrameFormatSizes& sizes : kSizes)
        if (int64_t(nerith::rawValue(sizes.format)) == number) return sizes;
    // An unknown number gives none, and getBatchSettings then leaves the scaled sizes at their
    // defaults.
    return std::nullopt;
}

// A LUT that the converters can apply: a 3D table whose entry count matches its size.
std::shared_ptr<const qkvk::QKVKLut> usableLut(nerith::LUT lut) {
    // One-dimensional tables are turned away, as is a size below 2, which leaves no interval
    // between entries to interpolate in.
    if (lut.type.type != nerith::LUTDimensions::LUT_3D_SIZE || lut.type.size < 2) return nullptr;
    try {
        // Validation reports a bad table by throwing; that becomes a null result, so callers have
        // a single way to see that no LUT is available.
        lut.validate();
    } catch (const nerith::LUTParsingErrors&) {
        return nullptr;
    }
    return std::make_shared<const qkvk::QKVKLut>(std::move(lut));
}

// Parses LUT bytes kept inside the preset. Parse failures give null, so damaged contents cost the
// preset its LUT but not the rest of its settings.
std::shared_ptr<const qkvk::QKVKLut> lutFromText(std::string_view text) {
    try {
        return usableLut(nerith::LUTParserCube3D::parse(text));
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Picks the first variable that is set and not empty. The dedicated override is used exactly as
// given, while the XDG data folder and its usual default under the home folder get the
// application's subfolder appended.
std::string userFolderPath() {
    if (const char* folder = std::getenv("KVOX_PRESETS_DIR"); folder && *folder) return folder;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        return std::string(data) + "/" + kUserFolderName;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share/" + kUserFolderName;
}

}  // namespace

// ---- folders ----------------------------------------------------------------------------

QKZadoPresetFolders QKZadoPresetFolders::standard() {
    QKZadoPresetFolders folders;
    folders.user = folderURL(userFolderPath());
    // Built-in presets live in the application's resource folder beside the executable.
    if (const auto executable = nerith::executableFolder())
        folders.builtIn = executable->appendingPathComponent("Resources", true);
    return folders;
}

// ---- codec menus ------------------------------------------------------------------------

namespace {

using CodecTable = std::vector<std::pair<std::string, std::string>>;

// Order matters: it is the order of the menu. The keys are the texts codeText gives, so
// description can look a code up directly, and "0" stands for code zero.
const CodecTable& videoCodecTable() {
    static const CodecTable table = {
        {"0", "Passthrough (no change)"},   {"apcn", "Apple ProRes 422"},
        {"apch", "Apple ProRes 422 (HQ)"},  {"apco", "Apple ProRes 422 (Proxy)"},
        {"apcs", "Apple ProRes 422 (LT)"},  {"ap4h", "Apple ProRes 4444"},
        {"ap4x", "Apple ProRes 4444 XQ"},   {"dnx4", "Avid DNxHD 444"},
        {"dnxL", "Avid DNxHD Low"},         {"dnxM", "Avid DNxHD Medium"},
        {"dnxH", "Avid DNxHD High"},        {"dnxX", "Avid DNxHD 10bit"},
        {"dh44", "Avid DNxHR 4444"},        {"dh10", "Avid DNxHR HQ 10bit"},
        {"dh08", "Avid DNxHR HQ 8bit"},     {"dhsq", "Avid DNxHR SQ"},
        {"dhlq", "Avid DNxHR Low Bandwidth"}, {"avc1", "H.264"},
        {"ffmp", "H.264 (10 bit)"},         {"hvc1", "H.265 (HEVC)"},
    };
    return table;
}

const CodecTable& audioCodecTable() {
    // Keys are four characters long apart from "0", so the trailing space in "aac " belongs to the
    // code and has to stay.
    static const CodecTable table = {
        {"0", "Passthrough (no change)"}, {"lpcm", "Uncompressed (PCM)"}, {"aac ", "AAC"},
        {"aacm", "AAC (Mixdown)"},        {"none", "None"},
    };
    return table;
}

// The codes of a table in menu order, without the one the menu hides (if any).
std::vector<std::string> menuOf(const CodecTable& table, std::string_view hidden = {}) {
    std::vector<std::string> menu;
    for (const auto& entry : table)
        if (entry.first != hidden) menu.push_back(entry.first);
    return menu;
}

}  // namespace

// Holds all the codes, including the one the menu leaves out, sorted by code. For menu order use
// getSortedVideoCodecs.
const std::map<std::string, std::string>& QKZadoBatchPreset::getVideoCodecs() {
    static const std::map<std::string, std::string> codecs(videoCodecTable().begin(), videoCodecTable().end());
    return codecs;
}

const std::vector<std::string>& QKZadoBatchPreset::getSortedVideoCodecs() {
    // "ffmp" is not offered for selection but stays in the full map, so a preset that already uses
    // it still shows a readable name.
    static const std::vector<std::string> keys = menuOf(videoCodecTable(), "ffmp");
    return keys;
}

const std::map<std::string, std::string>& QKZadoBatchPreset::getAudioCodecs() {
    static const std::map<std::string, std::string> codecs(audioCodecTable().begin(), audioCodecTable().end());
    return codecs;
}

const std::vector<std::string>& QKZadoBatchPreset::getSortedAudioCodecs() {
    static const std::vector<std::string> keys = menuOf(audioCodecTable());
    return keys;
}

// ---- reading ----------------------------------------------------------------------------

std::optional<QKZadoBatchPreset> QKZadoBatchPreset::presetFromURL(const FileURL& url) {
    QKZadoBatchPreset preset;
    preset.presetPath = url;
    struct stat st {};
    // A path that does not exist gives none without logging. presetWithNameOrUUID ends up here
    // with text that matched no preset, so this case is routine; a file that exists but cannot be
    // read is logged below.
    if (url.empty() || ::stat(url.path().c_str(), &st) != 0) return std::nullopt;

    const std::optional<std::string> bytes = nerith::readOutsideFile(url, kMaxPresetFileBytes).optionalBytes();
    if (!bytes) {
        logError(__LINE__, "unable to load preset %s", url.path());
        return std::nullopt;
    }
    // Ill-formed UTF-8 (which an earlier save may have written) becomes U+FFFD instead of
    // making the whole preset unreadable.
    const json root = json::parse(nerith::text::repairedUTF8(*bytes), nullptr, false);
    if (!root.is_object()) {
        logError(__LINE__, "cannot deserialize json from %s", url.path());
        return std::nullopt;
    }
    const auto at = [&root](std::string_view key) { return member(&root, key); };

    // A missing identifier reads as empty, and saveWithError creates one when it finds it so.
    preset.UUIDString = textOf(at("UUID")).value_or("");
    const json* video = at("videosettings");
    const json* audio = at("audiosettings");
    // A missing section or entry gives 0, which the codec tables list as passthrough.
    preset.videocodec = codecOf(member(video, fileKey(settingskey::videocodec)));
    preset.audiocodec = codecOf(member(audio, fileKey(settingskey::audiocodec)));
    preset.framerate = integerOf<uint32_t>(member(video, fileKey(settingskey::framerate))).value_or(0);

    preset.enableScalingOptions = flagOf(at("enableScalingOptions")).value_or(false);
    preset.selectedFrameSize = integerOf<int64_t>(at("selectedFrameSize")).value_or(0);
    preset.scalingMode = integerOf<int64_t>(at("scalingMode")).value_or(0);
    preset.scalingQuality = integerOf<int64_t>(at("scalingQuality")).value_or(0);
    if (const auto size = textOf(at("customFramesize"))) preset.customFrameSize = sizeFromString(*size);

    preset.enableStripEmptyAudio = flagOf(at("stripEmptyAudio")).value_or(false);
    // Presence of the key decides, not its value, which matches presetJSON writing it only when
    // the option is on. The count stays unset when it is absent or unusable, and the batch
    // settings then keep their default.
    preset.enablePreserveFirstAudioTracks = at("preserveFirstAudioTracks") != nullptr;
    if (*preset.enablePreserveFirstAudioTracks)
        preset.preserveAudioTrackCount = integerOf<int64_t>(at("preserveFirstAudioTrackCount"));

    if (const auto lutPath = textOf(at("lutURL")); lutPath && !lutPath->empty()) {
        preset.lutURL = lutPath->front() == '/' ? FileURL::fromAbsolutePath(*lutPath) : FileURL::fromUserPath(*lutPath);
        // Contents that are not valid Base64 leave this unset, and the LUT then depends on its
        // file alone.
        if (const auto contents = textOf(at("lutContents"))) preset.lutContents = base64Decoded(*contents);
    }

    if (const auto name = textOf(at("fileNameTemplate"))) preset.fileNameTemplate = *name;
    // A missing name becomes a placeholder, so a preset read from a file has a name to sort and
    // match by, though that name may be empty.
    preset.presetName = validatePresetName(textOf(at("presetName")));
    // Decided from the path text alone. The built-in folder is called "Resources", and
    // rankBuiltIns moves only presets that carry this mark.
    preset.builtIn = url.path().find("Resources") != std::string::npos;

    preset.enableOverlays = flagOf(at("enableOverlays")).value_or(false);
    preset.overlayItems = overlayItemsOf(at("overlayItems"));

    preset.enableH264Options = flagOf(at("enableH264Options")).value_or(false);
    preset.entropyCoding = integerOf<int64_t>(at("entropyCoding")).value_or(0);
    preset.encodingProfile = integerOf<int64_t>(at("encodingProfile")).value_or(0);
    preset.targetBitrate = integerOf<int64_t>(at("targetBitrate")).value_or(0);
    preset.keyFrameDuration = doubleOf(at("keyFrameDuration")).value_or(0.0);
    preset.autoBitrate = flagOf(at("autoBitrate")).value_or(false);
    preset.autoKeyframe = flagOf(at("autoKeyframe")).value_or(false);

    preset.outputType = integerOf<int32_t>(at("fileTypeFormat")).value_or(0);

    preset.enableColorConversion = flagOf(at("enableColorConversion")).value_or(false);
    preset.targetColorspace = integerOf<int64_t>(at("targetColorspace")).value_or(0);
    preset.targetColorPrimaries = integerOf<int64_t>(at("targetColorPrimaries")).value_or(0);
    preset.targetColorTransfer = integerOf<int64_t>(at("targetColorTransfer")).value_or(0);
    preset.targetColorMatrix = integerOf<int64_t>(at("targetColorMatrix")).value_or(0);

    preset.enableTimecodeOverwrite = flagOf(at("enableTimecodeOverwrite")).value_or(false);
    preset.timecodeOverwriteMode = integerOf<int64_t>(at("timecodeOverwriteMode")).value_or(0);

    preset.enableMirrorSource = flagOf(at("enableMirrorSource")).value_or(false);
    preset.mirrorSourceDepth = integerOf<int64_t>(at("mirrorSourceDepth")).value_or(0);
    preset.mirrorAfterDepth = integerOf<int64_t>(at("mirrorAfterDepth")).value_or(0);
    // Unlike the other mirror options, a missing style does not default to 0 but to a specific
    // code.
    preset.mirrorStyle = integerOf<uint32_t>(at("mirrorStyle")).value_or(nerith::fourCharCode("mcup"));
    return preset;
}

// ---- listing and lookup -----------------------------------------------------------------

std::vector<QKZadoBatchPreset> QKZadoBatchPreset::getPresets() { return getPresets(QKZadoPresetFolders::standard()); }

// Built-in files are added before user files. The stable sort keeps that order for equal names, so
// a lookup meets the built-in preset first.
std::vector<QKZadoBatchPreset> QKZadoBatchPreset::getPresets(const QKZadoPresetFolders& folders) {
    std::vector<FileURL> files;
    if (folders.builtIn) files = filesInFolder(*folders.builtIn, false);
    std::error_code ignored;
    // Creates the user folder on first use. A failure is ignored because the listing below then
    // just finds nothing there.
    std::filesystem::create_directories(folders.user.path(), ignored);
    for (FileURL& file : filesInFolder(folders.user, true)) files.push_back(std::move(file));

    std::vector<QKZadoBatchPreset> presets;
    for (const FileURL& file : files)
        if (auto preset = presetFromURL(file)) presets.push_back(std::move(*preset));

    const NameOrder order;
    std::stable_sort(presets.begin(), presets.end(), [&order](const auto& a, const auto& b) {
        return order(a.presetName.value_or(""), b.presetName.value_or(""));
    });
    // These run after the name sort and only shuffle built-in presets among the places they
    // already hold, so the rest of the list keeps its order. The two lists share no names, so
    // either call could come first.
    rankBuiltIns(presets, kProResOrder);
    rankBuiltIns(presets, kDNxHDOrder);
    return presets;
}

std::optional<QKZadoBatchPreset> QKZadoBatchPreset::presetWithNameOrUUID(std::string_view text) {
    return presetWithNameOrUUID(text, QKZadoPresetFolders::standard());
}

std::optional<QKZadoBatchPreset> QKZadoBatchPreset::presetWithNameOrUUID(std::string_view text,
                                                                        const QKZadoPresetFolders& folders) {
    // The caller's text is the pattern, so its "*", "?" and "\" are special, while names and
    // identifiers are plain text. Both sides are lower-cased, which makes the match ignore case.
    const std::u32string pattern = foldedCodePoints(text);
    // The first match in listing order wins, so a pattern that fits several presets gives the one
    // sorted earliest.
    for (QKZadoBatchPreset& preset : getPresets(folders)) {
        if (likeMatches(pattern, foldedCodePoints(preset.UUIDString)) ||
            (preset.presetName && likeMatches(pattern, foldedCodePoints(*preset.presetName))))
            return std::move(preset);
    }
    if (text.empty()) return std::nullopt;
    // Reached only when no listed preset matched, so a preset name takes precedence over a file
    // with the same text as its path.
    const std::optional<FileURL> url = FileURL::fromUserPath(text);
    if (!url) return std::nullopt;
    return presetFromURL(*url);
}

// ---- writing ----------------------------------------------------------------------------

bool QKZadoBatchPreset::saveWithError(qkvk::QKVKError* error) {
    const auto fail = [error](std::string text) {
        // The error pointer may be null, and it is written only on failure.
        if (error) *error = qkvk::QKVKError{kQKZadoBatchWarning, kQKZadoBatchWarningCode, std::move(text)};
        return false;
    };
    // This has to come before the file name is chosen, since the identifier is the fallback for a
    // name with nothing usable in it.
    if (UUIDString.empty()) UUIDString = nerith::UUID::random().uuidString();
    bool inUserFolder = false;
    if (!presetPath) {
        const std::optional<std::string> fileName = fileNameFor(presetName.value_or(""), UUIDString);
        if (!fileName) return fail("Could not save settings");
        presetPath = QKZadoPresetFolders::standard().user.appendingPathComponent(*fileName, false);
        // Only the standard user folder is created on demand; for a path the preset already had,
        // the folder is left as it is.
        inUserFolder = true;
    }
    if (!presetName) presetName = "";
    if (!fileNameTemplate) fileNameTemplate = "";

    // The LUT file's bytes when it can still be read, else the kept ones.
    std::optional<std::string> lutBytes;
    // Reading the file again picks up edits made since loading. If it has been moved or deleted,
    // the stored bytes are written again, so the preset does not lose its LUT by being saved.
    if (lutURL) lutBytes = nerith::readOutsideFile(*lutURL, kMaxPresetFileBytes).optionalBytes();
    if (!lutBytes) lutBytes = lutContents;

    std::string text;
    try {
        // The text is complete before the target is touched, so an encoding failure leaves an
        // existing preset file unchanged.
        text = presetJSON(*this, lutBytes);
    } catch (const nerith::JSONEncodingError&) {
        return fail("Could not save settings");
    }
    if (inUserFolder) {
        std::error_code ignored;
        std::filesystem::create_directories(presetPath->deletingLastPathComponent().path(), ignored);
    }
    if (!replaceFile(*presetPath, text)) return fail("Could not write preset to file " + presetPath->path());
    return true;
}

// ---- batch settings ---------------------------------------------------------------------

QKZadoBatchSettings QKZadoBatchPreset::getBatchSettings() const {
    QKZadoBatchSettings settings;
    settings.presetUUID = UUIDString;
    if (presetName) settings.presetName = *presetName;
    settings.videocodec = videocodec;
    settings.audiocodec = audiocodec;
    settings.fileNameTemplate = fileNameTemplate.value_or("");
    settings.framerate = framerate;
    settings.outputType = outputType;
    settings.enableH264Options = enableH264Options;
    settings.encodingProfile = encodingProfile.value_or(0);
    settings.entropyCoding = entropyCoding.value_or(0);
    settings.targetBitrate = targetBitrate.value_or(0);
    settings.keyFrameDuration = keyFrameDuration.value_or(0.0);
    settings.autoKeyframe = autoKeyframe;
    settings.autoBitrate = autoBitrate;
    settings.targetColorspace = targetColorspace;
    settings.targetColorPrimaries = targetColorPrimaries;
    settings.targetColorTransfer = targetColorTransfer;
    settings.targetColorMatrix = targetColorMatrix;
    settings.enableScalingOptions = enableScalingOptions;
    settings.selectedFrameSize = selectedFrameSize;
    settings.scalingMode = scalingMode;
    settings.scalingQuality = scalingQuality.value_or(0);
    settings.overlayItems = overlayItems.value_or(std::vector<OverlayItem>{});
    settings.timecodeOverwriteMode = timecodeOverwriteMode;
    settings.mirrorSourceDepth = mirrorSourceDepth;
    settings.mirrorAfterDepth = mirrorAfterDepth;
    settings.mirrorStyle = mirrorStyle;
    settings.enableOverlayOptions = enableOverlays;
    if (preserveAudioTrackCount) {
        // A count beyond the settings' range keeps every track, as the settings' default does.
        const auto count = nerith::checked::narrow<uint32_t>(*preserveAudioTrackCount);
        // Either the converted count or the value already there, never a truncated one: 4294967298
        // would otherwise wrap to 2.
        settings.preserveFirstAudioTracksCount = count.value_or(settings.preserveFirstAudioTracksCount);
    }
    settings.enableColorConversion = isOn(enableColorConversion);
    settings.enableStripEmptyAudio = isOn(enableStripEmptyAudio);
    settings.enablePreserveFirstAudioTracks = isOn(enablePreserveFirstAudioTracks);
    settings.enableTimecodeOverwrite = isOn(enableTimecodeOverwrite);
    settings.enableMirrorSource = isOn(enableMirrorSource);

    // A custom size serves as both encoded and display size, so it implies square pixels. A fixed
    // format takes the two sizes from the table, and 0 leaves both at their defaults.
    if (selectedFrameSize == kCustomFrameSize) {
        settings.scaledEncodedFrameSize = customFrameSize;
        settings.scaledDisplayFrameSize = customFrameSize;
    } else if (selectedFrameSize != 0) {
        if (const auto sizes = frameFormatSizes(selectedFrameSize)) {
            settings.scaledEncodedFrameSize = {double(sizes->encodedWidth), double(sizes->encodedHeight)};
            settings.scaledDisplayFrameSize = {double(sizes->displayWidth), double(sizes->displayHeight)};
        }
    }

    if (lutURL) {
        settings.lutURL = lutURL;
        // Only .cube files have a parser.
        if (lutURL->pathExtension() == "cube") {
            // The file comes first and the stored contents are used only when it cannot be parsed.
            // A file that parses but fails usableLut does not fall back to them.
            if (auto lut = qkvk::QKVKLutParserCube().parseLutAtURL(*lutURL))
                settings.LUT = usableLut(std::move(*lut));
            else if (lutContents)
                settings.LUT = lutFromText(*lutContents);
        }
        // Also reached for other extensions, where no parser was tried. The URL stays in the
        // settings, so code using them has to test LUT itself and not lutURL.
        if (!settings.LUT) nerith::printLine(kLutErrorLine);
    }
    return settings;
}

// Here the keys are the full settings keys with their prefix, unlike in preset files, where
// fileKey has removed it.
QKZadoSettingsDictionary QKZadoBatchPreset::videoSettingsDictionary() const {
    return {{settingskey::videocodec, videocodec}, {settingskey::framerate, framerate}};
}

QKZadoSettingsDictionary QKZadoBatchPreset::audioSettingsDictionary() const {
    return {{settingskey::audiocodec, audiocodec}};
}

// ---- identity ---------------------------------------------------------------------------

std::string QKZadoBatchPreset::validatePresetName(const std::optional<std::string>& name) {
    // Only a missing name is replaced; an empty one is kept. A preset saved without a name is
    // written with "" and therefore reads back as empty, not as the placeholder.
    return name.value_or("Unnamed Preset");
}

// Compares codecs, frame rate, name, LUT path and template, and ignores the other options and the
// identifier.
bool QKZadoBatchPreset::isEqual(const QKZadoBatchPreset& other) const {
    if (videocodec != other.videocodec || framerate != other.framerate || audiocodec != other.audiocodec ||
        presetName != other.presetName)
        return false;
    // A LUT or template that one side lacks counts as a match, so this relation is not transitive:
    // presets with different LUTs can both equal a third that has none. It cannot serve as
    // equality for hashing or removing duplicates.
    if (lutURL && other.lutURL && *lutURL != *other.lutURL) return false;
    if (fileNameTemplate && other.fileNameTemplate && *fileNameTemplate != *other.fileNameTemplate) return false;
    return true;
}

std::string QKZadoBatchPreset::description() const {
    const auto nameOf = [](const std::map<std::string, std::string>& codecs, uint32_t code) {
        const std::string key = codeText(code);
        const auto it = codecs.find(key);
        // A code outside the table is shown as its own text. With "apcn" and audio code 0 the
        // result is "Video: Apple ProRes 422, Audio: Passthrough (no change)".
        return it == codecs.end() ? key : it->second;
    };
    return "Video: " + nameOf(getVideoCodecs(), videocodec) + ", Audio: " + nameOf(getAudioCodecs(), audiocodec);
}

}  // namespace zado
