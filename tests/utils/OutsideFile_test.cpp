/*
 * Checks that readOutsideFile returns the bytes of a regular file within the cap and otherwise a
 * failure with a reason and a system error number. The refusals share one table and a cap of 5
 * bytes, and the last checks cover what a failure offers its callers. Files under /proc stand for
 * those whose size is unknown until they are read.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "NerithKit/utils/OutsideFile.h"
#include "support/TempTree.h"

using nerith::OutsideFileFailure;
using nerith::readOutsideFile;
using Reason = OutsideFileFailure::Reason;

TEST(OutsideFile, ReadsRegularFilesUpToTheCap) {
    testsupport::TempTree tree;
    // The cap is inclusive: five bytes pass a cap of 5, and an empty file passes a cap of 0.
    EXPECT_EQ(readOutsideFile(tree.writeFile("a", "12345").string(), 5).bytes(), "12345");
    EXPECT_EQ(readOutsideFile(tree.writeFile("empty").string(), 0).bytes(), "");
    // Files whose stat size is 0 are read to their end.
    EXPECT_NE(readOutsideFile(std::string("/proc/self/status"), 1 << 20).bytes().find("Pid:"), std::string::npos);
}

TEST(OutsideFile, RefusesWhatIsNotASmallRegularFile) {
    testsupport::TempTree tree;
    // Six bytes, one more than the cap of 5 used below.
    tree.writeFile("big", "123456");
    tree.makeFolder("folder");
    ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0600), 0);
    struct Case { std::string path; Reason reason; int systemError; };
    const Case cases[] = {
        {tree.path("missing").string(), Reason::cannotOpen, ENOENT},
        {tree.path("folder").string(), Reason::notRegularFile, EISDIR},
        {tree.path("fifo").string(), Reason::notRegularFile, 0},  // would block a plain open
        {"/dev/zero", Reason::notRegularFile, 0},
        {tree.path("big").string(), Reason::tooLarge, 0},
        {"/proc/self/status", Reason::tooLarge, 0},  // size only known after reading
    };
    for (const Case& c : cases) {
        const nerith::OutsideFileContents contents = readOutsideFile(c.path, 5);
        // The assertion also keeps failure() from being asked of a successful read.
        ASSERT_FALSE(contents) << c.path;
        EXPECT_EQ(contents.failure().reason, c.reason) << c.path;
        EXPECT_EQ(contents.failure().systemError, c.systemError) << c.path;
    }
    EXPECT_TRUE(readOutsideFile(tree.path("missing").string(), 5).failure().isMissing());
    EXPECT_EQ(readOutsideFile(tree.path("big").string(), 5).failure().errorCode().message(), "file too large");
    EXPECT_EQ(readOutsideFile(tree.path("folder").string(), 5).failure().errorCode(), std::errc::is_a_directory);
}

