/*
 * Turns codec codes and audio stream fields into display text, and converts between FFmpeg display
 * matrices and clockwise quarter turns. Names come from the codec catalogue and two fixed tables;
 * angles come from FFmpeg's rotation helpers, whose set and get calls differ in sign. The
 * functions share no mutable state, so they can be called in any order.
 */
#include "platform/qkvk/QKVKMediaDescriptionUtils.h"

#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include "NerithKit/core/NRTFourCCItems.h"

namespace qkvk {

using nerith::fourCharCode;
using nerith::FourCharCode;

namespace {

struct CodeName {
    FourCharCode code;
    const char* name;
};

// Video codes the media layer gives that the codec catalogue does not hold.
constexpr CodeName kExtraVideoNames[] = {
    {fourCharCode("mp2v"), "MPEG-2"}, {fourCharCode("mp4v"), "MPEG-4"},    {fourCharCode("vp09"), "VP9"},
    {fourCharCode("av01"), "AV1"},    {fourCharCode("mjp2"), "JPEG 2000"}, {fourCharCode("rle "), "Animation"},
};

constexpr CodeName kAudioFormatNames[] = {
    {fourCharCode("lpcm"), "Linear PCM"},    {fourCharCode("aac "), "AAC"},
    {fourCharCode(".mp3"), "MPEG Layer 3"},  {fourCharCode(".mp2"), "MPEG Layer 2"},
    {fourCharCode(".mp1"), "MPEG Layer 1"},  {fourCharCode("ac-3"), "AC-3"},
    {fourCharCode("ec-3"), "Enhanced AC-3"}, {fourCharCode("alac"), "ALAC"},
    {fourCharCode("flac"), "FLAC"},          {fourCharCode("opus"), "Opus"},
    {fourCharCode("ulaw"), "mu-law"},        {fourCharCode("alaw"), "A-law"},
    {fourCharCode("ima4"), "IMA 4:1"},       {fourCharCode("samr"), "AMR Narrowband"},
};

std::string channelsText(uint32_t channels) {
    if (channels == 1) return "1 channel";
    return std::to_string(channels) + " channels";
}

std::string rateText(double rate) {
    char text[64];
    // A whole rate is printed in full because %g keeps only six significant digits and would turn
    // 2822400 into 2.8224e+06. The upper bound keeps the text well within the buffer.
    if (std::isfinite(rate) && rate == std::trunc(rate) && std::fabs(rate) < 1e15)
        std::snprintf(text, sizeof text, "%.0f Hz", rate);
    else
        std::snprintf(text, sizeof text, "%g Hz", rate);
    return text;
}

}  // namespace

std::optional<std::string> QKVKMediaDescriptionUtils::codecNameForFourCC(FourCharCode codec) {
    if (codec == 0) return std::nullopt;
    // The catalogue is asked first; a code it knows but has no display name for still falls
    // through to the table below.
    if (const auto known = nerith::fromRawValue<nerith::NRTCodecFourCC>(codec))
        if (auto name = nerith::NRTFourCCItems::displayName(*known)) return name;
    for (const CodeName& entry : kExtraVideoNames)
        if (entry.code == codec) return entry.name;
    return std::nullopt;
}

std::optional<std::string> QKVKMediaDescriptionUtils::descriptionForASBD(const QKVKStreamBasicDescription& asbd) {
    if (asbd.formatID == 0) return std::nullopt;
    std::string text;
    for (const CodeName& entry : kAudioFormatNames)
        if (entry.code == asbd.formatID) text = entry.name;
    // A format missing from the table is still labelled, by its quoted four-character code.
    if (text.empty()) text = "'" + nerith::fourCharCodeString(asbd.formatID) + "'";
    // Only linear PCM has its sample layout spelled out; with a bit count of 0 the flags are left
    // out as well.
    if (asbd.formatID == fourCharCode("lpcm") && asbd.bitsPerChannel > 0) {
        using D = QKVKStreamBasicDescription;
        text += ", " + std::to_string(asbd.bitsPerChannel) + "-bit";
        // Byte order has no meaning for one-byte samples, so 8-bit text omits it.
        if (asbd.bitsPerChannel > 8) text += (asbd.formatFlags & D::kIsBigEndian) ? " big-endian" : " little-endian";
        // Float is tested first, so the signed-integer flag does not matter for float samples.
        if (asbd.formatFlags & D::kIsFloat)
            text += " float";
        else
            text += (asbd.formatFlags & D::kIsSignedInteger) ? " signed integer" : " unsigned integer";
        if (asbd.formatFlags & D::kIsNonInterleaved) text += ", deinterleaved";
    }
    if (asbd.channelsPerFrame > 0) text += ", " + channelsText(asbd.channelsPerFrame);
    if (asbd.sampleRate > 0) text += ", " + rateText(asbd.sampleRate);
    return text;
}

}  // namespace qkvk

namespace qkvk {

bool isAudioFormatCompressed(nerith::FourCharCode formatID) {
    return formatID != 0 && formatID != nerith::fourCharCode("lpcm");
}

int clockwiseRotation(const QKVKDisplayMatrix& matrix) {
    const double counterclockwise = av_display_rotation_get(matrix.data());
    // FFmpeg reports NaN for a singular matrix, which counts as no turn.
    if (!std::isfinite(counterclockwise)) return 0;
    // Snaps to the nearest quarter, then wraps negatives: a counterclockwise reading of 90 gives
    // -1, which becomes 3 and so 270 clockwise, while a reading of -90 gives 90.
    const long quarters = std::lround(-counterclockwise / 90.0) % 4;
    return static_cast<int>(quarters < 0 ? quarters + 4 : quarters) * 90;
}

// Integer division drops whatever exceeds whole quarter turns: 135 becomes 90, and -45 becomes 0.
QKVKDisplayMatrix displayMatrixTurningClockwise(int degrees) {
    QKVKDisplayMatrix matrix{};
    // FFmpeg sets a rotation clockwise and reads it back counterclockwise.
    av_display_rotation_set(matrix.data(), static_cast<double>(degrees / 90 * 90));
    return matrix;
}

std::optional<QKVKDisplayMatrix> displayMatrixOf(const AVStream& stream) {
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // Side data too short for nine 32-bit values counts as absent, so the copy below cannot read
    // past its end.
    if (!data || size < sizeof(QKVKDisplayMatrix)) return std::nullopt;
    QKVKDisplayMatrix matrix;
    // Copied bytewise because the data belongs to the stream and a byte pointer does not promise
    // int32_t alignment.
    std::memcpy(matrix.data(), data, sizeof matrix);
    return matrix;
}

}  // namespace qkvk
