#pragma once

#include <memory>
#include <vector>

#include "platform/qkvk/reading/QKVKMovieReader.h"

namespace qkvk {

// Parts played back to back as one track of the first part's type, description and
// timeScale, lasting duration; each later part's samples are moved behind the earlier parts.
std::shared_ptr<QKVKMovieReaderTrack> makeJoinedTrack(std::vector<std::shared_ptr<QKVKMovieReaderTrack>> parts,
                                                      int64_t duration);

// The samples of a track from `from` up to `to` (in its timeScale), counted from `from`.
// Video starts at the key frame before `from` (those frames get times before 0) and ends
// before the first sample decoded at or after `to`; interleaved linear PCM is cut to the exact
// range, compressed audio keeps the packets that overlap it.
std::shared_ptr<QKVKMovieReaderTrack> makeTrimmedTrack(std::shared_ptr<QKVKMovieReaderTrack> track, int64_t from,
                                                       int64_t to);

}  // namespace qkvk
