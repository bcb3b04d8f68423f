/*
 * Opens a file by way of a clip item and its movie reader, and takes the process's read count from
 * Linux's /proc.
 */
#include "tests/support/FileTracks.h"

#include <fstream>

#include "platform/qkvk/reading/QKVKClipItem.h"

namespace testsupport {

std::shared_ptr<qkvk::QKVKMovieReader> fileReader(const std::string& path) {
    return qkvk::QKVKMovieReader::movieReaderForSourceClip(
        qkvk::QKVKClipItem::clipItemWithURL(nerith::FileURL::fromAbsolutePath(path)));
}

std::vector<std::shared_ptr<qkvk::QKVKMovieReaderTrack>> fileTracks(const std::string& path) {
    const auto reader = fileReader(path);
    return reader ? reader->tracks() : std::vector<std::shared_ptr<qkvk::QKVKMovieReaderTrack>>{};
}

int64_t bytesReadByProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    // Lines are pairs such as "rchar: 4096"; rchar also counts reads served from the page cache.
    for (int64_t value = 0; io >> key >> value;)
        if (key == "rchar:") return value;
    return -1;
}

}  // namespace testsupport
