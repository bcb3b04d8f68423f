#pragma once

#include <string>
#include <vector>

#include "tests/support/TempTree.h"

namespace testsupport {

// True when the ffmpeg command-line tool is there to make test media.
bool canMakeMedia();

// Runs ffmpeg with the arguments; the last one is the output, relative to the tree (its
// folders are made). Fails the current test when ffmpeg fails.
void makeMedia(TempTree& tree, std::vector<std::string> arguments);

// A short test-pattern movie with a tone: seconds long, at the given size, encoded with the
// given codec arguments (e.g. {"-c:v", "libx264"}).
void makeMovie(TempTree& tree, const std::string& relative, double seconds, const std::vector<std::string>& codec = {});

}  // namespace testsupport
