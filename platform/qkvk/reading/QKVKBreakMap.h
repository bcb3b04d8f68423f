#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

#include "NerithKit/utils/FileURL.h"

struct AVFormatContext;
struct AVPacket;

namespace qkvk {

// Where the clock of a file that allows discontinuities (a transport or program stream) breaks,
// and the offset that QKVKPacketTimeline gives each stretch between breaks: where a time lies
// in the file (for seeks, trims and progress) and the offset that a reading starting in the
// middle of the file begins with, without reading the file from its start.
//
// The map is found once per file and shared by every reader of it. The decode times of its streams
// are probed at spaced byte places (in a transport stream, read from the PES headers there), about
// two seconds of the file apart (a file of up to 16 MB, or of less than about 1 Mb/s, is read
// whole), and each probed step is judged against the file's own rate of time to bytes: the start of
// the file is read through the rule, which gives that rate with its breaks closed, and the median
// of the probed steps must agree with it. Every stretch whose step disagrees with the rate by more
// than a step back the rule follows (0.1 s for pictures), or whose probes do not find the same
// streams, is read through a timeline, which decides the breaks in it as a reading of the whole
// file does; so are the first stretches (where each stream's first packets are checked) and the
// last. Where breaks are dense (many steps disagree, or the probes' rate is not the rate read) the
// file is read whole. What the probes cannot see is a break that a jump within the same two seconds
// of the file makes up for (a step back followed by a jump forward as long, or a stretch shorter
// than the spacing whose times jump away and come back), and a step back only a little over 0.1 s
// in a file whose rate varies as much.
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

    // The map of the file that `opened` (a context opened with openMediaFile) reads, found on
    // the first call for that file and shared afterwards: the file is known by the identity of
    // the context's own descriptor, and its map is found by opening the URL, which must still
    // name that file. Null when it cannot be found (not kept: a later call tries again).
    static std::shared_ptr<const QKVKBreakMap> forFile(const AVFormatContext& opened, const nerith::FileURL& url);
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

    // The offset of the stretch in which a place in the file (bytes) lies: what a reading that
    // begins there adds to the file's times.
    int64_t offsetAt(int64_t position) const;

    // Positions reading of the stream near the time on the timeline (ticks of the stream): by
    // FFmpeg's seek where the file has no break, else by bisecting the stretch that holds the
    // time. Reading may land after the time's key frame; false when the seek fails.
    bool seek(AVFormatContext& context, int stream, int64_t time) const;

private:
    const Stretch& stretchAtTime(int64_t microseconds) const;
    int64_t endOf(const Stretch& stretch) const;

    std::vector<Stretch> stretches_{Stretch{0, 0, std::numeric_limits<int64_t>::min()}};
    int64_t fileSize_ = 0;
    // The length of the file's transport stream packets, whose headers the probes read; 0 for
    // another kind of file.
    int packetBytes_ = 0;
};

}  // namespace qkvk
