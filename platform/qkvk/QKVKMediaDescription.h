#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "NerithKit/core/NRTMedia.h"
#include "NerithKit/utils/FourCharCode.h"

namespace qkvk {

class QKVKCodecParameters;

// Named atoms of a sample description (atom name -> its bytes), e.g. "esds" of AAC.
using QKVKExtensionAtoms = std::map<std::string, std::vector<uint8_t>>;
// The value of a media extension: a flag, a number, bytes or a set of atoms.
using QKVKMediaExtensionValue = std::variant<bool, int64_t, std::vector<uint8_t>, QKVKExtensionAtoms>;
// Extension names the engine uses.
inline constexpr std::string_view kQKVKMixdownAudioExtension = "mixdownAudio";
inline constexpr std::string_view kQKVKSampleDescriptionExtensionAtoms = "SampleDescriptionExtensionAtoms";

// Colour code points (ITU-T H.273; 2 = unspecified).
struct QKVKColorCodes {
    int64_t primaries = 2;
    int64_t transfer = 2;
    int64_t matrix = 2;
    friend bool operator==(const QKVKColorCodes&, const QKVKColorCodes&) = default;
};

// How a frame holds its picture: whole, or as two fields and which of them comes first. The
// values are FFmpeg's field orders: tt and bb store and show the same field first; tb and bt
// store one and show the other first.
enum class QKVKFieldOrder : int { unknown = 0, progressive, topFirst, bottomFirst, topCodedBottomFirst, bottomCodedTopFirst };

// A display matrix: the 3x3 matrix that turns or flips the decoded picture for display, in
// FFmpeg's layout (row-major, 16.16 fixed point, the last column 2.30).
using QKVKDisplayMatrix = std::array<int32_t, 9>;

// The description of a track's samples; a video or an audio description, or this base for
// other media (timecode tracks).
class QKVKMediaDescription {
public:
    virtual ~QKVKMediaDescription() = default;

    // The track's media type: 'vide', 'soun' or 'tmcd'.
    nerith::FourCharCode mediaType = 0;
    int32_t timeScale = 0;
    // Video: ticks of timeScale per frame. Audio: the sample frames of the one sample the
    // description travels with (ticks of timeScale when it equals the sample rate).
    int64_t sampleDuration = 0;
    // Timing of the one sample a description travels with, in ticks of timeScale.
    int64_t pts = 0;
    int64_t dts = 0;
    // The one sample is decoded for the frames that refer to it but never shown: it lies
    // outside a trimmed range. Writers keep it out of the track's presentation.
    bool decodeOnly = false;
    // Ticks a copy adds to the sample's times to keep them as its media holds them: a track
    // whose edits show its media with a part left out has its samples after that part moved
    // back on the track's timeline, and the frames of that part, decoded only, keep their own
    // times (a copy writes them where they are and hides them with its edits).
    int64_t editOffset = 0;
    // The demuxed stream's codec parameters when the samples come from a file; a copied
    // stream is muxed with them (extradata, profile). Shared by every sample of a track.
    std::shared_ptr<const QKVKCodecParameters> codecParameters;

    void setValueForMediaExtension(QKVKMediaExtensionValue value, std::string_view name) {
        extensions_.insert_or_assign(std::string(name), std::move(value));
    }
    std::optional<QKVKMediaExtensionValue> getMediaExtension(std::string_view name) const {
        const auto found = extensions_.find(std::string(name));
        if (found == extensions_.end()) return std::nullopt;
        return found->second;
    }
    bool hasMediaExtension(std::string_view name) const { return extensions_.count(std::string(name)) != 0; }
    // A boolean extension's value; false when absent or not a flag.
    bool mediaExtensionFlag(std::string_view name) const {
        const auto value = getMediaExtension(name);
        return value && std::holds_alternative<bool>(*value) && std::get<bool>(*value);
    }

private:
    std::map<std::string, QKVKMediaExtensionValue> extensions_;
};

class QKVKVideoDescription : public QKVKMediaDescription {
public:
    // The codec as a four-character code; 0 when the codec has none.
    nerith::FourCharCode codec = 0;
    nerith::CGSize encodedSize;
    // The encoded size stretched by the sample aspect ratio.
    nerith::CGSize displaySize;
    // The frame-rate code of QKVKVideoFormatMatrix; 0 when none fits.
    nerith::FourCharCode framerate = 0;
    // The colour the pictures are coded in, as the stream states it.
    QKVKColorCodes color;
    QKVKFieldOrder fieldOrder = QKVKFieldOrder::unknown;
    // How the picture is turned for display; none when it is shown as decoded.
    std::optional<QKVKDisplayMatrix> displayMatrix;
};

// The fields of a basic audio stream description.
struct QKVKStreamBasicDescription {
    // Format flags.
    static constexpr uint32_t kIsFloat = 1;
    static constexpr uint32_t kIsBigEndian = 2;
    static constexpr uint32_t kIsSignedInteger = 4;
    static constexpr uint32_t kIsPacked = 8;
    static constexpr uint32_t kIsNonInterleaved = 32;

    double sampleRate = 0;
    nerith::FourCharCode formatID = 0;
    uint32_t formatFlags = 0;
    uint32_t bytesPerPacket = 0;
    uint32_t framesPerPacket = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t channelsPerFrame = 0;
    uint32_t bitsPerChannel = 0;

    friend bool operator==(const QKVKStreamBasicDescription&, const QKVKStreamBasicDescription&) = default;
};

// A channel layout: a layout tag, or (with kUseChannelBitmap) the speaker positions as a bit
// set whose bits follow the usual order (left, right, centre, LFE, back left, back right, ...).
struct QKVKChannelLayout {
    static constexpr uint32_t kUseChannelBitmap = 1u << 16;
    static constexpr uint32_t kMono = (100u << 16) | 1;
    static constexpr uint32_t kStereo = (101u << 16) | 2;
    // Channels without positions, in order; the low 16 bits hold the count.
    static constexpr uint32_t kDiscreteInOrder = 147u << 16;

    uint32_t layoutTag = 0;
    uint64_t channelBitmap = 0;

    friend bool operator==(const QKVKChannelLayout&, const QKVKChannelLayout&) = default;
};

class QKVKAudioDescription : public QKVKMediaDescription {
public:
    QKVKStreamBasicDescription asbd;
    QKVKChannelLayout channelLayout;
};

}  // namespace qkvk

namespace qkvk {

// A copy of the same class (video, audio or base) with every field and extension.
inline std::shared_ptr<QKVKMediaDescription> copyDescription(const QKVKMediaDescription& description) {
    if (const auto* video = dynamic_cast<const QKVKVideoDescription*>(&description))
        return std::make_shared<QKVKVideoDescription>(*video);
    if (const auto* audio = dynamic_cast<const QKVKAudioDescription*>(&description))
        return std::make_shared<QKVKAudioDescription>(*audio);
    return std::make_shared<QKVKMediaDescription>(description);
}

}  // namespace qkvk
