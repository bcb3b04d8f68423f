// Video and sound read with their edit lists ignored, placed by their edits; and the edit list
// read from a movie atom through a bounded reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

#include "platform/qkvk/reading/QKVKTrackEdits.h"
#include "tests/support/FileTracks.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/MovieHeaders.h"

namespace {

using qkvk::QKVKEditList;
using qkvk::QKVKTrackEdit;
using qkvk::QKVKTrackEdits;

struct Given {
    int frame;
    int64_t pts;
    int64_t duration;
    bool hidden;
    int64_t written;  // the decode time a copy writes: dts plus the edit offset
};

// 200 frames of 30 a second at 600 (20 ticks a frame) in decode order, a key frame every 10,
// sought to the key frame at or before a decode time.
struct FakeMedia {
    int next = 0;
    int seeks = 0;
    qkvk::QKVKMediaReading reading() {
        return {[this](AVPacket& packet) {
                    if (next >= 200) return false;
                    packet.pts = packet.dts = 20 * next;
                    packet.duration = 20;
                    packet.pos = next;
                    packet.flags = next % 10 == 0 ? AV_PKT_FLAG_KEY : 0;
                    ++next;
                    return true;
                },
                [this](int64_t place) {
                    ++seeks;
                    next = static_cast<int>(std::clamp<int64_t>(place / 20, 0, 199)) / 10 * 10;
                    return true;
                }};
    }
};

std::vector<Given> place(const QKVKEditList& list, int64_t movieTimeScale, std::optional<int64_t> restart = {}) {
    auto edits = QKVKTrackEdits::of(list, movieTimeScale, AVRational{1, 600});
    EXPECT_TRUE(edits);
    std::vector<Given> given;
    if (!edits) return given;
    if (restart) edits->restartAt(*restart);
    FakeMedia media;
    const auto reading = media.reading();
    AVPacket* packet = av_packet_alloc();
    int64_t offset = 0;
    while (given.size() < 1000 && edits->next(reading, *packet, offset)) {
        given.push_back({static_cast<int>(packet->pos), packet->pts, packet->duration,
                         (packet->flags & AV_PKT_FLAG_DISCARD) != 0, packet->dts + offset});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return given;
}

QKVKEditList listOf(std::vector<QKVKTrackEdit> edits) { return {1, 600, 200 * 20, std::move(edits)}; }

// Frames `first` to `last` of the media, given one after the other, the first at `pts` and each
// 20 ticks later.
struct FrameRun {
    int first;
    int last;
    int64_t pts;
    bool hidden;
};

struct PlacementCase {
    const char* name;
    std::vector<QKVKTrackEdit> edits;  // movie time scale 1000
    std::vector<FrameRun> runs;
};

class TrackEditsPlacement : public testing::TestWithParam<PlacementCase> {};

// Each edit shows its media in the list's order and as often as the list names it; a copy's
// decode times keep rising across the edits.
TEST_P(TrackEditsPlacement, EachEditShowsItsMediaWhereTheListPlacesIt) {
    const PlacementCase& c = GetParam();
    const auto given = place(listOf(c.edits), 1000);
    std::vector<Given> expected;
    for (const FrameRun& run : c.runs)
        for (int frame = run.first; frame <= run.last; ++frame)
            expected.push_back({frame, run.pts + 20 * (frame - run.first), 20, run.hidden, 0});
    ASSERT_EQ(given.size(), expected.size());
    for (size_t i = 0; i < given.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(given[i].frame, expected[i].frame);
        EXPECT_EQ(given[i].pts, expected[i].pts);
        EXPECT_EQ(given[i].hidden, expected[i].hidden);
        if (i > 0) {
            EXPECT_GT(given[i].written, given[i - 1].written);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, TrackEditsPlacement,
    testing::Values(
        // 1 s, then from 1.6 s: 1-1.6 s decoded only, at its own times, the rest moved back.
        PlacementCase{"part_left_out", {{1000, 0}, {1000, 960}}, {{0, 29, 0, false}, {30, 47, 600, true}, {48, 77, 600, false}}},
        // From inside frame 12: frames from key frame 10 on, those before it decoded only.
        PlacementCase{"trimmed_in_place", {{1000, 250}}, {{10, 11, -50, true}, {12, 42, -10, false}}},
        // Joins within a tick of the movie's time scale show the media without a break.
        PlacementCase{"joins_inside_frames", {{333, 0}, {333, 199}, {334, 400}}, {{0, 29, 0, false}}},
        // Nothing for 0.5 s, then from frame 6, decoded from key frame 0.
        PlacementCase{"empty_first_edit", {{500, -1}, {500, 120}}, {{0, 5, 180, true}, {6, 20, 300, false}}},
        // The first 0.5 s three times: the media is read again for each.
        PlacementCase{"loop", {{500, 0}, {500, 0}, {500, 0}}, {{0, 14, 0, false}, {0, 14, 300, false}, {0, 14, 600, false}}},
        // The second half second first: its key frame's frames decoded only before it.
        PlacementCase{"reverse", {{500, 300}, {500, 0}}, {{10, 14, -100, true}, {15, 29, 0, false}, {0, 14, 300, false}}},
        // Back by 50 ticks into the first edit: from key frame 10, frame 12 shown from the edit's start.
        PlacementCase{"back_inside_a_group",
                      {{500, 0}, {500, 250}},
                      {{0, 14, 0, false}, {10, 11, 250, true}, {12, 12, 300, false}, {13, 27, 310, false}}}),
    [](const testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

TEST(TrackEdits, PlacementKeepsDurationsAndCopiesKeepTheMediaTimes) {
    // The frame an edit ends inside lasts to its end.
    const auto trimmed = place(listOf({{1000, 250}}), 1000);
    ASSERT_FALSE(trimmed.empty());
    EXPECT_EQ(trimmed.back().duration, 10);
    // A copy of a list that goes on forward keeps the media's own times (moved with its first edit).
    for (const Given& given : place(listOf({{1000, 0}, {1000, 960}}), 1000)) EXPECT_EQ(given.written, 20 * given.frame);
    // Empty edits alone show nothing.
    EXPECT_FALSE(QKVKTrackEdits::of(listOf({{1000, -1}}), 1000, AVRational{1, 600}));
}

TEST(TrackEdits, ARestartReadsFromTheKeyFrameOfTheEditThatShowsTheTime) {
    // In the loop's second edit, 0.2 s into it: the media from key frame 0, shown from 0.5 s,
    // then the third edit.
    const auto given = place(listOf({{500, 0}, {500, 0}, {500, 0}}), 1000, 420);
    ASSERT_EQ(given.size(), 30u);
    EXPECT_EQ(given.front().frame, 0);
    EXPECT_EQ(given.front().pts, 300);
    EXPECT_EQ(given[15].frame, 0);
    EXPECT_EQ(given[15].pts, 600);
    // Past the last edit, nothing.
    EXPECT_TRUE(place(listOf({{500, 0}}), 1000, 5000).empty());
}

// Edits of 2^41 s at a movie time scale of 1, read at 1/90000, and media times near the
// largest: no time overflows (the sanitizers' run checks), and reading ends, each edit showing
// the media up to its end at most once.
TEST(TrackEdits, HugeEditsNeitherOverflowNorRunAway) {
    const std::vector<QKVKTrackEdit> huge(45, QKVKTrackEdit{int64_t(1) << 41, 0});
    for (const AVRational base : {AVRational{1, 90000}, AVRational{1, 1}}) {
        auto edits = QKVKTrackEdits::of({1, 90000, 0, huge}, 1, base);
        ASSERT_TRUE(edits);
        FakeMedia media;
        AVPacket* packet = av_packet_alloc();
        int64_t offset = 0;
        int given = 0;
        for (; given <= 45 * 200 && edits->next(media.reading(), *packet, offset); ++given) av_packet_unref(packet);
        EXPECT_LE(given, 45 * 200);
        edits->restartAt(INT64_MAX);
        EXPECT_FALSE(edits->next(media.reading(), *packet, offset));
        av_packet_free(&packet);
    }
    EXPECT_FALSE(QKVKTrackEdits::of({1, 600, 0, {{1000, INT64_MAX}}}, 1000, AVRational{1, 600}));
}

// Whether a file's lists apply: every track's, or none.
TEST(TrackEdits, ListsThatCannotApplyAsTheyStandAreLeftOut) {
    struct Case {
        const char* name;
        std::vector<QKVKTrackEdit> video;  // at 1000 over media of 10 s at 12800
        bool applies;
    };
    const std::vector<QKVKTrackEdit> many(4097, QKVKTrackEdit{2, 0});
    const Case cases[] = {
        {"cut", {{3000, 0}, {3000, 5 * 12800}}, true},
        {"4,097 entries", many, true},
        {"last edit of zero length", {{2000, 0}, {0, 4 * 12800}}, true},
        {"an edit of 2^40 movie ticks", {{int64_t(1) << 40, 0}}, false},
        {"empty edit of 2^40 movie ticks", {{int64_t(1) << 40, -1}, {1000, 0}}, false},
        {"edits only past the media", {{2000, 11 * 12800}, {2000, 12 * 12800}}, false},
        {"media time of -2", {{10000, -2}}, false},
        // Shows nothing of the track (it then shows its media as it is), as a late track's list may.
        {"edits of zero length only", {{0, 0}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qkvk::QKVKMovieEdits movie{1000, {{1, 12800, 10 * 12800, c.video}, {2, 48000, 10 * 48000, {{10000, 1024}}}}};
        EXPECT_EQ(!qkvk::whyEditsCannotApply(movie), c.applies);
    }
}

// A movie atom in memory, read through an AVIOContext as a file is.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    int64_t at = 0;

    static int read(void* opaque, uint8_t* buffer, int size) {
        auto* file = static_cast<MemoryFile*>(opaque);
        const int64_t left = static_cast<int64_t>(file->bytes.size()) - file->at;
        if (left <= 0) return AVERROR_EOF;
        const int n = static_cast<int>(std::min<int64_t>(left, size));
        std::memcpy(buffer, file->bytes.data() + file->at, static_cast<size_t>(n));
        file->at += n;
        return n;
    }
    static int64_t seek(void* opaque, int64_t offset, int whence) {
        auto* file = static_cast<MemoryFile*>(opaque);
        if (whence == AVSEEK_SIZE) return static_cast<int64_t>(file->bytes.size());
        file->at = offset;
        return offset;
    }
};

void put32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

std::vector<uint8_t> atom(const char* type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> bytes;
    put32(bytes, static_cast<uint32_t>(payload.size() + 8));
    bytes.insert(bytes.end(), type, type + 4);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> bytes;
    for (const uint32_t value : values) put32(bytes, value);
    return bytes;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> bytes;
    for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

std::optional<qkvk::QKVKMovieEdits> editListsOf(std::vector<uint8_t> file) {
    MemoryFile memory{std::move(file)};
    const int size = 4096;
    auto* buffer = static_cast<uint8_t*>(av_malloc(size));
    AVIOContext* input = avio_alloc_context(buffer, size, 0, &memory, MemoryFile::read, nullptr, MemoryFile::seek);
    auto lists = qkvk::readMovieEdits(*input);
    av_freep(&input->buffer);
    avio_context_free(&input);
    return lists;
}

TEST(TrackEdits, TheEditListIsReadWithinItsAtoms) {
    const auto mvhd = atom("mvhd", words({0, 0, 0, 1000, 5000}));
    const auto tkhd = atom("tkhd", words({0, 0, 0, 7, 0, 5000}));
    const auto mdia = atom("mdia", atom("mdhd", words({0, 0, 0, 12800, 64000})));
    const auto elst = [](uint32_t count) {
        return atom("elst", words({0, count, 500, 0xFFFFFFFF, 0x10000, 1000, 1024, 0x10000}));
    };
    const auto movie = [&](const std::vector<uint8_t>& list) {
        return concat({atom("ftyp", words({0})), atom("free", {}),
                       atom("moov", concat({mvhd, atom("trak", concat({tkhd, mdia, atom("edts", list)}))}))});
    };
    const auto lists = editListsOf(movie(elst(2)));
    ASSERT_TRUE(lists);
    EXPECT_EQ(lists->movieTimeScale, 1000);
    const QKVKEditList* list = lists->track(7);
    ASSERT_TRUE(list);
    EXPECT_FALSE(lists->track(8));
    EXPECT_EQ(list->mediaTimeScale, 12800);
    EXPECT_EQ(list->mediaDuration, 64000);
    ASSERT_EQ(list->edits.size(), 2u);
    EXPECT_EQ(list->edits[0].movieDuration, 500);
    EXPECT_EQ(list->edits[0].mediaTime, -1);
    EXPECT_EQ(list->edits[1].mediaTime, 1024);
    EXPECT_FALSE(qkvk::whyEditsCannotApply(*lists));
    // A count the atom cannot hold: a list no track applies; a movie atom longer than the file.
    const auto damaged = editListsOf(movie(elst(3)));
    ASSERT_TRUE(damaged);
    EXPECT_TRUE(qkvk::whyEditsCannotApply(*damaged));
    auto cut = movie(elst(2));
    cut.resize(cut.size() - 4);
    EXPECT_FALSE(editListsOf(cut));
}

class EditedFileTrack : public testsupport::MediaTest {};

// 1 s, then from 1.6 s on, a key frame every 2 s: a seek to 2 s (the media's 2.6 s) lands on
// the media's key frame at 2 s, shown 0.6 s earlier on the movie's timeline (where a copy from
// there writes it), and reaches the frame shown at 2 s.
TEST_F(EditedFileTrack, ASeekIntoALaterEditLandsOnTheKeyFrameItsMediaNeeds) {
    testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=4", "-c:v", "libx264", "-g", "50",
                                  "-bf", "2", "-pix_fmt", "yuv420p", "-video_track_timescale", "600", "edited.mov"});
    const std::string path = tree.path("edited.mov").string();
    const auto headers = testsupport::readMovieHeaders(path);
    const int64_t first = std::get<testsupport::MovieHeaders>(headers).tracks.at(0).edits.at(0).mediaTime;
    testsupport::replaceEditList(path, 0, {{1000, first}, {2400, first + 960}});
    auto reader = testsupport::fileReader(path);
    ASSERT_TRUE(reader);
    auto track = reader->findTrackOfType(nerith::fourCharCode("vide"));
    ASSERT_TRUE(track);
    const int32_t scale = track->timeScale();
    ASSERT_TRUE(track->seekToTime(qkvk::QKVKMediaTime::make(2, 1)));
    const qkvk::QKVKTrackSample landing = track->nextSample();
    ASSERT_TRUE(landing.description);
    EXPECT_TRUE(landing.sample->isKeyFrame());
    EXPECT_FALSE(landing.description->decodeOnly);
    EXPECT_EQ(landing.description->pts, scale * 7 / 5);
    EXPECT_EQ(landing.description->editOffset, 0);
    bool reached = false;
    for (qkvk::QKVKTrackSample next = track->nextSample(); next.description && !reached; next = track->nextSample())
        reached = next.description->pts == 2 * scale && !next.description->decodeOnly;
    EXPECT_TRUE(reached);
}

}  // namespace

namespace {

// 20 sound packets of 1024 ticks at 1/48000, each a key frame; as PCM of one 16-bit channel
// whose samples count the media's sample frames.
struct FakeSound {
    bool pcm = false;
    int next = 0;
    qkvk::QKVKMediaReading reading() {
        return {[this](AVPacket& packet) {
                    if (next >= 20) return false;
                    if (av_new_packet(&packet, pcm ? 2048 : 100) < 0) return false;
                    for (int i = 0; pcm && i < 1024; ++i) {
                        const auto sample = static_cast<uint16_t>(1024 * next + i);
                        std::memcpy(packet.data + 2 * i, &sample, 2);
                    }
                    packet.pts = packet.dts = 1024 * next;
                    packet.duration = 1024;
                    packet.pos = next;
                    packet.flags = AV_PKT_FLAG_KEY;
                    ++next;
                    return true;
                },
                [this](int64_t place) {
                    next = static_cast<int>(std::clamp<int64_t>(place / 1024, 0, 19));
                    return true;
                }};
    }
};

struct SoundGiven {
    int packet;
    int64_t pts;
    int64_t duration;
    bool hidden;
    int firstSample;  // PCM: the media's sample frame its data begins with
};

bool operator==(const SoundGiven& a, const SoundGiven& b) {
    return a.packet == b.packet && a.pts == b.pts && a.duration == b.duration && a.hidden == b.hidden &&
           a.firstSample == b.firstSample;
}

void PrintTo(const SoundGiven& g, std::ostream* out) {
    *out << "{" << g.packet << ", " << g.pts << ", " << g.duration << ", " << g.hidden << ", " << g.firstSample << "}";
}

struct SoundCase {
    const char* name;
    bool pcm;
    std::vector<QKVKTrackEdit> edits;  // movie time scale 48000
    std::vector<SoundGiven> given;
};

}  // namespace

class TrackEditsSound : public testing::TestWithParam<SoundCase> {};

// PCM is cut to the sample at each edit's edges; other sound keeps whole packets, each within
// half a packet of its place heard end to end, and the packet before the first comes decode-only.
TEST_P(TrackEditsSound, EachEditShowsItsSoundWhereTheListPlacesIt) {
    const SoundCase& c = GetParam();
    auto edits = QKVKTrackEdits::ofSound({2, 48000, 20 * 1024, c.edits}, 48000, AVRational{1, 48000},
                                         {c.pcm ? 2 : 0, c.pcm ? 0 : 1024});
    ASSERT_TRUE(edits);
    FakeSound media{c.pcm};
    const auto reading = media.reading();
    AVPacket* packet = av_packet_alloc();
    int64_t offset = 0;
    std::vector<SoundGiven> given;
    while (given.size() < 100 && edits->next(reading, *packet, offset)) {
        uint16_t first = 0;
        if (c.pcm) {
            std::memcpy(&first, packet->data, 2);
            EXPECT_EQ(packet->size, 2 * packet->duration);
        }
        given.push_back({static_cast<int>(packet->pos), packet->pts, packet->duration,
                         (packet->flags & AV_PKT_FLAG_DISCARD) != 0, c.pcm ? int(first) : 0});
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    EXPECT_EQ(given, c.given);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, TrackEditsSound,
    testing::Values(
        // Two parts beginning and ending inside packets: each part's sound from its first sample.
        SoundCase{"pcm_two_parts",
                  true,
                  {{2000, 1536}, {1000, 10752}},
                  {{1, 0, 512, false, 1536},
                   {2, 512, 1024, false, 2048},
                   {3, 1536, 464, false, 3072},
                   {10, 2000, 512, false, 10752},
                   {11, 2512, 488, false, 11264}}},
        // Parts in reverse order, each within one packet.
        SoundCase{"pcm_reverse",
                  true,
                  {{300, 5000}, {300, 100}},
                  {{4, 0, 120, false, 5000}, {5, 120, 180, false, 5120}, {0, 300, 300, false, 100}}},
        // The encoder's priming before the first edit comes decode-only.
        SoundCase{"priming",
                  false,
                  {{3000, 1024}},
                  {{0, -1024, 1024, true, 0}, {1, 0, 1024, false, 0}, {2, 1024, 1024, false, 0}, {3, 2048, 1024, false, 0}}},
        // In reverse: the second part's first packet would be heard 1048 ticks late and is
        // decoded only; the next one is heard 24 ticks late.
        SoundCase{"reverse",
                  false,
                  {{1000, 2348}, {1000, 300}},
                  {{1, -1324, 1024, true, 0},
                   {2, -300, 1024, false, 0},
                   {3, 724, 1024, false, 0},
                   {0, 700, 1024, true, 0},
                   {1, 1724, 1024, false, 0}}}),
    [](const testing::TestParamInfo<SoundCase>& info) { return std::string(info.param.name); });
