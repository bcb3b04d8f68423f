// Feeds arbitrary bytes, as a QuickTime file, to the edit-list reader, judges the lists and
// places frames of a media at the time scale its track states by what it read, against the movie
// time scale the file states, reading from the start and from a time taken from the bytes: it
// must give lists or none, never crash, overflow or read outside the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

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
    const auto movie = qkvk::readMovieEdits(*input);
    av_freep(&input->buffer);
    avio_context_free(&input);
    if (!movie) return 0;
    (void)qkvk::whyEditsCannotApply(*movie);
    const int64_t restart = size >= 8 ? int64_t(uint64_t(data[size - 8]) << 56 | uint64_t(data[size - 7]) << 48 |
                                                uint64_t(data[size - 6]) << 40 | uint64_t(data[size - 5]) << 32 |
                                                uint64_t(data[size - 4]) << 24 | uint64_t(data[size - 3]) << 16 |
                                                uint64_t(data[size - 2]) << 8 | uint64_t(data[size - 1]))
                                    : 0;
    for (const qkvk::QKVKEditList& list : movie->tracks) {
        const int scale = list.mediaTimeScale > 0 ? static_cast<int>(list.mediaTimeScale) : 600;
        // 64 frames of about 1/30 s, a key frame every 8, the media sought by decode time.
        const int64_t frame = std::max(scale / 30, 1);
        int next = 0;
        const qkvk::QKVKMediaReading media{
            [&](AVPacket& packet) {
                if (next >= 64) return false;
                packet.pts = packet.dts = frame * next;
                packet.duration = frame;
                packet.flags = next % 8 == 0 ? AV_PKT_FLAG_KEY : 0;
                ++next;
                return true;
            },
            [&](int64_t place) {
                next = static_cast<int>(std::clamp<int64_t>(place / frame, 0, 64)) / 8 * 8;
                return true;
            }};
        for (const bool restarted : {false, true}) {
            auto edits = qkvk::QKVKTrackEdits::of(list, movie->movieTimeScale, AVRational{1, scale});
            if (!edits) break;
            if (restarted) edits->restartAt(restart);
            next = 0;
            AVPacket* packet = av_packet_alloc();
            int64_t offset = 0;
            for (int given = 0; packet && given < 512 && edits->next(media, *packet, offset); ++given)
                av_packet_unref(packet);
            av_packet_free(&packet);
        }
    }
    return 0;
}
