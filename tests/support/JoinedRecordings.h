#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/TempTree.h"

namespace testsupport {

// ffmpeg's arguments for the nth recording of a join (counted from 0), all but the output file.
using RecordingArguments = std::function<std::vector<std::string>(size_t nth)>;

// A transport or program stream as a camera or a capture joins its recordings with `cat`: one
// recording per clock start (seconds), each made by ffmpeg from `recording` with its clock
// moved by its start (-output_ts_offset, which moves the programme clock with the packets'
// times). A recording whose arguments an earlier one had is not made again: that one's bytes
// are repeated, the times of their PES packets moved by the difference of the two starts.
// Fails the current test when ffmpeg fails.
void joinRecordings(TempTree& tree, const std::string& name, const std::vector<double>& clockStarts,
                    const RecordingArguments& recording);

}  // namespace testsupport
