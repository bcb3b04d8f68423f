// Runs FRAMES 1080p frames through the transcode service's picture processor with one overlay
// burning in a running timecode, as the service does before ProRes encoding.
// Usage: overlay_frames (timecode|long) FRAMES
//   timecode: the overlay text is "{{TIMECODE}}";
//   long:     the timecode followed by 64 KB of text, most of it outside the picture.
// Prints the mean milliseconds per frame.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" {
#include <libavutil/frame.h>
}

#include "NerithKit/utils/FourCharCode.h"
#include "platform/qkvk/QKVKFFmpegOwners.h"
#include "platform/qkvk/transcode/QKVKPictureProcessor.h"

namespace {

using namespace qkvk;

std::string overlayText(const std::string& kind) {
    std::string text = "{{TIMECODE}}";
    if (kind != "long") return text;
    const std::string filler = " Reel A001, scene 12, take 3: the quick brown fox jumps over the lazy dog.";
    while (text.size() + filler.size() <= 64 << 10) text += filler;
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: overlay_frames (timecode|long) FRAMES\n");
        return 64;
    }
    const int frames = std::atoi(argv[2]);
    QKVKTranscodeSettings settings;
    settings.overlays.push_back(QKVKOverlay{overlayText(argv[1]), QKVKOverlay::Position::bottom, 0.05, 0.03});
    settings.timecode = QKVKTimeCodeDescription::timecodeWithHours(1, 0, 0, 0, nerith::fourCharCode("f25p"));
    auto processor = QKVKPictureProcessor::make({1920, 1080, "yuv422p10le"}, settings);
    if (!processor.value) {
        std::fprintf(stderr, "%s\n", processor.error.c_str());
        return 1;
    }
    QKVKFramePointer source = newFrame();
    source->format = AV_PIX_FMT_YUV420P;
    source->width = 1920;
    source->height = 1080;
    if (av_frame_get_buffer(source.get(), 0) < 0) return 1;
    for (int plane = 0; plane < 3; ++plane)
        for (int y = 0; y < (plane ? 540 : 1080); ++y)
            for (int x = 0; x < (plane ? 960 : 1920); ++x)
                source->data[plane][y * source->linesize[plane] + x] = plane ? 128 : uint8_t(16 + (x + y) % 220);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        QKVKFramePointer out = newFrame();
        if (auto failure = processor.value->process(*source, i, *out)) {
            std::fprintf(stderr, "%s\n", failure->c_str());
            return 1;
        }
    }
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%.3f ms per frame\n", elapsed.count() / frames);
    return 0;
}
