#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NerithKit/core/NRTMedia.h"
#include "NerithKit/utils/FileURL.h"
#include "Zado/QKZadoBatchSettings.h"
#include "Zado/QKZadoSettingsDictionary.h"
#include "platform/qkvk/QKVKError.h"

namespace zado {

// The folders presets are listed from.
struct QKZadoPresetFolders {
    // The application's built-in presets (read-only); none when the application ships none.
    std::optional<nerith::FileURL> builtIn;
    // The user's presets: $KVOX_PRESETS_DIR, else $XDG_DATA_HOME/Trimora, else
    // ~/.local/share/Trimora.
    nerith::FileURL user;

    static QKZadoPresetFolders standard();
};

// The error domain and code of a failed save.
inline constexpr const char* kQKZadoBatchWarning = "QKZadoBatchWarning";
inline constexpr int kQKZadoBatchWarningCode = 1;

// A stored set of conversion choices, read from and written to a JSON ".trpreset" file.
// Optional values are "none"; a missing switch reads as off.
class QKZadoBatchPreset {
public:
    static constexpr const char* kExtension = "trpreset";
    // selectedFrameSize of a custom size.
    static constexpr int64_t kCustomFrameSize = 4294967295;

    bool builtIn = false;
    int32_t outputType = 0;
    std::optional<nerith::FileURL> presetPath;
    uint32_t videocodec = 0;  // four-character code; 0 passes the video through
    uint32_t audiocodec = 0;  // four-character code; 0 passes the audio through
    std::optional<std::string> fileNameTemplate = "{{sourcename}}";
    std::optional<std::string> presetName;
    int64_t selectedFrameSize = 0;  // 0 no scaling, kCustomFrameSize, or a frame format
    std::optional<int64_t> scalingMode;
    std::optional<int64_t> scalingQuality;
    uint32_t framerate = 0;
    std::optional<int64_t> entropyCoding;
    std::optional<int64_t> targetBitrate;
    std::optional<double> keyFrameDuration;
    std::optional<int64_t> encodingProfile;
    std::optional<bool> enableScalingOptions;
    std::optional<bool> enableH264Options;
    std::optional<bool> autoKeyframe;
    std::optional<bool> autoBitrate;
    std::optional<nerith::FileURL> lutURL;
    std::optional<std::string> lutContents;  // the LUT file's bytes
    std::optional<bool> enableStripEmptyAudio;
    std::optional<bool> enablePreserveFirstAudioTracks;
    std::optional<int64_t> preserveAudioTrackCount;
    std::optional<bool> enableColorConversion;
    std::optional<int64_t> targetColorspace;
    std::optional<int64_t> targetColorPrimaries;
    std::optional<int64_t> targetColorTransfer;
    std::optional<int64_t> targetColorMatrix;
    std::optional<bool> enableTimecodeOverwrite;
    std::optional<int64_t> timecodeOverwriteMode;  // 1 creation date, 2 modification date
    std::optional<bool> enableMirrorSource;
    std::optional<uint32_t> mirrorStyle;  // 'mcup' or 'mcdn'
    std::optional<int64_t> mirrorSourceDepth;
    std::optional<int64_t> mirrorAfterDepth;
    std::optional<bool> enableOverlays;
    std::optional<std::vector<OverlayItem>> overlayItems;
    std::string UUIDString;
    nerith::CGSize customFrameSize;

    // Codec menus: four-character key ("0" passthrough) to display name, and the keys in
    // menu order.
    static const std::map<std::string, std::string>& getVideoCodecs();
    static const std::vector<std::string>& getSortedVideoCodecs();
    static const std::map<std::string, std::string>& getAudioCodecs();
    static const std::vector<std::string>& getSortedAudioCodecs();

    // The preset in a file; none when the file cannot be reached, read or parsed.
    static std::optional<QKZadoBatchPreset> presetFromURL(const nerith::FileURL& url);
    // Every readable preset, built-in ones first read, in list order.
    static std::vector<QKZadoBatchPreset> getPresets();
    static std::vector<QKZadoBatchPreset> getPresets(const QKZadoPresetFolders& folders);
    // The first listed preset whose identifier or name matches the text as a case-insensitive
    // pattern with "*" and "?" wildcards; else the preset in the file the text names.
    static std::optional<QKZadoBatchPreset> presetWithNameOrUUID(std::string_view text);
    static std::optional<QKZadoBatchPreset> presetWithNameOrUUID(std::string_view text,
                                                                  const QKZadoPresetFolders& folders);

    // Writes the preset to presetPath, or to a file named after it in the user's presets
    // folder; gives it an identifier first when it has none. On failure answers false and
    // fills `error` when given.
    bool saveWithError(qkvk::QKVKError* error = nullptr);

    // New batch settings from the preset; a LUT that cannot be parsed prints an ERROR line
    // on standard output and leaves the settings without a LUT.
    QKZadoBatchSettings getBatchSettings() const;

    QKZadoSettingsDictionary videoSettingsDictionary() const;
    QKZadoSettingsDictionary audioSettingsDictionary() const;

    // A missing name becomes "Unnamed Preset".
    static std::string validatePresetName(const std::optional<std::string>& name);

    // Same codecs, frame rate and name; LUT URLs and naming templates are compared only when
    // both presets have one.
    bool isEqual(const QKZadoBatchPreset& other) const;

    // "Video: <name>, Audio: <name>" from the codec menus.
    std::string description() const;
};

}  // namespace zado
