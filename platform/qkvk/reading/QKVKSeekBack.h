#pragma once

#include <cstdint>
#include <functional>

extern "C" {
#include <libavutil/rational.h>
}

struct AVPacket;

namespace qkvk {

// Where a seek placed reading, as the reader of the packets after it sees it.
enum class QKVKSeekLanding {
    atOrBefore,  // at a key frame at or before the time
    past,        // the first key frame lies after the time
    failed,      // the demuxer could not seek there
};

// A seek in a file without an index (a transport stream) may land past the key frame that a
// time needs. Seeks to the target (stream ticks), then further back by one second and doubling
// distances while the place lies after `start`; true once `seekTo` lands at or before the
// target. False when a seek fails or no place after the start lands early enough: reading is to
// begin at the file's start then.
bool seekBackUntilLanded(int64_t target, int64_t start, AVRational timeBase,
                         const std::function<QKVKSeekLanding(int64_t place)>& seekTo);

// Whether a packet read after a seek, before the first key frame, tells that the landing is past
// the target: it is decoded after the target (shown after it, when it has no decode time), so
// every key frame still to come is shown after the target too.
bool decodesAfter(const AVPacket& packet, int64_t target);

// After a seek: whether the first key frame of the stream (every sound packet is one) that
// `readNext` gives into `packet` is shown at or before the target (stream ticks). It is left in
// `packet` then, to be the first packet read; the packets before it cannot be decoded. Reading
// stops at the first packet decoded after the target, as no later key frame can answer it: a
// stream with few key frames is not read to its end.
bool landedAtOrBefore(int64_t target, bool sound, AVPacket& packet, const std::function<bool(AVPacket&)>& readNext);

}  // namespace qkvk
