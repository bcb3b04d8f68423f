// Opens and describes every media file named on the command line through the media layer:
// tracks, descriptions, codec names, movie duration, metadata collections and the start
// timecode, as the metadata run reads them. Prints one summary line per file in argument
// order. "-j N" describes N files at a time.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/qkvk/reading/QKVKClipItem.h"
#include "platform/qkvk/QKVKMediaDescriptionUtils.h"
#include "platform/qkvk/reading/QKVKMovieReader.h"

namespace {

// Builds the whole line as one string and prints nothing itself, so several workers can call it at
// once without mixing their output.
std::string describe(const std::string& path) {
    using namespace qkvk;
    auto clip = QKVKClipItem::clipItemWithURL(nerith::FileURL::fromAbsolutePath(path));
    const auto reader = QKVKMovieReader::movieReaderForSourceClip(clip);
    if (!reader || reader->tracks().empty()) return path + " no tracks found";
    std::string line = path;
    for (const auto& track : reader->tracks()) {
        const auto description = track->trackMediaDescription();
        if (const auto video = std::dynamic_pointer_cast<const QKVKVideoDescription>(description)) {
            // A codec the name table does not know shows as "?". The casts drop any fraction of
            // the display size, so 1919.6 prints as 1919.
            line += " " + NSStringFromFourCC(video->codec) + " " +
                    QKVKMediaDescriptionUtils::codecNameForFourCC(video->codec).value_or("?") + " " +
                    std::to_string(static_cast<int>(video->displaySize.width)) + "x" +
                    std::to_string(static_cast<int>(video->displaySize.height));
        } else if (const auto audio = std::dynamic_pointer_cast<const QKVKAudioDescription>(description)) {
            line += " " + QKVKMediaDescriptionUtils::descriptionForASBD(audio->asbd).value_or("?");
        }
        // Duration stays in the track's own units: 250/25 stands for 10 seconds.
        line += " " + std::to_string(track->duration()) + "/" + std::to_string(track->timeScale());
    }
    if (const auto metadata = reader->metadata()) {
        for (const auto& collection : metadata->displayCollections())
            for (const auto& item : collection.metadataItems) line += " " + item.key() + "=" + item.valueAsString();
        if (const auto timecode = metadata->getBestValueForCommonKey("timecode"))
            line += " start=" + timecode->valueAsString();
    }
    char duration[48];
    std::snprintf(duration, sizeof duration, " %.3fs", reader->movieDuration().seconds());
    return line + duration;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> paths;
    unsigned jobs = 1;
    for (int i = 1; i < argc; ++i) {
        // "-j 0" and "-j x" both parse to 0 and are raised to 1 job. A "-j" with nothing after it
        // is taken as a path.
        if (std::string(argv[i]) == "-j" && i + 1 < argc)
            jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
        else
            paths.emplace_back(argv[i]);
    }
    // Sized in full before the workers start and not resized afterwards, so each one writes its
    // own slot without a lock.
    std::vector<std::string> lines(paths.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < jobs; ++w)
        workers.emplace_back([&] {
            // The atomic increment hands out each index once, and a worker stops at the first
            // index past the end. With 3 files and 2 jobs, indexes 0 to 2 are described and 3 and
            // 4 end the workers.
            for (size_t i = next++; i < paths.size(); i = next++) lines[i] = describe(paths[i]);
        });
    // Joining all workers before printing keeps the output in argument order, whichever file was
    // finished first.
    for (auto& worker : workers) worker.join();
    for (const auto& line : lines) std::puts(line.c_str());
    return 0;
}
