/*
 * Turns the source clips and one set of batch settings into file converters ready to run, and
 * checks beforehand whether their outputs can be named and written. Building goes clip by clip:
 * sizes, timecode and naming metadata are worked out first, then the destination, video, audio and
 * metadata settings that depend on them. The check runs over copies of the clips carrying the same
 * naming metadata and gathers its findings in errorList_. It also takes clips that failed to load
 * out of sourceClips_, so a build after a check covers just the clips that are left.
 */
#include "Zado/QKZadoBatchBuilder.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "NerithKit/utils/CheckedMath.h"
#include "NerithKit/utils/FourCharCode.h"
#include "Zado/CocoaTemplateEngine/CCTemplate.h"
#include "Zado/QKZadoBatchNameUtilities.h"
#include "platform/qkvk/QKVKVideoFormatMatrix.h"

namespace zado {

using nerith::CGSize;
using qkvk::QKMetadataContainer;
using qkvk::QKMetadataItem;
using qkvk::QKMetadataItemString;

namespace {

// Entries in this key space go into the output's metadata. Those in the private one below are
// added to the naming copy, which serves file names and checks and is not written out.
constexpr const char* kQuickTimeMetadataKeySpace = "mdta";
constexpr const char* kPrivateKeySpace = "private";

// The sizes of one converter's output: encoded and display frame, and the picture inside the
// encoded frame with its border.
struct OutputSizes {
    CGSize encoded;
    CGSize display;
    CGSize picture;
    double horizontalInset = 0;
    double verticalInset = 0;
};

// Mode 0, also used when none is set, fits the source into the box: a 1920x1080 display and
// 1440x1080 encoded source in a 1280x720 box gives 1280x720 and 960x720. Mode 1 keeps the frame
// sizes as set and centres the picture: 1440x1080 in 1920x1080 leaves 240 at the left and right.
// Mode 2 stretches the picture over the encoded frame. Another mode leaves all sizes zero, for
// which filters adds no resize.
OutputSizes outputSizes(const QKZadoSourceClipItem& item, const QKZadoBatchSettings& settings) {
    OutputSizes sizes;
    switch (settings.scalingMode.value_or(0)) {
    case 0:
        sizes.display = QKZadoBatchBuilder::scaleSize(item.displaySize, settings.scaledDisplayFrameSize);
        sizes.encoded = QKZadoBatchBuilder::scaleSize(item.encodedSize, sizes.display);
        sizes.picture = sizes.encoded;
        break;
    case 1:
        sizes.encoded = settings.scaledEncodedFrameSize;
        sizes.display = settings.scaledDisplayFrameSize;
        sizes.picture = QKZadoBatchBuilder::scaleSize(item.encodedSize, settings.scaledDisplayFrameSize);
        sizes.horizontalInset = (sizes.encoded.width - sizes.picture.width) * 0.5;
        sizes.verticalInset = (sizes.encoded.height - sizes.picture.height) * 0.5;
        break;
    case 2:
        sizes.encoded = settings.scaledEncodedFrameSize;
        sizes.display = settings.scaledDisplayFrameSize;
        sizes.picture = sizes.encoded;
        break;
    default: break;
    }
    return sizes;
}

// A finite double as a float; empty when it is not finite or out of the float range.
std::optional<float> toFloat(double value) {
    // Converting a double beyond the float range is undefined in C++, so the range is tested
    // before the cast. NaN and infinity stop at the first test.
    if (!std::isfinite(value) || std::fabs(value) > FLT_MAX) return std::nullopt;
    return static_cast<float>(value);
}

// A fractional value rounded to the even one of its two neighbours.
double evenRounded(float value) {
    // 533.33 lies between 533 and 534 and becomes 534; 852.7 becomes 852. A value that is already
    // whole comes back unchanged, even when it is odd.
    const float whole = std::floor(value);
    if (whole == value) return value;
    return std::fmod(whole, 2.0f) != 0 ? whole + 1.0f : whole;
}

std::optional<std::tm> localTime(const nerith::NRTDate& date) {
    // Rounding down keeps times before 1970 in the right second: -0.5 becomes -1, where a plain
    // cast would give 0. A date that does not fit time_t gives none.
    const auto seconds = nerith::checked::toInteger<std::time_t>(std::floor(date.unixSeconds()));
    if (!seconds) return std::nullopt;
    std::tm fields{};
    // localtime_r fills the caller's struct, whereas localtime would return a static one shared by
    // all callers.
    if (!localtime_r(&*seconds, &fields)) return std::nullopt;
    return fields;
}

// The entry's date as "HH:mm:ss:00" in the local time zone.
std::optional<std::string> timecodeTextOfDate(const QKMetadataItem& entry) {
    const auto date = entry.dateValue();
    if (!date) return std::nullopt;
    const auto fields = localTime(*date);
    if (!fields) return std::nullopt;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d:00", fields->tm_hour, fields->tm_min, fields->tm_sec);
    return text;
}

// The entry's date in the short date and medium time styles of the POSIX English locale,
// in the local time zone ("5/1/24, 10:20:30 AM").
std::optional<std::string> overlayTextOfDate(const QKMetadataItem& entry) {
    const auto date = entry.dateValue();
    if (!date) return std::nullopt;
    const auto fields = localTime(*date);
    if (!fields) return std::nullopt;
    // The remainder of a negative year is negative in C++, hence the second step: 2024 gives 24,
    // and -1 gives 99 rather than -1.
    const int year = ((fields->tm_year + 1900) % 100 + 100) % 100;
    // On the 12-hour clock both 0 and 12 show as 12, and 13 shows as 1.
    const int hour = fields->tm_hour % 12 == 0 ? 12 : fields->tm_hour % 12;
    char text[64];
    std::snprintf(text, sizeof text, "%d/%d/%02d, %d:%02d:%02d %s", fields->tm_mon + 1, fields->tm_mday, year, hour,
                  fields->tm_min, fields->tm_sec, fields->tm_hour < 12 ? "AM" : "PM");
    return text;
}

// The file system's creation (mode 1) or modification (mode 2) date of the clip, in the
// key space "file".
std::optional<QKMetadataItem> fileDateEntry(const QKMetadataContainer& metadata, int64_t mode) {
    static constexpr const char* creationKeys[] = {"creationDate", "file.creationDate"};
    static constexpr const char* modificationKeys[] = {"modificationDate", "file.modificationDate"};
    // The plain key is tried before the one with the "file." prefix, and the first entry found
    // wins. Every mode but 1 selects the modification keys here, so the caller has to rule out
    // other modes first.
    for (const char* key : mode == 1 ? creationKeys : modificationKeys)
        if (auto entry = metadata.getBestValueForCommonKey(key, "file")) return entry;
    return std::nullopt;
}

// Each step that fails leaves the clip's timecode as it was: no mode set, no metadata, no file
// date, or a text that cannot be read at the clip's frame rate. It changes the clip itself, so it
// has to run before videoSettings reads the start timecode.
void overwriteTimecode(QKZadoSourceClipItem& item, const QKZadoBatchSettings& settings) {
    const int64_t mode = settings.timecodeOverwriteMode.value_or(0);
    if ((mode != 1 && mode != 2) || !item.metadata()) return;
    const auto entry = fileDateEntry(*item.metadata(), mode);
    if (!entry) return;
    const auto text = timecodeTextOfDate(*entry);
    if (!text) return;
    if (auto timecode = qkvk::QKVKTimeCodeDescription::timecodeWithString(*text, item.framerate))
        item.overrideTimecode = std::move(*timecode);
}

bool equalsIgnoringASCIICase(std::string_view a, std::string_view b) {
    // Given both end iterators, std::equal returns false for texts of different length, so a
    // prefix does not match. Folding A to Z by hand keeps the result independent of the locale.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// The text of a key in an overlay: the timecode stays a token for the video converter;
// metadata values come from the source item's own metadata.
std::string overlayValue(const QKZadoSourceClipItem& item, const std::string& key) {
    if (equalsIgnoringASCIICase(key, "timecode")) return "{{TIMECODE}}";
    // A key may have a collection without a best value; it then falls through to the marker below,
    // just as an unknown key does.
    if (const auto& metadata = item.metadata(); metadata && metadata->getCollectionForCommonKey(key)) {
        if (const auto best = metadata->getBestValueForCommonKey(key)) {
            // A date entry whose date cannot be read falls back to its raw text.
            if (best->isDateTimeType())
                if (auto text = overlayTextOfDate(*best)) return *text;
            return best->valueAsString();
        }
    }
    // The key stays visible in the picture: an unknown "camera" shows as {{undefined-camera}}.
    // insufficientMetadataForOverlays reports such keys beforehand.
    return "{{undefined-" + key + "}}";
}

void putCodePoint(QKZadoSettingsDictionary& filter, const char* key, const std::optional<int64_t>& codePoint) {
    // A code point that is not set leaves its key out, instead of storing an empty value under it.
    if (codePoint) filter.insert_or_assign(key, *codePoint);
}

// The list is built in the order LUT, output colour, resize. With a LUT the target colours, if
// conversion is on, describe the LUT's input, and the output colour after it is fixed at 1 for all
// three values. Without a LUT the target colours go straight into the output colour filter.
QKZadoSettingsList filters(const QKZadoBatchSettings& settings, const OutputSizes& sizes) {
    QKZadoSettingsList filters;
    if (settings.LUT) {
        QKZadoSettingsDictionary lut{{"filtertype", "filter3DLut"}, {"LUTObject", settings.LUT}};
        const bool convert = settings.enableColorConversion;
        putCodePoint(lut, "inputColorPrimaries", convert ? settings.targetColorPrimaries : 1);
        putCodePoint(lut, "inputColorTransfer", convert ? settings.targetColorTransfer : 1);
        putCodePoint(lut, "inputColorMatrix", convert ? settings.targetColorMatrix : 1);
        filters.emplace_back(std::move(lut));
        filters.emplace_back(QKZadoSettingsDictionary{
            {"filtertype", "outputColor"}, {"colorMatrix", 1}, {"colorTransfer", 1}, {"colorPrimaries", 1}});
    } else if (settings.enableColorConversion) {
        QKZadoSettingsDictionary outputColor{{"filtertype", "outputColor"}};
        putCodePoint(outputColor, "colorMatrix", settings.targetColorMatrix);
        putCodePoint(outputColor, "colorTransfer", settings.targetColorTransfer);
        putCodePoint(outputColor, "colorPrimaries", settings.targetColorPrimaries);
        filters.emplace_back(std::move(outputColor));
    }
    // outputSizes leaves the picture zero for a mode it does not know or a size that cannot be
    // scaled; the frame then gets no resize filter.
    if (!sizes.picture.isZero()) {
        const QKZadoRect insets{sizes.horizontalInset, sizes.verticalInset, sizes.horizontalInset,
                                sizes.verticalInset};
        filters.emplace_back(QKZadoSettingsDictionary{
            {"filtertype", "filterResize"}, {"frameSize", sizes.picture}, {"edgeInsets", insets}});
    }
    return filters;
}

// An overlay member as a settings value: objects and arrays become dictionaries and lists;
// null (which a settings dictionary cannot hold) gives none and the member is left out.
std::optional<QKZadoSettingsValue> settingsValue(const OverlayItem& value) {
    // Works recursively, dropping nulls at every depth: {"a": null, "b": [1, null, 2]} becomes
    // {"b": [1, 2]}. List elements after a null therefore move up by one place.
    switch (value.type()) {
    case OverlayItem::value_t::object: {
        QKZadoSettingsDictionary dictionary;
        for (const auto& [key, member] : value.items())
            if (auto converted = settingsValue(member)) dictionary.insert_or_assign(key, std::move(*converted));
        return dictionary;
    }
    case OverlayItem::value_t::array: {
        QKZadoSettingsList list;
        for (const OverlayItem& element : value)
            if (auto converted = settingsValue(element)) list.push_back(std::move(*converted));
        return list;
    }
    case OverlayItem::value_t::string: return value.get<std::string>();
    case OverlayItem::value_t::boolean: return value.get<bool>();
    case OverlayItem::value_t::number_integer:
    case OverlayItem::value_t::number_unsigned: return value.get<int64_t>();
    case OverlayItem::value_t::number_float: return value.get<double>();
    case OverlayItem::value_t::null:
    case OverlayItem::value_t::binary:
    case OverlayItem::value_t::discarded: break;
    }
    return std::nullopt;
}

// The overlay's "tokenString" when it is a text.
const std::string* tokenString(const OverlayItem& overlay) {
    const auto token = overlay.find("tokenString");
    // The pointer leads into the overlay itself, so it holds as long as the settings are not
    // changed. A result other than null also proves that the overlay is an object.
    return token != overlay.end() && token->is_string() ? &token->get_ref<const std::string&>() : nullptr;
}

QKZadoSettingsList overlays(const QKZadoSourceClipItem& item, const QKZadoBatchSettings& settings) {
    QKZadoSettingsList overlays;
    if (!settings.enableOverlayOptions) return overlays;
    const CCTemplate tokens;
    const auto lookup = [&item](const std::string& key) { return overlayValue(item, key); };
    for (const OverlayItem& overlay : settings.overlayItems) {
        // The overlay is converted to a copy and the token text replaced there, so the settings
        // keep their template for the next clip. An overlay that is null as a whole is left out.
        std::optional<QKZadoSettingsValue> copy = settingsValue(overlay);
        if (!copy) continue;
        // An overlay without a token text is kept as it is.
        if (const std::string* token = tokenString(overlay)) {
            // Reading the copy as a dictionary needs no check here: tokenString finds a text in
            // objects alone, and settingsValue turns an object into a dictionary.
            QKZadoSettingsDictionary expanded = *copy->dictionary();
            expanded.insert_or_assign("tokenString", tokens.buildStringFromTemplate(*token, lookup));
            copy = std::move(expanded);
        }
        overlays.push_back(std::move(*copy));
    }
    return overlays;
}

QKZadoSettingsDictionary videoSettings(const QKZadoSourceClipItem& item, const QKZadoBatchSettings& settings,
                                       const OutputSizes& sizes) {
    QKZadoSettingsDictionary video{
        {settingskey::videocodec, settings.videocodec},
        {settingskey::encodedFrameSize, sizes.encoded},
        {settingskey::displayFrameSize, sizes.display},
        {settingskey::framerate, settings.framerate},
        {settingskey::scalingQuality, settings.scalingQuality},
    };
    QKZadoSettingsList filterList = filters(settings, sizes);
    QKZadoSettingsList overlayList = overlays(item, settings);
    // The effects block is added when there is a filter or an overlay to run. The start timecode
    // travels inside it, so a clip with neither gets no timecode entry here.
    if (!filterList.empty() || !overlayList.empty()) {
        video.insert_or_assign(settingskey::fxoptions, QKZadoSettingsDictionary{
                                                           {"filters", std::move(filterList)},
                                                           {"overlayItems", std::move(overlayList)},
                                                           {"timecode", item.startTimecode()},
                                                       });
    }
    if (settings.enableH264Options) {
        // These values are passed on just while the H.264 options are switched on; otherwise the
        // whole key is absent, whatever the settings hold.
        video.insert_or_assign(settingskey::h264Options, QKZadoSettingsDictionary{
                                                             {"targetBitrate", settings.targetBitrate},
                                                             {"keyFrameDuration", settings.keyFrameDuration},
                                                             {"encodingProfile", settings.encodingProfile},
                                                             {"entropyCoding", settings.entropyCoding},
                                                         });
    }
    return video;
}

QKZadoSettingsDictionary audioSettings(const QKZadoBatchSettings& settings) {
    QKZadoSettingsDictionary audio{{settingskey::audiocodec, settings.audiocodec}};
    // The optional keys are left out while their switch is off, so a track count that is set but
    // not enabled does not reach the converter.
    if (settings.enableStripEmptyAudio) audio.insert_or_assign(settingskey::stripSilentTracks, true);
    if (settings.enablePreserveFirstAudioTracks)
        audio.insert_or_assign(settingskey::preserveFirstAudioTracks, settings.preserveFirstAudioTracksCount);
    return audio;
}

// The source's metadata with the version entry of this program in place of any earlier one.
std::shared_ptr<QKMetadataContainer> outputMetadata(const QKZadoSourceClipItem& item) {
    // Works on a copy, so the clip's own metadata does not gain the version entry. Both version
    // keys are cleared before the new value is added, which leaves one entry when an output of
    // this program is used as a source again. The text has the form "name 2.1, 340".
    auto metadata = item.metadata() ? item.metadata()->copy() : qkvk::makeMetadataContainer();
    metadata->clearCommonKey("trimoraversion");
    metadata->clearCommonKey(kQKZadoVersionMetadataKey);
    const std::string version = std::string(QKZadoBundleInfo::executable) + " " + QKZadoBundleInfo::shortVersion +
                                ", " + QKZadoBundleInfo::version;
    metadata->addValue(QKMetadataItemString(kQKZadoVersionMetadataKey, kQuickTimeMetadataKeySpace, version));
    return metadata;
}

// The source folders to recreate below the output folder, by the mirroring style.
std::vector<std::string> mirroredFolders(const nerith::FileURL& source, const QKZadoBatchSettings& settings) {
    const std::vector<std::string> components = source.pathComponents();
    // The first component is taken as the root and the last as the file name, so fewer than three
    // leave no folder to mirror.
    if (components.size() < 3) return {};
    const std::vector<std::string> folders(components.begin() + 1, components.end() - 1);
    const auto count = static_cast<int64_t>(folders.size());
    // Starting at the end means that nothing is mirrored unless a style below moves first. For
    // /A/B/C/clip.mov the folders are A, B and C. With "mcup" and a depth of 2 first is 1, giving
    // B and C; a depth of 3 or more gives all three. With "mcdn" the setting counts folders to
    // skip, so 1 also gives B and C, 0 gives all three and 3 gives none.
    int64_t first = count;
    if (settings.mirrorStyle == nerith::fourCharCode("mcup")) {
        const int64_t depth = settings.mirrorSourceDepth.value_or(0);
        if (depth > 0) first = depth >= count ? 0 : count - depth;
    } else if (settings.mirrorStyle == nerith::fourCharCode("mcdn")) {
        const int64_t after = settings.mirrorAfterDepth.value_or(0);
        if (after >= 0 && after < count) first = after;
    }
    std::vector<std::string> mirrored;
    // Leaving out "." and ".." keeps the mirrored path from climbing out of the output folder.
    for (auto folder = folders.begin() + first; folder != folders.end(); ++folder)
        if (*folder != "." && *folder != "..") mirrored.push_back(*folder);
    return mirrored;
}

std::string zeroPaddedText(int width, size_t value) {
    char text[32];
    // The width comes from the argument: 7 at width 3 gives 007. A number longer than the width is
    // written in full.
    std::snprintf(text, sizeof text, "%0*zu", width, value);
    return text;
}

// The keys of every overlay's token text, in order; none while overlays are off.
std::vector<std::string> overlayKeys(const QKZadoBatchSettings& settings) {
    std::vector<std::string> keys;
    // The same switch as in overlays, so overlays that will not be drawn raise no problems either.
    // Keys used more than once stay in the list more than once.
    if (!settings.enableOverlayOptions) return keys;
    for (const OverlayItem& overlay : settings.overlayItems)
        if (const std::string* token = tokenString(overlay))
            for (std::string& key : QKZadoBatchNameUtilities::keysOfTemplate(*token))
                keys.push_back(std::move(key));
    return keys;
}

void append(QKZadoOutputFileErrors& problems, QKZadoOutputFileErrors more) {
    problems.insert(problems.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

bool anyFatal(const QKZadoOutputFileErrors& problems) {
    return std::any_of(problems.begin(), problems.end(), [](const auto& problem) { return problem->isFatal; });
}

std::string dimensionsText(CGSize size) {
    char text[32];
    // A side that does not fit a 32-bit integer is written as 0.
    std::snprintf(text, sizeof text, "%dx%d", nerith::checked::toInteger<int32_t>(size.width).value_or(0),
                  nerith::checked::toInteger<int32_t>(size.height).value_or(0));
    return text;
}

}  // namespace

// Null clips are skipped, so the result can be shorter than the clip list and positions in the two
// need not match. Empty entries are removed from the clip's own metadata first, because the naming
// and output metadata are both copied from it. The destination is none when neither the settings
// nor the clip provide a folder.
std::vector<std::shared_ptr<QKZadoFileConverter>> QKZadoBatchBuilder::arrayOfFileConverters() {
    std::vector<std::shared_ptr<QKZadoFileConverter>> converters;
    converters.reserve(sourceClips_.size());
    for (const auto& item : sourceClips_) {
        if (!item) continue;
        auto converter = QKZadoFileConverter::make();
        if (item->metadata()) item->metadata()->removeEmptyEntries();
        converter->setOutputType(batchSettings_.outputType);
        const OutputSizes sizes = outputSizes(*item, batchSettings_);
        overwriteTimecode(*item, batchSettings_);
        const auto namingMetadata = buildComputedMetadataForSourceClip(*item);
        converter->setDestinationURL(makeOutputFileURLFromInputURL(item->clipURL(), *namingMetadata));
        converter->setVideoSettings(videoSettings(*item, batchSettings_, sizes));
        converter->setAudioSettings(audioSettings(batchSettings_));
        converter->setMetadata(outputMetadata(*item));
        converter->setSourceClip(item);
        converters.push_back(std::move(converter));
    }
    return converters;
}

std::shared_ptr<QKMetadataContainer> QKZadoBatchBuilder::buildComputedMetadataForSourceClip(
    const QKZadoSourceClipItem& item) const {
    // A copy takes the computed entries, so names such as outputDimensions do not appear in the
    // clip's own metadata.
    auto naming = item.metadata() ? item.metadata()->copy() : qkvk::makeMetadataContainer();

    CGSize dimensions = item.displaySize;
    if (batchSettings_.enableScalingOptions.value_or(false)) {
        switch (batchSettings_.scalingMode.value_or(0)) {
        case 0: dimensions = scaleSize(item.encodedSize, batchSettings_.scaledDisplayFrameSize); break;
        case 1:
        case 2: dimensions = batchSettings_.scaledDisplayFrameSize; break;
        default: dimensions = CGSize{}; break;
        }
    }
    // Clearing the key first keeps an entry of the same name in the source from competing with the
    // computed one; the same goes for autoincrement below.
    naming->clearCommonKey("outputDimensions");
    naming->addValue(QKMetadataItemString("outputDimensions", kPrivateKeySpace, dimensionsText(dimensions)));

    // An item that is not among the source clips has no position and gets no entry.
    const auto position = std::find_if(sourceClips_.begin(), sourceClips_.end(),
                                       [&item](const auto& clip) { return clip && *clip == item; });
    naming->clearCommonKey("autoincrement");
    if (position != sourceClips_.end()) {
        // Counting starts at 0 and follows the place in sourceClips_, with null clips counted too.
        // The width depends on the whole list, so that names sort in clip order: at width 2 the
        // first clip gets 00.
        const auto index = static_cast<size_t>(position - sourceClips_.begin());
        const int width = QKZadoBatchNameUtilities::decimalPlacesForSourceItems(sourceClips_);
        naming->addValue(QKMetadataItemString("autoincrement", kPrivateKeySpace, zeroPaddedText(width, index)));
    }
    return naming;
}

std::optional<nerith::FileURL> QKZadoBatchBuilder::makeOutputFileURLFromInputURL(
    const std::optional<nerith::FileURL>& inputURL, const QKMetadataContainer& namingMetadata) const {
    // Without a chosen destination the output goes beside its source. No folder from either leaves
    // the converter without a URL.
    std::optional<nerith::FileURL> folder = batchSettings_.destinationFolderURL;
    if (!folder && inputURL && !inputURL->empty()) folder = inputURL->deletingLastPathComponent();
    if (!folder || folder->empty()) return std::nullopt;
    // The mirrored folders are appended one by one below the output folder, before the name from
    // the template is added.
    if (batchSettings_.enableMirrorSource && inputURL)
        for (const std::string& component : mirroredFolders(*inputURL, batchSettings_))
            folder = folder->appendingPathComponent(component, true);

    return QKZadoBatchNameUtilities::outputFileURL(
        *folder, QKZadoBatchNameUtilities::outputNameFromTemplate(batchSettings_.fileNameTemplate, namingMetadata),
        batchSettings_.outputExtension());
}

CGSize QKZadoBatchBuilder::scaleSize(CGSize size, CGSize box) {
    // A size with a zero side has no aspect ratio, and a box of zero width none to compare.
    if (size.width == 0 || size.height == 0 || box.width == 0) return {};
    const auto ratio = toFloat(size.height / size.width);
    const auto boxRatio = toFloat(box.height / box.width);
    // A very flat size can have a ratio that rounds to 0 as a float, and the division by it below
    // would then fail.
    if (!ratio || !boxRatio || *ratio == 0) return {};
    CGSize fitted;
    // A box that is taller in proportion than the picture is filled in width, otherwise in height.
    // Equal ratios take the second branch: 1920x1080 in 1280x720 gives 720 / 0.5625 = 1280.
    if (*boxRatio > *ratio) {
        const auto height = toFloat(static_cast<double>(*ratio) * box.width);
        if (!height) return {};
        fitted = {box.width, evenRounded(*height)};
    } else {
        const auto width = toFloat(box.height / static_cast<double>(*ratio));
        if (!width) return {};
        fitted = {evenRounded(*width), box.height};
    }
    if (!std::isfinite(fitted.width) || !std::isfinite(fitted.height)) return {};
    return fitted;
}

// Returns true when nothing at all was found; a warning that is not fatal makes it false too, so
// callers have to look at errorList_ to tell them apart. Fatal findings about the destination end
// the check early, since the later tests would have little to stand on.
bool QKZadoBatchBuilder::testOutputFiles() {
    const QKZadoBatchSettings& settings = batchSettings_;
    const std::string& naming = settings.fileNameTemplate;
    const std::optional<nerith::FileURL>& destination = settings.destinationFolderURL;
    QKZadoOutputFileErrors problems;
    const auto finish = [this, &problems] {
        // Every way out goes through here, so errorList_ is replaced on each run and holds no
        // findings from an earlier one.
        errorList_ = problems;
        return problems.empty();
    };
    const auto fatal = [&problems, &destination](const char* detail, const char* domain) {
        problems.push_back(QKZadoOutputFileError::errorWithDescription(detail, domain, true, nullptr, destination));
    };

    // The checks look at copies that carry the naming metadata without empty entries.
    QKZadoSourceClips work;
    for (const auto& item : sourceClips_) {
        if (!item) continue;
        auto copy = item->copy();
        copy->setMetadata(buildComputedMetadataForSourceClip(*item));
        copy->metadata()->removeEmptyEntries();
        work.push_back(std::move(copy));
    }

    // The clip leaves sourceClips_ but its copy stays in work, so the tests below still see it.
    // The problem is not fatal: the batch can go on without that clip.
    for (const auto& item : work) {
        const auto error = item->error();
        if (!error || error->domain != qkvk::kQKZadoClipFatal) continue;
        problems.push_back(QKZadoOutputFileError::errorWithDescription(
            problemdetail::Source, problem::SourceNotLoadable, false, item, std::nullopt));
        std::erase_if(sourceClips_, [&item](const auto& clip) { return clip && *clip == *item; });
    }

    // The checks on the text sit in the else branch because back() needs a template that is not
    // empty. One template can raise several of these problems at once.
    if (naming.empty()) {
        fatal(problemdetail::TemplateEmpty, problem::InvalidFilename);
    } else {
        if (naming.find("..") != std::string::npos) fatal(problemdetail::TemplateHasDotDot, problem::InvalidFilename);
        if (naming.find(':') != std::string::npos) fatal(problemdetail::TemplateHasColon, problem::InvalidFilename);
        if (naming.back() == '/') fatal(problemdetail::TemplateEndsWithSlash, problem::InvalidFilename);
    }

    if (destination) {
        append(problems, testWriteabilityOfFolder(*destination));
        // This looks at all problems so far, so a bad template stops the check here as well, not
        // just a folder that cannot be written.
        if (anyFatal(problems)) return finish();
        if (!QKZadoBatchNameUtilities::spaceForFiles(work, *destination, fileSystem()))
            problems.push_back(QKZadoOutputFileError::errorWithDescription(
                problemdetail::Destination, problem::FreeSpace, false, nullptr, destination));
    }

    // Reached with an empty template when there is no destination; with one, the fatal finding
    // above has already ended the check. The tests from here on need a template to work out names.
    if (naming.empty()) {
        problems.push_back(QKZadoOutputFileError::errorWithDescription(
            problemdetail::EmptyNamingScheme, problem::EmptyNamingScheme, true, nullptr, std::nullopt));
        return finish();
    }

    append(problems, missingOverridesForOverlays(work, settings));
    append(problems, insufficientMetadataForOverlays(work, settings));
    append(problems, QKZadoBatchNameUtilities::outputWillOverwriteSourceForFiles(work, naming, settings));
    append(problems, QKZadoBatchNameUtilities::outputWillExceedMaxLengthForFiles(work, naming, destination));
    append(problems, QKZadoBatchNameUtilities::nonUniqueOutputForFiles(work, naming, settings));
    append(problems, QKZadoBatchNameUtilities::insufficientMetadataForFiles(work, naming));
    append(problems, QKZadoBatchNameUtilities::missingOverrides(work, naming));
    if (qkvk::QKVKVideoFormatMatrix::isDNxHD(settings.videocodec))
        append(problems,
               QKZadoBatchNameUtilities::filesNotCompatibleWithDNxHD(work, settings.videocodec, settings.framerate));
    // Outputs then land beside their sources, so each clip's folder is tested. Two clips in one
    // folder report the same problem twice, and a fatal finding here does not stop the last test.
    if (!destination) {
        for (const auto& item : work)
            if (const auto source = item->clipURL(); source && !source->empty())
                append(problems, testWriteabilityOfFolder(source->deletingLastPathComponent()));
    }
    // Outputs beside their sources can overwrite files as well as those in a destination.
    append(problems, QKZadoBatchNameUtilities::outputWillOverwriteForFiles(work, naming, settings, fileSystem()));
    return finish();
}

QKZadoOutputFileErrors QKZadoBatchBuilder::testWriteabilityOfFolder(const nerith::FileURL& folder) const {
    QKZadoOutputFileErrors problems;
    const auto problemFor = [&folder](const char* detail, const char* domain, bool fatal) {
        return QKZadoOutputFileError::errorWithDescription(detail, domain, fatal, nullptr, folder);
    };
    const auto info = fileSystem().fileSystemInfo(folder.path());
    // Without file system information the other properties cannot be read, so a missing folder is
    // reported alone. The tests below can add several problems to each other.
    if (!info) {
        problems.push_back(problemFor(problemdetail::FolderMissing, problem::FolderMissing, true));
        return problems;
    }
    if (!info->isWritable)
        problems.push_back(problemFor(problemdetail::Destination, problem::FolderNotWritable, true));
    // The type "msdos" is reported as FAT32 and is not fatal, unlike the other findings here.
    if (info->type == "msdos")
        problems.push_back(problemFor(problemdetail::Destination, problem::FolderIsFAT32, false));
    if (!fileSystem().isReachable(folder.path()))
        problems.push_back(problemFor(problemdetail::Destination, problem::FolderMissing, true));
    return problems;
}

// Reports overlay keys for which a clip holds conflicting values with no override chosen to settle
// which one is meant.
QKZadoOutputFileErrors QKZadoBatchBuilder::missingOverridesForOverlays(const QKZadoSourceClips& items,
                                                                      const QKZadoBatchSettings& settings) {
    return QKZadoBatchNameUtilities::keyProblems(
        items, overlayKeys(settings), problem::OverlayKeysInConflict,
        [](const QKMetadataContainer& metadata, const std::string& key) {
            const auto collection = metadata.getCollectionForCommonKey(key);
            return collection && collection->inConflict() && !collection->overrideKey;
        });
}

QKZadoOutputFileErrors QKZadoBatchBuilder::insufficientMetadataForOverlays(const QKZadoSourceClips& items,
                                                                          const QKZadoBatchSettings& settings) {
    return QKZadoBatchNameUtilities::keyProblems(
        items, overlayKeys(settings), problem::OverlayKeysMissing,
        [](const QKMetadataContainer& metadata, const std::string& key) {
            // overlayValue leaves the timecode as a token for the video converter and asks for no
            // metadata, so its absence is no problem.
            if (equalsIgnoringASCIICase(key, "timecode")) return false;
            // The same two lookups as in overlayValue, so the keys reported are those that would
            // show as undefined in the picture. A change to one of the two functions has to be
            // made in the other as well.
            return !metadata.getCollectionForCommonKey(key) || !metadata.getBestValueForCommonKey(key);
        });
}

}  // namespace zado
