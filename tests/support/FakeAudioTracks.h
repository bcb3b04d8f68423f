#pragma once

#include <cstdint>
#include <memory>
#include <set>

#include "support/FakeMediaLayer.h"

namespace testsupport {

// A 16-bit linear PCM track of count samples of framesEach frames each, timed in frames from
// startFrame; value(channel, frame) gives each sample in -1..1 by its time. The samples whose
// indexes are missing are left out, as a stretch the track lacks.
std::shared_ptr<FakeSampleTrack> pcmTrack(double rate, uint32_t channels, int count, uint32_t framesEach,
                                          float (*value)(uint32_t channel, int64_t frame), int64_t startFrame = 0,
                                          const std::set<int>& missing = {});

// A video description of the codec at 23.976 frames a second.
std::shared_ptr<qkvk::QKVKVideoDescription> videoDescription(const char* codec);

// The 16-bit samples of one channel of the interleaved PCM blocks a track received.
std::vector<int16_t> pcmChannel(const FakeWriterTrack& track, uint32_t channel, uint32_t channels);

}  // namespace testsupport
