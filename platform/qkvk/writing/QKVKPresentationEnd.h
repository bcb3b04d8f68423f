#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct AVPacket;

namespace qkvk {

class QKVKOutputFile;

// What a stream's packets present, in its time base: the first packet's pts, the latest end
// of any packet, and the latest end of a shown packet (one not marked AV_PKT_FLAG_DISCARD,
// which is decoded for the frames that refer to it and never shown).
struct QKVKPresentedSpan {
    std::optional<int64_t> firstPts;
    std::optional<int64_t> end;
    std::optional<int64_t> shownEnd;
    std::optional<int64_t> firstDts;

    void add(const AVPacket& packet);
    // Packets that are never shown reach past the last shown one.
    bool endsWithHiddenPackets() const { return firstPts && shownEnd && end && *shownEnd < *end; }
};

// A part of a track's media that one edit shows, in the track's time base: from the movie time
// `start` to `end`, the media from the written time `mediaStart` on.
struct QKVKWrittenEdit {
    int64_t start = 0;
    int64_t end = 0;
    int64_t mediaStart = 0;
};

// A QuickTime or MPEG-4 track and what its packets present, in its media timescale; `edits`
// when the track shows its media in several parts, or in one after nothing and hidden frames
// (written times less `firstDts` are media times).
struct QKVKTrackPresentation {
    uint32_t trackID = 0;
    int32_t timeScale = 0;
    QKVKPresentedSpan span;
    std::vector<QKVKWrittenEdit> edits;
    int64_t firstDts = 0;
};

// FFmpeg 5.1's QuickTime and MPEG-4 muxer writes one edit after a track's empty one, which
// ends at its first packet: a track given `edits` gets those instead, after an empty one up to
// the first (the movie atom grows by what they take). FFmpeg 5.1's
// QuickTime and MPEG-4 muxer ends a track's edit where its latest packet ends,
// shown or not, and rounds each track's durations on its own. These set, in the bytes of the
// movie atom ("moov"): the last edit of each track with hidden packets at its end to where its
// last shown packet ends; each track's media duration to at least its samples' and its track
// duration to the sum of its edits; each timecode track to last as long as the track that
// refers to it (its last edit, and its one sample as far as that edit reaches); and the
// movie's duration to its longest track's. A track is changed only when every field it has
// to change was found; the movie's duration only when every track's was.
void endPresentationsAtShownPackets(std::vector<uint8_t>& moov, const std::vector<QKVKTrackPresentation>& tracks);

// The same in a finished movie file, whose top-level movie atom is read, changed and written
// back in place. The reason when the file cannot be read or written.
std::optional<std::string> endPresentationsAtShownPackets(QKVKOutputFile& file,
                                                          const std::vector<QKVKTrackPresentation>& tracks);

}  // namespace qkvk
