#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "NerithKit/core/NRTMedia.h"
#include "NerithKit/utils/FourCharCode.h"
#include "platform/qkvk/QKVKLut.h"
#include "platform/qkvk/QKVKMediaDescription.h"
#include "platform/qkvk/QKVKTimeCodeDescription.h"

namespace qkvk {

// A 3D LUT applied to pictures first brought to the LUT's input colour.
struct QKVKLutFilter {
    std::shared_ptr<const QKVKLut> lut;
    QKVKColorCodes inputColor;
};

// Pictures converted to this colour (and the output tagged with it).
struct QKVKOutputColorFilter {
    QKVKColorCodes color;
};

// The picture fitted into frameSize and placed at (insetX, insetY) of the encoded frame, the
// rest black.
struct QKVKResizeFilter {
    nerith::CGSize frameSize;
    double insetX = 0;
    double insetY = 0;
};

using QKVKVideoFilter = std::variant<QKVKLutFilter, QKVKOutputColorFilter, QKVKResizeFilter>;

// Text burned into the picture. "{{TIMECODE}}" in the text becomes the frame's timecode.
struct QKVKOverlay {
    enum class Position { topLeft, top, topRight, left, center, right, bottomLeft, bottom, bottomRight };
    std::string text;
    Position position = Position::bottom;
    // Text height as a share of the picture height.
    double fontSize = 0.05;
    // Distance from the picture's edges as a share of the picture height.
    double margin = 0.03;
};

// H.264 / HEVC encoder options. 0 leaves a choice to the encoder.
struct QKVKH264Options {
    // Bits per second.
    int64_t targetBitrate = 0;
    // Seconds between key frames.
    double keyFrameDuration = 0;
    // 1 baseline, 2 main, 3 high (H.264 only).
    int64_t encodingProfile = 0;
    // 1 CAVLC, 2 CABAC (H.264 only).
    int64_t entropyCoding = 0;
};

// What the transcode service makes of its input.
struct QKVKTranscodeSettings {
    // 0: the input's codec.
    nerith::FourCharCode codec = 0;
    // Decode through the plain FFmpeg service.
    bool forceFFmpeg = false;
    // Power of two by which the source may be decoded or scaled down at once.
    int32_t scaleFactor = 1;
    // In the order they run.
    std::vector<QKVKVideoFilter> filters;
    std::vector<QKVKOverlay> overlays;
    // The timecode of the first frame, for overlays.
    std::optional<QKVKTimeCodeDescription> timecode;
    std::optional<QKVKH264Options> h264Options;
};

}  // namespace qkvk
