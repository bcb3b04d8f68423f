#pragma once

#include <nlohmann/json.hpp>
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

// ffprobe's JSON of a file's format and streams (-show_format -show_streams); fails the current
// test and gives null when ffprobe fails.
nlohmann::json probeMedia(const std::string& path);

}  // namespace testsupport
