// Feeds arbitrary bytes, as a QuickTime file, to the edit-list reader and places a few frames by
// what it read: it must give a list or none, never crash or read outside the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include "platform/qkvk/reading/QKVKTrackEdits.h"

namespace {

struct Bytes {
    const uint8_t* data;
    int64_t size;
    int64_t at = 0;
};

int readBytes(void* opaque, uint8_t* buffer, int size) {
    auto* bytes = static_cast<Bytes*>(opaque);
    const int64_t left = bytes->size - bytes->at;
    if (left <= 0) return AVERROR_EOF;
    const int n = static_cast<int>(std::min<int64_t>(left, size));
    std::memcpy(buffer, bytes->data + bytes->at, static_cast<size_t>(n));
    bytes->at += n;
    return n;
}

int64_t seekBytes(void* opaque, int64_t offset, int whence) {
    auto* bytes = static_cast<Bytes*>(opaque);
    if (whence == AVSEEK_SIZE) return bytes->size;
    if (whence != SEEK_SET || offset < 0 || offset > bytes->size) return -1;
    bytes->at = offset;
    return offset;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes bytes{data, static_cast<int64_t>(size)};
    constexpr int kBuffer = 4096;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
    AVIOContext* input = buffer ? avio_alloc_context(buffer, kBuffer, 0, &bytes, readBytes, nullptr, seekBytes) : nullptr;
    if (!input) {
        av_free(buffer);
        return 0;
    }
    const auto list = qkvk::readEditList(*input, 1);
    av_freep(&input->buffer);
    avio_context_free(&input);
    if (!list) return 0;
    auto edits = qkvk::QKVKTrackEdits::of(*list, AVRational{1, 600});
    std::deque<std::pair<qkvk::QKVKPacketPointer, int64_t>> ready;
    for (int i = 0; edits && i < 64 && !edits->ended(); ++i) {
        qkvk::QKVKPacketPointer packet(av_packet_alloc());
        if (!packet) break;
        packet->pts = packet->dts = 20 * i;
        packet->duration = 20;
        packet->flags = i % 8 == 0 ? AV_PKT_FLAG_KEY : 0;
        edits->take(std::move(packet), ready);
        ready.clear();
    }
    return 0;
}
