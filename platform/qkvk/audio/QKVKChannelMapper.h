#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/qkvk/QKVKMediaDescription.h"
#include "platform/qkvk/audio/QKVKAudioBufferList.h"

namespace qkvk {

// A channel layout with its channel count.
struct QKVKAudioChannelLayout {
    QKVKChannelLayout layout;
    uint32_t numberChannels = 0;

    // The layout's own count: from the tag's low bits or the bitmap; 0 when it tells none.
    static QKVKAudioChannelLayout fromLayout(const QKVKChannelLayout& layout);
    // Channels without positions when surround is NO, else the usual surround layout of count.
    static QKVKAudioChannelLayout forChannelCount(uint32_t count, bool surround);
};

// FFmpeg's channel mask for the positions a layout names (a tag with fixed positions or a
// bitmap); 0 when it names none (channels in order, or an unknown layout).
uint64_t ffmpegChannelMask(const QKVKChannelLayout& layout);

// Mixes planar 32-bit float channels of one layout into another (a stereo downmix) through a
// matrix of gains: destination o = sum over i of matrix[o][i] × source i.
class QKVKChannelMapper {
public:
    QKVKChannelMapper(const QKVKStreamBasicDescription& source, const QKVKStreamBasicDescription& destination,
                      const QKVKAudioChannelLayout& sourceLayout, const QKVKAudioChannelLayout& destinationLayout);

    const QKVKAudioChannelLayout& sourceLayout() const { return sourceLayout_; }
    const QKVKAudioChannelLayout& destinationLayout() const { return destinationLayout_; }
    const std::vector<std::vector<float>>& matrix() const { return matrix_; }

    // Statuses are 0 on success.
    int openMixer(double sampleRate);
    // The downmix gains for the two layouts (centre and surrounds at -3 dB, no LFE), scaled so
    // that no output can clip.
    int configureDownmix();
    // Routes source channel i to destination channel i at the given volume.
    void resetMixer(float volume);
    // Mixes frames from source into destination; each destination buffer then holds frames × 4 bytes.
    int mix(const QKVKAudioBufferList& source, QKVKAudioBufferList& destination, uint32_t frames) const;
    void printMatrix(std::FILE* out) const;

private:
    QKVKAudioChannelLayout sourceLayout_;
    QKVKAudioChannelLayout destinationLayout_;
    uint32_t sourceChannels_;
    uint32_t destinationChannels_;
    std::vector<std::vector<float>> matrix_;
    bool open_ = false;
};

}  // namespace qkvk
