#pragma once

#include <memory>

#include "NerithKit/utils/FileURL.h"

namespace qkvk {

class QKVKMovieReader;

// Describes one media file through libavformat: its video, audio and timecode tracks, its
// duration and its container and stream tags. Empty when FFmpeg cannot open the file. Reads
// are bounded in bytes, analysed duration and time.
std::shared_ptr<QKVKMovieReader> openFFmpegMovieFile(const nerith::FileURL& url);

}  // namespace qkvk
