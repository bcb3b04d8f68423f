// Makes the thumbnails of every media file named on the command line the way the thumbnail
// run does (a reader, a generator on it, JPEG at the run's quality), one clip at a time, and
// writes them into the output folder. "-c N" images per clip (0: open each clip's files for
// thumbnails but make no image, the fixed part of a clip's cost), "-x S" the maximum side.
// Usage: thumbnail_clips [-c N] [-x S] OUT FILE...
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/qkvk/reading/QKVKClipItem.h"
#include "platform/qkvk/reading/QKVKMovieReader.h"
#include "platform/qkvk/thumbnails/QKVKJPEGEncoder.h"
#include "platform/qkvk/thumbnails/QKVKMovieThumbnailGenerator.h"

namespace {

// Makes one clip's images and waits for its completion; the number of files written.
int thumbnail(const std::string& path, const std::string& out, int count, int size) {
    using namespace qkvk;
    auto clip = QKVKClipItem::clipItemWithURL(nerith::FileURL::fromAbsolutePath(path));
    auto reader = QKVKMovieReader::movieReaderForSourceClip(clip);
    auto generator = QKVKMovieThumbnailGenerator::initWithMovieReader(reader, clip);
    if (!generator) return 0;
    generator->setMaxThumbDimension(size);
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    int written = 0;
    generator->setThumbsComplete([&](std::optional<QKVKError>) {
        std::lock_guard guard(lock);
        finished = true;
        done.notify_all();
    });
    const std::string stem = out + "/" + clip->clipName() + "_";
    generator->generateImagesWithTotalCoverageCount(count, [&](std::optional<QKVKImage> image) {
        if (!image) return;
        const auto jpeg = encodeJPEG(*image, kThumbnailJPEGQuality);
        if (!jpeg) return;
        std::ofstream file(stem + std::to_string(written) + ".jpg", std::ios::binary);
        file.write(reinterpret_cast<const char*>(jpeg->data()), static_cast<std::streamsize>(jpeg->size()));
        ++written;
    });
    std::unique_lock guard(lock);
    done.wait(guard, [&] { return finished; });
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    int count = 1, size = 320;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-c" && i + 1 < argc)
            count = std::atoi(argv[++i]);
        else if (argument == "-x" && i + 1 < argc)
            size = std::atoi(argv[++i]);
        else
            arguments.push_back(argument);
    }
    if (arguments.size() < 2) {
        std::fputs("usage: thumbnail_clips [-c N] [-x S] OUT FILE...\n", stderr);
        return 64;
    }
    int written = 0;
    for (size_t i = 1; i < arguments.size(); ++i) written += thumbnail(arguments[i], arguments[0], count, size);
    std::printf("%d images\n", written);
    return 0;
}
