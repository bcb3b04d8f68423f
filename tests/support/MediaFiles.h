#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/TempTree.h"

namespace testsupport {

// True when the ffmpeg command-line tool is there to make test media.
bool canMakeMedia();

// A test that makes its media in a temporary tree; skipped where ffmpeg is not installed.
class MediaTest : public testing::Test {
protected:
    void SetUp() override {
        if (!canMakeMedia()) GTEST_SKIP() << "ffmpeg is not installed";
    }
    TempTree tree;
};

// Runs ffmpeg with the arguments; the last one is the output, relative to the tree (its
// folders are made). Fails the current test when ffmpeg fails.
void makeMedia(TempTree& tree, std::vector<std::string> arguments);

// A short test-pattern movie with a tone: seconds long, at the given size, encoded with the
// given codec arguments (e.g. {"-c:v", "libx264"}).
void makeMovie(TempTree& tree, const std::string& relative, double seconds, const std::vector<std::string>& codec = {});

// ffprobe's JSON of a file's format and streams (-show_format -show_streams); fails the current
// test and gives null when ffprobe fails. A file asked of again as it stands is not probed again.
nlohmann::json probeMedia(const std::string& path);

// How far apart a file's video and audio streams lie, as a player reading it front to back meets them: the
// packets taken in file order, the largest difference (seconds) between the streams' latest
// decode times while every stream has begun and none has ended. ffmpeg's copies give about one
// packet's duration. Fails the current test and gives infinity when ffprobe fails.
double interleavingGap(const std::string& path);

// A picture as ffmpeg decodes it: its time (seconds, as the file times it) and the MD5 hash of
// its bytes.
struct DecodedFrame {
    double time;
    std::string hash;
};

// The decoded pictures of the file's first video stream in presentation order, each as ffmpeg
// shows it (edit lists applied, times kept as they are).
std::vector<DecodedFrame> decodedFrames(const std::string& path);

// The hashes of the frames timed in [from, to).
std::vector<std::string> hashesIn(const std::vector<DecodedFrame>& frames, double from, double to);

}  // namespace testsupport
