#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "NerithKit/utils/FileURL.h"
#include "platform/qkvk/reading/QKVKClipItem.h"

namespace qkvk {

// Times here are microseconds.
// One stretch of a media file played as part of a clip: the file's range from fileStart
// for length.
struct QKVKClipSegment {
    nerith::FileURL url;
    int64_t fileStart = 0;
    int64_t length = 0;

    friend bool operator==(const QKVKClipSegment&, const QKVKClipSegment&) = default;
};

// Where a clip's time falls: the segment and the time within its file.
struct QKVKSegmentPosition {
    size_t segment = 0;
    int64_t fileTime = 0;
};

// Whether frames of the clip can be decoded here: false for camera RAW clips, also as members
// of a timeline, and for an empty timeline.
bool isDecodableClip(const QKVKClipItem& clip);

// The length of a file's video; empty when the file cannot be read.
using QKVKFileDuration = std::function<std::optional<int64_t>(const nerith::FileURL&)>;

// The files a clip plays, in order: a clip's file, then its join files; a timeline's members
// one after the other, restricted to its trims (each clamped into the timeline). Empty when a
// file cannot be read.
std::optional<std::vector<QKVKClipSegment>> clipSegments(const QKVKClipItem& clip, const QKVKFileDuration& durationOf);

int64_t totalLength(const std::vector<QKVKClipSegment>& segments);

// The segment showing the clip's time, clamped into the clip (a time at or past the end
// shows the last instant; a clip of no known length shows its start); empty without segments.
std::optional<QKVKSegmentPosition> locate(const std::vector<QKVKClipSegment>& segments, int64_t time);

// The time of image `index` of `count` spread evenly across a clip of the length: the middle
// of the index-th of `count` equal parts, (index + 0.5) * length / count, rounded down.
int64_t coverageTime(int64_t length, int32_t count, int32_t index);

}  // namespace qkvk
