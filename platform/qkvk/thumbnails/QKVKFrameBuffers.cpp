#include "platform/qkvk/thumbnails/QKVKFrameBuffers.h"

#include <cstddef>
#include <list>
#include <mutex>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace qkvk {

namespace {

// Plane sizes seen recently; older sizes are let go so that a card of many frame sizes
// does not keep memory for each.
constexpr size_t kKeptSizes = 6;
// Room FFmpeg's own pools add to a plane: reads past the end by optimised code, and the
// widest alignment of its vector code.
constexpr size_t kPlanePadding = 16 + 64 - 1;

class SharedPools {
public:
    AVBufferRef* get(size_t size) {
        std::lock_guard guard(lock_);
        auto found = pools_.begin();
        while (found != pools_.end() && found->first != size) ++found;
        if (found == pools_.end()) {
            AVBufferPool* pool = av_buffer_pool_init(size, av_buffer_alloc);
            if (!pool) return nullptr;
            pools_.emplace_front(size, pool);
            if (pools_.size() > kKeptSizes) {
                // Buffers still in use free themselves when they come back.
                av_buffer_pool_uninit(&pools_.back().second);
                pools_.pop_back();
            }
        } else if (found != pools_.begin()) {
            pools_.splice(pools_.begin(), pools_, found);
        }
        return av_buffer_pool_get(pools_.front().second);
    }

private:
    std::mutex lock_;
    // Most recently used first.
    std::list<std::pair<size_t, AVBufferPool*>> pools_;
};

SharedPools& sharedPools() {
    // Never destroyed: decoders on other threads may hand buffers back while the process ends.
    static SharedPools& pools = *new SharedPools;
    return pools;
}

// The line sizes FFmpeg's default buffers have: the width widened until every plane's line
// meets the decoder's alignment.
bool alignedLineSizes(AVPixelFormat format, int width, const int* alignment, int lineSizes[4]) {
    for (int attempt = 0; attempt < 32; ++attempt) {
        if (av_image_fill_linesizes(lineSizes, format, width) < 0) return false;
        bool aligned = true;
        for (int i = 0; i < 4; ++i) aligned = aligned && (alignment[i] == 0 || lineSizes[i] % alignment[i] == 0);
        if (aligned) return true;
        width += width & ~(width - 1);
    }
    return false;
}

}  // namespace

int getRecycledFrameBuffer(AVCodecContext* codec, AVFrame* frame, int flags) {
    const auto format = static_cast<AVPixelFormat>(frame->format);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    constexpr uint64_t kOwnLayout = AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM;
    if (!descriptor || (descriptor->flags & kOwnLayout) || codec->hw_frames_ctx || frame->width <= 0 ||
        frame->height <= 0)
        return avcodec_default_get_buffer2(codec, frame, flags);

    int width = frame->width, height = frame->height;
    int alignment[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(codec, &width, &height, alignment);
    int lineSizes[4] = {};
    if (!alignedLineSizes(format, width, alignment, lineSizes)) return avcodec_default_get_buffer2(codec, frame, flags);
    const ptrdiff_t lines[4] = {lineSizes[0], lineSizes[1], lineSizes[2], lineSizes[3]};
    size_t planeSizes[4] = {};
    if (av_image_fill_plane_sizes(planeSizes, format, height, lines) < 0)
        return avcodec_default_get_buffer2(codec, frame, flags);

    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
        frame->data[i] = nullptr;
        frame->linesize[i] = 0;
    }
    for (int i = 0; i < 4 && planeSizes[i] > 0; ++i) {
        frame->buf[i] = sharedPools().get(planeSizes[i] + kPlanePadding);
        if (!frame->buf[i]) {
            for (int j = 0; j <= i; ++j) av_buffer_unref(&frame->buf[j]);
            return AVERROR(ENOMEM);
        }
        frame->data[i] = frame->buf[i]->data;
        frame->linesize[i] = lineSizes[i];
    }
    frame->extended_data = frame->data;
    return 0;
}

}  // namespace qkvk
