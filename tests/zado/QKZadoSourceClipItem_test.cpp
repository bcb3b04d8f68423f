/*
 * Checks how a source clip item works out its displayed values (start timecode, duration text,
 * reel, rotation, errors) from the clip, metadata, trim range and movie duration it is given.
 * Timecode and duration are read straight back after a change, while rotation and reel are
 * refreshed by work posted to the main queue, so a test that reads those has to drain the queue
 * first. That queue is shared between tests. The remaining tests cover what the item passes on or
 * takes down: its watch on the metadata container, notifications to observers, copies, and the
 * lifetime of the thumbnail.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "platform/dispatch/Dispatch.h"

#include "Zado/QKZadoSourceClipItem.h"
#include "tests/support/FakeMediaLayer.h"

namespace {

using namespace qkvk;
using nerith::fourCharCode;
using zado::QKZadoSourceClipItem;

constexpr auto kDrop2997 = fourCharCode("f30i");

// Runs the pending work on the calling thread and returns how much there was; tests use the count
// to tell whether a change queued anything.
size_t drainMainQueue() { return platform::dispatch::mainQueue().drain(); }

class QKZadoSourceClipItemTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::useSourceTreeMetadataLookup(); }
    // Work left behind by an earlier test would otherwise run inside this one and add to its drain
    // counts.
    void SetUp() override { drainMainQueue(); }

    // An item over a clip whose metadata starts at the timecode (none when empty).
    static std::shared_ptr<QKZadoSourceClipItem> itemAt(const std::string& timecode, nerith::FourCharCode rate,
                                                        QKVKMediaTime duration) {
        auto item = QKZadoSourceClipItem::make();
        item->setClipitem(QKVKClipItem::clipItemWithURL(nerith::FileURL::fromAbsolutePath("/m/clip.mov")));
        auto metadata = makeMetadataContainer();
        // With an empty string the item still gets a container, just without a timecode entry, and
        // the rate is ignored. The parsed result is dereferenced unchecked, so a non-empty string
        // must be a valid timecode at the rate.
        if (!timecode.empty())
            metadata->addValue(
                QKMetadataItem("timecode", "format", *QKVKTimeCodeDescription::timecodeWithString(timecode, rate)));
        item->setMetadata(metadata);
        item->setMovieDuration(duration);
        return item;
    }
};

TEST_F(QKZadoSourceClipItemTest, NewItemDefaults) {
    const auto item = QKZadoSourceClipItem::make();
    EXPECT_FALSE(item->trimEnabled());
    // Infinite ends stand for "not trimmed", which keeps a real trim start at zero distinguishable
    // from no trim at all.
    EXPECT_EQ(item->trimStart(), QKVKMediaTime::negativeInfinity());
    EXPECT_EQ(item->trimEnd(), QKVKMediaTime::positiveInfinity());
    // The movie duration is unknown rather than zero, and the duration text below is empty instead
    // of "00:00:00:00".
    EXPECT_FALSE(item->movieDuration().isNumeric());
    EXPECT_TRUE(item->metadata());
    EXPECT_EQ(item->startTimecode().frameCount(), 0);
    EXPECT_EQ(item->startTimecode().framerate(), 0u);
    EXPECT_EQ(item->timecodeString(), "");
    EXPECT_EQ(item->duration(), "");
    EXPECT_FALSE(item->clipName());
    EXPECT_FALSE(item->clipURL());
    EXPECT_FALSE(item->error());
    EXPECT_FALSE(item->isJoinedClip());
    // This hash differs between two otherwise identical new items, unlike std::hash, which agrees
    // for an item and its copy.
    EXPECT_NE(item->internalHash(), QKZadoSourceClipItem::make()->internalHash());
}

TEST_F(QKZadoSourceClipItemTest, StartTimecodeFollowsMetadataOverrideAndTrimStart) {
    auto item = itemAt("00:00:59;28", kDrop2997, QKVKMediaTime::make(600, 60));
    EXPECT_EQ(item->timecodeString(), "00:00:59;28");

    // A trim start at zero is numeric and enables trimming, yet moves nothing.
    item->setTrimStart(QKVKMediaTime::make(0, 90000));
    EXPECT_TRUE(item->trimEnabled());
    EXPECT_EQ(item->timecodeString(), "00:00:59;28");
    // Two seconds later, counted at 30 whole frames a second.
    item->setTrimStart(QKVKMediaTime::make(2, 1));
    // The metadata's 00:00:59;28 is frame 59 * 30 + 28 = 1798, and the trim adds 2 * 30 = 60
    // frames.
    EXPECT_EQ(item->startTimecode().frameCount(), 1798 + 60);
    // Drop-frame counting skips the labels ;00 and ;01 at the start of minute one, so frame 1800
    // reads 00:01:00;02 and frame 1858 reads 00:01:02;00.
    EXPECT_EQ(item->timecodeString(), "00:01:02;00");

    // The override takes the place of the metadata's timecode only; the trim of two seconds set
    // above is still added, giving 0 + 60 frames.
    item->overrideTimecode = QKVKTimeCodeDescription::timecodeWithFrames(0, kDrop2997);
    EXPECT_EQ(item->timecodeString(), "00:00:02;00");
}

TEST_F(QKZadoSourceClipItemTest, ReelInTheTimecodeKeySpaceNamesTheSource) {
    auto item = itemAt("01:00:00:00", fourCharCode("f25p"), QKVKMediaTime::make(1, 1));
    item->metadata()->addValue(QKMetadataItemString("reel_name", "tmcd", "A001"));
    EXPECT_EQ(item->startTimecode().sourceName(), "A001");
}

TEST_F(QKZadoSourceClipItemTest, ConflictingTimecodesAndReels) {
    auto item = itemAt("01:00:00:00", fourCharCode("f25p"), QKVKMediaTime::make(1, 1));
    // A second timecode under another key space, with a different value, so neither can be
    // preferred.
    item->metadata()->addValue(
        QKMetadataItem("timecode", "stream", QKVKTimeCodeDescription::timecodeWithFrames(5, fourCharCode("f25p"))));
    item->metadata()->addValue(QKMetadataItemString("reel_name", "format", "A"));
    item->metadata()->addValue(QKMetadataItemString("reel_name", "stream", "B"));
    EXPECT_EQ(item->timecodeString(), "Conflicting Values");
    // The timecode conflict shows at once, but the reel is only gathered when the queued work
    // runs.
    drainMainQueue();
    EXPECT_EQ(item->reelName(), "Conflicting Values");
}

TEST_F(QKZadoSourceClipItemTest, DurationTextAtTheTimecodeRate) {
    struct Case {
        std::string timecode;
        nerith::FourCharCode rate;
        QKVKMediaTime duration, trimStart, trimEnd;
        const char* text;
    };
    // Setting these infinities leaves trimming off, so the first two cases expect no "(trimmed
    // ...)" part.
    const QKVKMediaTime none = QKVKMediaTime::negativeInfinity();
    const QKVKMediaTime open = QKVKMediaTime::positiveInfinity();
    // The trimmed length is the part of the trim range that lies inside the movie: 2 s to 8 s
    // gives 6 s, and an open end stops at the movie's 10 s, giving 8 s. A range of -3 s to 30 s is
    // cut to 0 s to 10 s, yet the trimmed part is still printed because trimming is on. Without a
    // timecode, 90/60 is 1.5 s, or 1 second and 15 frames at 30.
    for (const Case& c : {
             Case{"01:00:00:00", fourCharCode("f25p"), QKVKMediaTime::make(1200, 600), none, open, "00:00:02:00"},
             Case{"", 0, QKVKMediaTime::make(90, 60), none, open, "00:00:01:15"},  // 'f30p' without a timecode
             Case{"01:00:00:00", fourCharCode("f25p"), QKVKMediaTime::make(10, 1), QKVKMediaTime::make(2, 1),
                  QKVKMediaTime::make(8, 1), "00:00:10:00 (trimmed 00:00:06:00)"},
             Case{"01:00:00:00", fourCharCode("f25p"), QKVKMediaTime::make(10, 1), QKVKMediaTime::make(2, 1), open,
                  "00:00:10:00 (trimmed 00:00:08:00)"},
             Case{"01:00:00:00", fourCharCode("f25p"), QKVKMediaTime::make(10, 1), QKVKMediaTime::make(-3, 1),
                  QKVKMediaTime::make(30, 1), "00:00:10:00 (trimmed 00:00:10:00)"},
         }) {
        auto item = itemAt(c.timecode, c.rate, c.duration);
        item->setTrimStart(c.trimStart);
        item->setTrimEnd(c.trimEnd);
        EXPECT_EQ(item->duration(), c.text);
    }
}

TEST_F(QKZadoSourceClipItemTest, TrimmedClipItemWrapsTheClipInATimeline) {
    auto item = itemAt("", 0, QKVKMediaTime::make(1200, 600));
    // Untrimmed, the clip object itself is handed out, with no timeline around it.
    EXPECT_EQ(item->trimmedClipItem(), item->clipitem());
    item->setTrimStart(QKVKMediaTime::make(1, 1));
    const auto timeline = std::dynamic_pointer_cast<QKVKTimelineClipItem>(item->trimmedClipItem());
    // The cast gives null if the clip came back unwrapped, so the test must stop here before the
    // pointer is used.
    ASSERT_TRUE(timeline);
    ASSERT_EQ(timeline->sourceClips().size(), 1u);
    EXPECT_EQ(timeline->sourceClips()[0], item->clipitem());
    EXPECT_EQ(timeline->trimStart(), QKVKMediaTime::make(1, 1));
    EXPECT_EQ(timeline->trimEnd(), QKVKMediaTime::make(1200, 600));  // the movie's end
}

TEST_F(QKZadoSourceClipItemTest, RotationAndReelWaitForTheMainQueue) {
    auto item = itemAt("", 0, QKVKMediaTime::make(1, 1));
    item->metadata()->addValue(QKMetadataItemString("rotation", "stream", "90"));
    item->metadata()->addValue(QKMetadataItemString("reel_name", "format", "R7"));
    // Until the queue is drained, the item still reports its old values, although the container
    // already holds the new ones.
    EXPECT_EQ(item->rotation(), 0);
    EXPECT_EQ(item->reelName(), "");
    EXPECT_GT(drainMainQueue(), 0u);
    EXPECT_EQ(item->rotation(), 90);
    EXPECT_EQ(item->reelName(), "R7");

    // Work for an item that is gone does nothing.
    item->metadata()->addValue(QKMetadataItemString("reel_name", "stream", "R8"));
    // The change above may leave work pending for this item, so the drain that follows must cope
    // with its target having been destroyed.
    item.reset();
    drainMainQueue();
}

TEST_F(QKZadoSourceClipItemTest, MetadataWatchMovesWithTheContainer) {
    auto item = QKZadoSourceClipItem::make();
    auto first = std::make_shared<testsupport::FakeMetadataContainer>();
    auto second = std::make_shared<testsupport::FakeMetadataContainer>();
    item->setMetadata(first);
    ASSERT_EQ(first->delegates.size(), 1u);
    // One registration covers the three watched keys, in this order.
    EXPECT_EQ(first->delegates.begin()->second, (std::vector<std::string>{"rotation", "timecode", "reel"}));
    item->setMetadata(second);
    // A watch left on the old container would keep feeding its changes to an item that no longer
    // shows it.
    EXPECT_TRUE(first->delegates.empty());
    EXPECT_EQ(second->delegates.size(), 1u);
    // Clears the work queued by setting the containers, so that the count below belongs to the
    // single mutation.
    drainMainQueue();
    second->mutate("reel");
    EXPECT_EQ(drainMainQueue(), 1u);
    item.reset();
    // The container outlives the item here, so the item has to take its watch off when it is
    // destroyed.
    EXPECT_TRUE(second->delegates.empty());
}

TEST_F(QKZadoSourceClipItemTest, CopiesAreEqualAndWatchTheirOwnMetadata) {
    auto item = itemAt("01:00:00:00", fourCharCode("f25p"), QKVKMediaTime::make(5, 1));
    item->setTrimStart(QKVKMediaTime::make(1, 1));
    item->encodedSize = {1920, 1080};
    item->videoTracksMetadata = {{{"fourCC", std::string("avc1")}, {"timescale", int64_t{25}}}};
    const auto copied = item->copy();
    EXPECT_TRUE(*copied == *item);
    // Equal items must hash alike, or hashed containers would fail to find a copy.
    EXPECT_EQ(std::hash<QKZadoSourceClipItem>{}(*copied), std::hash<QKZadoSourceClipItem>{}(*item));
    EXPECT_NE(copied->metadata(), item->metadata());
    EXPECT_EQ(copied->timecodeString(), item->timecodeString());
    EXPECT_EQ(copied->videoTracksMetadata, item->videoTracksMetadata);
    EXPECT_EQ(copied->trimStart(), item->trimStart());
    // The copy has its own container, so clearing the timecode there leaves the original at
    // 01:00:00:00 plus its trim of one second.
    copied->metadata()->clearCommonKey("timecode");
    EXPECT_EQ(item->timecodeString(), "01:00:01:00");
    EXPECT_FALSE(*QKZadoSourceClipItem::make() == *item);
}

TEST_F(QKZadoSourceClipItemTest, JoinedClipsAndPassThroughs) {
    auto item = QKZadoSourceClipItem::make();
    auto muxed = QKVKMuxedClipItem::clipItemWithURL(nerith::FileURL::fromAbsolutePath("/m/a.mov"));
    item->setClipitem(muxed);
    EXPECT_FALSE(item->isJoinedClip());
    // The join is noticed without setting the clip again, so the answer is worked out from the
    // clip when asked.
    muxed->setJoinURLs({nerith::FileURL::fromAbsolutePath("/m/b.mov")});
    EXPECT_TRUE(item->isJoinedClip());

    auto timeline = QKVKTimelineClipItem::make();
    timeline->addSourceClipToTimeline(muxed);
    item->setClipitem(timeline);
    // A timeline is judged by its number of source clips: one is not a join, even though that clip
    // has join URLs of its own. Adding the same clip a second time makes it one.
    EXPECT_FALSE(item->isJoinedClip());
    timeline->addSourceClipToTimeline(muxed);
    EXPECT_TRUE(item->isJoinedClip());
    EXPECT_EQ(item->clipURL(), muxed->clipURL());

    muxed->setError(QKVKError{kQKZadoClipFatal, -5, "decode failed"});
    item->setClipitem(muxed);
    EXPECT_EQ(item->error()->code, -5);
    EXPECT_EQ(item->clipName(), "a");
}

TEST_F(QKZadoSourceClipItemTest, ObserversOfDerivedValuesAreToldOfTheirSources) {
    auto item = QKZadoSourceClipItem::make();
    // A set, so being told of a key twice by one change counts the same as once.
    std::set<std::string> told;
    for (const char* key : {"error", "duration", "trimEnabled", "timecodeString", "clipitem", "thumbnailImage",
                            "metadata", "movieDuration", "rotation"})
        item->addObserver(key, [&told](const std::string& keyPath) { told.insert(keyPath); });

    const auto first = QKVKClipItem::clipItemWithURL(nerith::FileURL::fromAbsolutePath("/m/a.mov"));
    const auto second = QKVKClipItem::clipItemWithURL(nerith::FileURL::fromAbsolutePath("/m/b.mov"));
    using Keys = std::set<std::string>;
    // The rows run in order on one item and build on each other: "the old one's error" needs the
    // clip to have been replaced, and "rotation" delivers the work that the metadata row queued.
    // Trim start reaches the timecode while trim end does not, since only the start shifts it.
    const struct {
        const char* change;
        std::function<void()> make;
        Keys keys;
    } cases[] = {
        {"clip object", [&] { item->setClipitem(first); }, Keys{"error", "clipitem"}},
        {"its error", [&] { first->setError(QKVKError{kQKZadoClipFatal, -11, "gone"}); }, Keys{"error"}},
        {"another clip object", [&] { item->setClipitem(second); }, Keys{"error", "clipitem"}},
        {"the old one's error", [&] { first->setError(std::nullopt); }, Keys{}},
        {"metadata", [&] { item->setMetadata(makeMetadataContainer()); },
         Keys{"duration", "timecodeString", "metadata"}},
        {"rotation", [&] { drainMainQueue(); }, Keys{"rotation"}},
        {"movie duration", [&] { item->setMovieDuration(QKVKMediaTime::make(5, 1)); }, Keys{"duration", "movieDuration"}},
        {"trim start", [&] { item->setTrimStart(QKVKMediaTime::make(1, 1)); },
         Keys{"duration", "trimEnabled", "timecodeString"}},
        {"trim end", [&] { item->setTrimEnd(QKVKMediaTime::make(2, 1)); }, Keys{"duration", "trimEnabled"}},
        {"thumbnail", [&] { item->setThumbnailImage(std::make_shared<QKVKImage>()); }, Keys{"thumbnailImage"}},
    };
    for (const auto& c : cases) {
        told.clear();
        c.make();
        // Compares whole sets, so a needless notification fails as surely as a missing one.
        EXPECT_EQ(told, c.keys) << c.change;
    }

    // A clip object that outlives its item tells nobody.
    item.reset();
    second->setError(QKVKError{kQKZadoClipFatal, -11, "gone"});
}

TEST_F(QKZadoSourceClipItemTest, ThumbnailImageIsCopiedAndReleasedWithTheItem) {
    auto item = QKZadoSourceClipItem::make();
    EXPECT_FALSE(item->thumbnailImage());
    auto image = std::make_shared<const QKVKImage>(QKVKImage{1, 1, {200, 100, 50}});
    const std::weak_ptr<const QKVKImage> held = image;
    // Moved in, so the test keeps no owner of its own and the weak pointer follows the items' hold
    // on the image.
    item->setThumbnailImage(std::move(image));
    auto copied = item->copy();
    ASSERT_TRUE(copied->thumbnailImage());
    EXPECT_EQ(copied->thumbnailImage()->pixels, (std::vector<uint8_t>{200, 100, 50}));
    // The image outlives the original because the copy shares the same object instead of
    // duplicating its pixels; it goes once the copy goes too.
    item.reset();
    EXPECT_FALSE(held.expired()) << "the copy still shows it";
    copied.reset();
    EXPECT_TRUE(held.expired());
}

}  // namespace
