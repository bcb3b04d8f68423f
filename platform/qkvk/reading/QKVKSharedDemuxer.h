#pragma once

#include <functional>
#include <memory>

#include "NerithKit/utils/FileURL.h"
#include "platform/qkvk/reading/QKVKMediaFileInput.h"

extern "C" {
struct AVPacket;
}

namespace qkvk {

class QKVKSharedDemuxer;

// One stream's packets from a demuxer that the tracks reading a file from its start share, so
// that the file is read and parsed once however many of its streams are read. Each packet read
// is queued for its stream; a queue is bounded in bytes, and a stream whose queue passes the
// bound (its track lags far behind the others, or no track reads it) is lost to the share: its
// track reads on with a demuxer of its own. No reader ever waits for another to pull.
class QKVKSharedStreamReader {
public:
    enum class Read { packet, ended, lost };

    QKVKSharedStreamReader(std::shared_ptr<QKVKSharedDemuxer> demuxer, int stream);
    ~QKVKSharedStreamReader();
    QKVKSharedStreamReader(const QKVKSharedStreamReader&) = delete;
    QKVKSharedStreamReader& operator=(const QKVKSharedStreamReader&) = delete;

    // The stream's next packet, in the order the file's demuxer gives them; `lost` once the
    // stream's queue passed its bound (the packets given so far stay valid).
    Read next(AVPacket& packet);

    // A reader of `stream` from the file's first packet: of the file's shared demuxer while it
    // holds every packet of the stream read so far and no other reader has it, else of a new
    // demuxer that `open` opens at the file's start. Null when the file cannot be opened or
    // has no such stream.
    static std::unique_ptr<QKVKSharedStreamReader> join(const nerith::FileURL& url, int stream,
                                                        const std::function<MediaFileContext()>& open);

private:
    std::shared_ptr<QKVKSharedDemuxer> demuxer_;
    int stream_;
};

}  // namespace qkvk
