/*
 * Items made of a key, an optional key space and a value go into a metadata container, which
 * gathers them under common keys. The tests cover lookup by common key, conflicts between values,
 * removal of empty entries, copying, the filtered list for display and notices to delegates. A
 * last test needs no container and checks how single items turn into text and dates. Absent
 * collections and values come back as something that tests false, so lookups are checked that way.
 */
#include <gtest/gtest.h>

#include "platform/qkvk/QKMetadataContainer.h"
#include "tests/support/FakeMediaLayer.h"

namespace {

using namespace qkvk;

class QKMetadataContainerTest : public ::testing::Test {
protected:
    // Runs once, before the first fixture object exists, so the key table is set up by the time a
    // container is made.
    static void SetUpTestSuite() { testsupport::useSourceTreeMetadataLookup(); }

    // GoogleTest builds a new fixture object for each test, so no entries carry over from one to
    // the next.
    std::shared_ptr<QKMetadataContainer> container = makeMetadataContainer();
};

// Keeps the reported keys in order and with repeats, so a test can check how often a notice came
// as well as for which key.
struct RecordingDelegate : QKMetadataContainerDelegate {
    std::vector<std::string> mutated;
    void containerHasMutatedKey(QKMetadataContainer&, const std::string& commonKey) override {
        mutated.push_back(commonKey);
    }
};

TEST_F(QKMetadataContainerTest, CollectionsGroupKeysByCommonKey) {
    container->addValue(QKMetadataItemString("com.apple.quicktime.make", "format", "Kestrel"));
    container->addValue(QKMetadataItemString("make", "format", "Kestrel"));
    container->addValue(QKMetadataItemString("reel_name", "stream", "R001"));
    container->addValue(QKMetadataItemString("outputDimensions", "private", "1920x1080"));

    const auto make = container->getCollectionForCommonKey("make");
    ASSERT_TRUE(make);
    // Two spellings of the key meet in one collection. Both entries are kept although their values
    // match, and equal values are no conflict.
    EXPECT_EQ(make->metadataItems.size(), 2u);
    EXPECT_FALSE(make->isConflicted());
    EXPECT_EQ(container->getBestValueForCommonKey("REEL")->valueAsString(), "R001");
    // Keys outside the table are their own common key, in any letter case.
    EXPECT_EQ(container->getBestValueForCommonKey("outputdimensions")->valueAsString(), "1920x1080");
    EXPECT_FALSE(container->getCollectionForCommonKey("model"));
}

TEST_F(QKMetadataContainerTest, BestValueSkipsEmptyEntriesAndHonoursTheKeySpace) {
    container->addValue(QKMetadataItemString("reel_name", "format", ""));
    container->addValue(QKMetadataItemString("reel_name", "stream", "B"));
    container->addValue(QKMetadataItemString("reel_name", "tmcd", "C"));
    // With no key space given, the empty first entry is passed over and the next one, B, wins.
    EXPECT_EQ(container->getBestValueForCommonKey("reel")->valueAsString(), "B");
    EXPECT_EQ(container->getBestValueForCommonKey("reel", "TMCD")->valueAsString(), "C");
    // Naming a key space changes the rule: its entry is returned even when empty, while a space
    // without an entry gives nothing.
    EXPECT_EQ(container->getBestValueForCommonKey("reel", "format")->valueAsString(), "");
    EXPECT_FALSE(container->getBestValueForCommonKey("reel", "file"));

    const auto reel = container->getCollectionForCommonKey("reel");
    EXPECT_TRUE(reel->isConflicted());
    EXPECT_TRUE(reel->inConflict());
    // The override is set on a copy, so the collection obtained above is left as it was. Naming an
    // item's key as the override settles the conflict.
    auto resolved = *reel;
    resolved.overrideKey = "reel_name";
    EXPECT_TRUE(resolved.isConflictResolved());
    EXPECT_FALSE(resolved.inConflict());

    container->removeEmptyEntries();
    // Three entries were added and the empty one is gone, leaving B and C.
    EXPECT_EQ(container->getCollectionForCommonKey("reel")->metadataItems.size(), 2u);
    container->clearCommonKey("reel");
    EXPECT_FALSE(container->getCollectionForCommonKey("reel"));
}

TEST_F(QKMetadataContainerTest, RemovingEmptyEntriesDropsEmptyCollections) {
    // A missing value and an empty string both count as empty, and a collection that loses its
    // last entry disappears with it.
    container->addValue(QKMetadataItem("comment", "format", std::monostate{}));
    container->addValue(QKMetadataItem("title", "format", std::string()));
    container->addValue(QKMetadataItem("rotation", "stream", int64_t{0}));
    container->removeEmptyEntries();
    EXPECT_FALSE(container->getCollectionForCommonKey("comment"));
    EXPECT_FALSE(container->getCollectionForCommonKey("title"));
    EXPECT_TRUE(container->getCollectionForCommonKey("rotation"));  // a number 0 is a value
}

TEST_F(QKMetadataContainerTest, CopiesAreIndependentAndDisplayHidesTechnicalKeys) {
    container->addValue(QKMetadataItemString("major_brand", "format", "qt  "));
    container->addValue(QKMetadataItemString("title", "format", "Take 1"));
    const auto copied = container->copy();
    copied->addValue(QKMetadataItemString("title", "format", "Take 2"));
    // The common key drops the underscore of major_brand. Adding and clearing in the copy covers
    // both ways in which shared storage would show in the original.
    copied->clearCommonKey("majorbrand");
    EXPECT_EQ(container->getCollectionForCommonKey("title")->metadataItems.size(), 1u);
    EXPECT_TRUE(container->getCollectionForCommonKey("majorbrand"));

    const auto shown = container->displayCollections();
    // The brand is still stored, as checked above, but is held back from the display list.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].commonKey, "title");
}

TEST_F(QKMetadataContainerTest, DelegatesHearOfWatchedKeysOnly) {
    RecordingDelegate delegate;
    // Watched keys match in any letter case, and the notice carries the common key, here "reel"
    // for the registered "Reel".
    container->registerDelegate(&delegate, {"timecode", "Reel"});
    container->addValue(QKMetadataItemString("reel_name", "stream", "R1"));
    container->addValue(QKMetadataItemString("title", "format", "T"));
    container->clearCommonKey("reel");
    container->clearCommonKey("timecode");  // nothing to clear, nothing changes
    // One notice is for adding the reel and one for clearing it; the title is not watched.
    EXPECT_EQ(delegate.mutated, (std::vector<std::string>{"reel", "reel"}));
    // The copy does not take the delegates along.
    container->copy()->addValue(QKMetadataItemString("reel_name", "stream", "R2"));
    container->unregisterDelegate(&delegate);
    container->addValue(QKMetadataItemString("reel_name", "stream", "R3"));
    // Still two: neither the addition to the copy nor the one after unregistering was reported.
    EXPECT_EQ(delegate.mutated.size(), 2u);
}

TEST(QKMetadataItem, ValueTextsAndDates) {
    // At 25 frames a second, 90000 frames make 3600 s, which is one hour.
    const auto timecode = QKVKTimeCodeDescription::timecodeWithFrames(90000, nerith::fourCharCode("f25p"));
    EXPECT_EQ(QKMetadataItem("timecode", "format", timecode).valueAsString(), "01:00:00:00");
    EXPECT_EQ(QKMetadataItem("n", std::nullopt, int64_t{-4}).valueAsString(), "-4");
    EXPECT_EQ(QKMetadataItem("n", std::nullopt, 0.5).valueAsString(), "0.5");
    // Bytes are written as two lower-case hex digits each, so 0x0a keeps its leading zero.
    EXPECT_EQ(QKMetadataItem("b", std::nullopt, std::vector<uint8_t>{0x0a, 0xff}).valueAsString(), "0aff");

    struct Case {
        const char* text;
        std::optional<double> unixSeconds;
    };
    // An offset is subtracted to reach UTC: 12:20:30+02:00 is 10:20:30Z, the same instant as the
    // first case. A text without a zone is read as UTC. Days that do not exist, such as 30
    // February, and trailing characters give no date at all.
    for (const Case& c : {Case{"2024-05-01T10:20:30Z", 1714558830.0}, Case{"2024-05-01T10:20:30.500000Z", 1714558830.5},
                          Case{"2024-05-01 12:20:30+02:00", 1714558830.0}, Case{"2024-05-01T10:20:30", 1714558830.0},
                          Case{"2024-02-30T10:20:30Z", std::nullopt}, Case{"yesterday", std::nullopt},
                          Case{"2024-05-01T10:20:30Zjunk", std::nullopt}}) {
        const auto date = QKMetadataItemString("creation_time", "format", c.text).dateValue();
        ASSERT_EQ(date.has_value(), c.unixSeconds.has_value()) << c.text;
        if (date) {
            EXPECT_DOUBLE_EQ(date->unixSeconds(), *c.unixSeconds) << c.text;
        }
    }
}

}  // namespace
