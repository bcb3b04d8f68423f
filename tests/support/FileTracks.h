#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/qkvk/reading/QKVKMovieReader.h"

namespace testsupport {

// The reader of a file opened as the engine opens a source clip; null when it cannot be read.
std::shared_ptr<qkvk::QKVKMovieReader> fileReader(const std::string& path);

// The tracks of fileReader(path); none when it cannot be read.
std::vector<std::shared_ptr<qkvk::QKVKMovieReaderTrack>> fileTracks(const std::string& path);

// Bytes this process has read so far, from any file; -1 when the system does not tell.
int64_t bytesReadByProcess();

}  // namespace testsupport
