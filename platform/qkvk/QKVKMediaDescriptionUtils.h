#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "NerithKit/utils/FourCharCode.h"
#include "platform/qkvk/QKVKMediaDescription.h"

struct AVStream;

namespace qkvk {

// Display texts of codecs and audio formats (docs/media-layer.md).
class QKVKMediaDescriptionUtils {
public:
    // The codec catalogue's name for a video codec code, else a name of the few codes the
    // catalogue does not hold; empty for other codes.
    static std::optional<std::string> codecNameForFourCC(nerith::FourCharCode codec);
    // "Linear PCM, 24-bit little-endian signed integer, 2 channels, 48000 Hz", "AAC, 2
    // channels, 48000 Hz"; empty when the description has no format.
    static std::optional<std::string> descriptionForASBD(const QKVKStreamBasicDescription& asbd);
};

// True for audio formats that need a decoder (everything but linear PCM; 0 counts as not
// compressed).
bool isAudioFormatCompressed(nerith::FourCharCode formatID);

// The quarter turn a display matrix gives the picture, clockwise in degrees (0, 90, 180 or
// 270): the angle a camera or phone records for a turned picture (90 for a phone held
// upright). FFmpeg states the same turn counterclockwise.
int clockwiseRotation(const QKVKDisplayMatrix& matrix);
// The display matrix that turns the picture clockwise by degrees, taken in quarter turns.
QKVKDisplayMatrix displayMatrixTurningClockwise(int degrees);
// The display matrix a stream states (FFmpeg's stream side data), if any.
std::optional<QKVKDisplayMatrix> displayMatrixOf(const AVStream& stream);

// The code of a four-character text (0x3F3F3F3F when it is not four one-byte characters).
inline nerith::FourCharCode FourCCFromNSString(std::string_view text) { return nerith::fourCharCode(text); }
inline std::string NSStringFromFourCC(nerith::FourCharCode code) { return nerith::fourCharCodeString(code); }

}  // namespace qkvk
