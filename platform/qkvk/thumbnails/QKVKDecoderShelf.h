#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

struct AVCodecContext;
struct AVCodecParameters;

namespace qkvk {

struct CodecContextFree {
    void operator()(AVCodecContext* context) const;
};
// An AVCodecContext that frees itself.
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;

// Whether a decoder opened for one stream's parameters decodes the other stream the same way:
// the same codec, extra data (parameter sets), picture format, size and colour. The bit rate,
// which containers work out per file, does not count.
bool sameDecoding(const AVCodecParameters& a, const AVCodecParameters& b);

// Opened decoders put aside between thumbnail generations for the next file with the same
// stream parameters. An H.264 decoder allocates and zeroes its tables and per-picture buffers
// for the picture size on its first frame, which for a one-frame thumbnail costs about as much
// as the decoding itself; the clips of a card mostly share their parameters.
class QKVKDecoderShelf {
public:
    explicit QKVKDecoderShelf(size_t capacity);
    ~QKVKDecoderShelf();
    QKVKDecoderShelf(const QKVKDecoderShelf&) = delete;
    QKVKDecoderShelf& operator=(const QKVKDecoderShelf&) = delete;

    // A decoder put aside for parameters of the same decoding (sameDecoding), flushed. When
    // there is none, the decoder put aside longest ago is let go: the caller opens one in its
    // place, so with at most `capacity` decoders in use at once there are never more than
    // `capacity` in all.
    CodecContextPtr take(const AVCodecParameters& parameters);
    // Flushes an opened decoder (its frames go back to their pools) and keeps it for the
    // parameters it was opened with; beyond the capacity the one put aside longest ago goes.
    // Called from destructors, so it never throws.
    void put(CodecContextPtr decoder, const AVCodecParameters& parameters) noexcept;
    size_t size() const;

    // The shelf of the thumbnail decoders: as many as generations decode at once.
    static QKVKDecoderShelf& thumbnails();

private:
    struct Entry;
    const size_t capacity_;
    mutable std::mutex lock_;
    // Most recently put first.
    std::list<Entry> entries_;
};

}  // namespace qkvk
