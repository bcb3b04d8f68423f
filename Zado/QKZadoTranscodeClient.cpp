/*
 * Translates a converter's settings dictionary into the typed settings and output format that the
 * media layer's transcode client works with. The constructor converts the settings once, but the
 * output format needs the source's properties and so waits for a sample that brings a format
 * description. The dictionary is kept for that later step. Entries that are missing or of the
 * wrong kind are not reported: they fall back to a default, to the source's value, or are left
 * out.
 */
#include "Zado/QKZadoTranscodeClient.h"

#include <cmath>

#include "platform/qkvk/QKVKMediaDescriptionUtils.h"
#include "platform/qkvk/QKVKVideoFormatMatrix.h"
#include "platform/qkvk/transcode/QKVKVideoEncoding.h"

namespace zado {
namespace {

using qkvk::QKVKOverlay;

// The pointer refers into the dictionary, so it is valid only while that entry exists.
const QKZadoSettingsValue* find(const QKZadoSettingsDictionary& dictionary, const char* key) {
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? nullptr : &found->second;
}

// Flags count as 1 or 0. Text is not parsed, and NaN or infinity is treated like a missing entry,
// so callers get a finite number or nothing.
std::optional<double> number(const QKZadoSettingsDictionary& dictionary, const char* key) {
    const QKZadoSettingsValue* value = find(dictionary, key);
    if (!value) return std::nullopt;
    if (const auto* integer = value->get<int64_t>()) return static_cast<double>(*integer);
    if (const auto* real = value->get<double>()) return std::isfinite(*real) ? std::optional(*real) : std::nullopt;
    if (const auto* flag = value->get<bool>()) return *flag ? 1.0 : 0.0;
    return std::nullopt;
}

int64_t integer(const QKZadoSettingsDictionary& dictionary, const char* key, int64_t absent) {
    const QKZadoSettingsValue* value = find(dictionary, key);
    // A stored integer is returned without passing through double, which would turn
    // 9007199254740993 into 9007199254740992.
    if (value)
        if (const auto* exact = value->get<int64_t>()) return *exact;
    const auto read = number(dictionary, key);
    // Fractions are cut towards zero, so 23.9 reads as 23. The bound lies below the int64_t
    // maximum of about 9.22e18, beyond which the cast would be undefined.
    return read && std::abs(*read) < 9e18 ? static_cast<int64_t>(*read) : absent;
}

std::optional<nerith::CGSize> size(const QKZadoSettingsDictionary& dictionary, const char* key) {
    const QKZadoSettingsValue* value = find(dictionary, key);
    const auto* found = value ? value->get<nerith::CGSize>() : nullptr;
    return found ? std::optional(*found) : std::nullopt;
}

// Each code falls back to 2 on its own, so a filter that names only its primaries still yields a
// full triple.
qkvk::QKVKColorCodes colorCodes(const QKZadoSettingsDictionary& filter, const char* primaries, const char* transfer,
                                const char* matrix) {
    return {integer(filter, primaries, 2), integer(filter, transfer, 2), integer(filter, matrix, 2)};
}

// An unknown type or a missing required part gives an empty result, which transcodeSettings skips,
// so one unusable entry drops only itself.
std::optional<qkvk::QKVKVideoFilter> filterOf(const QKZadoSettingsDictionary& filter) {
    const QKZadoSettingsValue* type = find(filter, "filtertype");
    const std::string* name = type ? type->get<std::string>() : nullptr;
    if (!name) return std::nullopt;
    if (*name == "filter3DLut") {
        const QKZadoSettingsValue* object = find(filter, "LUTObject");
        const auto* lut = object ? object->get<std::shared_ptr<const qkvk::QKVKLut>>() : nullptr;
        // The first test covers an absent entry or one of another kind, the second a LUT entry
        // that holds a null pointer.
        if (!lut || !*lut) return std::nullopt;
        return qkvk::QKVKLutFilter{*lut, colorCodes(filter, "inputColorPrimaries", "inputColorTransfer", "inputColorMatrix")};
    }
    if (*name == "outputColor")
        return qkvk::QKVKOutputColorFilter{colorCodes(filter, "colorPrimaries", "colorTransfer", "colorMatrix")};
    if (*name == "filterResize") {
        // The frame size is required and the insets are optional. Only the rectangle's x and y are
        // used; its width and height play no part.
        const auto frame = size(filter, "frameSize");
        const QKZadoSettingsValue* insetsValue = find(filter, "edgeInsets");
        const auto* insets = insetsValue ? insetsValue->get<QKZadoRect>() : nullptr;
        if (!frame) return std::nullopt;
        return qkvk::QKVKResizeFilter{*frame, insets ? insets->x : 0, insets ? insets->y : 0};
    }
    return std::nullopt;
}

// Names must match exactly, including case: "topLeft" is found, while "topleft" falls through to
// bottom.
QKVKOverlay::Position positionOf(const std::string& text) {
    using P = QKVKOverlay::Position;
    static const std::pair<const char*, P> names[] = {
        {"topLeft", P::topLeft}, {"top", P::top},       {"topRight", P::topRight},     {"left", P::left},
        {"center", P::center},   {"right", P::right},   {"bottomLeft", P::bottomLeft}, {"bottom", P::bottom},
        {"bottomRight", P::bottomRight},
    };
    for (const auto& [name, position] : names)
        if (text == name) return position;
    return P::bottom;
}

// Only the text is required, and an empty string is enough to make an overlay.
std::optional<QKVKOverlay> overlayOf(const QKZadoSettingsDictionary& item) {
    const QKZadoSettingsValue* token = find(item, "tokenString");
    const std::string* text = token ? token->get<std::string>() : nullptr;
    if (!text) return std::nullopt;
    QKVKOverlay overlay;
    overlay.text = *text;
    // Without a position name the overlay keeps the default of its own type, whereas an unknown
    // name is set to bottom by positionOf.
    if (const QKZadoSettingsValue* position = find(item, "position"))
        if (const auto* name = position->get<std::string>()) overlay.position = positionOf(*name);
    // The fallback is the value the new overlay already holds, so the defaults stay defined in one
    // place, the overlay type.
    overlay.fontSize = number(item, "fontSize").value_or(overlay.fontSize);
    overlay.margin = number(item, "margin").value_or(overlay.margin);
    return overlay;
}

}  // namespace

// The base class is constructed before dictionary_, so it starts with empty settings and receives
// the real ones in the body. The body must read dictionary_, because the parameter has been moved
// from by then.
QKZadoTranscodeClient::QKZadoTranscodeClient(QKZadoSettingsDictionary outputSettings)
    : qkvk::QKVKTranscodeClient(nullptr, nullptr, {}), dictionary_(std::move(outputSettings)) {
    setOutputSettings(transcodeSettings(dictionary_));
}

void QKZadoTranscodeClient::enqueueOneSampleForTranscode(std::shared_ptr<qkvk::QKVKSampleData> sample,
                                                         std::shared_ptr<const qkvk::QKVKVideoDescription> format) {
    // Has to come before the base call, which takes over the format pointer. Samples without a
    // format leave the output format unset until one brings it, and an output format that is
    // already set is not replaced here.
    if (!outputFormat() && format) setOutputFormat(makeOutputFormatFromInputFormat(*format));
    qkvk::QKVKTranscodeClient::enqueueOneSampleForTranscode(std::move(sample), std::move(format));
}

// Starts from the source's properties and replaces those that the settings name, so an empty
// dictionary gives a format that follows the source.
std::shared_ptr<qkvk::QKVKVideoDescription> QKZadoTranscodeClient::makeOutputFormatFromInputFormat(
    const qkvk::QKVKVideoDescription& input) const {
    auto output = std::make_shared<qkvk::QKVKVideoDescription>();
    output->mediaType = input.mediaType;
    const auto codec = static_cast<nerith::FourCharCode>(integer(dictionary_, settingskey::videocodec, 0));
    // Code 0 stands for no choice and keeps the source's codec.
    output->codec = codec != 0 ? codec : input.codec;
    output->color = input.color;
    output->fieldOrder = input.fieldOrder;
    // The picture is shown turned as the source shows it: by the source's own display matrix,
    // else by the clip's rotation setting.
    output->displayMatrix = input.displayMatrix;
    const int64_t rotation = integer(dictionary_, "com.halvornmedia.zado.input.cliprotation", 0);
    // Only quarter turns are applied: 90 and 450 both turn by 90, while 0, 360 and 45 add no
    // matrix. The remainder keeps its sign, so -90 is passed on as -90.
    if (!output->displayMatrix && rotation % 90 == 0 && rotation % 360 != 0)
        output->displayMatrix = qkvk::displayMatrixTurningClockwise(static_cast<int>(rotation % 360));
    output->encodedSize = input.encodedSize;
    output->displaySize = input.displaySize;
    const auto encoded = size(dictionary_, settingskey::encodedFrameSize);
    const auto display = size(dictionary_, settingskey::displayFrameSize);
    // One usable size replaces both, so a size from the settings is never paired with the source's
    // other size. With only an encoded size of 1280x720, the display size becomes a default
    // CGSize; if both are zero or missing, the source's sizes stay.
    if ((encoded && !encoded->isZero()) || (display && !display->isZero())) {
        output->encodedSize = encoded.value_or(nerith::CGSize{});
        output->displaySize = display.value_or(nerith::CGSize{});
    }
    const auto framerate = static_cast<nerith::FourCharCode>(integer(dictionary_, settingskey::framerate, 0));
    // Time scale and frame rate are set as a pair from the same origin, since a chosen rate with
    // the source's time scale might not match.
    if (framerate != 0) {
        output->timeScale = qkvk::QKVKVideoFormatMatrix::defaultTimeScaleForVideoFramerate(framerate);
        output->framerate = framerate;
    } else {
        output->timeScale = input.timeScale;
        output->framerate = input.framerate;
    }
    return output;
}

// Fields without a usable entry keep the defaults of QKVKTranscodeSettings or the fallback given
// in the call.
qkvk::QKVKTranscodeSettings QKZadoTranscodeClient::transcodeSettings(const QKZadoSettingsDictionary& dictionary) {
    qkvk::QKVKTranscodeSettings settings;
    settings.codec = static_cast<nerith::FourCharCode>(integer(dictionary, settingskey::videocodec, 0));
    settings.forceFFmpeg = integer(dictionary, "com.halvornmedia.zado.input.forceFFmpeg", 0) != 0;
    // A power of two up to 64; anything else decodes at full size.
    const int64_t factor = integer(dictionary, "com.halvornmedia.zado.output.scaleFactor", 1);
    // A power of two shares no bits with its predecessor: 8 & 7 is 0 and is accepted, 6 & 5 is 4
    // and is refused.
    if (factor > 1 && factor <= 64 && (factor & (factor - 1)) == 0) settings.scaleFactor = static_cast<int32_t>(factor);
    if (const QKZadoSettingsValue* fx = find(dictionary, settingskey::fxoptions); fx && fx->dictionary()) {
        const QKZadoSettingsDictionary& options = *fx->dictionary();
        // Filters are appended in list order, and entries that are not dictionaries are passed
        // over.
        if (const QKZadoSettingsValue* filters = find(options, "filters"); filters && filters->list())
            for (const QKZadoSettingsValue& filter : *filters->list())
                if (filter.dictionary())
                    if (auto made = filterOf(*filter.dictionary())) settings.filters.push_back(std::move(*made));
        if (const QKZadoSettingsValue* overlays = find(options, "overlayItems"); overlays && overlays->list())
            for (const QKZadoSettingsValue& item : *overlays->list())
                if (item.dictionary())
                    if (auto made = overlayOf(*item.dictionary())) settings.overlays.push_back(std::move(*made));
        // Only a timecode value is taken; a timecode written as text is ignored.
        if (const QKZadoSettingsValue* timecode = find(options, "timecode"))
            if (const auto* start = timecode->get<qkvk::QKVKTimeCodeDescription>()) settings.timecode = *start;
    }
    // The options are assigned only when the nested dictionary exists. An empty one still assigns
    // them, with 0 in each of the four fields.
    if (const QKZadoSettingsValue* h264 = find(dictionary, settingskey::h264Options); h264 && h264->dictionary()) {
        const QKZadoSettingsDictionary& options = *h264->dictionary();
        settings.h264Options = qkvk::QKVKH264Options{integer(options, "targetBitrate", 0),
                                                     number(options, "keyFrameDuration").value_or(0),
                                                     integer(options, "encodingProfile", 0),
                                                     integer(options, "entropyCoding", 0)};
    }
    return settings;
}

}  // namespace zado
