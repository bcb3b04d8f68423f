/*
 * Asks the local file system about a folder, a five-byte file and missing paths, where a missing
 * path must give an empty answer rather than an error.
 */
#include <gtest/gtest.h>

#include "platform/filesystem/FileSystem.h"
#include "tests/support/TempTree.h"

using platform::FileSystem;

TEST(FileSystemTest, AnswersForFoldersFilesAndMissingPaths) {
    testsupport::TempTree tree;
    const std::string file = tree.writeFile("a/clip.mov", "12345").string();
    // The trailing slash makes this a folder path, and the queries have to accept it in that form.
    const std::string folder = tree.path("a").string() + "/";
    const FileSystem& local = FileSystem::local();

    const auto info = local.fileSystemInfo(folder);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->isWritable);
    EXPECT_NE(info->type, "msdos");
    EXPECT_FALSE(info->type.empty());
    EXPECT_TRUE(local.isReachable(folder));
    EXPECT_TRUE(local.isReachable(file));
    ASSERT_TRUE(local.freeBytes(folder));
    EXPECT_GT(*local.freeBytes(folder), 0);
    EXPECT_EQ(local.fileSize(file), 5);
    // A folder has no file size, which is different from a size of zero.
    EXPECT_FALSE(local.fileSize(folder));

    const std::string missing = tree.path("gone/x").string();
    EXPECT_FALSE(local.fileSystemInfo(missing));
    EXPECT_FALSE(local.isReachable(missing));
    EXPECT_FALSE(local.freeBytes(missing));
    EXPECT_FALSE(local.fileSize(missing));
    EXPECT_FALSE(local.fileSystemInfo(""));
}
