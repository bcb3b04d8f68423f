#pragma once

#include <memory>
#include <optional>

#include "NerithKit/utils/FileURL.h"
#include "platform/qkvk/reading/QKVKMovieReader.h"

namespace qkvk {

// A track of one stream of a media file whose samples are read from the file (opened again,
// on the first seek or read, kept open while the track is read and let go of at its end), each
// placed on the file's timeline as it is read (QKVKPacketPlacer). Sample times are counted
// in the track's timeScale from the movie's start (in microseconds, as the describing open
// found it), else from the stream's own start, so that the tracks of a file stay in sync.
std::shared_ptr<QKVKMovieReaderTrack> makeFileTrack(const nerith::FileURL& url, int streamIndex,
                                                    nerith::FourCharCode mediaType,
                                                    std::shared_ptr<const QKVKMediaDescription> description,
                                                    int32_t timeScale, int64_t duration,
                                                    std::optional<int64_t> movieStartMicroseconds);

}  // namespace qkvk
