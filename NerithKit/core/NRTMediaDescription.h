#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <vector>

#include "NerithKit/core/NRTMedia.h"
#include "NerithKit/core/NRTPixelBuffer.h"
#include "NerithKit/core/NRTVideoFormatDescription.h"

namespace nerith {

// When a sample is presented and decoded and how long it lasts, in ticks of timeScale.
struct NRTMediaTimingDescription {
    int64_t pts = 0;
    int64_t dts = 0;
    int64_t sampleDuration = 0;
    int64_t timeScale = 0;

    // All four fields 0.
    static constexpr NRTMediaTimingDescription zero() { return {}; }
};

// What every description of a sample offers: its timing.
template <typename D>
concept NRTMediaDescription = requires(const D& description) {
    { description.timing } -> std::convertible_to<NRTMediaTimingDescription>;
};

// A video sample: its pixel format or compression, sizes, colour and the bytes per row of
// each plane. A description is planar exactly when rowBytes2, rowBytes3 or rowBytes4 is set.
struct NRTVideoMediaDescription {
    NRTMediaTimingDescription timing;
    NRTCodecFourCC codec = NRTCodecFourCC::unknown;
    CGSize encodedSize;
    CGSize displaySize;
    NRTMediaVideoColor colorspace;
    int64_t rowBytes = 0;
    std::optional<int64_t> rowBytes2;
    std::optional<int64_t> rowBytes3;
    std::optional<int64_t> rowBytes4;

    // One plane of rowBytes bytes per row.
    NRTVideoMediaDescription(NRTMediaTimingDescription timing, NRTCodecFourCC codec, CGSize encodedSize,
                             CGSize displaySize, int64_t rowBytes, NRTMediaVideoColor colorspace);
    // One entry per plane: the first four become rowBytes to rowBytes4, further ones are
    // ignored. An empty list describes one plane of 0 bytes per row.
    NRTVideoMediaDescription(NRTMediaTimingDescription timing, NRTCodecFourCC codec, CGSize encodedSize,
                             CGSize displaySize, const std::vector<int64_t>& rowBytes,
                             NRTMediaVideoColor colorspace);
    // The description of a pixel buffer: its size as both sizes, its pixel format as codec
    // (unknown when no codec carries it), the catalogue's default coding range for that codec,
    // the colour read from its attachments and the bytes per row of each of its planes.
    // Without a timing all four timing fields are 0. Attachment texts that name no colour
    // member are logged as warnings and read as unknown.
    explicit NRTVideoMediaDescription(const NRTPixelBuffer& buffer,
                                      std::optional<NRTMediaTimingDescription> timing = std::nullopt);

    // The format description of this codec, encoded size (truncated toward zero) and colour;
    // display size, coding range, timing and row lengths are not carried. Empty, with an error
    // logged, when the encoded size is not a non-negative 32-bit size.
    std::optional<NRTVideoFormatDescription> asCMFormatDescription() const;
};

// An audio sample: a basic audio stream description with its channel layout and the channel
// (or, on samples of an interleaved reader, the track) it belongs to.
struct NRTAudioMediaDescription {
    NRTMediaTimingDescription timing;
    int64_t AudioChannelLayout = 0;
    double mSampleRate = 0;
    uint32_t mFormatID = 0;
    int64_t mFormatFlags = 0;
    int64_t mBytesPerPacket = 0;
    int64_t mFramesPerPacket = 0;
    int64_t mBytesPerFrame = 0;
    int64_t mChannelsPerFrame = 0;
    int64_t mBitsPerChannel = 0;
    int64_t channelIndex = 0;
};

}  // namespace nerith
