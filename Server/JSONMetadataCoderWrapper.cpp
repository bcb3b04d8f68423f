/*
 * Turns opened clips into descriptions and writes them together as one JSON file.
 * writeJSONforConvertersLegacy walks the converters, descriptionForConverter builds a description
 * from the source clip's URLs, timecode, duration, track dictionaries and metadata items, and
 * JSONMetadataCoder writes the list. The helpers that read track dictionaries give an empty value
 * for what they cannot use, so one odd entry costs a field and not the clip. The movie duration
 * serves three times: as the clip's own, as the fallback for tracks, and as the length of the
 * timecode range.
 */
#include "Server/JSONMetadataCoderWrapper.h"

#include <charconv>
#include <cstdint>
#include <cmath>
#include <exception>

#include "NerithKit/core/DecimalText.h"
#include "NerithKit/metadata_parsing/JSONMetadataCoder.h"
#include "NerithKit/utils/CheckedMath.h"
#include "NerithKit/utils/LineSink.h"
#include "NerithKit/utils/NRTLog.h"
#include "NerithKit/utils/UnicodeText.h"
#include "platform/qkvk/QKVKVideoFormatMatrix.h"

namespace kvox {
namespace {

using nerith::ClipItemDescription;
using qkvk::QKVKMediaTime;
using zado::QKZadoTrackDictionary;

// A value held as another type, such as text, counts as missing; nothing is converted.
std::optional<int64_t> integerValue(const QKZadoTrackDictionary& dictionary, const std::string& key) {
    auto it = dictionary.find(key);
    if (it == dictionary.end() || !std::holds_alternative<int64_t>(it->second)) return std::nullopt;
    return std::get<int64_t>(it->second);
}

std::optional<std::string> textValue(const QKZadoTrackDictionary& dictionary, const std::string& key) {
    auto it = dictionary.find(key);
    if (it == dictionary.end() || !std::holds_alternative<std::string>(it->second)) return std::nullopt;
    return std::get<std::string>(it->second);
}

// A size in the platform's notation, "{1920, 1080}"; empty for any other text.
std::optional<nerith::CGSize> parseSize(const std::string& text) {
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') return std::nullopt;
    size_t comma = text.find(',');
    if (comma == std::string::npos) return std::nullopt;
    // The whole part has to be a number once leading spaces are gone, so "1080p" gives nothing.
    // Infinity and NaN, which from_chars accepts, are refused as well.
    auto number = [](std::string_view part) -> std::optional<double> {
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        double value = 0;
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (error != std::errc() || end != part.data() + part.size() || !std::isfinite(value)) return std::nullopt;
        return value;
    };
    std::string_view inner(text.data() + 1, text.size() - 2);
    // comma counts from the opening brace, and inner starts one character later. In "{1920, 1080}"
    // comma is 5, so the width is the first 4 characters of inner and the height starts at its
    // index 5, just past the comma.
    auto width = number(inner.substr(0, comma - 1));
    auto height = number(inner.substr(comma));
    if (!width || !height) return std::nullopt;
    return nerith::CGSize{*width, *height};
}

// Both sides have to convert; if one does not, the whole size is dropped.
std::optional<nerith::Size> integerSize(const std::optional<nerith::CGSize>& size) {
    if (!size) return std::nullopt;
    auto width = nerith::checked::toInteger<int64_t>(size->width);
    auto height = nerith::checked::toInteger<int64_t>(size->height);
    if (!width || !height) return std::nullopt;
    return nerith::Size{*width, *height};
}

// A track's duration from its dictionary, filled in from the movie duration where the track
// gives none.
nerith::Time trackDuration(const QKZadoTrackDictionary& dictionary, const QKVKMediaTime& movie) {
    int64_t d = integerValue(dictionary, "duration").value_or(0);
    int64_t t = integerValue(dictionary, "timescale").value_or(0);
    const bool movieValid = movie.isNumeric();
    // A duration means nothing without a timescale, so both are taken from the movie, even if the
    // track gave a duration.
    if (t == 0 && movieValid) {
        d = movie.value;
        t = movie.timescale;
    }
    if (d == 0 && movieValid) {
        // A track with its own timescale but no duration gets the movie's length in that
        // timescale: 300/30 at 48000 is 300 * 48000 / 30 = 480000. The product may pass 64 bits
        // before the division, hence __int128; a result that still does not fit leaves d at 0.
        const __int128 rescaled = static_cast<__int128>(movie.value) * t / movie.timescale;
        if (rescaled >= INT64_MIN && rescaled <= INT64_MAX) d = static_cast<int64_t>(rescaled);
    }
    return nerith::Time(d, t);
}

nerith::AudioTrack audioTrack(const QKZadoTrackDictionary& dictionary, const QKVKMediaTime& movie) {
    return {textValue(dictionary, "fourCC"),        textValue(dictionary, "codec"),
            integerValue(dictionary, "samplerate"), trackDuration(dictionary, movie),
            integerValue(dictionary, "bitDepth"),   integerValue(dictionary, "channelCount")};
}

nerith::VideoTrack videoTrack(const QKZadoTrackDictionary& dictionary, const QKVKMediaTime& movie) {
    const nerith::Time duration = trackDuration(dictionary, movie);
    std::optional<nerith::CGSize> encoded, display;
    if (auto text = textValue(dictionary, "encodedSize")) encoded = parseSize(*text);
    if (auto text = textValue(dictionary, "displaySize")) display = parseSize(*text);
    std::optional<std::string> aspect;
    // The display size decides the ratio and the encoded size is only the fallback, so a 1440x1080
    // picture shown at 1920x1080 reads 16:9.
    if (display) {
        aspect = JSONMetadataCoderWrapper::humanReadableAspectRatio(*display);
    } else if (encoded) {
        aspect = JSONMetadataCoderWrapper::humanReadableAspectRatio(*encoded);
    }
    nerith::VideoTrack track;
    track.fourCC = textValue(dictionary, "fourCC");
    track.codec = textValue(dictionary, "codec");
    // The track's own timescale, 0 when absent, even where duration took the movie's. It has to be
    // set before frameRate, which reads it.
    track.timescale = integerValue(dictionary, "timescale").value_or(0);
    track.duration = duration;
    track.encodedSize = integerSize(encoded);
    track.displaySize = integerSize(display);
    track.frameRate = nerith::FrameRate(integerValue(dictionary, "sampleDuration").value_or(0), *track.timescale);
    track.colorSpace = textValue(dictionary, "colorSpace");
    track.alphaChannel = textValue(dictionary, "alphaChannel");
    track.chromaSubsampling = textValue(dictionary, "chromaSubsampling");
    track.scanType = textValue(dictionary, "scanType");
    track.aspectRatio = aspect;
    return track;
}

// "start - end" of a clip that starts at the timecode and lasts the movie duration.
std::optional<std::string> timecodeRange(const qkvk::QKVKTimeCodeDescription& start, const QKVKMediaTime& movie) {
    const double seconds = movie.seconds();
    // A duration of 10.25 s at 24 frames per second is 10 whole seconds and 0.25 * 24 = 6 frames.
    // The seconds are passed on as one count, not split into minutes and hours. A number that does
    // not convert means no range.
    auto whole = nerith::checked::toInteger<int64_t>(seconds);
    if (!whole) return std::nullopt;
    auto frames = nerith::checked::toInteger<int64_t>(start.framesPerSecond() * (seconds - static_cast<double>(*whole)));
    if (!frames) return std::nullopt;
    auto length = qkvk::QKVKTimeCodeDescription::timecodeWithHours(0, 0, *whole, *frames, start.framerate());
    std::optional<qkvk::QKVKTimeCodeDescription> end = start.timecodePlus(length);
    if (!end) return std::nullopt;
    return start.timecodeString() + " - " + end->timecodeString();
}

// Also true for classes derived from T, so the order of the tests in formatString matters wherever
// one class derives from another.
template <typename T>
bool is(const qkvk::QKVKClipItem& clip) {
    return dynamic_cast<const T*>(&clip) != nullptr;
}

}  // namespace

// The converter must have a source clip, since the pointer is dereferenced untested;
// writeJSONforConvertersLegacy skips converters without one.
ClipItemDescription JSONMetadataCoderWrapper::descriptionForConverter(const zado::QKZadoFileConverter& converter,
                                                                      const nerith::MetadataLookupHelper& lookup,
                                                                      bool useDisplayNamesForKeys) {
    const zado::QKZadoSourceClipItem& source = *converter.sourceClip();
    ClipItemDescription description;
    description.clipName = source.clipName().value_or("");
    if (auto url = source.clipURL()) description.filePath = url->fileSystemPathString();
    if (auto destination = converter.destinationURL()) description.destinationPath = destination->fileSystemPathString();
    if (source.clipitem()) description.format = formatString(*source.clipitem());

    const qkvk::QKVKTimeCodeDescription start = source.startTimecode();
    const QKVKMediaTime movie = source.movieDuration();
    // A frame rate of 0 stands for a clip without a start timecode; the timecode and the range are
    // then both left out.
    const bool hasTimecode = start.framerate() != 0;
    if (hasTimecode) {
        nerith::FrameRate rate(qkvk::QKVKVideoFormatMatrix::defaultSampleDurationForVideoFramerate(start.framerate()),
                               qkvk::QKVKVideoFormatMatrix::defaultTimeScaleForVideoFramerate(start.framerate()));
        description.timecode = nerith::TimeCode(start.frameCount(), rate, start.dropframe(), start.timecodeString());
    }
    if (movie.isNumeric()) description.duration = nerith::Time(movie.value, movie.timescale);

    // Made present before the loop, so a clip without audio has an empty list, not an absent one.
    description.audioTracks.emplace();
    for (const QKZadoTrackDictionary& track : source.audioTracksMetadata) {
        description.audioTracks->push_back(audioTrack(track, movie));
    }
    description.videoTracks.emplace();
    for (const QKZadoTrackDictionary& track : source.videoTracksMetadata) {
        description.videoTracks->push_back(videoTrack(track, movie));
    }

    if (const auto& metadata = source.metadata()) {
        for (const qkvk::QKMetadataCollectionItem& collection : metadata->displayCollections()) {
            for (const qkvk::QKMetadataItem& item : collection.metadataItems) {
                if (item.key().starts_with("videotrack.")) continue;
                std::string key = item.key();
                if (useDisplayNamesForKeys) {
                    // Binary items are left out only under display names; under raw keys their
                    // text form is written.
                    if (item.isData()) continue;
                    key = lookup.displayString(item.key()).value_or(item.key());
                }
                // Two items can end up under one key, for instance when two raw keys share a
                // display name; the later one then replaces the earlier.
                description.metaData.insert_or_assign(key, nerith::MetadataValue::fromString(item.valueAsString()));
            }
        }
    }
    // Added after the metadata items, so it replaces an item of the same name.
    if (hasTimecode && movie.isNumeric()) {
        if (auto range = timecodeRange(start, movie)) {
            description.metaData.insert_or_assign("Timecode Range", nerith::MetadataValue::fromString(*range));
        }
    }
    return description;
}

void JSONMetadataCoderWrapper::writeJSONforConvertersLegacy(
    const std::vector<std::shared_ptr<zado::QKZadoFileConverter>>& converters, const nerith::FileURL& targetURL,
    bool useDisplayNamesForKeys) {
    // One lookup table for the whole run: its load failures are reported once.
    const std::shared_ptr<nerith::MetadataLookupHelper> lookup = nerith::MetadataLookupHelper::shared();
    std::vector<ClipItemDescription> descriptions;
    for (const auto& converter : converters) {
        // A skipped converter leaves no entry, so positions in descriptions need not match those
        // in converters.
        if (!converter || !converter->sourceClip()) continue;
        descriptions.push_back(descriptionForConverter(*converter, *lookup, useDisplayNamesForKeys));
    }
    try {
        nerith::JSONMetadataCoder::writeJSONforClipDescriptions(descriptions, targetURL);
    } catch (const std::exception& error) {
        // A failed write ends here: it is printed and logged, and the exception does not reach the
        // caller.
        nerith::printLine("ERROR: can't write metadata JSON.");
        nerith::logger().error(std::string("can't write metadata JSON: ") + error.what());
    }
}

std::string JSONMetadataCoderWrapper::formatString(const qkvk::QKVKClipItem& clip) {
    if (is<qkvk::QKVKMXFClipItem>(clip)) return "MXF";
    if (is<qkvk::QKVKPhantomCineClipItem>(clip)) return "PhantomCine";
    if (is<qkvk::QKVKR3DClipItem>(clip)) return "REDCODE";
    if (is<qkvk::QKVKBRAWClipItem>(clip)) return "BRAW";
    if (is<qkvk::QKVKArriRAWClipItem>(clip)) return "ARRIRAW";
    if (is<qkvk::QKVKCRAWClipItem>(clip)) return "CanonRAW";
    // A timeline takes the format of its first member, which may itself be a timeline; one without
    // members is "MOV".
    if (const auto* timeline = dynamic_cast<const qkvk::QKVKTimelineClipItem*>(&clip)) {
        const auto& members = timeline->sourceClips();
        return members.empty() ? "MOV" : formatString(*members.front());
    }
    if (is<qkvk::QKVKM2TClipItem>(clip)) return "M2T";
    if (is<qkvk::QKVKMTSClipItem>(clip)) return "MTS";
    if (is<qkvk::QKVKMuxedClipItem>(clip)) return "Muxed movie";
    if (is<qkvk::QKVKDVClipItem>(clip)) return "DV";
    // From here on the extension counts. It keeps its case in the audio text, as in "Audio (WAV)",
    // but is compared in lower case, so "MP4" gives "MPEG-4". A clip without a URL has an empty
    // extension and ends as "MOV" unless it is audio.
    std::string extension(clip.clipURL() ? clip.clipURL()->pathExtension() : std::string_view{});
    if (is<qkvk::QKVKAudioClipItem>(clip)) return "Audio (" + extension + ")";
    std::string lowered = nerith::text::lowercased(extension);
    return lowered == "mp4" || lowered == "m4v" || lowered == "mpeg4" ? "MPEG-4" : "MOV";
}

std::string JSONMetadataCoderWrapper::humanReadableAspectRatio(nerith::CGSize size) {
    struct Entry {
        double ratio;
        const char* label;
    };
    static const Entry entries[] = {
        {6.0 / 13.0, "6:13"}, {9.0 / 16.0, "9:16"}, {3.0 / 4.0, "3:4"},   {1.0, "1:1"},
        {19.0 / 16.0, "19:16"}, {4.0 / 3.0, "4:3"}, {1.375, "1.375:1"}, {5.0 / 3.0, "5:3"},
        {1.43, "143:100"},    {16.0 / 9.0, "16:9"}, {1.85, "1.85:1"},   {1.9, "19:10"},
        {64.0 / 27.0, "64:27 (21:9 consumer)"}, {2.4, "12:5"},
    };
    const double r = size.width / size.height;
    for (const Entry& entry : entries) {
        // The comparison is exact, with no tolerance. It works because equal ratios of whole sizes
        // round to the same double: 1920 / 1080 equals 16.0 / 9.0, and 1998 / 1080 equals 1.85.
        // 1920 / 1088 is close to 16:9 but matches no entry and gets the decimal form.
        if (r == entry.ratio) return entry.label;
    }
    return nerith::shortestDecimalText(r) + ":1";
}

}  // namespace kvox
