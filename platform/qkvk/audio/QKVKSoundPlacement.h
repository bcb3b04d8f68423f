#pragma once

#include <algorithm>
#include <cstdint>

namespace qkvk {

// Where a block of decoded sound begins after the sound placed so far, both in sample frames.
// Stated times and decoded lengths differ by rounding (a tick of the stream's clock, a codec's
// frame), so a block that begins within that slack of the sound's end follows right on. One
// that begins later follows a stretch with nothing to give (packets that could not be decoded,
// a track that paused) and begins at its own time: the stretch is silence. How far a time may
// lie at all is the reader's to bound (QKVKPacketTimeline); this only places what it gives.
inline int64_t soundBlockStart(int64_t soundEnd, int64_t blockTime, int64_t blockFrames, int64_t tickFrames) {
    const int64_t slack = std::max(tickFrames, blockFrames / 2);
    return blockTime - soundEnd > slack ? blockTime : soundEnd;
}

}  // namespace qkvk
