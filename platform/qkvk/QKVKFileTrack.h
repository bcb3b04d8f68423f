#pragma once

#include <memory>

#include "NerithKit/utils/FileURL.h"
#include "platform/qkvk/QKVKMovieReader.h"

namespace qkvk {

// A track of one stream of a media file whose samples are read from the file (opened again,
// on the first seek or read, and kept open while the track is read). Sample times are counted
// from the stream's start in the track's timeScale.
std::shared_ptr<QKVKMovieReaderTrack> makeFileTrack(const nerith::FileURL& url, int streamIndex,
                                                    nerith::FourCharCode mediaType,
                                                    std::shared_ptr<const QKVKMediaDescription> description,
                                                    int32_t timeScale, int64_t duration);

}  // namespace qkvk
