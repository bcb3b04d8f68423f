#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "platform/qkvk/QKVKCodecParameters.h"
#include "platform/qkvk/QKVKMediaDescription.h"
#include "platform/qkvk/writing/QKVKPresentationEnd.h"

struct AVFormatContext;
struct AVPacket;

namespace qkvk {

// An object made by a fallible factory: the object, or the reason it could not be made.
template <typename T>
struct QKVKMade {
    std::unique_ptr<T> value;
    std::string error;
};

enum class QKVKContainer { quickTime, mxf, mpeg4 };

// The time the stall limits of paced writers are measured in, and a writer's wait on it. The
// steady clock unless the caller gives another (tests turn theirs by hand).
class QKVKMuxerClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~QKVKMuxerClock() = default;
    virtual TimePoint now() = 0;
    // Waits on the condition (lock held) until it is notified or, with a deadline, the deadline
    // comes on this clock; it may return early, as the caller looks again.
    virtual void wait(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                      std::optional<TimePoint> deadline) = 0;
};

struct QKVKMuxerOptions {
    QKVKContainer container = QKVKContainer::quickTime;
    // MPEG-4 and QuickTime: the index before the media data.
    bool fastStart = false;
    // Container tags, in order; QuickTime and MPEG-4 keep every key (as QuickTime keys), MXF
    // the few it knows.
    std::vector<std::pair<std::string, std::string>> metadata;
    // The start timecode ("HH:MM:SS:FF", ";" for drop-frame) of the first video stream; a
    // timecode track in QuickTime and MPEG-4, the timecode component in MXF. Needs the video
    // stream's frame rate.
    std::optional<std::string> timecode;
    // Streams written from several threads: a stream more than a second of media ahead of the
    // slowest open stream waits for it in writePacket, so that the tracks lie side by side in
    // the file and what waits in memory stays bounded. A stream that offered nothing for 2 s
    // (10 s before its first packet; stuck without ending) holds nobody back for pacing until it
    // offers again; the packets held for the header stay bounded whatever the streams do. A
    // single thread that writes every stream interleaves them itself and leaves this off (it
    // would wait for itself). A stream with nothing to offer for a stretch may say how far it
    // has none (noPacketsBefore), so that it keeps the others paced rather than stall.
    bool pacedWriters = false;
    // The stall limits' clock; null: the steady clock.
    std::shared_ptr<QKVKMuxerClock> clock = nullptr;
};

// What one stream carries: copied packets (the source's parameters) or an encoder's output
// (QKVKEncoder::codecParameters), timed in timeBase.
struct QKVKStreamSetup {
    std::shared_ptr<const QKVKCodecParameters> parameters;
    AVRational timeBase{0, 1};
    // Video: the frame rate (a timecode counts at it); {0, 1} when unknown.
    AVRational frameRate{0, 1};
    // Video: how the picture is turned for display; QuickTime and MPEG-4 keep it in the track
    // header, MXF has no place for it.
    std::optional<QKVKDisplayMatrix> displayMatrix = std::nullopt;
};

// One output movie over a libavformat muxer. Streams are declared first and set up as their
// first samples come; the header is written once every declared stream is set up or ended,
// and packets that come before are held until then (with paced writers, bounded like the
// inbox: past the bound a writer waits until the header is written; otherwise unbounded).
// Every call is thread-safe: several queues may write their streams into one movie; packets
// are interleaved by time, and one queue's packet may be written by another queue that is
// writing at the time. Errors are values (nullopt: success) and stick:
// after the first one every write and finish fails.
// The file is opened by the muxer itself: created new (never an existing file, never through
// a symbolic link) and written through its own descriptor.
class QKVKMuxer {
public:
    static QKVKMade<QKVKMuxer> create(const std::string& path, QKVKMuxerOptions options);
    ~QKVKMuxer();
    QKVKMuxer(const QKVKMuxer&) = delete;
    QKVKMuxer& operator=(const QKVKMuxer&) = delete;

    // Why the container cannot carry the codec (ProRes or PCM in MPEG-4, AAC in MXF, ...).
    static std::optional<std::string> refusal(QKVKContainer container, const AVCodecParameters& parameters);

    // Replaces the tags and the timecode; effective until the header is written.
    void setMetadata(std::vector<std::pair<std::string, std::string>> metadata);
    void setTimecode(std::optional<std::string> timecode);

    // A new stream's index; -1 once the header is written.
    int declareStream();
    std::optional<std::string> setUpStream(int stream, const QKVKStreamSetup& setup);
    // Takes the packet's reference (the packet is left blank; data it does not own is copied
    // first); its times are in the setup's time base and its stream index is set here. A
    // failure to write a packet that another thread wrote comes back from a later call (and
    // from finish). With paced writers it may wait for the other streams (see the options); a
    // stream ended or a movie finished or abandoned meanwhile refuses the packet.
    std::optional<std::string> writePacket(int stream, AVPacket* packet);
    // With paced writers: the stream has no packet before the time (its decode time, in
    // timeBase), so it counts as there for pacing, as a packet there would, and the writer may
    // wait as it would with one; it never waits for the header, as it holds no packet. Ignored
    // otherwise, and for a stream ended or a movie finished.
    void noPacketsBefore(int stream, int64_t time, AVRational timeBase);
    // No more packets for the stream; a stream ended before it was set up is left out.
    void endStream(int stream);
    // The parts of its media a stream shows (times in its setup's time base), when the muxer's
    // one edit cannot show them: a QuickTime or MPEG-4 file gets an edit for each.
    void setEdits(int stream, std::vector<QKVKWrittenEdit> edits);
    // Ends every stream, writes what is held and completes the file. An error when no stream
    // was ever set up or the muxer failed; a file that never got its header is removed, as
    // nothing in it could be played. Only the first call does the work.
    std::optional<std::string> finish();

    // Stops an unfinished movie and removes its file, unless the name now stands for another
    // file; why the file was not removed, if so. Later writes and finish fail. A movie whose
    // finish succeeded is left as it is; one whose finish failed counts as unfinished (one that
    // finish removed for want of a header counts as removed).
    std::optional<std::string> abandon();
    // Whether path names the file the muxer created (also once finished; never once removed).
    bool writesFileAt(const std::string& path) const;

private:
    struct State;
    explicit QKVKMuxer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace qkvk
