#include "tests/support/MediaFiles.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/ProcessRunner.h"

namespace testsupport {

constexpr const char* kFFmpeg = "/usr/bin/ffmpeg";

bool canMakeMedia() { return std::filesystem::exists(kFFmpeg); }

void makeMedia(TempTree& tree, std::vector<std::string> arguments) {
    const std::filesystem::path output = tree.path(arguments.back());
    std::filesystem::create_directories(output.parent_path());
    arguments.back() = output.string();
    arguments.insert(arguments.begin(), {"-nostdin", "-v", "error", "-y"});
    const ProcessResult result = runProcess(kFFmpeg, arguments);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
}

void makeMovie(TempTree& tree, const std::string& relative, double seconds, const std::vector<std::string>& codec) {
    const std::string duration = std::to_string(seconds);
    std::vector<std::string> arguments = {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=" + duration,
                                          "-f", "lavfi", "-i", "sine=f=440:d=" + duration, "-shortest"};
    arguments.insert(arguments.end(), codec.begin(), codec.end());
    arguments.push_back(relative);
    makeMedia(tree, std::move(arguments));
}

nlohmann::json probeMedia(const std::string& path) {
    const ProcessResult result =
        runProcess("/usr/bin/ffprobe", {"-v", "error", "-of", "json", "-show_format", "-show_streams", path});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    if (result.exitStatus != 0) return nullptr;
    return nlohmann::json::parse(result.standardOutput, nullptr, false);
}

}  // namespace testsupport
