/*
 * Flattens a clip, be it one file, joined files or a nested timeline, into an ordered list of file
 * ranges, and maps clip times back onto those ranges. clipSegments builds the list recursively,
 * then cuts it to a timeline's trims; locate walks it, adding up lengths until the time falls
 * inside a segment. A segment's place in the clip is not stored: it is the sum of the lengths
 * before it, so the list's order matters.
 */
#include "platform/qkvk/thumbnails/QKVKClipSegments.h"

#include <algorithm>
#include <unordered_map>

#include "NerithKit/utils/CheckedMath.h"

namespace qkvk {

namespace {

constexpr int32_t kMicroseconds = 1'000'000;

// The segments cut to the range [from, to) of their joint length.
std::vector<QKVKClipSegment> restrict(const std::vector<QKVKClipSegment>& segments, int64_t from, int64_t to) {
    std::vector<QKVKClipSegment> kept;
    int64_t offset = 0;
    for (const QKVKClipSegment& segment : segments) {
        const int64_t next = nerith::checked::saturatingAdd(offset, segment.length);
        // Example: lengths 10 and 20 cut to [5, 15) give 5 from the first file, starting 5 in, and
        // 5 from the start of the second.
        const int64_t start = std::max(from, offset);
        const int64_t end = std::min(to, next);
        if (start < end) kept.push_back({segment.url, segment.fileStart + (start - offset), end - start});
        offset = next;
    }
    return kept;
}

}  // namespace

bool isDecodableClip(const QKVKClipItem& clip) {
    // Tested first, since a RAW clip with a URL would pass the last check.
    if (dynamic_cast<const QKVKRAWClipItem*>(&clip)) return false;
    if (const auto* timeline = dynamic_cast<const QKVKTimelineClipItem*>(&clip)) {
        // all_of is true for an empty range, so this case needs its own answer.
        if (timeline->sourceClips().empty()) return false;
        return std::all_of(timeline->sourceClips().begin(), timeline->sourceClips().end(),
                           [](const auto& member) { return member && isDecodableClip(*member); });
    }
    return clip.clipURL().has_value();
}

std::optional<std::vector<QKVKClipSegment>> clipSegments(const QKVKClipItem& clip, const QKVKFileDuration& durationOf) {
    std::vector<QKVKClipSegment> segments;
    if (const auto* timeline = dynamic_cast<const QKVKTimelineClipItem*>(&clip)) {
        // Members must not be null here; isDecodableClip returns false for a timeline that has a
        // null one.
        for (const auto& member : timeline->sourceClips()) {
            auto memberSegments = clipSegments(*member, durationOf);
            if (!memberSegments) return std::nullopt;
            segments.insert(segments.end(), memberSegments->begin(), memberSegments->end());
        }
        const int64_t total = totalLength(segments);
        const int64_t start = valueInTimescale(timeline->trimStart(), kMicroseconds).value_or(0);
        const int64_t end = valueInTimescale(timeline->trimEnd(), kMicroseconds).value_or(total);
        const int64_t from = std::clamp<int64_t>(start, 0, total);
        // The lower bound is `from`, so an end before the start gives an empty range: total 100,
        // start 80 and end 30 become [80, 80), and the result is an empty list, not nullopt.
        const int64_t to = std::clamp<int64_t>(end, from, total);
        if (from == 0 && to == total) return segments;
        return restrict(segments, from, to);
    }
    const std::optional<nerith::FileURL> primary = clip.clipURL();
    if (!primary) return std::nullopt;
    std::vector<nerith::FileURL> files{*primary};
    files.insert(files.end(), clip.joinURLs().begin(), clip.joinURLs().end());
    // A playlist may name one file many times: each distinct file is read once.
    std::unordered_map<nerith::FileURL, int64_t> lengths;
    for (const nerith::FileURL& file : files) {
        auto known = lengths.find(file);
        if (known == lengths.end()) {
            const std::optional<int64_t> length = durationOf(file);
            if (!length) return std::nullopt;
            // A negative length counts as 0, so offsets never run backwards.
            known = lengths.emplace(file, std::max<int64_t>(*length, 0)).first;
        }
        segments.push_back({file, 0, known->second});
    }
    return segments;
}

int64_t totalLength(const std::vector<QKVKClipSegment>& segments) {
    int64_t total = 0;
    // Lengths come from the files: a total past the largest time stops there.
    for (const QKVKClipSegment& segment : segments) total = nerith::checked::saturatingAdd(total, segment.length);
    return total;
}

std::optional<QKVKSegmentPosition> locate(const std::vector<QKVKClipSegment>& segments, int64_t time) {
    if (segments.empty()) return std::nullopt;
    const int64_t total = totalLength(segments);
    if (total <= 0) return QKVKSegmentPosition{0, segments.front().fileStart};
    // Stopping at total - 1 ensures that some segment ends after the time. With lengths 10, 0, 20,
    // time 10 lands at the start of the third.
    time = std::clamp<int64_t>(time, 0, total - 1);
    int64_t offset = 0;
    for (size_t i = 0; i < segments.size(); ++i) {
        const int64_t end = nerith::checked::saturatingAdd(offset, segments[i].length);
        if (time < end) return QKVKSegmentPosition{i, segments[i].fileStart + (time - offset)};
        offset = end;
    }
    return std::nullopt;
}

int64_t coverageTime(int64_t length, int32_t count, int32_t index) {
    if (count <= 0 || length <= 0) return 0;
    // The product can exceed 64 bits, hence __int128. Length 100, count 3, index 1 gives 3 * 100 /
    // 6 = 50.
    return static_cast<int64_t>(static_cast<__int128>(2 * int64_t(index) + 1) * length / (2 * int64_t(count)));
}

}  // namespace qkvk
