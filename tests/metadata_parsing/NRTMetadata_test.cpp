/*
 * Checks metadata items, the collection that holds them and the reader that fills a collection
 * from a file's attributes. The collection tests share one four-item sample and look at search,
 * order and the transforming walks. The item tests pin down which stored type each accessor and
 * the raw-value factory accept, and what makes two values equal. The reader tests compare its
 * result with what stat reports for a temporary file, and expect an empty collection when there is
 * no file.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <sys/stat.h>

#include "NerithKit/metadata_parsing/NRTFileMetadataReader.h"
#include "NerithKit/metadata_parsing/NRTMetadata.h"
#include "support/TempTree.h"

using namespace nerith;
using Item = NRTMetadataItem;

namespace {

// The constructor takes key, key space and value; the master key is set afterwards and stays
// absent unless given.
Item stringItem(std::string key, std::optional<std::string> keySpace, std::string text,
                std::optional<std::string> masterKey = std::nullopt) {
    Item item(std::move(key), std::move(keySpace), std::move(text));
    item.masterKey = std::move(masterKey);
    return item;
}

// Two items share the key "make" so that a search has to choose the first, two carry the master
// key "camera", and the last holds an integer so that text queries have something to skip. The
// tests rely on these positions, 0 to 3.
NRTMetadataCollection sampleCollection() {
    NRTMetadataCollection collection;
    collection.addItem(stringItem("make", "format", "first", "camera"));
    collection.addItem(stringItem("make", std::nullopt, "second"));
    collection.addItem(stringItem("file.sourceName", "file", "A001.mov", "camera"));
    collection.addItem(Item("count", std::nullopt, int64_t{3}));
    return collection;
}

TEST(NRTMetadataCollection, SearchesFindTheFirstExactMatch) {
    const NRTMetadataCollection collection = sampleCollection();
    EXPECT_EQ(collection.findItem("make")->valueAsString(), "first");
    EXPECT_EQ(collection.findItem("file.sourceName")->valueAsString(), "A001.mov");
    // Keys are compared with their letter case, unlike the queries of the lookup helper.
    EXPECT_EQ(collection.findItem("file.sourcename"), std::nullopt);
    EXPECT_EQ(collection.findItem("make", "format")->valueAsString(), "first");
    EXPECT_EQ(collection.findItem("count", ""), std::nullopt);  // no key space never matches
    EXPECT_EQ(collection.findItem("count")->valueAsInt(), 3);
    EXPECT_EQ(collection.findItemsWithMasterKey("camera").size(), 2u);
    // The items without a master key must not match an empty one.
    EXPECT_TRUE(collection.findItemsWithMasterKey("").empty());

    const NRTMetadataCollection empty;
    EXPECT_EQ(empty.findItem("make"), std::nullopt);
    EXPECT_TRUE(empty.findItemsWithMasterKey("camera").empty());
    EXPECT_EQ(empty.first([](const Item&) { return true; }), std::nullopt);
}

TEST(NRTMetadataCollection, WalksKeepInsertionOrder) {
    NRTMetadataCollection collection = sampleCollection();
    collection.appendCollection(sampleCollection());
    ASSERT_EQ(collection.metadataItems().size(), 8u);
    // Four items plus four appended ones: index 4 is the first item of the second copy.
    EXPECT_EQ(collection.metadataItems()[4], sampleCollection().metadataItems()[0]);

    const std::vector<std::string> keys = collection.map([](const Item& item) { return item.key; });
    EXPECT_EQ(keys[3], "count");
    // The return type picks the result: a body returning strings gives a vector, while one
    // returning items gives a new collection. The body takes its item by value, so the source
    // stays as it was.
    const NRTMetadataCollection renamed = collection.map([](Item item) {
        item.key += "!";
        return item;
    });
    EXPECT_EQ(renamed.metadataItems()[7].key, "count!");

    // The body returns nullopt for the two "count" items, which are dropped, leaving six of the
    // eight.
    const std::vector<std::string> texts = collection.compactMap([](const Item& item) { return item.valueAsString(); });
    EXPECT_EQ(texts, (std::vector<std::string>{"first", "second", "A001.mov", "first", "second", "A001.mov"}));
    const NRTMetadataCollection numbers = collection.compactMap(
        [](const Item& item) { return item.valueAsInt() ? std::optional<Item>(item) : std::nullopt; });
    EXPECT_EQ(numbers.metadataItems().size(), 2u);
    // An absent key space compares unequal to "file", so items without one are filtered out.
    EXPECT_EQ(collection.filter([](const Item& item) { return item.keySpace == "file"; }).size(), 2u);
}

TEST(NRTMetadataCollection, AThrowingBodyStopsTheWalk) {
    const NRTMetadataCollection collection = sampleCollection();
    int calls = 0;
    // The second of four items throws. The exception must reach the caller, and the count staying
    // at 2 shows that the remaining items were not visited.
    EXPECT_THROW(collection.forEach([&](const Item&) {
        if (++calls == 2) throw std::runtime_error("stop");
    }),
                 std::runtime_error);
    EXPECT_EQ(calls, 2);
}

TEST(NRTMetadataItem, TypedAccessors) {
    EXPECT_EQ(Item("k", std::nullopt, int64_t{3}).valueAsFloat(), 3.0f);
    // 16777217 is 2^24 + 1, which a float cannot hold, so the conversion rounds to 16777216
    // instead of giving nothing.
    EXPECT_EQ(Item("k", std::nullopt, int64_t{16777217}).valueAsFloat(), 16777216.0f);
    EXPECT_EQ(Item("k", std::nullopt, 2.5f).valueAsFloat(), 2.5f);
    // Integers convert to float, but a stored double does not, nor does a float convert to an
    // integer.
    EXPECT_EQ(Item("k", std::nullopt, 2.5).valueAsFloat(), std::nullopt);
    EXPECT_EQ(Item("k", std::nullopt, 2.5f).valueAsInt(), std::nullopt);
    EXPECT_EQ(Item("k", std::nullopt, int64_t{3}).valueAsString(), std::nullopt);
}

TEST(NRTMetadataItem, CreateWithRawValueWrapsByType) {
    EXPECT_EQ(Item::createWithRawValue(int64_t{5}), Item::MetadataType(int64_t{5}));
    // Where int64_t is long, long long is a separate type of the same width, so it needs its own
    // handling to end up as the same case.
    EXPECT_EQ(Item::createWithRawValue(5LL), Item::MetadataType(int64_t{5}));
    EXPECT_EQ(Item::createWithRawValue(1.5f), Item::MetadataType(1.5f));
    EXPECT_EQ(Item::createWithRawValue(1.5), Item::MetadataType(1.5));
    EXPECT_EQ(Item::createWithRawValue("text"), Item::MetadataType(std::string("text")));
    EXPECT_EQ(Item::createWithRawValue(std::string("text")), Item::MetadataType(std::string("text")));
    EXPECT_EQ(Item::createWithRawValue(true), Item::MetadataType(true));
    const Item::MetadataType unknown{Item::Unknown{}};
    // Types outside the accepted set become Unknown rather than being converted, even an int32_t
    // that would fit into int64_t.
    EXPECT_EQ(Item::createWithRawValue(int32_t{5}), unknown);
    EXPECT_EQ(Item::createWithRawValue(uint64_t{5}), unknown);
    EXPECT_EQ(Item::createWithRawValue(NRTDate{0}), unknown);
    EXPECT_EQ(Item::createWithRawValue(std::vector<uint8_t>{1}), unknown);
}

TEST(NRTMetadataItem, EqualityByCaseAndPayload) {
    using T = Item::MetadataType;
    // The stored type counts as well as the number, so integer 1 and floating-point 1.0 differ.
    EXPECT_NE(T(int64_t{1}), T(1.0));
    EXPECT_EQ(T(Item::Image{}), T(Item::Image{}));
    EXPECT_NE(T(Item::Empty{}), T(Item::Unknown{}));
    // Times compare by value: 1/2 equals 2/4.
    EXPECT_EQ(T(NRTTime(1, 2)), T(NRTTime(2, 4)));
    // The same bytes with another element type make a different array.
    EXPECT_NE(T(Item::Array{Item::ArrayType::uint8, {1, 2}}), T(Item::Array{Item::ArrayType::int16, {1, 2}}));
    EXPECT_NE(T(Item::Array{Item::ArrayType::uint8, {1, 2}}), T(Item::Array{Item::ArrayType::uint8, {1, 3}}));

    Item a("k", std::nullopt, std::string("v"));
    Item b = a;
    EXPECT_EQ(a, b);
    b.displayName = "K";
    EXPECT_NE(a, b);
    // Undoes the display name first, so that the key space is the only difference left.
    b.displayName.reset();
    b.keySpace = "";
    EXPECT_NE(a, b);  // an absent key space differs from an empty one
}

TEST(NRTFileMetadataReader, GivesDatesAndNameOfAnExistingFile) {
    testsupport::TempTree tree;
    tree.writeFile("A001_C002.MOV", "x");
    const FileURL url = FileURL::fromAbsolutePath(tree.path("A001_C002.MOV").string());
    const NRTMetadataCollection collection = NRTFileMetadataReader::getMetadataFromURL(url);

    struct stat st {};
    ASSERT_EQ(::stat(url.path().c_str(), &st), 0);
    std::vector<std::string> expectedKeys;
    // The creation date is there only where the file system records birth times.
    if (collection.metadataItems().size() == 3) expectedKeys.push_back("file.creationDate");
    // The comparison also fixes the order: creation date if present, then modification date, then
    // name.
    expectedKeys.insert(expectedKeys.end(), {"file.modificationDate", "file.sourceName"});
    const std::vector<std::string> keys = collection.map([](const Item& item) { return item.key; });
    EXPECT_EQ(keys, expectedKeys);

    for (const Item& item : collection.metadataItems()) EXPECT_EQ(item.keySpace, "file");
    EXPECT_EQ(collection.findItem("file.sourceName")->valueAsString(), "A001_C002.MOV");
    // std::get throws if the value is held as another type, so this also checks that the date is
    // stored as an NRTDate.
    const NRTDate modified = std::get<NRTDate>(collection.findItem("file.modificationDate")->value);
    // The fraction of a second must survive, so the nanoseconds are added to the whole seconds.
    EXPECT_DOUBLE_EQ(modified.unixSeconds(), st.st_mtim.tv_sec + st.st_mtim.tv_nsec / 1e9);
}

TEST(NRTFileMetadataReader, MissingFileGivesAnEmptyCollection) {
    testsupport::TempTree tree;
    const FileURL missing = FileURL::fromAbsolutePath(tree.path("missing.mov").string());
    // A missing file and a default URL are ordinary answers here, not exceptions.
    EXPECT_TRUE(NRTFileMetadataReader::getMetadataFromURL(missing).metadataItems().empty());
    EXPECT_TRUE(NRTFileMetadataReader::getMetadataFromURL(FileURL()).metadataItems().empty());
}

}  // namespace
