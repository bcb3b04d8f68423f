/*
 * Runs GStreamer's command-line tools as child processes, first to learn whether they can play a
 * movie and then to hash its pictures. The answers come from exit statuses and from the text a
 * pipeline prints.
 */
#include "support/GStreamerFrames.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/ProcessRunner.h"

namespace testsupport {

namespace {
constexpr const char* kLaunch = "gst-launch-1.0";
constexpr const char* kInspect = "gst-inspect-1.0";
}

std::string whyGStreamerCannotPlay() {
    // The tools are looked for first, because the element check below runs gst-inspect-1.0 itself.
    for (const char* tool : {kLaunch, kInspect})
        if (findExecutable(tool).empty()) return std::string("GStreamer is not installed (no ") + tool + " on PATH)";
    for (const char* element : {"qtdemux", "checksumsink"})
        if (runProcess(findExecutable(kInspect), {"--exists", element}).exitStatus != 0)
            return std::string("GStreamer's ") + element + " element is not installed";
    return {};
}

std::vector<std::string> gstreamerFrameHashes(const std::string& path) {
    // checksumsink prints each buffer's time and hash; a base sink drops what lies outside
    // the segment, as a display would.
    const auto result = runProcess(findExecutable(kLaunch), {"-q", "filesrc", "location=" + path, "!", "qtdemux", "name=demux",
                                             "demux.video_0", "!", "decodebin", "!", "videoconvert", "!",
                                             "video/x-raw,format=I420", "!", "checksumsink", "hash=md5"});
    // A failure is recorded without leaving the function, so the hashes printed before it are
    // still returned.
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    std::vector<std::string> hashes;
    std::istringstream lines(result.standardOutput);
    for (std::string time, hash; lines >> time >> hash;) hashes.push_back(hash);
    return hashes;
}

}  // namespace testsupport
