/*
 * Loads JSON lookup tables and checks both the helper's answers and what it prints while loading.
 * Apart from the test of shared(), the tests go through load or loadFrom, which replaces the
 * fixture's helper and returns the captured output; queries then run against that helper. A table
 * that loads prints nothing, while one that fails prints one line and leaves a helper that answers
 * as if it had no rows. The last test loads the real table twice, from the source tree and from
 * the bundle found beside the built tool.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "NerithKit/metadata_parsing/MetadataLookupHelper.h"
#include "NerithKit/utils/ResourceBundle.h"
#include "support/TempTree.h"

using namespace nerith;
using Strings = std::vector<std::string>;

namespace {

// The rows overlap on purpose. Rows 1 and 3 have the same key once letter case is ignored, rows 1,
// 2 and 4 share the common key "make", and the key of row 2 equals that common key, so a lookup by
// the wrong field gives a different answer. Row 4 has null where row 2 leaves the display string
// out, row 5 has no common key, and "extra" is a field the loader must ignore.
constexpr const char* kTable = R"([
  {"displayString": "Camera Make", "commonKey": "Make", "category": "Camera", "key": "com.example.Make",
   "keyspace": "Format", "readOnly": true, "type": "String", "hidden": false},
  {"commonKey": "make", "category": "other", "key": "make", "keyspace": "stream",
   "readOnly": false, "type": "string", "hidden": true, "extra": [1, 2]},
  {"displayString": "Second Make", "commonKey": "model", "key": "COM.EXAMPLE.MAKE", "keyspace": "format",
   "readOnly": false, "type": "date", "hidden": true},
  {"displayString": null, "commonKey": "make", "category": null, "key": "make2", "keyspace": "format",
   "readOnly": false, "type": "string", "hidden": false},
  {"displayString": "Reel", "category": "production", "key": "reel_name", "keyspace": "stream",
   "readOnly": false, "type": "string", "hidden": false}
])";

// Takes a copy, so a list query can be compared without relying on the order of its result.
Strings sorted(Strings list) {
    std::sort(list.begin(), list.end());
    return list;
}

// GoogleTest builds a new fixture for each test, so neither the folder nor the helper carries over
// from one test to the next.
class MetadataLookup : public ::testing::Test {
protected:
    // Loads a helper from the given table text and returns what the loader printed.
    std::string load(std::string_view table) {
        return loadFrom(FileURL::fromAbsolutePath(tree.writeFile("trimora.metadatalookup", table).string()));
    }
    std::string loadFrom(const std::optional<FileURL>& resource) {
        // The loader prints during construction, so the capture has to begin before the helper is
        // made and end right after it.
        testing::internal::CaptureStdout();
        helper = std::make_shared<MetadataLookupHelper>(resource);
        return testing::internal::GetCapturedStdout();
    }
    // Needs a helper from an earlier load, since the pointer starts out null. It shows that
    // queries stay usable after a failed load and give nullopt, empty lists or false.
    void expectEmptyTable() const {
        EXPECT_EQ(helper->displayString("make"), std::nullopt);
        EXPECT_EQ(helper->commonKey("make"), std::nullopt);
        EXPECT_EQ(helper->type("make"), std::nullopt);
        EXPECT_TRUE(helper->allCategories().empty());
        EXPECT_TRUE(helper->allCommonKeys().empty());
        EXPECT_FALSE(helper->isHiddenKey("make"));
    }

    testsupport::TempTree tree;
    std::shared_ptr<MetadataLookupHelper> helper;
};

TEST_F(MetadataLookup, SingleValueQueriesAnswerFromTheFirstMatchingRow) {
    ASSERT_EQ(load(kTable), "");
    // Any letter case finds the row; the display string keeps its own case.
    EXPECT_EQ(helper->displayString("Com.Example.MAKE"), "Camera Make");
    // Row 1 wins over row 3, which would give "model" and "date". The table's "Make" and "String"
    // come back in lower case, unlike the display string.
    EXPECT_EQ(helper->commonKey("com.example.make"), "make");
    EXPECT_EQ(helper->type("com.example.make"), "string");
    // The first row with a key decides, even when it lacks the field.
    EXPECT_EQ(helper->displayString("make"), std::nullopt);
    // A null in the table counts the same as a field left out.
    EXPECT_EQ(helper->displayString("make2"), std::nullopt);
    EXPECT_EQ(helper->commonKey("reel_name"), std::nullopt);
    // Category goes by the common key: row 1 gives "Camera" in lower case, whereas matching the
    // key "make" would reach row 2 and give "other".
    EXPECT_EQ(helper->category("MAKE"), "camera");
    EXPECT_EQ(helper->category("model"), std::nullopt);
    EXPECT_EQ(helper->displayString("unknown"), std::nullopt);
    // Hidden goes by the common key, not by the key.
    EXPECT_FALSE(helper->isHiddenKey("make"));
    // Row 3 is hidden and has the common key "model". Row 5 has no common key, so asking for its
    // key finds nothing and gives false.
    EXPECT_TRUE(helper->isHiddenKey("Model"));
    EXPECT_FALSE(helper->isHiddenKey("reel_name"));
}

TEST_F(MetadataLookup, ListQueriesGiveEachValueOnce) {
    ASSERT_EQ(load(kTable), "");
    EXPECT_EQ(sorted(helper->allCategories()), (Strings{"camera", "other", "production"}));
    EXPECT_EQ(sorted(helper->allCommonKeys()), (Strings{"make", "model"}));
    EXPECT_EQ(helper->commonKeys("CAMERA"), Strings{"make"});
    // Row 5 is in this category but has no common key to contribute.
    EXPECT_TRUE(helper->commonKeys("production").empty());
    // Rows 1 and 4 both give "format", which must appear once.
    EXPECT_EQ(sorted(helper->keyspaces("make")), (Strings{"format", "stream"}));
    EXPECT_TRUE(helper->keyspaces("none").empty());
}

TEST_F(MetadataLookup, KeysForACommonKeyInOneKeyspace) {
    ASSERT_EQ(load(kTable), "");
    // The last argument decides whether read-only rows are included: with true, row 1 joins row 4,
    // and with false only row 4 is left.
    EXPECT_EQ(sorted(helper->keys("make", "format", true)), (Strings{"com.example.make", "make2"}));
    EXPECT_EQ(helper->keys("make", "Format", false), Strings{"make2"});
    EXPECT_EQ(helper->keys("make", "stream", false), Strings{"make"});
    EXPECT_TRUE(helper->keys("make", "file", true).empty());
    EXPECT_TRUE(helper->keys("none", "format", true).empty());
}

TEST_F(MetadataLookup, MissingResourcePrintsTheLoadingLine) {
    const std::string line = "Error loading metadatalookup JSON\n";
    EXPECT_EQ(loadFrom(std::nullopt), line);
    expectEmptyTable();
    EXPECT_EQ(loadFrom(FileURL::fromAbsolutePath(tree.path("absent.metadatalookup").string())), line);
    expectEmptyTable();
    // A folder exists but cannot be read as a table, so it must be reported like a missing file.
    EXPECT_EQ(loadFrom(FileURL::fromAbsolutePath(tree.makeFolder("folder.metadatalookup").string() + "/")), line);
    expectEmptyTable();
}

TEST_F(MetadataLookup, MalformedTablePrintsOneDecodingLineAndLoadsNothing) {
    // A valid row placed before the broken one shows that a single bad row rejects the whole
    // table, not just itself.
    const std::string completeRow =
        R"({"key": "a", "keyspace": "b", "readOnly": false, "type": "string", "hidden": false})";
    const std::string cases[] = {
        "",
        "not json",
        R"({"key": "a"})",
        "[" + completeRow + R"(, {"key": "b", "keyspace": "b", "readOnly": false, "type": "string"}])",
        "[" + completeRow + R"(, {"key": 1, "keyspace": "b", "readOnly": false, "type": "string", "hidden": false}])",
        "[" + completeRow + R"(, {"key": "b", "keyspace": "b", "readOnly": "no", "type": "s", "hidden": false}])",
        "[" + completeRow + R"(, {"key": "b", "keyspace": "b", "readOnly": false, "type": "s", "hidden": false,
                                  "displayString": 5}])",
        "[" + completeRow + ", 7]",
        "[" + completeRow + "] trailing",
    };
    const std::string prefix = "Error decoding metadatalookup JSON: ";
    for (const std::string& table : cases) {
        const std::string printed = load(table);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(printed.rfind(prefix, 0), 0u) << table;
        // The extra 1 is the closing newline; anything beyond it is the reason, which must not be
        // empty.
        EXPECT_GT(printed.size(), prefix.size() + 1) << table;
        // The reason itself must hold no line break, or the message would spread over several
        // lines.
        EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << table;
        EXPECT_EQ(helper->type("a"), std::nullopt) << table;
    }
}

TEST_F(MetadataLookup, EmptyTableIsValid) {
    EXPECT_EQ(load("[]"), "");
    expectEmptyTable();
}

TEST_F(MetadataLookup, SharedMakesANewHelperEveryTime) {
    testing::internal::CaptureStdout();
    const auto first = MetadataLookupHelper::shared();
    const auto second = MetadataLookupHelper::shared();
    const std::string printed = testing::internal::GetCapturedStdout();
    // Both helpers are still held here, so different addresses really mean two objects.
    EXPECT_NE(first, second);
    // The test program has no bundle beside it unless one was installed there.
    const std::string line = "Error loading metadatalookup JSON\n";
    // Each of the two calls loads for itself, so without a bundle the line appears twice.
    EXPECT_EQ(printed, MetadataLookupHelper::bundledResource() ? "" : line + line);
}

TEST_F(MetadataLookup, ShippedTableLoadsAndIsCopiedBesideTheTool) {
    const FileURL source = FileURL::fromAbsolutePath(std::string(KVOX_SOURCE_DIR) +
                                                     "/NerithKit/resources/Nerith_NerithKit.bundle/trimora.metadatalookup");
    EXPECT_EQ(loadFrom(source), "");
    EXPECT_EQ(helper->commonKey("timecode"), "timecode");
    EXPECT_EQ(helper->displayString("file.sourceName"), "Source Name");
    EXPECT_FALSE(helper->allCategories().empty());

    const FileURL toolFolder = FileURL::fromAbsolutePath(KVOX_BINARY).deletingLastPathComponent();
    const std::optional<FileURL> bundle = findResourceBundle(toolFolder);
    // The bundle is dereferenced next, so the test has to stop here when none is found.
    ASSERT_TRUE(bundle);
    EXPECT_EQ(loadFrom(bundle->appendingPathComponent("trimora.metadatalookup", false)), "");
}

}  // namespace
