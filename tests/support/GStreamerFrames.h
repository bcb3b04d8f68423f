#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Why GStreamer cannot play a QuickTime movie here (its command-line player, its QuickTime
// demuxer or its checksum sink is missing); empty when it can. A test whose GStreamer check
// cannot run says so with this reason rather than drop the check silently.
std::string whyGStreamerCannotPlay();

// The MD5 hashes of the pictures GStreamer shows of the file's first video track, in order:
// the file through qtdemux and decodebin, converted to planar 4:2:0 (the bytes ffmpeg's
// framemd5 hashes for yuv420p), pictures outside the demuxer's segments dropped as a player's
// sink drops them. Fails the current test when the pipeline fails.
std::vector<std::string> gstreamerFrameHashes(const std::string& path);

}  // namespace testsupport
