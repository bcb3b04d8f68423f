// The clip objects' ways of combining files (spans, sidecar audio, timelines, trims), over
// in-memory files.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/qkvk/reading/QKVKClipItem.h"
#include "platform/qkvk/reading/QKVKMovieReader.h"
#include "tests/support/FakeMediaLayer.h"

namespace {

using namespace qkvk;
using nerith::FileURL;
using nerith::fourCharCode;
using testsupport::FakeMovie;

constexpr auto kVideo = fourCharCode("vide");
constexpr auto kSound = fourCharCode("soun");

FileURL at(const char* path) { return FileURL::fromAbsolutePath(path); }

// Two seconds of 25 fps video and 48 kHz audio.
std::shared_ptr<QKVKMovieReader> twoSeconds(const char* reel) {
    // Each count is in its own time scale: 50000 / 25000, 96000 / 48000 and 1200 / 600 all come to
    // 2 seconds, and a frame lasts 1000 / 25000 = 1/25 second. The sums and trims expected below
    // are worked out from these numbers.
    return FakeMovie()
        .video(fourCharCode("avc1"), 1920, 1080, 25000, 1000, 50000)
        .audio(48000, 2, 48000, 96000)
        .duration(1200, 600)
        .tag("reel_name", reel)
        .reader();
}

class ComposedReaders : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::useSourceTreeMetadataLookup(); }

    // The tests below also ask for /card/gone.mxf and /card/missing.mov. They must stay out of
    // this list, because those tests need files that cannot be opened.
    testsupport::ScopedFakeFiles files{{
        {"/card/A.MTS", twoSeconds("A")},
        {"/card/B.MTS", twoSeconds("B")},
        {"/card/V.mxf", FakeMovie().video(fourCharCode("AVdn"), 1920, 1080, 25, 1, 50).duration(50, 25).reader()},
        {"/card/A1.mxf", FakeMovie().audio(48000, 1, 48000, 96000).reader()},
        {"/card/A2.mxf", FakeMovie().audio(48000, 1, 48000, 96000).reader()},
    }};
};

TEST_F(ComposedReaders, SpanAddsTheDurationsOfMatchingTracks) {
    auto clip = QKVKMTSClipItem::clipItemWithURL(at("/card/A.MTS"));
    clip->setJoinURLs({at("/card/B.MTS")});
    const auto reader = QKVKMovieReader::movieReaderForSourceClip(clip);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->movieDuration(), QKVKMediaTime::make(2400, 600));
    EXPECT_EQ(reader->findTrackOfType(kVideo)->duration(), 100000);
    EXPECT_EQ(reader->findTrackOfType(kSound)->duration(), 192000);
    // The first file's metadata stands for the span.
    EXPECT_EQ(reader->metadata()->getBestValueForCommonKey("reel_name")->valueAsString(), "A");
}

TEST(ComposedReadersOfFiles, EachDistinctFileIsOpenedOnceAndSumsNeverOverflow) {
    // This test does not use the fixture, so it has to make the fixture's set-up call itself.
    testsupport::useSourceTreeMetadataLookup();
    // Chapters whose tracks claim a quarter of the largest duration each.
    const int64_t huge = INT64_MAX / 4 + 1;
    // huge is 2^61, so the fourth chapter already brings the sum to 2^63, one more than an int64_t
    // can hold. The audio stays small, to show that its sum is not affected.
    const auto chapter = FakeMovie()
                             .video(fourCharCode("avc1"), 1920, 1080, 90000, 3003, huge)
                             .audio(48000, 2, 48000, 96000)
                             .duration(huge, 90000)
                             .reader();
    std::map<std::string, int> opens;
    // The opener set below refers to the locals opens and chapter, so it must be gone before they
    // are. Declared after them, this object is destroyed first, also when a failed ASSERT returns
    // early.
    struct RestoreOpener {
        ~RestoreOpener() { QKVKMovieReader::setFileOpener(nullptr); }
    } restore;
    QKVKMovieReader::setFileOpener([&](const FileURL& url) -> std::shared_ptr<QKVKMovieReader> {
        ++opens[url.path()];
        return url.path() == "/card/00000.MTS" ? twoSeconds("A") : chapter;
    });
    // A playlist joining one stream to itself 65,535 times.
    auto looped = QKVKMTSClipItem::clipItemWithURL(at("/card/00000.MTS"));
    // With the clip's own file this makes 65,536 parts, the factor in the duration expected below.
    looped->setJoinURLs(std::vector<FileURL>(65'535, at("/card/00000.MTS")));
    const auto reader = QKVKMovieReader::movieReaderForSourceClip(looped);
    ASSERT_TRUE(reader);
    // Comparing the whole map shows that no other path was opened either. It has to come before
    // the chapters are read, since those add their own paths.
    EXPECT_EQ(opens, (std::map<std::string, int>{{"/card/00000.MTS", 1}}));
    EXPECT_EQ(reader->movieDuration(), QKVKMediaTime::make(int64_t{1200} * 65'536, 600));

    auto chapters = QKVKClipItem::clipItemWithURL(at("/gopro/GX010001.MP4"));
    chapters->setJoinURLs({at("/gopro/GX020001.MP4"), at("/gopro/GX030001.MP4"), at("/gopro/GX040001.MP4"),
                           at("/gopro/GX050001.MP4"), at("/gopro/GX060001.MP4")});
    const auto joined = QKVKMovieReader::movieReaderForSourceClip(chapters);
    ASSERT_TRUE(joined);
    // Six times 2^61 would wrap round to -2^62; the sum stays at the largest value instead.
    EXPECT_EQ(joined->findTrackOfType(kVideo)->duration(), INT64_MAX);
    EXPECT_EQ(joined->findTrackOfType(kSound)->duration(), 6 * 96000);
    // The movie's duration does not stop at the largest value as the track's does: it is no longer
    // a number at all.
    EXPECT_FALSE(joined->movieDuration().isNumeric());
}

TEST_F(ComposedReaders, SidecarAudioFollowsTheVideoTracks) {
    auto clip = QKVKMXFClipItem::clipItemWithURL(at("/card/V.mxf"));
    // A sidecar that cannot be opened is left out and the clip still gets its reader: one video
    // track and two sound tracks remain.
    clip->setSidecarURLs({at("/card/A1.mxf"), at("/card/gone.mxf"), at("/card/A2.mxf")});
    const auto reader = QKVKMovieReader::movieReaderForSourceClip(clip);
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->tracks().size(), 3u);
    EXPECT_EQ(reader->tracks()[0]->mediaType(), kVideo);
    EXPECT_EQ(reader->findTracksOfType(kSound).size(), 2u);
    EXPECT_EQ(reader->movieDuration(), QKVKMediaTime::make(50, 25));
}

TEST_F(ComposedReaders, TrimsClampIntoTheMovie) {
    // The kept lengths are in ticks of 600, 25000 and 48000 per second, in that order.
    struct Case {
        QKVKMediaTime start, end;
        int64_t keptMovie, keptVideo, keptAudio;
    };
    // A default-constructed time leaves its side of the movie untrimmed.
    const QKVKMediaTime none;
    // In order: 0.5 to 1.5 s keeps 1 s; a start alone keeps the rest; an end alone keeps the first
    // 0.25 s, which is 6250 video ticks and so ends inside a frame; limits outside the movie keep
    // all of it; an end before the start keeps nothing, yet the reader and both tracks still
    // exist.
    for (const Case& c : {Case{QKVKMediaTime::make(1, 2), QKVKMediaTime::make(3, 2), 600, 25000, 48000},
                          Case{QKVKMediaTime::make(1, 1), none, 600, 25000, 48000},
                          Case{none, QKVKMediaTime::make(1, 4), 150, 6250, 12000},
                          Case{QKVKMediaTime::make(-5, 1), QKVKMediaTime::make(9, 1), 1200, 50000, 96000},
                          Case{QKVKMediaTime::make(3, 2), QKVKMediaTime::make(1, 2), 0, 0, 0}}) {
        auto timeline = QKVKTimelineClipItem::make();
        timeline->addSourceClipToTimeline(QKVKClipItem::clipItemWithURL(at("/card/A.MTS")));
        timeline->setTrimStart(c.start);
        timeline->setTrimEnd(c.end);
        const auto reader = QKVKMovieReader::movieReaderForSourceClip(timeline);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->movieDuration(), QKVKMediaTime::make(c.keptMovie, 600));
        EXPECT_EQ(reader->findTrackOfType(kVideo)->duration(), c.keptVideo);
        EXPECT_EQ(reader->findTrackOfType(kSound)->duration(), c.keptAudio);
    }
}

TEST_F(ComposedReaders, AMemberThatCannotBeOpenedFailsTheTimeline) {
    auto timeline = QKVKTimelineClipItem::make();
    EXPECT_FALSE(QKVKMovieReader::movieReaderForSourceClip(timeline));  // no members
    EXPECT_FALSE(timeline->clipURL());
    timeline->addSourceClipToTimeline(QKVKClipItem::clipItemWithURL(at("/card/A.MTS")));
    timeline->addSourceClipToTimeline(QKVKClipItem::clipItemWithURL(at("/card/missing.mov")));
    // Adding a clip does not check that its file opens; the failure shows when the reader is made.
    EXPECT_EQ(timeline->sourceClips().size(), 2u);
    EXPECT_FALSE(QKVKMovieReader::movieReaderForSourceClip(timeline));
    // The failed read leaves its error on the timeline itself, where the caller can find it.
    ASSERT_TRUE(timeline->error());
    EXPECT_EQ(timeline->error()->domain, kQKZadoClipFatal);
    EXPECT_NE(timeline->error()->description().find("Code=-11"), std::string::npos);
}

TEST(QKVKClipItem, ClassesAndDefaults) {
    EXPECT_FALSE(QKVKClipItem::clipItemWithURL(FileURL()));
    EXPECT_FALSE(QKVKM2TClipItem::clipItemWithURL(FileURL()));
    const auto clip = QKVKArriRAWClipItem::clipItemWithURL(at("/card/A001/A001.0000001.ari"));
    ASSERT_TRUE(clip);
    // Just the last extension is dropped, so the frame number stays in the name.
    EXPECT_EQ(clip->clipName(), "A001.0000001");
    EXPECT_EQ(clip->clipURL(), at("/card/A001/A001.0000001.ari"));
    EXPECT_FALSE(clip->userSourceURL());
    // The casts start from the base type, so they test the class of the object that was made.
    const std::shared_ptr<QKVKClipItem> base = clip;
    EXPECT_TRUE(std::dynamic_pointer_cast<QKVKRAWClipItem>(base));
    EXPECT_FALSE(std::dynamic_pointer_cast<QKVKMXFClipItem>(base));
    // A reader without tracks differs from no reader, which is what a null clip gives.
    EXPECT_TRUE(QKVKMovieReader::movieReaderForSourceClip(base)->tracks().empty());
    EXPECT_FALSE(QKVKMovieReader::movieReaderForSourceClip(nullptr));
}

}  // namespace
