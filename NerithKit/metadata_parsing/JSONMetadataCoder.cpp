/*
 * Writes clip records as JSON text and saves it to a file. encode drives one ClipWriter, whose
 * write overloads each emit one value and whose member functions emit a key followed by its value;
 * records call member for their fields, which calls write again for nested ones. All of them
 * append to the same JSONWriter, so calls must keep JSON order: begin, key, value, end. The member
 * names have to match those the decoders look up.
 */
#include "NerithKit/metadata_parsing/JSONMetadataCoder.h"

#include <cmath>
#include <string_view>

#include "NerithKit/utils/FileUtils.h"
#include "NerithKit/utils/JSONWriter.h"

namespace nerith {
namespace {

// Encodes three bytes as four characters of six bits each and pads the last group with "=". The
// bytes 77, 97, 110 give "TWFu".
std::string base64(const MetadataValue::Bytes& bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The group count is rounded up: 4 bytes make 2 groups, so 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t group = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        out += alphabet[group >> 18];
        out += alphabet[(group >> 12) & 63];
        out += alphabet[(group >> 6) & 63];
        out += alphabet[group & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One or two bytes are left, placed at the top of the group with zero bits below. 77 alone
        // gives "TQ==", and 77, 97 give "TWE=".
        uint32_t group = uint32_t(bytes[i]) << 16 | (rest == 2 ? uint32_t(bytes[i + 1]) << 8 : 0);
        out += alphabet[group >> 18];
        out += alphabet[(group >> 12) & 63];
        out += rest == 2 ? alphabet[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Overload resolution picks the write for each field type, so a new field type needs its own
// overload. The JSONWriter is public because encode opens the outer array and takes the finished
// text through it.
class ClipWriter {
public:
    JSONWriter json;

    template <typename T>
    void member(std::string_view name, const T& value) {
        json.key(name);
        write(value);
    }

    // More specialised than the overload above, so optional fields come here. Returning before the
    // key is written keeps an absent field from leaving a key with no value.
    template <typename T>
    void member(std::string_view name, const std::optional<T>& value) {
        if (!value) return;
        json.key(name);
        write(*value);
    }

    // Texts must arrive as std::string: a string literal would choose the bool overload, because a
    // pointer converts to bool ahead of a conversion to a class.
    void write(const std::string& text) { json.value(text); }
    void write(bool flag) { json.value(flag); }
    void write(int64_t number) { json.value(number); }
    void write(float number) { json.value(number); }
    // Written as a bare number, which is the form the decoder expects for captureTime.
    void write(NRTDate date) { json.value(date.secondsSinceReferenceDate); }

    void write(const Time& time) {
        json.beginObject();
        member("value", time.value);
        member("timescale", time.timescale);
        member("seconds", time.seconds);
        json.endObject();
    }

    void write(const FrameRate& rate) {
        json.beginObject();
        member("value", rate.value);
        member("timescale", rate.timescale);
        member("framePerSecond", rate.framePerSecond);
        json.endObject();
    }

    void write(const Size& size) {
        json.beginObject();
        member("width", size.width);
        member("height", size.height);
        json.endObject();
    }

    void write(const TimeCode& timecode) {
        json.beginObject();
        member("frameCount", timecode.frameCount);
        member("frameRate", timecode.frameRate);
        member("drop", timecode.drop);
        member("string", timecode.string);
        json.endObject();
    }

    void write(const AudioTrack& track) {
        json.beginObject();
        member("fourCC", track.fourCC);
        member("codec", track.codec);
        member("sampleRate", track.sampleRate);
        member("duration", track.duration);
        member("bitDepth", track.bitDepth);
        member("channelCount", track.channelCount);
        json.endObject();
    }

    void write(const VideoTrack& track) {
        json.beginObject();
        member("fourCC", track.fourCC);
        member("codec", track.codec);
        member("timescale", track.timescale);
        member("duration", track.duration);
        member("encodedSize", track.encodedSize);
        member("displaySize", track.displaySize);
        member("frameRate", track.frameRate);
        member("colorSpace", track.colorSpace);
        member("alphaChannel", track.alphaChannel);
        member("chromaSubsampling", track.chromaSubsampling);
        member("scanType", track.scanType);
        member("aspectRatio", track.aspectRatio);
        member("isRAW", track.isRAW);
        json.endObject();
    }

    template <typename T>
    void write(const std::vector<T>& list) {
        json.beginArray();
        for (const T& element : list) write(element);
        json.endArray();
    }

    // A value whose payload cannot be written (a non-finite number) becomes {}; the rest
    // of the file is written normally.
    void write(const MetadataValue& value) {
        // Checked before anything is emitted, because the key is already out and needs exactly one
        // value. The {} used instead reads back as an empty value.
        if (!isEncodable(value)) {
            json.beginObject();
            json.endObject();
            return;
        }
        std::visit(
            [this](const auto& payload) {
                using T = std::decay_t<decltype(payload)>;
                // Bytes need their own branch, or the overload for vectors would take them as a
                // list.
                if constexpr (std::is_same_v<T, MetadataValue::Bytes>) {
                    json.value(base64(payload));
                } else if constexpr (std::is_same_v<T, double>) {
                    // Goes straight to the JSONWriter since write has no overload for double, and
                    // a call would be ambiguous between bool, integer and float.
                    json.value(payload);
                } else if constexpr (!std::is_same_v<T, MetadataValue::Empty>) {
                    write(payload);
                }
            },
            value.payload);
    }

    void write(const std::map<std::string, MetadataValue>& metaData) {
        json.beginObject();
        for (const auto& [key, value] : metaData) {
            // Has to be skipped before member writes the key, because writing an Empty payload
            // emits nothing.
            if (value.isEmpty()) continue;
            member(key, value);
        }
        json.endObject();
    }

    void write(const ClipItemDescription& clip) {
        json.beginObject();
        member("clipUUID", clip.clipUUID);
        member("clipName", clip.clipName);
        member("filePath", clip.filePath);
        member("format", clip.format);
        member("duration", clip.duration);
        member("timecode", clip.timecode);
        member("captureTime", clip.captureTime);
        member("destinationPath", clip.destinationPath);
        member("videoTracks", clip.videoTracks);
        member("audioTracks", clip.audioTracks);
        // Written even when the map has no entries, since the decoder requires the member.
        member("metaData", clip.metaData);
        json.endObject();
    }

private:
    // Looks at the floating-point numbers a payload would emit, including those nested in a time
    // or timecode. Integers, texts, flags and bytes have no non-finite form.
    static bool isEncodable(const MetadataValue& value) {
        return std::visit(
            [](const auto& payload) {
                using T = std::decay_t<decltype(payload)>;
                if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
                    return std::isfinite(payload);
                } else if constexpr (std::is_same_v<T, NRTDate>) {
                    return std::isfinite(payload.secondsSinceReferenceDate);
                } else if constexpr (std::is_same_v<T, Time>) {
                    return std::isfinite(payload.seconds);
                } else if constexpr (std::is_same_v<T, TimeCode>) {
                    // An absent rate is left out of the output, so it cannot block the encoding.
                    const std::optional<float>& fps = payload.frameRate.framePerSecond;
                    return !fps || std::isfinite(*fps);
                } else {
                    return true;
                }
            },
            value.payload);
    }
};

}  // namespace

// One clip becomes a bare object; any other count becomes an array, so no clips give []. The text
// is taken only after the outermost object or array is closed.
std::string JSONMetadataCoder::encode(std::span<const ClipItemDescription> descriptions) {
    ClipWriter writer;
    if (descriptions.size() == 1) {
        writer.write(descriptions.front());
    } else {
        writer.json.beginArray();
        for (const ClipItemDescription& description : descriptions) writer.write(description);
        writer.json.endArray();
    }
    return writer.json.take();
}

void JSONMetadataCoder::writeJSONforClipDescriptions(std::span<const ClipItemDescription> descriptions,
                                                     const FileURL& targetURL) {
    // The text is complete before the write begins, so an exception from encode leaves the target
    // untouched.
    writeWholeFile(targetURL, encode(descriptions));
}

}  // namespace nerith
