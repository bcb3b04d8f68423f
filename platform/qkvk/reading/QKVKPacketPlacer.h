#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/qkvk/reading/QKVKDVDSound.h"
#include "platform/qkvk/reading/QKVKPacketTimeline.h"

struct AVFormatContext;
struct AVPacket;

namespace qkvk {

class QKVKBreakMap;

// How a reader places the packets it reads on its file's timeline: each packet goes through the
// rule (QKVKPacketTimeline) as it is read. Where the file allows breaks the rule needs every
// placed stream's packets, so they are all read: reading from the file's start is placed as a
// reading of the whole file places it, and reading from where a seek landed by a timeline that
// begins there with the offset the file's map gives that place, so that a break after the
// landing is decided by what is read, not by the map.
class QKVKPacketPlacer {
public:
    // Placing from the file's start.
    explicit QKVKPacketPlacer(const AVFormatContext& context);

    bool followsBreaks() const { return timeline_.followsBreaks(); }

    // Leaves out of the demuxer's reading each stream of `context` that is neither read (by
    // stream index) nor needed to place those that are.
    void readOnly(AVFormatContext& context, const std::vector<bool>& read) const;

    // Reading of `context` goes on from where a seek put it. Where the file allows breaks,
    // `map` gives the offset of the stretch that place lies in, and the time the seek went to
    // (microseconds on the timeline) is where the file is taken to go on: a packet that lies
    // far from it starts a break, as a sound packet that a muxer held back over a gap in the
    // sound does.
    void landed(const AVFormatContext& context);
    void landed(const AVFormatContext& context, const QKVKBreakMap& map, int64_t time);

    // Moves the packet's times onto the timeline; false when it is to be passed over. Where
    // the file allows breaks, streams the rule does not place keep their times.
    bool place(const AVFormatContext& context, AVPacket& packet);

private:
    QKVKPacketTimeline timeline_;
    // The run of each DVD linear PCM stream read so far, timed by its bytes before the rule
    // places it.
    std::map<int, std::optional<QKVKDVDSoundRun>> dvdSound_;
};

// How far into its file a reading has come by the places of the packets read, where times tell
// nothing of it (a file that allows breaks): a share from 0 to 1 that never goes back. Safe to
// ask from any thread while one thread notes.
class QKVKShareOfFileRead {
public:
    void note(const AVFormatContext& context, const AVPacket& packet);
    // Empty before a packet with a place was noted.
    std::optional<double> share() const;

private:
    int64_t fileBytes_ = 0;  // -1: unknown, 0: not asked yet
    std::atomic<double> share_ = -1;
};

// Where the timeline of a file that allows breaks ends (microseconds): the latest end of a
// packet read near the file's end, moved by the offset `map` gives its place. Reads `context`
// (analysed) from there; empty when nothing can be read.
std::optional<int64_t> timelineEndOf(AVFormatContext& context, const QKVKBreakMap& map);

}  // namespace qkvk
