#pragma once

#include <memory>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;
struct SwsContext;

namespace qkvk {

// Sole owners of the FFmpeg objects the media layer allocates, each freed with FFmpeg's own
// call. A file opened with openMediaFile is owned by MediaFileContext (QKVKMediaFileInput.h).
struct QKVKFFmpegFreer {
    void operator()(AVPacket* packet) const;
    void operator()(AVFrame* frame) const;
    void operator()(AVCodecContext* codec) const;
    void operator()(SwrContext* resampler) const;
    void operator()(SwsContext* scaler) const;
    // A context that was allocated but not opened as an input: a muxer's, or a demuxer's
    // before it opens.
    void operator()(AVFormatContext* context) const;
};

using QKVKPacketPointer = std::unique_ptr<AVPacket, QKVKFFmpegFreer>;
using QKVKFramePointer = std::unique_ptr<AVFrame, QKVKFFmpegFreer>;
using QKVKCodecPointer = std::unique_ptr<AVCodecContext, QKVKFFmpegFreer>;
using QKVKResamplerPointer = std::unique_ptr<SwrContext, QKVKFFmpegFreer>;
using QKVKScalerPointer = std::unique_ptr<SwsContext, QKVKFFmpegFreer>;
using QKVKFormatPointer = std::unique_ptr<AVFormatContext, QKVKFFmpegFreer>;

// A new empty packet or frame; null when memory runs out.
QKVKPacketPointer newPacket();
QKVKFramePointer newFrame();

}  // namespace qkvk
