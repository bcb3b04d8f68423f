#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/qkvk/reading/QKVKMediaFileInput.h"
#include "platform/qkvk/reading/QKVKPacketPlacer.h"

extern "C" {
struct AVPacket;
}

namespace qkvk {

class QKVKSharedDemuxer;

// One stream's packets from a demuxer that the tracks reading a file from its start share, so
// that the file is read and parsed once however many of its streams are read. Every packet
// read is placed on the file's timeline as it is read (QKVKPacketPlacer, fed each packet of the
// file in order) and queued for its stream; what the rule leaves out is not queued. One reader
// reads at a time, until its own stream has a packet; a reader waiting meanwhile is woken as
// soon as its own queue gets a packet (or is dropped), so it never waits for another stream's
// packet. A queue is bounded in bytes, and a stream whose queue passes the bound (its track
// lags far behind the others, or no track reads it) is lost to the share: its track reads on
// with a demuxer of its own.
class QKVKSharedStreamReader {
public:
    enum class Read { packet, ended, lost };

    QKVKSharedStreamReader(std::shared_ptr<QKVKSharedDemuxer> demuxer, int stream);
    ~QKVKSharedStreamReader();
    QKVKSharedStreamReader(const QKVKSharedStreamReader&) = delete;
    QKVKSharedStreamReader& operator=(const QKVKSharedStreamReader&) = delete;

    // The stream's next placed packet, in the order the file's demuxer gives them; `lost` once
    // the stream's queue passed its bound (the packets given so far stay valid).
    Read next(AVPacket& packet);

    // A reader of `stream` from the file's first packet: of the shared demuxer of the file with
    // that identity while it holds every packet of the stream read so far and no other reader
    // has it, else of a new demuxer that `open` opens at the file's start. Null when that open
    // fails, reads another file (one put under the name since), or has no such stream.
    static std::unique_ptr<QKVKSharedStreamReader> join(const QKVKFileIdentity& identity, int stream,
                                                        const std::function<MediaFileContext()>& open);

    // A file's context that a seek positioned, and the placer landed with it.
    struct Landed {
        MediaFileContext context;
        QKVKPacketPlacer placer;
    };

    // A reader of `stream` on from `landing`, the packet at which the stream's own reading landed
    // after a seek to `target` (microseconds): of the shared demuxer of the file that landed for
    // that target while it can still give the packets after `landing`, else of one that
    // `openLanded` gives. Null when that fails or reads another file.
    static std::unique_ptr<QKVKSharedStreamReader> joinLanded(const QKVKFileIdentity& identity, int64_t target,
                                                              int stream, const AVPacket& landing,
                                                              const std::function<std::optional<Landed>()>& openLanded);

private:
    std::shared_ptr<QKVKSharedDemuxer> demuxer_;
    int stream_;
};

}  // namespace qkvk
