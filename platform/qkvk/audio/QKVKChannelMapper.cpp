/*
 * Describes channel layouts as counts and FFmpeg masks, and mixes planar float audio through a
 * gain matrix with one row per destination channel and one column per source channel. The
 * constructor fills the matrix with zeros, so mixing gives silence until configureDownmix or
 * resetMixer sets the gains. openMixer must succeed before configureDownmix and mix, which
 * otherwise answer kStatusNotOpen, while resetMixer works at any time.
 */
#include "platform/qkvk/audio/QKVKChannelMapper.h"

#include <cmath>

#include <algorithm>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace qkvk {

namespace {

constexpr int kStatusUnusableLayout = -50;
constexpr int kStatusNotOpen = -10867;

// Speaker positions of a channel bitmap, in the usual bit order.
constexpr uint64_t kLeftSide = (1u << 0) | (1u << 4) | (1u << 6) | (1u << 9) | (1u << 12) | (1u << 15);
// A bit in neither side mask nor kLFE, such as bit 2, is treated as centred by stereoGains.
constexpr uint64_t kRightSide = (1u << 1) | (1u << 5) | (1u << 7) | (1u << 10) | (1u << 14) | (1u << 17);
constexpr uint64_t kFront = (1u << 0) | (1u << 1) | (1u << 6) | (1u << 7);
constexpr uint64_t kLFE = 1u << 3;

// The stereo gains (left, right) of each channel: front channels at full level on their
// side, other side channels at -3 dB, centred ones at -3 dB in both, LFE left out. Channels
// without positions alternate left and right; one alone plays in both.
std::vector<std::pair<double, double>> stereoGains(const QKVKAudioChannelLayout& layout) {
    std::vector<std::pair<double, double>> gains;
    // Tags other than the bitmap and stereo ones give 0 here, even those listed in kTaggedLayouts,
    // and so take the path without positions.
    const uint64_t bitmap = layout.layout.layoutTag == QKVKChannelLayout::kUseChannelBitmap
                                ? layout.layout.channelBitmap
                                : layout.layout.layoutTag == QKVKChannelLayout::kStereo ? 0x3 : 0;
    if (bitmap == 0) {
        for (uint32_t i = 0; i < layout.numberChannels; ++i)
            gains.push_back(layout.numberChannels == 1 ? std::pair{M_SQRT1_2, M_SQRT1_2}
                                                       : i % 2 == 0 ? std::pair{1.0, 0.0} : std::pair{0.0, 1.0});
        return gains;
    }
    // Gains come out in rising bit order, so the n-th set bit must belong to the n-th source
    // channel. The LFE bit still adds an entry, of zero gain, to keep later channels lined up.
    for (unsigned bit = 0; bit < 64; ++bit) {
        const uint64_t position = uint64_t(1) << bit;
        if (!(bitmap & position)) continue;
        const double level = (position & kFront) ? 1.0 : M_SQRT1_2;
        if (position & kLFE)
            gains.emplace_back(0.0, 0.0);
        else if (position & kLeftSide)
            gains.emplace_back(level, 0.0);
        else if (position & kRightSide)
            gains.emplace_back(0.0, level);
        else
            gains.emplace_back(M_SQRT1_2, M_SQRT1_2);
    }
    return gains;
}

// Layout tags with fixed positions, with the masks FFmpeg's QuickTime muxer and demuxer pair
// with them (so that a tag written comes back as the same tag).
struct TaggedLayout {
    // The low 16 bits of a tag hold its channel count, as in (121u << 16) | 6 for six channels;
    // fromLayout relies on this.
    uint32_t tag;
    uint64_t mask;
};
constexpr TaggedLayout kTaggedLayouts[] = {
    {QKVKChannelLayout::kMono, AV_CH_LAYOUT_MONO},
    {QKVKChannelLayout::kStereo, AV_CH_LAYOUT_STEREO},
    {(150u << 16) | 3, AV_CH_LAYOUT_SURROUND},        // AC3_3_0
    {(108u << 16) | 4, AV_CH_LAYOUT_QUAD},            // Quadraphonic
    {(117u << 16) | 5, AV_CH_LAYOUT_5POINT0},         // MPEG_5_0_A
    {(121u << 16) | 6, AV_CH_LAYOUT_5POINT1},         // MPEG_5_1_A
    {(125u << 16) | 7, AV_CH_LAYOUT_6POINT1},         // MPEG_6_1_A
    {(126u << 16) | 8, AV_CH_LAYOUT_7POINT1_WIDE},    // MPEG_7_1_A
};

}  // namespace

// A bitmap passes through unchanged because its bits are numbered as FFmpeg numbers its channels.
// A tag missing from the table gives 0, meaning no known positions.
uint64_t ffmpegChannelMask(const QKVKChannelLayout& layout) {
    if (layout.layoutTag == QKVKChannelLayout::kUseChannelBitmap) return layout.channelBitmap;
    for (const TaggedLayout& tagged : kTaggedLayouts)
        if (tagged.tag == layout.layoutTag) return tagged.mask;
    return 0;
}

QKVKAudioChannelLayout QKVKAudioChannelLayout::fromLayout(const QKVKChannelLayout& layout) {
    uint32_t count = layout.layoutTag & 0xffff;
    // A bitmap layout's count is its number of set bits, so 0x3F gives 6.
    if (layout.layoutTag == QKVKChannelLayout::kUseChannelBitmap)
        count = static_cast<uint32_t>(__builtin_popcountll(layout.channelBitmap));
    return {layout, count};
}

QKVKAudioChannelLayout QKVKAudioChannelLayout::forChannelCount(uint32_t count, bool surround) {
    QKVKChannelLayout layout;
    if (surround) {
        AVChannelLayout usual{};
        av_channel_layout_default(&usual, static_cast<int>(count));
        // FFmpeg has a native order only for counts with a usual speaker arrangement. For other
        // counts the layout keeps its default values, though the requested count is still
        // returned.
        if (usual.order == AV_CHANNEL_ORDER_NATIVE) {
            layout.layoutTag = QKVKChannelLayout::kUseChannelBitmap;
            layout.channelBitmap = usual.u.mask;
        }
        av_channel_layout_uninit(&usual);
    } else {
        // Putting the count in the low 16 bits lets fromLayout read it back from the tag.
        layout.layoutTag = QKVKChannelLayout::kDiscreteInOrder | (count & 0xffff);
    }
    return {layout, count};
}

QKVKChannelMapper::QKVKChannelMapper(const QKVKStreamBasicDescription& source,
                                     const QKVKStreamBasicDescription& destination,
                                     const QKVKAudioChannelLayout& sourceLayout,
                                     const QKVKAudioChannelLayout& destinationLayout)
    : sourceLayout_(sourceLayout),
      destinationLayout_(destinationLayout),
      sourceChannels_(source.channelsPerFrame),
      destinationChannels_(destination.channelsPerFrame),
      matrix_(destination.channelsPerFrame, std::vector<float>(source.channelsPerFrame, 0.0f)) {}

int QKVKChannelMapper::openMixer(double sampleRate) {
    // Written as a negated comparison so that a NaN rate is refused along with zero and negative
    // ones.
    if (!(sampleRate > 0) || sourceChannels_ == 0 || destinationChannels_ == 0) return kStatusUnusableLayout;
    open_ = true;
    return 0;
}

int QKVKChannelMapper::configureDownmix() {
    if (!open_) return kStatusNotOpen;
    // Each layout must describe as many channels as its stream has, since the gains are matched to
    // matrix columns by index. Every failing check returns before the matrix is touched, so
    // earlier gains survive.
    if (sourceLayout_.numberChannels != sourceChannels_ || destinationLayout_.numberChannels != destinationChannels_)
        return kStatusUnusableLayout;
    if (destinationChannels_ != 2) return kStatusUnusableLayout;
    const auto gains = stereoGains(sourceLayout_);
    // The stereo tag always yields two gains whatever numberChannels says; this check keeps the
    // loop below from reading past them.
    if (gains.size() != sourceChannels_) return kStatusUnusableLayout;
    // Scaled so that a full-level signal in every channel cannot clip either side.
    double left = 0, right = 0;
    for (const auto& [l, r] : gains) left += l, right += r;
    // Both sides share one divisor, which preserves the left-right balance. For bitmap 0x3F each
    // side sums to 1 + 0.7071 + 0.7071 = 2.4142, so a front channel ends at 0.4142 and the centre
    // at 0.2929. The floor of 1.0 keeps quieter sums from being boosted: a single channel stays at
    // 0.7071.
    const double scale = std::max({left, right, 1.0});
    for (uint32_t i = 0; i < sourceChannels_; ++i) {
        matrix_[0][i] = static_cast<float>(gains[i].first / scale);
        matrix_[1][i] = static_cast<float>(gains[i].second / scale);
    }
    return 0;
}

// Routes each source channel to the destination of the same index at the given volume. Surplus
// destination channels get silence and surplus source channels are dropped.
void QKVKChannelMapper::resetMixer(float volume) {
    for (uint32_t o = 0; o < destinationChannels_; ++o)
        for (uint32_t i = 0; i < sourceChannels_; ++i) matrix_[o][i] = o == i ? volume : 0.0f;
}

int QKVKChannelMapper::mix(const QKVKAudioBufferList& source, QKVKAudioBufferList& destination,
                           uint32_t frames) const {
    if (!open_) return kStatusNotOpen;
    // Sizes are in bytes, 4 per float sample, and the widening to size_t comes first so that a
    // large frame count cannot wrap in 32 bits.
    if (source.count() < sourceChannels_ || destination.count() < destinationChannels_ ||
        size_t(frames) * 4 > destination.capacity() || size_t(frames) * 4 > source.capacity())
        return kStatusUnusableLayout;
    for (uint32_t o = 0; o < destinationChannels_; ++o) {
        float* out = destination[o].floats();
        // The output is cleared because the gains below accumulate into it, so a destination
        // buffer must not share memory with a source buffer.
        for (uint32_t f = 0; f < frames; ++f) out[f] = 0.0f;
        for (uint32_t i = 0; i < sourceChannels_; ++i) {
            const float gain = matrix_[o][i];
            // Skipping zero gains spares a pass over the samples, and a row of zeros leaves its
            // channel silent.
            if (gain == 0.0f) continue;
            const float* in = source[i].floats();
            for (uint32_t f = 0; f < frames; ++f) out[f] += gain * in[f];
        }
        destination[o].dataByteSize = frames * 4;
    }
    return 0;
}

// Prints one line per destination channel, with the source gains in column order.
void QKVKChannelMapper::printMatrix(std::FILE* out) const {
    for (const auto& row : matrix_) {
        for (float gain : row) std::fprintf(out, " %7.4f", static_cast<double>(gain));
        std::fprintf(out, "\n");
    }
}

}  // namespace qkvk
