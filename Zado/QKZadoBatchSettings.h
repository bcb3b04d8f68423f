#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "NerithKit/core/NRTMedia.h"
#include "NerithKit/utils/FileURL.h"

namespace qkvk {
class QKVKLut;
}

namespace zado {

// One overlay description of a preset: a JSON object whose "tokenString" text is a template;
// every other member is kept as the JSON value it is, in its order.
using OverlayItem = nlohmann::ordered_json;

// The settings of one batch. A new one has an empty naming template, output type 0 ("mov")
// and no destination folder; "none" values are empty optionals.
struct QKZadoBatchSettings {
    std::optional<std::string> presetUUID;
    std::string presetName = "Unknown Preset";
    uint32_t videocodec = 0;
    uint32_t audiocodec = 0;
    std::string fileNameTemplate;
    std::optional<nerith::FileURL> destinationFolderURL;
    uint32_t framerate = 0;
    std::optional<nerith::FileURL> lutURL;
    std::optional<bool> enableScalingOptions;
    nerith::CGSize scaledEncodedFrameSize;
    nerith::CGSize scaledDisplayFrameSize;
    std::optional<int64_t> selectedFrameSize;
    std::optional<int64_t> scalingMode;  // 0 fit, 1 fit with border, 2 as given; absent reads as 0
    int64_t scalingQuality = 0;
    std::shared_ptr<const qkvk::QKVKLut> LUT;
    std::optional<bool> enableOverlayOptions;
    std::vector<OverlayItem> overlayItems;
    std::optional<bool> enableH264Options;
    int64_t entropyCoding = 0;
    int64_t targetBitrate = 0;
    double keyFrameDuration = 0.0;
    int64_t encodingProfile = 0;
    std::optional<bool> autoBitrate;
    std::optional<bool> autoKeyframe;
    int32_t outputType = 0;  // 0 QuickTime movie, 1 and 2 MXF, 3 MPEG-4
    bool enableStripEmptyAudio = false;
    bool enablePreserveFirstAudioTracks = false;
    uint32_t preserveFirstAudioTracksCount = 4294967295u;
    bool enableColorConversion = false;
    std::optional<int64_t> targetColorspace;
    std::optional<int64_t> targetColorPrimaries;
    std::optional<int64_t> targetColorTransfer;
    std::optional<int64_t> targetColorMatrix;
    std::optional<int64_t> timecodeOverwriteMode;  // 1 creation date, 2 modification date
    bool enableTimecodeOverwrite = false;
    std::optional<int64_t> mirrorAfterDepth;
    std::optional<int64_t> mirrorSourceDepth;
    std::optional<uint32_t> mirrorStyle;  // 'mcup' or 'mcdn'
    bool enableMirrorSource = false;

    // The file extension of outputType: "mov", "mxf", "mxf", "mp4"; empty for other types.
    std::optional<std::string> outputExtension() const;
};

}  // namespace zado
