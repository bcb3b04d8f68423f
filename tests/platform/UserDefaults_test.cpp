/*
 * Reads a JSON defaults file and checks that a wrong type, broken content or a missing file reads
 * as an unset value instead of failing.
 */
#include <gtest/gtest.h>

#include "platform/defaults/UserDefaults.h"
#include "support/TempTree.h"

using platform::UserDefaults;

TEST(UserDefaults, ReadsTypedValuesAndToleratesBadFiles) {
    testsupport::TempTree tree;
    auto good = tree.writeFile("defaults.json", R"({"disableSpanDetection": true, "audioBitDepth": 24, "name": "x"})");
    auto defaults = UserDefaults::fromFile(good.string());
    EXPECT_TRUE(defaults.boolForKey("disableSpanDetection"));
    EXPECT_EQ(defaults.integerForKey("audioBitDepth"), 24);
    EXPECT_EQ(defaults.stringForKey("name"), "x");
    // Text under a key is not converted: asking for it as a boolean or integer finds nothing.
    EXPECT_FALSE(defaults.boolForKey("name"));
    EXPECT_FALSE(defaults.integerForKey("name"));

    // The second text is valid JSON but an array, so it has no keys to look up.
    for (const char* content : {"not json", "[1,2]", ""}) {
        auto bad = UserDefaults::fromFile(tree.writeFile("bad.json", content).string());
        EXPECT_FALSE(bad.boolForKey("disableSpanDetection")) << content;
    }
    EXPECT_FALSE(UserDefaults::fromFile(tree.path("missing.json").string()).boolForKey("disableSpanDetection"));
}
