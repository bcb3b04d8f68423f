// The movie atom mended in place: crafted atoms, each against the atom it must become.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/qkvk/writing/QKVKPresentationEnd.h"

namespace {

using namespace qkvk;
using Bytes = std::vector<uint8_t>;

// Writes the low `width` bytes of the value, highest byte first, the order atoms use for numbers:
// 1000 in 4 bytes becomes 00 00 03 E8. Higher bits are dropped by the cast.
void append(Bytes& bytes, uint64_t value, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

Bytes atom(const char* type, const Bytes& payload) {
    Bytes bytes;
    // An atom's size counts its own header, 4 bytes of size and 4 of type, so an empty payload
    // gives 8.
    append(bytes, payload.size() + 8, 4);
    bytes.insert(bytes.end(), type, type + 4);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes bytes;
    for (const Bytes& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

// A version 0 atom whose fields after version and flags are `fields` (4 bytes each), padded
// with zeros to `size` bytes of payload.
Bytes fullAtom(const char* type, std::vector<uint64_t> fields, size_t size) {
    // Version and flags, both zero.
    Bytes payload(4, 0);
    for (const uint64_t field : fields) append(payload, field, 4);
    // The max keeps the fields when `size` is smaller than they are, so a size of 0 means no
    // padding at all.
    payload.resize(std::max(size, payload.size()), 0);
    return atom(type, payload);
}

// One edit list entry. The duration counts movie ticks, 1000 a second here, while the media time
// counts ticks of the track's own scale; a media time of -1 marks an empty edit, which shows
// nothing.
struct Edit {
    uint32_t duration;
    int32_t mediaTime;
};

struct TrackSpec {
    uint32_t id;
    uint32_t duration;  // the track header's
    uint32_t scale;
    // In ticks of `scale`, unlike the header's duration above, which is in movie ticks: 14336 at
    // 12800 is 1120 movie ticks.
    uint32_t mediaDuration;
    std::vector<std::pair<uint32_t, uint32_t>> samples;  // runs of count and duration
    std::vector<Edit> edits;
    std::vector<uint32_t> timecodes = {};  // the timecode tracks it refers to
    bool headerCutShort = false;
    uint32_t editsCounted = 0;  // when not 0, what the edit list claims to hold
};

Bytes trak(const TrackSpec& spec) {
    // The duration sits at byte 20 of the payload. The short header stops after the track ID, at
    // byte 16, so it has no duration to read or mend.
    const Bytes tkhd = spec.headerCutShort ? fullAtom("tkhd", {0, 0, spec.id}, 0)
                                           : fullAtom("tkhd", {0, 0, spec.id, 0, spec.duration}, 80);
    Bytes elst(4, 0);
    // The claimed count replaces the true one while the entries stay as they are, so a claim of 2
    // over one entry points past the atom's end.
    append(elst, spec.editsCounted ? spec.editsCounted : spec.edits.size(), 4);
    for (const Edit& edit : spec.edits) {
        append(elst, edit.duration, 4);
        append(elst, static_cast<uint32_t>(edit.mediaTime), 4);
        // The playback rate 1.0 as a 16.16 fixed-point number.
        append(elst, 0x00010000, 4);
    }
    Bytes stts(4, 0);
    append(stts, spec.samples.size(), 4);
    for (const auto& [count, duration] : spec.samples) {
        append(stts, count, 4);
        append(stts, duration, 4);
    }
    Bytes tref;
    for (const uint32_t id : spec.timecodes) append(tref, id, 4);
    // The tref atom is left out when there is nothing to refer to, rather than written empty.
    return atom("trak", join({tkhd, atom("edts", atom("elst", elst)),
                              spec.timecodes.empty() ? Bytes{} : atom("tref", atom("tmcd", tref)),
                              atom("mdia", join({fullAtom("mdhd", {0, 0, spec.scale, spec.mediaDuration}, 20),
                                                 atom("minf", atom("stbl", atom("stts", stts)))}))}));
}

// The payload of a movie atom with a 1000-tick movie timescale.
Bytes movie(uint32_t duration, const std::vector<TrackSpec>& tracks) {
    Bytes bytes = fullAtom("mvhd", {0, 0, 1000, duration}, 96);
    for (const TrackSpec& track : tracks) {
        const Bytes one = trak(track);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
}

// A track whose packets run on to `end` though the last shown one stops at `shownEnd`, both in
// ticks of `scale`. With 12800 and 14336 at 12800 a second, 1.0 s is shown and 0.12 s is hidden.
QKVKTrackPresentation hiddenTail(uint32_t trackID, int32_t scale, int64_t shownEnd, int64_t end) {
    QKVKTrackPresentation presentation{trackID, scale, {}, {}, 0};
    presentation.span.firstPts = 0;
    presentation.span.shownEnd = shownEnd;
    presentation.span.end = end;
    return presentation;
}

}  // namespace

TEST(PresentationEnd, MendsTheMovieAtomAndChangesOnlyWhatItReadWhole) {
    struct Case {
        const char* name;
        Bytes moov;
        std::vector<QKVKTrackPresentation> presentations;
        Bytes expected;
    };
    // In the first case 12800 shown ticks make 1000 movie ticks, and 28 samples of 512 make a
    // media of 14336. In the second the edits add up to 21 + 2000 = 2021, so the timecode's one
    // sample grows to 2021 * 90 = 181890, and the movie takes the longest track's 2021. In the
    // third only the second track changes, from 1001 to its edit's 1000.
    const Case cases[] = {
        {"a trimmed copy whose range is followed by decode-only frames: the edit ends with the last "
         "frame shown, the timecode follows, and each media covers its samples",
         movie(1120, {{1, 1120, 12800, 12800, {{28, 512}}, {{1120, 1024}}, {2}},
                      {2, 1200, 12800, 12800, {{1, 14336}}, {{1120, 0}}}}),
         {hiddenTail(1, 12800, 12800, 14336)},
         movie(1000, {{1, 1000, 12800, 14336, {{28, 512}}, {{1000, 1024}}, {2}},
                      {2, 1000, 12800, 14336, {{1, 14336}}, {{1000, 0}}}})},
        {"an untrimmed copy whose video starts with an empty edit: each track lasts as long as its "
         "edits, the timecode as long as the video and its sample as far",
         movie(2022, {{1, 2022, 90000, 180000, {{50, 3600}}, {{21, -1}, {2000, 0}}, {2}},
                      {2, 2022, 90000, 180000, {{1, 180000}}, {{2000, 0}}},
                      {3, 2006, 48000, 97280, {{95, 1024}}, {{2005, 1024}}}}),
         {},
         movie(2021, {{1, 2021, 90000, 180000, {{50, 3600}}, {{21, -1}, {2000, 0}}, {2}},
                      {2, 2021, 90000, 181890, {{1, 181890}}, {{2021, 0}}},
                      {3, 2005, 48000, 97280, {{95, 1024}}, {{2005, 1024}}}})},
        {"a track header cut short: that track and the movie's duration stay, the others are mended",
         movie(1120, {{1, 1120, 12800, 14336, {{28, 512}}, {{1120, 1024}}, {}, true},
                      {2, 1001, 48000, 48000, {{48000, 1}}, {{1000, 0}}}}),
         {hiddenTail(1, 12800, 12800, 14336)},
         movie(1120, {{1, 1120, 12800, 14336, {{28, 512}}, {{1120, 1024}}, {}, true},
                      {2, 1000, 48000, 48000, {{48000, 1}}, {{1000, 0}}}})},
        {"an edit list that counts more edits than it holds: that track stays whole, and its "
         "timecode is not made to follow it",
         movie(1120, {{1, 1120, 12800, 12800, {{28, 512}}, {{1120, 1024}}, {2}, false, 2},
                      {2, 1120, 12800, 14336, {{1, 14336}}, {{1120, 0}}}}),
         {hiddenTail(1, 12800, 12800, 14336)},
         movie(1120, {{1, 1120, 12800, 12800, {{28, 512}}, {{1120, 1024}}, {2}, false, 2},
                      {2, 1120, 12800, 14336, {{1, 14336}}, {{1120, 0}}}})},
        {"no movie header: nothing changes",
         trak({1, 1120, 12800, 12800, {{28, 512}}, {{1120, 1024}}}),
         {hiddenTail(1, 12800, 12800, 14336)},
         trak({1, 1120, 12800, 12800, {{28, 512}}, {{1120, 1024}}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The call works in place and the cases are const, so it gets a copy.
        Bytes moov = c.moov;
        endPresentationsAtShownPackets(moov, c.presentations);
        // Comparing the whole payload also catches a change to a byte that should have been left
        // alone.
        EXPECT_EQ(moov, c.expected);
    }
}
