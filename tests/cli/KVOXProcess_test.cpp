/*
 * Runs the built command-line tool as a child process and checks what a caller can see of it: exit
 * status, ending signal, the two output streams and the files it leaves. Tests that touch files
 * build a fresh TempTree, start the tool with that tree as its working folder through inFolder,
 * and read the result back with clipNames or entriesOf. Usage mistakes end with status 64, while a
 * failed run still ends with 0 and is told only by a line on standard output, so the tests compare
 * text and files besides the status.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/support/MediaFiles.h"
#include "tests/support/ProcessRunner.h"
#include "tests/support/TempTree.h"

using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::runKvox;
using testsupport::TempTree;
using ::testing::HasSubstr;

namespace {

// Brackets keep word boundaries visible in a failure message: {"-s", "a", "b"} becomes [-s][a][b],
// and an empty list becomes an empty text.
std::string joined(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& word : arguments) text.append("[").append(word).append("]");
    return text;
}

// The clip names of a clip-preparse document, in document order.
std::vector<std::string> clipNames(const std::string& document) {
    // Throws on malformed JSON, which fails the calling test.
    nlohmann::json parsed = nlohmann::json::parse(document);
    // One clip is written as a bare object instead of a list. Looping over an object would visit
    // its member values, not the clip, so it is first wrapped in an array of one.
    if (parsed.is_object()) parsed = nlohmann::json::array({parsed});
    std::vector<std::string> names;
    // A clip without the key, or with a name that is no string, throws here instead of giving a
    // shorter list.
    for (const nlohmann::json& clip : parsed) names.push_back(clip.at("clipName").get<std::string>());
    return names;
}

// Every entry below the root, as relative paths in sorted order.
std::vector<std::string> entriesOf(const TempTree& tree) {
    std::vector<std::string> entries;
    // Folders are visited as entries too, so an expected list has to name "card" as well as
    // "card/alpha.MOV".
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.root())) {
        entries.push_back(std::filesystem::relative(entry.path(), tree.root()).string());
    }
    // Directory iteration has no fixed order; without the sort the exact comparisons would depend
    // on the file system.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Relative arguments such as "clips.json" then land inside the tree; the other options keep their
// defaults.
ProcessOptions inFolder(const TempTree& tree) { return {.workingDirectory = tree.root().string()}; }

}  // namespace

TEST(KVOXProcess, HelpGoesToStandardOutputWithStatusZero) {
    // Looked up as separate substrings, so spacing and line order of the help may change without
    // breaking the test, but the wording may not.
    const char* helpTexts[] = {
        "KVOX - Orbisk Media Engine",
        "Path to Source File(s)",
        "Path to output folder",
        "Path for Metadata XML output",
        "Create Thumbs",
        "Max dimension For thumbs (default 320)",
        "Max thumbnail count",
        "Thumbnail offset from clip ends (seconds)",
        "Logging level {error/warning/info} (default error)",
        "Path for clip preparse and span detection json output",
        "Apply rec709 transform to thumbnail",
        "Apply LUT to thumbnail (cube 3d only currently)",
        "-s, --sourceFile",
        "-x, --thumb-size",
        "-z, --clip-preparse-destination",
        "-7, --rec709",
    };
    for (const char* helpOption : {"-h", "--help"}) {
        ProcessResult result = runKvox({helpOption});
        EXPECT_EQ(result.exitStatus, 0) << helpOption;
        // Help that was asked for is ordinary output, unlike the usage text after a mistake, which
        // goes to standard error.
        EXPECT_EQ(result.standardError, "") << helpOption;
        EXPECT_THAT(result.standardOutput, HasSubstr("Usage: kvox -s <sourceFile>")) << helpOption;
        for (const char* text : helpTexts) EXPECT_THAT(result.standardOutput, HasSubstr(text)) << helpOption;
    }
}

TEST(KVOXProcess, UsageErrorsGoToStandardErrorWithStatus64) {
    // Each row holds one kind of mistake: no arguments, no source, a stray word, a value glued to
    // its short option, a value that is no number, a count of zero, an offset of nan, an unknown
    // option, and an option whose value is missing.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-z", "clips.json"},
        {"-s", "a", "b"},
        {"-x320", "-s", "a"},
        {"-s", "a", "-x", "abc"},
        {"-s", "a", "-c", "0"},
        {"-s", "a", "-o", "nan"},
        {"-s", "a", "--unknown"},
        {"-s", "a", "-l"},
    };
    // One tree serves the whole table. It is checked once after the loop, so a file written by an
    // earlier row, such as clips.json, would still be found.
    TempTree tree;
    for (const auto& arguments : cases) {
        ProcessResult result = runKvox(arguments, inFolder(tree));
        EXPECT_EQ(result.exitStatus, 64) << joined(arguments);
        EXPECT_EQ(result.standardOutput, "") << joined(arguments);
        EXPECT_THAT(result.standardError, HasSubstr("Error: ")) << joined(arguments);
        EXPECT_THAT(result.standardError, HasSubstr("Usage: kvox")) << joined(arguments);
    }
    EXPECT_THAT(entriesOf(tree), ::testing::IsEmpty());
}

TEST(KVOXProcess, KnownLoggingLevelsAreAcceptedInAnyCase) {
    // From level 5 up the engine logs its detail lines, such as the crash reporter's start.
    for (const char* level : {"error", "Warning", "WARNING", "info", "INFO"}) {
        // A source that does not exist is no failure here: status 0 and an empty standard output.
        // With no output option either, the level is what makes the runs differ.
        ProcessResult result = runKvox({"-s", "/nonexistent", "-l", level});
        EXPECT_EQ(result.exitStatus, 0) << level;
        EXPECT_EQ(result.standardOutput, "") << level;
        // "error" is the one level in the list without detail lines; "Warning" already brings
        // them. The string_view makes this compare characters, not pointers.
        const bool details = std::string_view(level) != "error";
        EXPECT_EQ(result.standardError.find("crash reporting started") != std::string::npos, details) << level;
    }
}

TEST(KVOXProcess, UnknownLoggingLevelEndsBeforeAnySourceIsLookedAt) {
    TempTree tree;
    tree.writeFile("card/alpha.MOV");
    // A leading space is not trimmed, and an empty value counts as an unknown level. That differs
    // from "-l" with no value at all, which is a usage error with status 64.
    for (const char* level : {"debug", " info", ""}) {
        ProcessResult result = runKvox({"-s", "card", "-l", level, "-z", "clips.json"}, inFolder(tree));
        EXPECT_EQ(result.exitStatus, 0) << level;
        EXPECT_EQ(result.standardOutput, "ERROR: bad value for loggingLevel.\n") << level;
        EXPECT_EQ(result.standardError, "") << level;
    }
    // The source and the destination are both good, so clips.json would exist if the run had gone
    // on past the level check.
    EXPECT_FALSE(std::filesystem::exists(tree.path("clips.json")));
}

TEST(KVOXProcess, ClipPreparseListsEachSourceInCommandLineOrder) {
    TempTree tree;
    // Folder "b" is named first on the command line, so a list sorted over all sources would put
    // alpha before zulu and fail.
    tree.writeFile("b/zulu.MOV");
    tree.writeFile("a/alpha.MOV");
    tree.writeFile("a/bravo.MOV");
    // Relative sources are taken against the current folder; overlapping sources list their
    // common clips once per source.
    ProcessResult result = runKvox({"-s", "b", "-s", "a", "-s", "a/bravo.MOV", "-z", "clips.json"}, inFolder(tree));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "");
    // zulu comes from "b", alpha and the first bravo from "a", and the second bravo from the file
    // named as a source of its own.
    EXPECT_THAT(clipNames(tree.readFile("clips.json")),
                ::testing::ElementsAre("zulu", "alpha", "bravo", "bravo"));
}

TEST(KVOXProcess, StartedThroughTheDynamicLoaderMakesEveryRunsOutput) {
    // There /proc/self/exe is the loader: the tool must not restart itself through it, and the
    // metadata and thumbnail runs find kvox-media beside the tool, not beside the loader. The
    // environment is emptied so that no inherited KVOX_HUGE_PAGE_HEAP turns the restart off.
    if (!testsupport::canMakeMedia()) GTEST_SKIP() << "ffmpeg is needed to make the test media";
    TempTree tree;
    // Unlike the preparse tests, which get by with placeholder files, the metadata and thumbnail
    // runs need a movie that can really be opened.
    testsupport::makeMovie(tree, "card/alpha.mov", 0.2, {"-c:v", "libx264"});
    tree.makeFolder("thumbs");
    struct Case {
        std::vector<std::string> run;
        std::string output;
    };
    const Case cases[] = {
        {{"-z", "clips.json"}, "clips.json"},
        {{"-m", "metadata.json"}, "metadata.json"},
        {{"-t", "-d", "thumbs"}, "thumbs/alpha_0.jpg"},
    };
    ProcessOptions options = inFolder(tree);
    options.clearEnvironment = true;
    for (const Case& c : cases) {
        // The loader takes the program to start as its first argument and hands the rest on, so
        // the tool's path has to come before its options.
        std::vector<std::string> arguments = {KVOX_BINARY, "-s", "card"};
        arguments.insert(arguments.end(), c.run.begin(), c.run.end());
        // The three runs share one tree, but each writes an output of its own name, so a file left
        // by one cannot pass for another's.
        ProcessResult result = testsupport::runProcess("/lib64/ld-linux-x86-64.so.2", arguments, options);
        EXPECT_EQ(result.exitStatus, 0) << joined(c.run);
        EXPECT_EQ(result.standardError, "") << joined(c.run);
        EXPECT_TRUE(std::filesystem::is_regular_file(tree.path(c.output))) << joined(c.run);
    }
    EXPECT_THAT(clipNames(tree.readFile("clips.json")), ::testing::ElementsAre("alpha"));
    EXPECT_THAT(tree.readFile("metadata.json"), HasSubstr("alpha.mov"));
}

TEST(KVOXProcess, StartedThroughADescriptorNeverRunsTheWorkingFoldersKvoxMedia) {
    // fexecve: the path the tool was started by names a descriptor that closed on exec, so the
    // tool finds kvox-media through its own executable; one in the working folder never runs.
    if (!testsupport::canMakeMedia()) GTEST_SKIP() << "ffmpeg is needed to make the test media";
    TempTree tree;
    testsupport::makeMovie(tree, "card/alpha.mov", 0.2, {"-c:v", "libx264"});
    // The script leaves a file named "ran" in its working folder if it is ever started, which
    // turns a wrong lookup into something the test can see.
    tree.writeFile("kvox-media", "#!/bin/sh\ntouch ran\n");
    // Without the execute permission the script could not start at all, and the check for "ran"
    // would pass without proving anything.
    std::filesystem::permissions(tree.path("kvox-media"), std::filesystem::perms::owner_all);
    ProcessOptions options = inFolder(tree);
    options.throughDescriptor = true;
    ProcessResult result = runKvox({"-s", "card", "-m", "metadata.json"}, options);
    EXPECT_FALSE(std::filesystem::exists(tree.path("ran")));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardError, "");
    // Stops the test here when the file is missing, before it is read.
    ASSERT_TRUE(std::filesystem::is_regular_file(tree.path("metadata.json")));
    EXPECT_THAT(tree.readFile("metadata.json"), HasSubstr("alpha.mov"));
}

TEST(KVOXProcess, ClipPreparseIgnoresTheOtherRuns) {
    TempTree tree;
    tree.writeFile("card/alpha.MOV");
    ProcessResult result = runKvox(
        {"-s", "card", "-m", "metadata.json", "-t", "-d", "thumbs", "-z", "clips.json", "-x", "100"}, inFolder(tree));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "");
    // The exact list shows that neither metadata.json nor a thumbs folder was made, although both
    // were asked for.
    EXPECT_THAT(entriesOf(tree), ::testing::ElementsAre("card", "card/alpha.MOV", "clips.json"));
    EXPECT_THAT(clipNames(tree.readFile("clips.json")), ::testing::ElementsAre("alpha"));
}

TEST(KVOXProcess, ClipPreparseOfNoClipsWritesAnEmptyList) {
    TempTree tree;
    // A source folder may hold files that are not clips, or nothing at all; both add no entry and
    // are no error.
    tree.writeFile("card/notes.txt");
    tree.makeFolder("empty");
    ProcessResult result = runKvox({"-s", "card", "-s", "empty", "-z", "clips.json"}, inFolder(tree));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, "");
    // Parsed directly because the outer shape is the point here, and clipNames evens that out.
    nlohmann::json document = nlohmann::json::parse(tree.readFile("clips.json"));
    EXPECT_TRUE(document.is_array());
    EXPECT_TRUE(document.empty());
}

TEST(KVOXProcess, UnwritableClipPreparseDestinationReportsAndEndsWithZero) {
    TempTree tree;
    tree.writeFile("card/alpha.MOV");
    tree.makeFolder("taken.json");
    // The first destination lies in a folder that does not exist; the second is itself a folder.
    for (const char* destination : {"missing/clips.json", "taken.json"}) {
        ProcessResult result = runKvox({"-s", "card", "-z", destination}, inFolder(tree));
        EXPECT_EQ(result.exitStatus, 0) << destination;
        EXPECT_EQ(result.standardOutput, "ERROR: can't write preparse JSON.\n") << destination;
    }
    // The missing parent folder is not created on the way to the error, and nothing is left inside
    // the folder that holds the name.
    EXPECT_FALSE(std::filesystem::exists(tree.path("missing")));
    EXPECT_TRUE(std::filesystem::is_empty(tree.path("taken.json")));
}

TEST(KVOXProcess, ClipPreparseThatCannotBeWrittenWholeLeavesTheOldFile) {
    // A file-size limit stands in for a full disk: the list is cut off after 512 bytes.
    TempTree tree;
    // Ten clips make the list longer than the 512 bytes that the limit lets through; a short list
    // would fit and the write would succeed.
    for (char name = 'a'; name <= 'j'; ++name) tree.writeFile(std::string("card/") + name + ".MOV");
    const auto destination = tree.writeFile("clips.json", "old list");
    ::chmod(destination.c_str(), 0640);
    // Going over the limit normally kills a process with SIGXFSZ. Ignoring the signal in the shell
    // carries over the exec, so the write fails with an error the tool can report. The argument
    // after the script becomes $0, which is how the tool's path gets in without quoting trouble.
    ProcessResult result = testsupport::runProcess(
        "/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" -s card -z clips.json", KVOX_BINARY},
        inFolder(tree));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, "ERROR: can't write preparse JSON.\n");
    EXPECT_THAT(result.standardError, HasSubstr("File too large"));
    EXPECT_EQ(tree.readFile("clips.json"), "old list");
    // The full list also shows that the failed write left no partial or temporary file beside the
    // old one.
    EXPECT_EQ(entriesOf(tree), (std::vector<std::string>{"card", "card/a.MOV", "card/b.MOV", "card/c.MOV",
                                                         "card/d.MOV", "card/e.MOV", "card/f.MOV", "card/g.MOV",
                                                         "card/h.MOV", "card/i.MOV", "card/j.MOV", "clips.json"}));

    // Without the limit the list replaces the old file and keeps its permissions.
    result = runKvox({"-s", "card", "-z", "clips.json"}, inFolder(tree));
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_THAT(tree.readFile("clips.json"), HasSubstr("j.MOV"));
    struct stat info {};
    ASSERT_EQ(::stat(destination.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permission bits set by the chmod above.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(KVOXProcess, RelativePathsInADeletedWorkingFolderAreTheirOwnErrors) {
    // Never taken against "/": that would write /kvox-gone.json or scan the whole disk.
    TempTree tree;
    // The shell enters the folder, removes it and then becomes the tool, which so starts in a
    // folder that no longer has a path. The folder is made again on each call because the previous
    // one removed it. The options are pasted into the script text, so the shell splits them at
    // spaces.
    const auto runInGoneFolder = [&](const std::string& options) {
        tree.makeFolder("gone");
        return testsupport::runProcess("/bin/sh", {"-c", "cd gone && rmdir ../gone && exec \"$0\" " + options, KVOX_BINARY},
                                       inFolder(tree));
    };
    // Begins with the quotation mark that closes the path, so each use supplies only the opening
    // part.
    const std::string unresolved = "\" could not be resolved: the working folder cannot be found\n";

    ProcessResult result = runInGoneFolder("-s card -s /no-such-card -z kvox-gone.json");
    EXPECT_EQ(result.exitStatus, 0);
    // The absolute source is not named in the output, since it needs no working folder; only
    // "card" is.
    EXPECT_EQ(result.standardOutput, "The path \"card" + unresolved + "ERROR: can't write preparse JSON.\n");
    EXPECT_THAT(result.standardError, HasSubstr("kvox-gone.json: the working folder cannot be found"));
    EXPECT_FALSE(std::filesystem::exists("/kvox-gone.json"));

    result = runInGoneFolder("-s . -m kvox-gone.json -t -d thumbs");
    EXPECT_EQ(result.exitStatus, 0);
    // The source is reported first, then the thumbnail folder, then the metadata file; each
    // relative path fails separately and the run still reaches the last one.
    EXPECT_EQ(result.standardOutput,
              "The path \"." + unresolved + "The path \"thumbs" + unresolved + "ERROR: can't write metadata JSON.\n");
    EXPECT_FALSE(std::filesystem::exists("/kvox-gone.json"));
    EXPECT_FALSE(std::filesystem::exists("/thumbs"));
}

TEST(KVOXProcess, RunWithoutClipPreparseEndsQuietly) {
    TempTree tree;
    tree.writeFile("card/alpha.MOV");
    ProcessResult result = runKvox({"-s", "card"}, inFolder(tree));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(result.standardError, "");
    // With no output option there is nothing to write, and the source folder stays as it was.
    EXPECT_THAT(entriesOf(tree), ::testing::ElementsAre("card", "card/alpha.MOV"));
}

TEST(KVOXProcess, ReaderOfStandardOutputGoingAwayDoesNotKillTheTool) {
    ProcessOptions options;
    options.closeOutputReader = true;
    // The unknown level makes the tool print its error line, so there is a write to the closed
    // pipe. By default such a write raises SIGPIPE and ends the process.
    ProcessResult result = runKvox({"-s", "a", "-l", "debug"}, options);
    // Zero means that no signal ended the process; the exit status is checked besides.
    EXPECT_EQ(result.terminatingSignal, 0);
    EXPECT_EQ(result.exitStatus, 0);
}
