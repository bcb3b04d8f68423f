/*
 * Checks that a file is replaced whole or not at all. Writes go to a temporary beside the
 * destination, which takes its place on success and must vanish when the writer is dropped, fails
 * or is interrupted by a signal. Each test therefore compares the content and also the complete
 * listing of the folder, where a leftover would show up.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>

#include "NerithKit/utils/FileUtils.h"
#include "tests/support/TempTree.h"

using nerith::FileURL;
using nerith::FileWriter;

namespace {

// Sorted because directory iteration has no fixed order; hidden files are listed as well.
std::vector<std::string> entriesOf(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

FileURL urlOf(const std::filesystem::path& path) { return FileURL::fromAbsolutePath(path.string()); }

}  // namespace

TEST(FileWriter, ReplacesTheDestinationWholeKeepingItsPermissions) {
    testsupport::TempTree tree;
    const auto destination = tree.writeFile("out/list.json", "old");
    ::chmod(destination.c_str(), 0640);
    tree.writeFile("victim", "keep me");
    tree.makeSymlink("out/link.json", tree.path("victim"));

    nerith::writeWholeFile(urlOf(destination), "new list");
    // The link itself is replaced by a regular file, so "victim", which it pointed to, keeps its
    // content.
    nerith::writeWholeFile(urlOf(tree.path("out/link.json")), "linked");
    // A name as long as the file system allows still gets its temporary beside it.
    const std::string longName(255, 'x');
    nerith::writeWholeFile(urlOf(tree.path("out/" + longName)), "long");

    EXPECT_EQ(tree.readFile("out/list.json"), "new list");
    struct stat info {};
    ASSERT_EQ(::stat(destination.c_str(), &info), 0);
    // The mask strips the file type bits from st_mode. A new file commonly gets 0644, so 0640
    // shows that the old mode was carried over.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_FALSE(std::filesystem::is_symlink(tree.path("out/link.json")));
    EXPECT_EQ(tree.readFile("out/link.json"), "linked");
    EXPECT_EQ(tree.readFile("victim"), "keep me");
    EXPECT_EQ(entriesOf(tree.path("out")), (std::vector<std::string>{"link.json", "list.json", longName}));
}

TEST(FileWriter, AnUnfinishedOrFailedWriteLeavesTheOldFileAndNoTemporary) {
    testsupport::TempTree tree;
    const auto destination = tree.writeFile("out/list.json", "old");
    {
        // Leaves its scope without close(), which must discard the half-written text.
        FileWriter writer(urlOf(destination));
        writer.write("half a li");
    }
    EXPECT_EQ(tree.readFile("out/list.json"), "old");

    // A file cannot take the place of a folder, so this write can be prepared but fails when
    // close() tries to finish it.
    tree.makeFolder("out/folder.json");
    FileWriter writer(urlOf(tree.path("out/folder.json")));
    writer.write("{}");
    EXPECT_THROW(writer.close(), std::system_error);
    // The writer is still in scope here, so the failed close() must have removed the temporary
    // itself, without help from the destructor.
    EXPECT_EQ(entriesOf(tree.path("out")), (std::vector<std::string>{"folder.json", "list.json"}));

    // The temporary belongs in the destination's folder, so a missing folder is already reported
    // by the constructor.
    EXPECT_THROW(FileWriter(urlOf(tree.path("missing/list.json"))), std::system_error);
}

// The block runs in a child process, and the parent then inspects the disk. The signal ends the
// child without unwinding its stack, so the cleanup cannot come from the writer's destructor.
// KilledBySignal also demands that the child really dies of SIGINT and does not exit normally.
TEST(FileWriterDeathTest, AnInterruptingSignalRemovesTheTemporary) {
    testsupport::TempTree tree;
    const auto destination = tree.writeFile("out/list.json", "old");
    EXPECT_EXIT(
        {
            FileWriter writer(urlOf(destination));
            writer.write("half a li");
            std::raise(SIGINT);
        },
        testing::KilledBySignal(SIGINT), "");
    EXPECT_EQ(tree.readFile("out/list.json"), "old");
    EXPECT_EQ(entriesOf(tree.path("out")), std::vector<std::string>{"list.json"});
}
