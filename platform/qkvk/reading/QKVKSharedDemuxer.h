#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/qkvk/reading/QKVKMediaFileInput.h"
#include "platform/qkvk/reading/QKVKPacketPlacer.h"

extern "C" {
struct AVPacket;
}

namespace qkvk {

class QKVKSharedDemuxer;

// What tells a packet as the demuxer gives it from the others of its stream.
struct QKVKPacketIdentity {
    int64_t pos, pts, dts, duration;
    int size, flags;
    static QKVKPacketIdentity of(const AVPacket& packet);
    bool operator==(const QKVKPacketIdentity&) const = default;
};

// One stream's packets from a demuxer that the tracks reading a file from its start share, so
// that the file is read and parsed once however many of its streams are read. Every packet
// read is placed on the file's timeline as it is read (QKVKPacketPlacer, fed each packet of the
// file in order) and queued for its stream; what the rule leaves out is not queued. One reader
// reads at a time, until its own stream has a short run of packets; a reader waiting meanwhile
// is woken as soon as its own queue holds such a run (or is dropped), or when the turn ends, so
// it never waits longer than a run of its own packets or of the reading stream's. A turn that
// reads half a second of the media of the streams being read without a packet of its own ends
// there, and tells its reader that its stream has none before that time: a writer that paces
// its streams by time moves the quiet stream on by it, so that the others' packets are taken
// as they are read rather than pile up in their queues. A queue is bounded in bytes, and a
// stream whose queue passes the bound (its track lags far behind the others, or no track reads
// it) is lost to the share: its track reads on with a demuxer of its own. Tracks that seek to
// one time share a demuxer likewise from where they landed (joinLanded).
class QKVKSharedStreamReader {
public:
    enum class Read { packet, quiet, ended, lost };

    QKVKSharedStreamReader(std::shared_ptr<QKVKSharedDemuxer> demuxer, int stream);
    ~QKVKSharedStreamReader();
    QKVKSharedStreamReader(const QKVKSharedStreamReader&) = delete;
    QKVKSharedStreamReader& operator=(const QKVKSharedStreamReader&) = delete;

    // The stream's next placed packet, in the order the file's demuxer gives them; `lost` once
    // the stream's queue passed its bound (the packets given so far stay valid). `quiet` when a
    // stretch of the file was read without one: the packet is left blank but for its dts, the
    // time (the stream's time base, placed) before which the stream has no packet; the next
    // call reads on.
    Read next(AVPacket& packet);

    // A reader of `stream` from the file's first packet: of the shared demuxer of the file with
    // that identity while it holds every packet of the stream read so far and no other reader
    // has it, else of a new demuxer that `open` opens at the file's start. Null when that open
    // fails, reads another file (one put under the name since), or has no such stream.
    static std::unique_ptr<QKVKSharedStreamReader> join(const QKVKFileIdentity& identity, int stream,
                                                        const std::function<MediaFileContext()>& open);

    // Where a stream's own reading stood after a seek: the place in the file that reading began
    // at (a packet that begins before it is never read there), the packet it landed on as the
    // demuxer gave it and that packet's place, and the placing of what that reading read.
    struct Landed {
        int64_t position;
        QKVKPacketIdentity landing;
        int64_t landingPlace;
        QKVKPacketPlacer placer;
    };

    // A reader of `stream` on from its landing after a seek to `target` (microseconds): of the
    // shared demuxer of the file for that target while that has not begun to read, else of a
    // new one. The demuxer opens the file with `open` when first read, from the earliest place
    // where one of its streams' readings began; each stream passes over the packets up to its
    // landing and places the later ones with its own placing, which goes on from `landed`, so
    // that it reads on as its own reading would. The stream is lost where its landing is not
    // read, or the file cannot be opened again. Null when the demuxer cannot take the stream.
    static std::unique_ptr<QKVKSharedStreamReader> joinLanded(const QKVKFileIdentity& identity, int64_t target,
                                                              int stream, unsigned streams, const Landed& landed,
                                                              const std::function<MediaFileContext()>& open);

private:
    std::shared_ptr<QKVKSharedDemuxer> demuxer_;
    int stream_;
};

}  // namespace qkvk
