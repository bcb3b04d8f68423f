#pragma once

#include <string>
#include <vector>

namespace testsupport {

// True when GStreamer's command-line player and its QuickTime demuxer are installed.
bool canPlayWithGStreamer();

// The MD5 hashes of the pictures GStreamer shows of the file's first video track, in order:
// the file through qtdemux and decodebin, converted to planar 4:2:0 (the bytes ffmpeg's
// framemd5 hashes for yuv420p), pictures outside the demuxer's segments dropped as a player's
// sink drops them. Fails the current test when the pipeline fails.
std::vector<std::string> gstreamerFrameHashes(const std::string& path);

}  // namespace testsupport
