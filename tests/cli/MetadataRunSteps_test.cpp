/*
 * Calls the steps of the metadata run inside the test process, on fake movies instead of files.
 * FakeMovie builds a reader, FakeClipItem puts it behind a path, and describeClips prints a line
 * for each clip it cannot use and returns items for the rest. descriptionOf then takes one
 * returned item through the batch builder to the description whose fields are checked. Standard
 * output is captured around describeClips, since its error lines go there.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "OrbiskMediaEngine/KVOX.h"
#include "Server/JSONMetadataCoderWrapper.h"
#include "Zado/QKZadoBatchBuilder.h"
#include "Zado/QKZadoSourceClipItem.h"
#include "tests/support/FakeMediaLayer.h"

using testsupport::FakeClipItem;
using testsupport::FakeMovie;
using ::testing::HasSubstr;

namespace {

constexpr nerith::FourCharCode kAVC = nerith::fourCharCode("avc1");

// The quotation marks in the message matter: they show whether the text is escaped when it is put
// into the JSON of an error line.
const qkvk::QKVKError kFatal{qkvk::kQKZadoClipFatal, -11, "The movie \"x\" cannot be opened."};

// A reader whose clip turns out to be unusable while it is being described.
class FailingWhileDescribed : public qkvk::QKVKStaticMovieReader {
public:
    using QKVKStaticMovieReader::QKVKStaticMovieReader;
    // Sets the error as a side effect and still returns good metadata, so the failure shows only
    // if the clip's error is looked at again after the description.
    std::shared_ptr<qkvk::QKMetadataContainer> metadata() const override {
        if (auto clip = clip_.lock()) clip->setError(kFatal);
        return QKVKStaticMovieReader::metadata();
    }
    // Set after construction, because the clip is made from the reader and so comes second. A weak
    // pointer keeps the two from holding each other alive; while it is unset, metadata() reports
    // no error.
    std::weak_ptr<qkvk::QKVKClipItem> clip_;
};

std::vector<std::shared_ptr<qkvk::QKVKClipItem>> asList(std::initializer_list<std::shared_ptr<qkvk::QKVKClipItem>> l) {
    return l;
}

nerith::ClipItemDescription descriptionOf(const std::shared_ptr<zado::QKZadoSourceClipItem>& item) {
    zado::QKZadoBatchBuilder builder;
    // With one source clip in the batch, the converter at index 0 belongs to it; at() throws if
    // the builder made none.
    builder.setSourceClips({item});
    const auto converters = builder.arrayOfFileConverters();
    return kvox::JSONMetadataCoderWrapper::descriptionForConverter(*converters.at(0),
                                                                    *nerith::MetadataLookupHelper::shared(), false);
}

}  // namespace

TEST(MetadataRunSteps, ReportsUnreadableAndFatalClipsAndKeepsTheRest) {
    auto good = FakeClipItem::make("/card/good.mov", FakeMovie().video(kAVC, 1920, 1080, 25, 1, 50).duration(2, 1).reader());
    // Has a duration but no tracks, and the missing tracks alone make it unusable.
    auto empty = FakeClipItem::make("/card/empty.mov", FakeMovie().duration(1, 1).reader());
    // Carries its error from the start, unlike the late clip, which gets the same error during the
    // description.
    auto refused = FakeClipItem::make("/card/refused.mov", FakeMovie().video(kAVC, 8, 8, 25, 1, 25).reader(), kFatal);
    auto plain = FakeClipItem::make("/card/plain.mov", FakeMovie().video(kAVC, 64, 48, 25, 1, 25).noMetadata().reader());

    auto base = FakeMovie().video(kAVC, 32, 32, 25, 1, 25).duration(1, 1).reader();
    // Takes over the parts of an ordinary reader, so the late clip passes the first checks and
    // differs only in what metadata() does.
    auto late = std::make_shared<FailingWhileDescribed>(base->tracks(), base->metadata(), base->movieDuration());
    auto lateClip = FakeClipItem::make("/card/late.mov", late);
    // Has to come before describeClips; without it the reader finds no clip to set the error on,
    // and late.mov would count as good.
    late->clip_ = lateClip;

    testing::internal::CaptureStdout();
    auto items = kvox::describeClips(asList({good, empty, lateClip, refused, plain}));
    const std::string lines = testing::internal::GetCapturedStdout();

    // late.mov stands before refused.mov in the input but is reported after it, because its error
    // arises only while clips are described. That error also carries its domain and code, where
    // the refused clip's line has the message alone.
    EXPECT_EQ(lines,
              "ERROR: {\"clip\": \"file:///card/empty.mov\", \"errorDescription\": \"no tracks found\"}\n"
              "ERROR: {\"clip\": \"file:///card/refused.mov\", \"errorDescription\": \"The movie \\\"x\\\" cannot be opened.\"}\n"
              "ERROR: {\"clip\": \"file:///card/late.mov\", \"errorDescription\": \"Error Domain=QKZadoClipFatal "
              "Code=-11 \\\"The movie \\\"x\\\" cannot be opened.\\\"\"}\n");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]->clipURL()->path(), "/card/good.mov");
    EXPECT_EQ(items[0]->encodedSize.width, 1920);
    ASSERT_EQ(items[0]->videoTracksMetadata.size(), 1u);
    // A reader without metadata leaves the item undescribed but in the list.
    EXPECT_EQ(items[1]->clipURL()->path(), "/card/plain.mov");
    EXPECT_TRUE(items[1]->videoTracksMetadata.empty());
    EXPECT_FALSE(items[1]->movieDuration().isNumeric());
}

TEST(MetadataRunSteps, TrackDurationsFallBackToTheMovie) {
    // Audio without its own duration takes the movie's, rescaled; video without a timescale
    // takes the movie's duration and timescale whatever its own duration says.
    auto clip = FakeClipItem::make("/card/a.mov", FakeMovie()
                                                      .video(kAVC, 640, 360, 0, 0, 77)
                                                      .audio(48000, 2, 48000, 0)
                                                      .duration(1200, 600)
                                                      .reader());
    // Captured only to keep the test's own output clear; the text is not checked.
    testing::internal::CaptureStdout();
    auto items = kvox::describeClips(asList({clip}));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(items.size(), 1u);
    const nerith::ClipItemDescription description = descriptionOf(items[0]);
    ASSERT_EQ(description.audioTracks->size(), 1u);
    // The movie lasts 1200 / 600 = 2 seconds, which is 2 * 48000 = 96000 units at the audio's
    // timescale.
    EXPECT_EQ(description.audioTracks->at(0).duration, nerith::Time(96000, 48000));
    ASSERT_EQ(description.videoTracks->size(), 1u);
    // The track's own 77 is dropped, since it means nothing without a timescale.
    EXPECT_EQ(description.videoTracks->at(0).duration, nerith::Time(1200, 600));
    // 640 to 360 reduces to 16:9.
    EXPECT_EQ(description.videoTracks->at(0).aspectRatio, "16:9");
    EXPECT_EQ(description.duration, nerith::Time(1200, 600));
    EXPECT_FALSE(description.timecode);
    // The fake movie has no timecode track, so the range entry is left out rather than written
    // empty.
    EXPECT_FALSE(description.metaData.contains("Timecode Range"));
}
