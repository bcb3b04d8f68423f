#include "platform/qkvk/transcode/QKVKVideoEncoding.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/cpu.h>
}

namespace qkvk {
namespace {

std::string threadsFor(const char* codec, int width, int height) {
    const QKVKVideoEncodingFrame frame{width, height, {1, 25}, {25, 1}, {}};
    return videoEncoderCandidates(nerith::fourCharCode(codec), frame, std::nullopt).front().options.at("threads");
}

// Frame threads of an intra encoder each hold a whole picture: at 4K they are bounded so that
// the service stays within its memory budget, while HD pictures and long-GOP encoders get all.
TEST(VideoEncoderThreads, LargeIntraPicturesGetFewerFrameThreads) {
    EXPECT_EQ(threadsFor("apcn", 1920, 1080), "auto");
    EXPECT_EQ(threadsFor("avc1", 3840, 2160), "auto");
    if (av_cpu_count() <= 6) GTEST_SKIP() << "too few cores to bound";
    for (const char* codec : {"apcn", "ap4h", "dh10"}) {
        const std::string threads = threadsFor(codec, 3840, 2160);
        ASSERT_NE(threads, "auto") << codec;
        EXPECT_GE(std::stoi(threads), 2) << codec;
        EXPECT_LT(std::stoi(threads), av_cpu_count()) << codec;
    }
}

}  // namespace
}  // namespace qkvk
