#pragma once

#include <string>
#include <vector>

#include "tests/support/TempTree.h"

namespace testsupport {

// A transport stream as a camera or a capture joins its recordings: one recording per clock
// start (seconds), each `seconds` long, 320x240 H.264 with B-frames and a key frame a second
// at the given video bit rate (ffmpeg's notation) and MP2 sound, muxed as ffmpeg does by
// default (several sound frames to a PES packet), the recordings joined with `cat`. Fails
// the current test when ffmpeg fails.
void joinRecordings(TempTree& tree, const std::string& name, const std::vector<double>& clockStarts, double seconds,
                    const std::string& bitRate = "1M");

}  // namespace testsupport
