#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace testsupport {

// What a QuickTime or MPEG-4 movie atom states about one track.
struct TrackHeaders {
    struct Edit {
        uint64_t duration = 0;  // in the movie's timescale
        int64_t mediaTime = 0;  // -1 for an empty edit
    };
    uint32_t trackID = 0;
    std::string handler;  // "vide", "soun", "tmcd", ...
    uint64_t duration = 0;  // the track header's, in the movie's timescale
    uint32_t mediaTimeScale = 0;
    uint64_t mediaDuration = 0;    // the media header's
    uint64_t sampleDurations = 0;  // the sum of the time-to-sample table, in the media's timescale
    bool hasEditList = false;
    std::vector<Edit> edits;
};

struct MovieHeaders {
    uint32_t timeScale = 0;
    uint64_t duration = 0;
    std::vector<TrackHeaders> tracks;
};

// The headers of the file's top-level movie atom, or why they cannot be read.
std::variant<MovieHeaders, std::string> readMovieHeaders(const std::string& path);

// Fails the current test unless the file's durations hold together as every reader expects:
// each track's media lasts at least as long as its samples, each track as long as its edits
// (as its media, without an edit list), and the movie as long as its longest track.
void expectConsistentMovieHeaders(const std::string& path);

// Replaces the edit list of the movie's track at the index (in the movie atom's order) with the
// edits (durations in the movie's timescale, media times in the track's; version 0, or 1 where
// a duration needs 64 bits). The movie atom must be the file's last atom, as ffmpeg writes it
// without fast start, since its size changes. Fails the current test when it cannot.
void replaceEditList(const std::string& path, size_t trackIndex, const std::vector<TrackHeaders::Edit>& edits);

}  // namespace testsupport
