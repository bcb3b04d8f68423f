#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "platform/qkvk/QKVKFFmpegOwners.h"

struct AVIOContext;
struct AVPacket;
struct AVStream;

namespace qkvk {

// One entry of a QuickTime or MPEG-4 track's edit list: `movieDuration` ticks of the movie's
// time scale show the media from `mediaTime` (ticks of the media's), or nothing when it is -1.
struct QKVKTrackEdit {
    int64_t movieDuration = 0;
    int64_t mediaTime = -1;
};

// A track's edit list with what it is measured against: its media's time scale and length.
struct QKVKEditList {
    uint32_t trackID = 0;
    int64_t mediaTimeScale = 0;
    int64_t mediaDuration = 0;  // 0: not stated (a fragmented movie's)
    std::vector<QKVKTrackEdit> edits;
    // In a fragmented movie a last edit of no length shows the rest of the media.
    bool fragmented = false;
};

// The edit lists of a movie's tracks (tracks without one are not listed).
struct QKVKMovieEdits {
    int64_t movieTimeScale = 0;
    std::vector<QKVKEditList> tracks;

    const QKVKEditList* track(uint32_t trackID) const;
};

// Reads the edit lists of the tracks in the movie atom of a QuickTime or MPEG-4 file, through
// the reader the file was opened with (its position is kept). Sizes are bounded by the atoms
// that hold them; nullopt when the movie atom cannot be read.
std::optional<QKVKMovieEdits> readMovieEdits(AVIOContext& input);

// Why the movie's edit lists cannot be applied as they stand, or nothing when they can. Every
// track of the file shows its media by its list, or every track shows its media as it is: a list
// with an entry that no media time can mean (below -1), so many entries that the list is damage,
// an edit that lasts far longer than any media of the file, or one that shows media past its
// track's end.
std::optional<std::string> whyEditsCannotApply(const QKVKMovieEdits& movie);

// A movie's edit lists as its tracks apply them: every track's, or (`leftOut`) none.
struct QKVKJudgedEdits {
    std::optional<QKVKMovieEdits> edits;
    bool leftOut = false;
};

// Reads the movie's edit lists and judges them; that they are left out is logged once for each
// file.
QKVKJudgedEdits judgeMovieEdits(AVIOContext& input, const std::string& fileName);

// How the edits read the track's media: its next packet in decode order (false at its end), and
// a seek to the key frame at or before a decode time (stream ticks; false when it fails).
struct QKVKMediaReading {
    std::function<bool(AVPacket&)> read;
    std::function<bool(int64_t)> seek;
};

// How a sound stream's packets are cut at its edits' edges: to the sample where they are
// interleaved PCM timed a tick a sample frame (its bytes a sample frame, else 0); other sound
// is heard a whole packet at a time, at least `packetTicks` (a codec's frame: its short last
// packet decodes whole; 0 when not known, then the longest packet read stands for it).
struct QKVKSoundPackets {
    int64_t pcmBytesPerFrame = 0;
    int64_t packetTicks = 0;
    int sampleRate = 0;
};
QKVKSoundPackets soundPacketsOf(const AVStream& stream);

// Presents a track's media, read in decode order with the edit lists ignored, as its edits show
// it: each edit's media in the list's order, as often as the list names it. Edits that go on
// forward in the media are read in one pass (a run of edits that follow on within a tick of the
// movie's time scale is one span, so an edit that ends inside a frame does not cut it; a frame a
// span ends inside lasts to its end). An edit that goes back in the media starts a new pass: the
// media is sought to the key frame at or before its start and read again.
// A sample shown is placed at its time in the movie. A sample no edit of the pass shows is
// flagged AV_PKT_FLAG_DISCARD (decode-only) and keeps its own times, moved like the samples of
// the span before it; before a pass's first shown frame, only those from its last key frame
// come, and a pass ends at the first sample decoded after its last span.
// `editOffset` of a sample is what a copy adds to keep the media's own times: within a pass the
// media time plus one shift; each later pass's samples follow the ones written before.
class QKVKTrackEdits {
public:
    // The edits in the stream's time base (the media's time scale); nullopt when no edit
    // shows anything.
    static std::optional<QKVKTrackEdits> of(const QKVKEditList& list, int64_t movieTimeScale, AVRational streamBase);
    // The same for sound, whose packets are all key frames, placed at their times in the movie
    // and cut at the edits' edges: interleaved PCM with a tick a sample frame
    // (`pcmBytesPerFrame` > 0) to the sample, none of what no edit shows given. Other sound,
    // whose packets cannot be cut, shows each packet an edit overlaps but leaves out one that,
    // heard end to end after the sound given before, would begin more than half its length
    // after its place, so that it keeps its place within half a packet at each edge; before a
    // pass's first shown packet, the one before it comes decode-only; before the first, marked
    // as samples for the decoder to skip (an encoder's priming), as FFmpeg's demuxer marks it.
    static std::optional<QKVKTrackEdits> ofSound(const QKVKEditList& list, int64_t movieTimeScale,
                                                 AVRational streamBase, const QKVKSoundPackets& packets);

    // The next packet as the edits show it, and its edit offset; false when no edit shows more.
    bool next(const QKVKMediaReading& media, AVPacket& packet, int64_t& editOffset);
    // Reading begins again at the movie time `time` (stream ticks): in the edit that shows it
    // (or the next one), from the key frame its media needs.
    void restartAt(int64_t time);

private:
    struct Span {
        int64_t movieStart = 0;  // stream ticks
        int64_t mediaStart = 0;
        int64_t mediaEnd = 0;
        int64_t offset() const;
    };
    struct Given {
        QKVKPacketPointer packet;
        int64_t editOffset = 0;
    };
    struct Held {
        QKVKPacketPointer packet;
        int64_t offset = 0;
    };

    void take(QKVKPacketPointer packet);
    void takeSound(QKVKPacketPointer packet, size_t passEnd);
    void showSound(QKVKPacketPointer packet, const Span& span);
    void give(QKVKPacketPointer packet, int64_t offset);
    QKVKPacketPointer land(const QKVKMediaReading& media, int64_t target);
    void beginPass(size_t span, int64_t mediaTarget);
    void endPass();
    size_t passEnd() const;

    std::vector<Span> spans_;
    // Sound: whether the track is, its bytes a sample frame when it is interleaved PCM (0: its
    // packets cannot be cut), the length of its last packet and where the sound shown so far
    // ends (movie time, stream ticks).
    bool sound_ = false;
    int64_t pcmBytesPerFrame_ = 0;
    int64_t packetTicks_ = 0;
    int sampleRate_ = 0;
    AVRational streamBase_{0, 1};
    int64_t soundLength_ = 0;
    int64_t longestPacket_ = 0;
    std::optional<int64_t> soundEnd_;
    // Each pass reads the spans [first_, passEnd()) from seekTarget_ on; a seek is needed
    // unless reading goes on from the media's start.
    size_t first_ = 0;
    bool seek_ = false;
    int64_t seekTarget_ = 0;
    // Written times are media times plus shift_; a later pass's shift is set from its first
    // sample so that it follows writtenEnd_ and shownEnd_, where the samples given so far end
    // in decode and in presentation order.
    int64_t shift_ = 0;
    bool shiftPending_ = false;
    std::optional<int64_t> writtenEnd_;
    std::optional<int64_t> shownEnd_;
    int64_t lastLength_ = 0;
    int64_t lastOffset_ = 0;
    // Decode-only frames since the last key frame, waiting for a shown frame that needs them.
    std::vector<Held> held_;
    bool shown_ = false;
    std::deque<Given> ready_;
};


}  // namespace qkvk
