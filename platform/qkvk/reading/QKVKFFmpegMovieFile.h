#pragma once

#include <memory>

#include "NerithKit/utils/FileURL.h"
#include "platform/qkvk/reading/QKVKMovieReader.h"

namespace qkvk {

// Describes one media file through libavformat: its video, audio and timecode tracks, its
// duration and its container and stream tags. Empty when FFmpeg cannot open the file. Reads
// are bounded in bytes, analysed duration and time; for the whole movie, sound the analysis
// leaves without parameters is looked for further (findLateSoundParameters).
std::shared_ptr<QKVKMovieReader> openFFmpegMovieFile(const nerith::FileURL& url,
                                                     QKVKReadingUse use = QKVKReadingUse::wholeMovie);

}  // namespace qkvk
