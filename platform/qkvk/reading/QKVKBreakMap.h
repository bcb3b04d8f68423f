#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "NerithKit/utils/FileURL.h"

struct AVFormatContext;
struct AVPacket;

namespace qkvk {

// Where the clock of a file that allows discontinuities (a transport or program stream) breaks,
// and the offset that QKVKPacketTimeline gives each stretch between breaks: what a reader needs
// to place any packet, or to seek to any time, without reading the file from its start.
//
// The map is found once per file and shared by every reader of it. The file is not read whole:
// the decode times of its streams are probed at spaced byte places, about two seconds of the
// file apart (a small file is read whole); only the stretches between two probes whose times
// do not follow on (and the first, where a stream's first packets are checked, and the last)
// are read through a timeline, which decides the breaks in them as a reading of the whole
// file does. A step back shorter than
// the spacing that a later packet makes up for is not found.
class QKVKBreakMap {
public:
    // A stretch of the file between two breaks: where it begins in the file (bytes), the offset
    // its packets are given and where it begins on the timeline (microseconds).
    struct Stretch {
        int64_t position = 0;
        int64_t offset = 0;
        int64_t start = 0;
        bool operator==(const Stretch&) const = default;
    };

    // A packet the rule placed otherwise than by its stretch's offset, where the map read it:
    // left out (overlapping sound, a stream's damaged first packet), or given times of its own
    // (ticks of its stream, on the timeline). Known by its stream, its place in the file and its
    // decode time as read (else its presentation time): a parser splits one PES packet of sound
    // into frames that share its place.
    struct Placement {
        bool dropped = false;
        int64_t dts = 0;
        int64_t pts = 0;
    };
    using PacketKey = std::tuple<int, int64_t, int64_t>;

    // The file's map, found on the first call for a file (known by device, inode, size and
    // modification time) and shared afterwards; null when the file cannot be read.
    static std::shared_ptr<const QKVKBreakMap> forFile(const nerith::FileURL& url);
    // The map of a file opened and analysed as `context` (read from, and left anywhere), probed
    // every `probeSpacingBytes`; read whole when that is 0.
    static QKVKBreakMap find(AVFormatContext& context, int64_t probeSpacingBytes);

    const std::vector<Stretch>& stretches() const { return stretches_; }

    // Where each stream's last packet with a place of its own lies in the file: a parser splits
    // one PES packet of sound into frames, and only the first keeps the place. A reader keeps
    // one from the start of its reading or from a seek on.
    using Places = std::map<int, int64_t>;
    // Gives a packet without a place of its own that of its stream's last packet with one.
    static void carryPlace(AVPacket& packet, Places& places);

    // Moves the packet's times (ticks of timeBase) onto the timeline as the rule placed it where
    // the map read it, else by the offset of the stretch it lies in (by its place in the file;
    // the last stretch's when it has none); false when the packet is to be passed over.
    bool place(AVPacket& packet, AVRational timeBase, Places& places) const;

    // Positions reading of the stream near the time on the timeline (ticks of the stream): by
    // FFmpeg's seek where the file has no break, else by bisecting the stretch that holds the
    // time. Reading may land after the time's key frame; false when the seek fails.
    bool seek(AVFormatContext& context, int stream, int64_t time) const;

private:
    const Stretch& stretchAtTime(int64_t microseconds) const;
    int64_t endOf(const Stretch& stretch) const;

    std::vector<Stretch> stretches_{Stretch{0, 0, std::numeric_limits<int64_t>::min()}};
    std::map<PacketKey, Placement> placements_;
    int64_t fileSize_ = 0;
};

}  // namespace qkvk
