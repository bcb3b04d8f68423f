#pragma once

#include <cstdint>
#include <map>
#include <optional>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/rational.h>
}

struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace qkvk {

// Places the packets of one file on one timeline, fed every packet in file order, so that
// copies, conversions and re-encodes of any track of the file see the same times.
//
// In formats that allow discontinuities (transport and program streams) a break is an event of
// the file: a packet that lies more than kBreakMicroseconds away both from where its stream
// was to go on and from the latest decode time of any stream (a stream's first packet: from
// the latter alone), or that steps back behind its stream's previous packet (by more than
// kStepBackMicroseconds for pictures, kSoundStepBackMicroseconds for sound, which comes
// several frames to a PES packet), starts a break: the file's offset changes so that it
// follows on, and holds for every stream until the next break, so that sound and picture stay
// together; a stream whose packets still follow on its own clock from before the break (the
// tail of one recording muxed after the head of the next) keeps that clock until a packet of it
// does not. A stream that paused while the others went on keeps its times. After a break the
// picture keeps its cadence: its first frame follows its last one, and the file follows it.
// A sound packet that begins more than half its length before its stream's sound so far ends
// (the tail of one recording against the head of the next, a repeated time) is dropped, and so
// is a sound stream's start that lies far from the file (a damaged time), unless it goes on for
// a second on a clock of its own, which is then taken as it is.
//
// Elsewhere a file's times are what it states, and a gap is kept as far as the file says it
// goes on: a packet timed more than kBreakMicroseconds after its stream's previous one, past
// the end the file states for its other streams (for its only stream, that stream's own), is
// dropped, and so is the rest of its stream beyond that end, unless the stream's own stated
// end covers it and the gap is no longer than the rest of the stream (a slideshow, a long
// still frame).
//
// Everywhere a decode time past the presentation time is taken as where its stream was to go
// on, at most the presentation time.
class QKVKPacketTimeline {
public:
    static constexpr int64_t kBreakMicroseconds = 10'000'000;
    static constexpr int64_t kStepBackMicroseconds = 100'000;
    static constexpr int64_t kSoundStepBackMicroseconds = 1'000'000;
    // How far from its cadence the picture's first frame after a break found on the sound may
    // lie to be moved onto it.
    static constexpr int64_t kCadenceMicroseconds = 1'000'000;

    // A timeline that follows breaks (the kinds of the file's streams, by stream index, tell
    // pictures from sound; the file's first packet is checked against its start, microseconds
    // on its clock), or one bounded by the ends the file states for its streams (microseconds
    // on the file's clock, by stream index).
    static QKVKPacketTimeline followingBreaks(std::map<int, AVMediaType> kinds = {},
                                             std::optional<int64_t> start = std::nullopt);
    static QKVKPacketTimeline boundedBy(std::map<int, int64_t> statedEnds);
    // The timeline the file's format calls for; `start` (microseconds on the file's clock)
    // replaces the file's start where reading begins elsewhere, as after a seek.
    static QKVKPacketTimeline forFile(const AVFormatContext& context, std::optional<int64_t> start = std::nullopt);
    // The timeline of a reading that begins mid-file (after a seek), where the file's packets
    // were given `offset` microseconds and the file goes on at `latest` (microseconds on the
    // timeline): the first packets read are checked against it, and the breaks after them are
    // decided by what is read. Outside formats that allow breaks, forFile's.
    static QKVKPacketTimeline forFileFrom(const AVFormatContext& context, int64_t offset, int64_t latest);

    // Whether the stream's packets are placed on the timeline: its pictures and sound.
    static bool placesStream(const AVStream& stream);

    // Whether the format allows discontinuities: every stream's packets are then needed to
    // place any one stream's.
    bool followsBreaks() const { return followsBreaks_; }

    // Moves the packet's times (ticks of timeBase) onto the timeline; false when the packet is
    // to be dropped. A sample that would last into a gap past the stated end lasts as long as
    // its stream's previous one.
    bool place(int stream, AVRational timeBase, int64_t& dts, int64_t& pts, int64_t& duration);
    bool place(AVPacket& packet, AVRational timeBase);

    // Microseconds added to the file's times at the packet placed last.
    int64_t offset() const { return lastOffset_; }

private:
    struct StreamState {
        int64_t firstDts;  // microseconds, on the timeline
        int64_t previousDts;
        int64_t nextDts;
    };

    // Decides the packet's time and the offset it is given.
    bool placeFollowingBreaks(int stream, int64_t& time, int64_t length, int64_t& offset);
    bool keepWithinStatedEnds(int stream, AVRational timeBase, int64_t time, int64_t pts, int64_t& duration);
    // Whether a gap of the stream from `from` to `to` (microseconds) is one the file states.
    bool statesGap(int stream, int64_t from, int64_t to) const;
    AVMediaType kindOf(int stream) const;

    bool followsBreaks_ = false;
    std::map<int, AVMediaType> kinds_;
    std::map<int, int64_t> statedEnds_;
    int64_t offset_ = 0;  // microseconds added to every packet of the file
    int64_t lastOffset_ = 0;  // given to the packet placed last
    // Streams not yet past the latest break: the offset their packets still follow on with.
    std::map<int, int64_t> behind_;
    std::map<int, StreamState> streams_;
    std::optional<int64_t> latest_;  // the latest decode time placed, of any stream
    bool pictureAfterBreak_ = false;  // a break moved the file; its picture has not come since
    // The sound a stream lost from its start as lying far from the file (microseconds, on the
    // timeline): where it began and ended.
    struct Stray {
        int64_t first;
        int64_t end;
    };
    std::map<int, Stray> strays_;
    bool droppedAny_ = false;
};

}  // namespace qkvk
