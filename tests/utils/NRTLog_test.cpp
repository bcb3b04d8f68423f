/*
 * Checks the text of a log line, how a logger's level and metadata read back, and which folder
 * wins when the resource bundle is looked for. Lines come straight from the static formatLine, so
 * no stream has to be captured. The bundle search runs in a temporary tree whose bin folder stands
 * for the executable's folder.
 */
#include <gtest/gtest.h>

#include "NerithKit/utils/NRTLog.h"
#include "NerithKit/utils/ResourceBundle.h"
#include "support/TempTree.h"

using namespace nerith;

TEST(NRTLog, LineFormat) {
    EXPECT_EQ(StreamLogHandler::formatLine("2026-12-16T12:00:00+0000", LogLevel::info, "video.tarvik.nerith", {},
                                           "NerithKit", "hello"),
              "2026-12-16T12:00:00+0000 info video.tarvik.nerith : [NerithKit] hello\n");
    // Metadata goes between the colon and the module, ordered by key: b is passed first, yet a=1
    // comes out first.
    EXPECT_EQ(StreamLogHandler::formatLine("T", LogLevel::error, "L", {{"b", "2"}, {"a", "1"}}, "M", "m"),
              "T error L : a=1 b=2 [M] m\n");
}

TEST(NRTLog, ModuleLoggerAndOverride) {
    EXPECT_EQ(logger().label(), "video.tarvik.nerith");
    EXPECT_EQ(logger().handler().logLevel(), LogLevel::info);

    NRTLogger a("x"), b("y");
    a.setLogLevel(LogLevel::error);
    EXPECT_EQ(a.logLevel(), LogLevel::error);
    a.setMetadataValue("k", "v");
    EXPECT_EQ(a.metadataValue("k"), "v");
    a.setMetadataValue("k", std::nullopt);
    EXPECT_FALSE(a.metadataValue("k"));
    // The process-wide override decides for every instance at once.
    NRTLogger::overrideGlobalLogLevel(LogLevel::trace);
    EXPECT_EQ(a.logLevel(), LogLevel::trace);
    EXPECT_EQ(b.logLevel(), LogLevel::trace);
}

TEST(ResourceBundle, FoundInResourcesThenShareThenBesideTheExecutable) {
    // Bundles are added from the last choice to the first and the older ones stay, so each lookup
    // must prefer the newest over those already there.
    testsupport::TempTree tree;
    const FileURL bin = FileURL::fromAbsolutePath(tree.path("bin").string() + "/");
    EXPECT_FALSE(findResourceBundle(bin));
    tree.makeFolder("bin/Nerith_NerithKit.bundle");
    EXPECT_EQ(findResourceBundle(bin)->path(), tree.path("bin/Nerith_NerithKit.bundle").string() + "/");
    tree.makeFolder("share/kvox/Nerith_NerithKit.bundle");
    EXPECT_EQ(findResourceBundle(bin)->path(), tree.path("share/kvox/Nerith_NerithKit.bundle").string() + "/");
    tree.makeFolder("bin/Resources/Nerith_NerithKit.bundle");
    EXPECT_EQ(findResourceBundle(bin)->path(), tree.path("bin/Resources/Nerith_NerithKit.bundle").string() + "/");
}
