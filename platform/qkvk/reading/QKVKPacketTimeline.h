#pragma once

#include <cstdint>
#include <map>
#include <optional>

extern "C" {
#include <libavutil/rational.h>
}

struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace qkvk {

// Places the packets of one file on one timeline, fed every packet in file order, so that
// copies, conversions and re-encodes of any track of the file see the same times.
//
// In formats that allow discontinuities (transport and program streams), a packet whose decode
// time lies more than kBreakMicroseconds ahead of where its stream was expected to go on, or
// more than kStepBackMicroseconds behind its stream's previous packet, starts a break: the file's
// offset changes so that it follows on, and the offset holds for every stream of the file until
// the next break, so that sound and picture stay together.
//
// Elsewhere a file's times are what it states, and a gap is kept as far as the file says it
// goes on: a packet timed more than kBreakMicroseconds after its stream's previous one, past
// the end the file states for its other streams (for its only stream, that stream's own), is
// dropped, and so is the rest of its stream beyond that end.
class QKVKPacketTimeline {
public:
    static constexpr int64_t kBreakMicroseconds = 10'000'000;
    static constexpr int64_t kStepBackMicroseconds = 100'000;

    // A timeline that follows breaks, or one bounded by the ends the file states for its streams
    // (microseconds on the file's clock, by stream index).
    static QKVKPacketTimeline followingBreaks();
    static QKVKPacketTimeline boundedBy(std::map<int, int64_t> statedEnds);
    // The timeline the file's format calls for.
    static QKVKPacketTimeline forFile(const AVFormatContext& context);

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
    int64_t offset() const { return offset_; }

private:
    struct StreamState {
        int64_t previousDts;  // microseconds, on the timeline
        int64_t nextDts;
    };

    // Where a packet of the stream that follows a gap may lie at the latest.
    std::optional<int64_t> boundAfterGap(int stream) const;

    bool followsBreaks_ = false;
    std::map<int, int64_t> statedEnds_;
    int64_t offset_ = 0;  // microseconds added to every packet of the file
    std::map<int, StreamState> streams_;
    bool droppedAny_ = false;
};

}  // namespace qkvk
