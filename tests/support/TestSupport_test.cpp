/*
 * Checks the process runner and the temporary tree against real child processes and real files.
 * The runner tests pass small scripts through one helper, which hands them to /bin/sh and returns
 * the streams, exit status and signal collected from the child. The tree tests end a tree's scope
 * before they look at the disk, so that its destructor has already run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "tests/support/ProcessRunner.h"
#include "tests/support/TempTree.h"

using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::runProcess;
using testsupport::TempTree;

namespace fs = std::filesystem;

namespace {

// The script travels as a single argument after -c, so its quotes, redirections and variables are
// interpreted by the shell alone.
ProcessResult shell(const std::string& script, const ProcessOptions& options = {}) {
    return runProcess("/bin/sh", {"-c", script}, options);
}

}  // namespace

TEST(ProcessRunner, SeparatesStreamsAndStatus) {
    ProcessResult result = shell("printf 'out\\n'; printf 'err\\n' >&2; exit 3");
    EXPECT_EQ(result.standardOutput, "out\n");
    EXPECT_EQ(result.standardError, "err\n");
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.terminatingSignal, 0);
}

// A runner that drained standard output to its end first would hang here: the child blocks on the
// full standard error pipe and never reaches its second command.
TEST(ProcessRunner, ReadsLargeOutputOnBothStreamsWithoutStalling) {
    // Far more than a pipe holds, written to standard error first.
    ProcessResult result = shell("head -c 1000000 /dev/zero >&2; head -c 1000000 /dev/zero");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput.size(), 1000000u);
    EXPECT_EQ(result.standardError.size(), 1000000u);
}

TEST(ProcessRunner, AppliesEnvironmentAndWorkingDirectory) {
    TempTree tree;
    ProcessOptions options{.environment = {{"KVOX_PROBE", "set"}}, .workingDirectory = tree.root().string()};
    // "pwd -P" resolves symbolic links, which matches root(). "${HOME+inherited}" gives the word
    // whenever HOME is set, so the test needs no knowledge of its value.
    ProcessResult result = shell("printf '%s %s %s' \"$KVOX_PROBE\" \"$(pwd -P)\" \"${HOME+inherited}\"", options);
    EXPECT_EQ(result.standardOutput, "set " + tree.root().string() + (getenv("HOME") ? " inherited" : " "));

    options.clearEnvironment = true;
    // The options still carry KVOX_PROBE: clearing drops what would be inherited, not what is set
    // explicitly.
    result = shell("printf '%s|%s' \"$KVOX_PROBE\" \"${HOME+inherited}\"", options);
    EXPECT_EQ(result.standardOutput, "set|");
}

TEST(ProcessRunner, ReportsSignalsAndStartFailures) {
    // "$$" is the shell's own process id, so the direct child dies by the signal and has no exit
    // status to report, hence the -1.
    ProcessResult result = shell("kill -TERM $$");
    EXPECT_EQ(result.terminatingSignal, SIGTERM);
    EXPECT_EQ(result.exitStatus, -1);

    EXPECT_THROW(runProcess("/nonexistent/tool", {}), std::system_error);
    EXPECT_THROW(shell("true", {.workingDirectory = "/nonexistent"}), std::system_error);
}

TEST(TempTree, BuildsEntriesByRelativePathAndRemovesThemWithoutFollowingLinks) {
    TempTree outside;
    fs::path kept = outside.writeFile("kept.txt", "stay");
    fs::path root;
    {
        TempTree tree;
        root = tree.root();
        EXPECT_TRUE(root.is_absolute());
        EXPECT_EQ(tree.writeFile("a/b/c.MOV", "data"), root / "a/b/c.MOV");
        EXPECT_EQ(tree.readFile("a/b/c.MOV"), "data");
        EXPECT_TRUE(fs::is_directory(tree.makeFolder("empty/inner")));
        fs::path link = tree.makeSymlink("links/out", outside.root());
        EXPECT_EQ(fs::read_symlink(link), outside.root());
        EXPECT_TRUE(fs::is_symlink(tree.makeSymlink("relative", "a/b")));
        // An ordinary user cannot list this folder now, though it still holds "inner", so the
        // removal has to cope with a folder that denies access.
        fs::permissions(tree.path("empty"), fs::perms::none);
    }
    EXPECT_FALSE(fs::exists(root));
    // The tree held a link to this file's folder; removing the tree must take the link and leave
    // its target.
    EXPECT_TRUE(fs::exists(kept));
}

TEST(TempTree, RefusesPathsOutsideTheTree) {
    TempTree tree;
    // The last path starts inside the tree and climbs out only at its second "..", so a check of
    // the first component would miss it.
    for (const char* bad : {"", "/etc/passwd", "../escape", "a/../../escape"}) {
        EXPECT_THROW(tree.writeFile(bad), std::invalid_argument) << bad;
    }
}
