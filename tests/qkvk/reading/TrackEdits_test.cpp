// Video read with its edit lists ignored, placed by its edits; and the edit list read from a
// movie atom through a bounded reader.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
#include <libavformat/avio.h>
#include <libavutil/mem.h>
}

#include "platform/qkvk/reading/QKVKClipItem.h"
#include "platform/qkvk/reading/QKVKMovieReader.h"
#include "platform/qkvk/reading/QKVKTrackEdits.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/MovieHeaders.h"

namespace {

using qkvk::QKVKEditList;
using qkvk::QKVKTrackEdits;

struct Given {
    int frame;
    int64_t pts;
    int64_t duration;
    bool hidden;
    int64_t editOffset;
};

// 30 frames a second at 600 (20 ticks a frame), shown in decode order, a key frame every 10.
std::vector<Given> place(const QKVKEditList& list, int frames) {
    auto edits = QKVKTrackEdits::of(list, AVRational{1, 600});
    EXPECT_TRUE(edits);
    std::vector<Given> given;
    if (!edits) return given;
    std::deque<std::pair<qkvk::QKVKPacketPointer, int64_t>> ready;
    for (int i = 0; i < frames && !edits->ended(); ++i) {
        qkvk::QKVKPacketPointer packet(av_packet_alloc());
        packet->pts = packet->dts = 20 * i;
        packet->duration = 20;
        packet->pos = i;
        packet->flags = i % 10 == 0 ? AV_PKT_FLAG_KEY : 0;
        edits->take(std::move(packet), ready);
        for (; !ready.empty(); ready.pop_front()) {
            const AVPacket& out = *ready.front().first;
            given.push_back({static_cast<int>(out.pos), out.pts, out.duration, (out.flags & AV_PKT_FLAG_DISCARD) != 0,
                             ready.front().second});
        }
    }
    return given;
}

TEST(TrackEdits, EachFrameComesOnceWhereItsEditShowsIt) {
    struct Case {
        const char* name;
        QKVKEditList list;  // movie time scale 1000
        std::vector<Given> expected;  // frames checked, by frame number
        int first;  // the first frame given
        int count;  // how many are given
    };
    const Case cases[] = {
        // 1 s, then from 1.6 s: 1-1.6 s decoded only, at its own times; the rest moved back
        // 0.6 s, which a copy adds again.
        {"part left out",
         {1000, {{1000, 0}, {1000, 960}}},
         {{29, 580, 20, false, 0}, {30, 600, 20, true, 0}, {47, 940, 20, true, 0}, {48, 600, 20, false, 360},
          {79, 1220, 20, true, 360}},
         0, 80},
        // From inside frame 12: frames from key frame 10 on, those before it decoded only.
        {"trimmed in place",
         {1000, {{1000, 250}}},
         {{10, -50, 20, true, 0}, {11, -30, 20, true, 0}, {12, -10, 20, false, 0}, {42, 590, 10, false, 0}},
         10, 40},
        // Joins within a tick of the movie's time scale show the media without a break.
        {"joins inside frames",
         {1000, {{333, 0}, {333, 199}, {334, 400}}},
         {{9, 180, 20, false, 0}, {16, 320, 20, false, 0}, {29, 580, 20, false, 0}},
         0, 30},
        // Nothing for 0.5 s, then from frame 6; the frames up to the next key frame come decode-only.
        {"empty first edit",
         {1000, {{500, -1}, {500, 120}}},
         {{0, 180, 20, true, 0}, {6, 300, 20, false, 0}, {20, 580, 20, false, 0}, {29, 760, 20, true, 0}},
         0, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto given = place(c.list, 200);
        ASSERT_EQ(given.size(), static_cast<size_t>(c.count));
        EXPECT_EQ(given.front().frame, c.first);
        for (size_t i = 1; i < given.size(); ++i) EXPECT_EQ(given[i].frame, given[i - 1].frame + 1);
        for (const Given& expected : c.expected) {
            const Given& got = given.at(static_cast<size_t>(expected.frame - c.first));
            SCOPED_TRACE(expected.frame);
            EXPECT_EQ(got.pts, expected.pts);
            EXPECT_EQ(got.duration, expected.duration);
            EXPECT_EQ(got.hidden, expected.hidden);
            EXPECT_EQ(got.editOffset, expected.editOffset);
        }
    }
    // Empty edits alone show nothing.
    EXPECT_FALSE(QKVKTrackEdits::of({1000, {{1000, -1}}}, AVRational{1, 600}));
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

std::optional<QKVKEditList> editListOf(std::vector<uint8_t> file, uint32_t trackID) {
    MemoryFile memory{std::move(file)};
    const int size = 4096;
    auto* buffer = static_cast<uint8_t*>(av_malloc(size));
    AVIOContext* input = avio_alloc_context(buffer, size, 0, &memory, MemoryFile::read, nullptr, MemoryFile::seek);
    auto list = qkvk::readEditList(*input, trackID);
    av_freep(&input->buffer);
    avio_context_free(&input);
    return list;
}

TEST(TrackEdits, TheEditListIsReadWithinItsAtoms) {
    const auto mvhd = atom("mvhd", words({0, 0, 0, 1000, 5000}));
    const auto tkhd = atom("tkhd", words({0, 0, 0, 7, 0, 5000}));
    const auto elst = [](uint32_t count) {
        return atom("elst", words({0, count, 500, 0xFFFFFFFF, 0x10000, 1000, 1024, 0x10000}));
    };
    const auto movie = [&](const std::vector<uint8_t>& list) {
        return concat({atom("ftyp", words({0})), atom("free", {}),
                       atom("moov", concat({mvhd, atom("trak", concat({tkhd, atom("edts", list)}))}))});
    };
    const auto list = editListOf(movie(elst(2)), 7);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->movieTimeScale, 1000);
    ASSERT_EQ(list->edits.size(), 2u);
    EXPECT_EQ(list->edits[0].movieDuration, 500);
    EXPECT_EQ(list->edits[0].mediaTime, -1);
    EXPECT_EQ(list->edits[1].mediaTime, 1024);
    // Another track's, a count the atom cannot hold, a movie atom longer than the file.
    EXPECT_FALSE(editListOf(movie(elst(2)), 8));
    EXPECT_FALSE(editListOf(movie(elst(3)), 7));
    auto cut = movie(elst(2));
    cut.resize(cut.size() - 4);
    EXPECT_FALSE(editListOf(cut, 7));
}

class EditedFileTrack : public testsupport::MediaTest {};

// 1 s, then from 1.6 s on, a key frame every 2 s: a seek to 2 s (the media's 2.6 s) lands on
// the media's key frame at 2 s, shown 0.6 s earlier on the movie's timeline, and reaches the
// frame shown at 2 s.
TEST_F(EditedFileTrack, ASeekIntoALaterEditLandsOnTheKeyFrameItsMediaNeeds) {
    testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=4", "-c:v", "libx264", "-g", "50",
                                  "-bf", "2", "-pix_fmt", "yuv420p", "-video_track_timescale", "600", "edited.mov"});
    const std::string path = tree.path("edited.mov").string();
    const auto headers = testsupport::readMovieHeaders(path);
    const int64_t first = std::get<testsupport::MovieHeaders>(headers).tracks.at(0).edits.at(0).mediaTime;
    testsupport::replaceEditList(path, 0, {{1000, first}, {2400, first + 960}});
    auto reader = qkvk::QKVKMovieReader::movieReaderForSourceClip(
        qkvk::QKVKClipItem::clipItemWithURL(nerith::FileURL::fromAbsolutePath(path)));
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
    EXPECT_EQ(landing.description->editOffset, scale * 3 / 5);
    bool reached = false;
    for (qkvk::QKVKTrackSample next = track->nextSample(); next.description && !reached; next = track->nextSample())
        reached = next.description->pts == 2 * scale && !next.description->decodeOnly;
    EXPECT_TRUE(reached);
}

}  // namespace
