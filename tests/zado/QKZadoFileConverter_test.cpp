/*
 * Checks the converter's properties without starting a run: its initial state, the rule for its
 * progress label, and which of the things handed to it are copied or held weakly. The tests call
 * setters and read the values back, and also pin down that copying a converter or a generic
 * progress item gives the same object.
 */
#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.h"

#include "Zado/QKZadoBatchItemProgress.h"
#include "Zado/QKZadoFileConverter.h"
#include "platform/qkvk/reading/QKVKClipItem.h"

using nerith::FileURL;
using zado::QKZadoFileConverter;
using zado::QKZadoGenericItemProgress;
using zado::QKZadoSourceClipItem;

// The label is taken from the first destination's file name, and only while no label is set. So an
// empty destination gives none, "clip.mov" stays when the destination becomes other.mov, and
// "Queued item" set beforehand is not replaced.
TEST(QKZadoFileConverter, NewConverterAndLabelRule) {
    auto converter = QKZadoFileConverter::make();
    EXPECT_EQ(converter->status(), zado::QKZadoItemStatusNotStarted);
    EXPECT_EQ(converter->progress(), 0.0f);
    EXPECT_FALSE(converter->error());
    EXPECT_FALSE(converter->progressLabelString());
    EXPECT_FALSE(converter->overrideDropAudioSetting());
    EXPECT_FALSE(converter->overrideForceFFMpegDecomp());
    EXPECT_FALSE(converter->destinationURL());
    ASSERT_TRUE(converter->serializationQueue());
    EXPECT_NE(converter->serializationQueue()->label().find("serialization queue"), std::string::npos);

    converter->setDestinationURL(std::nullopt);
    EXPECT_FALSE(converter->progressLabelString());

    converter->setDestinationURL(FileURL::fromAbsolutePath("/out/clip.mov"));
    EXPECT_EQ(converter->progressLabelString(), "clip.mov");
    converter->setDestinationURL(FileURL::fromAbsolutePath("/out/other.mov"));
    EXPECT_EQ(converter->destinationURL(), FileURL::fromAbsolutePath("/out/other.mov"));
    EXPECT_EQ(converter->progressLabelString(), "clip.mov");

    auto labelled = QKZadoFileConverter::make();
    labelled->setProgressLabelString("Queued item");
    labelled->setDestinationURL(FileURL::fromAbsolutePath("/out/clip.mov"));
    EXPECT_EQ(labelled->progressLabelString(), "Queued item");
}

// copy() hands back the object itself, so changes made through one pointer show through the other
// and a caller gets no snapshot.
TEST(QKZadoFileConverter, CopiesAreTheSameObject) {
    auto converter = QKZadoFileConverter::make();
    EXPECT_EQ(converter->copy().get(), converter.get());

    auto generic = QKZadoGenericItemProgress::make();
    EXPECT_EQ(generic->copy().get(), generic.get());
    generic->setProgressType(7);
    generic->setStatus(zado::QKZadoItemStatusPaused);
    generic->setProgress(0.25f);
    generic->setError(qkvk::QKVKError{"QKZadoClipFatal", 1, "Error finishing movie."});
    generic->setProgressLabelString("upload");
    generic->setTarvikConnectTransferID("6F1C2A1E-0000-4000-8000-000000000000");
    const auto copy = generic->copy();
    EXPECT_EQ(copy->progressType(), 7);
    // The literal pins the number behind QKZadoItemStatusPaused, so renumbering the enum fails
    // here.
    EXPECT_EQ(copy->status(), 4);
    EXPECT_EQ(copy->progress(), 0.25f);
    EXPECT_EQ(copy->error()->localizedDescription, "Error finishing movie.");
    EXPECT_EQ(copy->progressLabelString(), "upload");
    EXPECT_EQ(copy->tarvikConnectTransferID(), "6F1C2A1E-0000-4000-8000-000000000000");
}

TEST(QKZadoFileConverter, ClipAndMetadataAreCopiedOnSetAndDelegateIsWeak) {
    auto item = QKZadoSourceClipItem::make();
    item->setClipitem(qkvk::QKVKClipItem::clipItemWithURL(FileURL::fromAbsolutePath("/x/clip.mov")));
    auto converter = QKZadoFileConverter::make();
    converter->setSourceClip(item);
    ASSERT_TRUE(converter->sourceClip());
    // Different pointer, equal content: the converter made a copy instead of sharing the caller's
    // item.
    EXPECT_NE(converter->sourceClip().get(), item.get());
    EXPECT_EQ(*converter->sourceClip(), *item);
    EXPECT_EQ(converter->sourceClip()->clipURL(), item->clipURL());

    auto metadata = qkvk::makeMetadataContainer();
    metadata->addValue(qkvk::QKMetadataItemString("title", "format", "Take 1"));
    converter->setMetadata(metadata);
    // Emptying the original after the set must not touch the converter's copy.
    metadata->clearCommonKey("title");
    const auto title = converter->metadata()->getBestValueForCommonKey("title");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->valueAsString(), "Take 1");

    auto delegate = std::make_shared<zado::QKZadoConverterDelegate>();
    converter->setDelegate(delegate);
    EXPECT_EQ(converter->delegate(), delegate);
    // Drops the last owning reference; the converter must not keep the delegate alive.
    delegate.reset();
    EXPECT_FALSE(converter->delegate());
    // Empties the main queue, so that no pending work is left to the next test.
    platform::dispatch::mainQueue().drain();
}
