/*
 * Pairs each FFmpeg object type with the call that releases it, so the owning pointers pick the
 * right one by overload.
 */
#include "platform/qkvk/QKVKFFmpegOwners.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace qkvk {

// The calls that take a pointer's address null only this local parameter.
void QKVKFFmpegFreer::operator()(AVPacket* packet) const { av_packet_free(&packet); }
void QKVKFFmpegFreer::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void QKVKFFmpegFreer::operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
void QKVKFFmpegFreer::operator()(SwrContext* resampler) const { swr_free(&resampler); }
void QKVKFFmpegFreer::operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
// Frees the context alone; an I/O handle attached to it is not closed.
void QKVKFFmpegFreer::operator()(AVFormatContext* context) const { avformat_free_context(context); }

QKVKPacketPointer newPacket() { return QKVKPacketPointer(av_packet_alloc()); }
QKVKFramePointer newFrame() { return QKVKFramePointer(av_frame_alloc()); }

}  // namespace qkvk
