#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

struct AVIOContext;
struct AVPacket;

namespace qkvk {

// One entry of a QuickTime or MPEG-4 track's edit list: `movieDuration` ticks of the movie's
// time scale show the media from `mediaTime` (ticks of the media's), or nothing when it is -1.
struct QKVKTrackEdit {
    int64_t movieDuration = 0;
    int64_t mediaTime = -1;
};

struct QKVKEditList {
    int64_t movieTimeScale = 0;
    std::vector<QKVKTrackEdit> edits;
};

// Reads the edit list of the track `trackID` from the movie atom of a QuickTime or MPEG-4 file,
// through the reader the file was opened with (its position is kept). Sizes are bounded by the
// atoms that hold them and by a cap on the entries; nullopt when the track has no edit list or
// its atoms cannot be read.
std::optional<QKVKEditList> readEditList(AVIOContext& input, uint32_t trackID);

struct QKVKPacketFreer {
    void operator()(AVPacket* packet) const;
};
using QKVKPacketPointer = std::unique_ptr<AVPacket, QKVKPacketFreer>;

// Presents a video track's media, read in decode order with the edit lists ignored, as its
// edits show it. Each sample comes once, with its own duration. A sample shown by an edit is
// placed at its time in the movie (a run of edits that follow on in the media is one span, so
// an edit that ends inside a frame does not cut it; a frame a span ends inside lasts to its
// end). A sample no edit shows is flagged
// AV_PKT_FLAG_DISCARD (decode-only) and keeps its own times, moved like the samples of the
// span before it; before the first shown frame, only those from its last key frame come. `editOffset` of a sample is the media time less the sample's time
// plus the first span's offset: what a copy adds to keep the media's own times.
class QKVKTrackEdits {
public:
    // The edits in the stream's time base (the media's time scale); nullopt when no edit
    // shows anything.
    static std::optional<QKVKTrackEdits> of(const QKVKEditList& list, AVRational streamBase);

    // Takes the next packet read; the packets to give next, in order, are appended to `ready`
    // with their edit offsets.
    void take(QKVKPacketPointer packet, std::deque<std::pair<QKVKPacketPointer, int64_t>>& ready);
    // After a seek to the movie time `time` (stream ticks): the media time to seek to, and
    // reading goes on as in the span that shows it (or the last one before it).
    int64_t restartAt(int64_t time);
    // No later packet can be shown: the samples past the last span in decode order.
    bool ended() const { return ended_; }

private:
    struct Span {
        int64_t movieStart = 0;  // stream ticks
        int64_t mediaStart = 0;
        int64_t mediaEnd = 0;
        int64_t offset() const { return movieStart - mediaStart; }
    };
    std::vector<Span> spans_;
    int64_t mediaEnd_ = 0;  // the end of the latest span in the media
    int64_t lastOffset_ = 0;
    // Decode-only frames since the last key frame, waiting for a shown frame that needs them,
    // with the offset they move by.
    struct Held {
        QKVKPacketPointer packet;
        int64_t offset = 0;
    };
    std::vector<Held> held_;
    bool ended_ = false;
    bool shown_ = false;
};

}  // namespace qkvk
