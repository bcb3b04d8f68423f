#pragma once

struct AVCodecContext;
struct AVFrame;

namespace qkvk {

// A decoder's get_buffer2 that takes frame memory from pools shared by every thumbnail
// decoder of the process. FFmpeg's own pools live as long as one decoder and zero each new
// buffer, so a decoder opened for a single frame paid for fresh, zero-filled pages of every
// picture it held, more than the decoding itself; here a new decoder reuses the memory of
// earlier ones, unzeroed. The pools hold at most what the decoders held at once. Formats
// with palettes or hardware frames get FFmpeg's default buffers.
int getRecycledFrameBuffer(AVCodecContext* codec, AVFrame* frame, int flags);

}  // namespace qkvk
