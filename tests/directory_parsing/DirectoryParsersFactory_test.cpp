/*
 * Exercises the entry points that turn file trees into clips: one that takes a single tree and one
 * that takes a list of sources. Trees are built in memory from path lists, the detectors report
 * each clip through a callback, and the clips are compared as short text lines whose order matters
 * as much as their content. Beyond the clips themselves, the tests pin how overlapping sources are
 * merged, which entries the options exclude, and that callbacks run one after another on the
 * thread that started the parse.
 */
#include <gtest/gtest.h>

#include <thread>

#include "NerithKit/utils/LineSink.h"
#include "support/MemoryTree.h"
#include "support/TempTree.h"

using nerith::ClipItem;
using nerith::DirectoryParserOptions;
using nerith::DirectoryParsersFactory;
using nerith::DirectoryParser;
using nerith::DirectoryParsingContext;
using nerith::FileRepresentation;
using testsupport::memoryTree;

namespace {

// Goes through the list entry point even for one tree. That path treats aliases differently from
// testsupport::discover, so the two helpers are not interchangeable.
std::vector<std::string> discoverAll(const std::vector<FileRepresentation>& trees, DirectoryParserOptions options) {
    std::vector<std::string> found;
    DirectoryParsersFactory::parseRepresentations(
        trees, options, [&](const ClipItem& clip) { found.push_back(testsupport::describe(clip)); });
    return found;
}

}  // namespace

TEST(DirectoryParsersFactory, MergedSourcesAreWalkedOnce) {
    auto cardA = memoryTree("/Volumes/A/", {"a.MOV"});
    auto cardB = memoryTree("/Volumes/B/", {"b.MOV"});
    EXPECT_EQ(discoverAll({cardA, cardB}, DirectoryParserOptions::all()),
              (std::vector<std::string>{"mov a (a.MOV)", "mov b (b.MOV)"}));
    // The same source twice, or a source inside another, reports each file once.
    auto nested = memoryTree("/Volumes/A/CLIP/", {"c.MOV"});
    // outer already holds both files that cardA and nested bring, so four sources still give two
    // clips. The clip in CLIP/ comes first because its folder sorts ahead of a.MOV.
    auto outer = memoryTree("/Volumes/A/", {"CLIP/c.MOV", "a.MOV"});
    EXPECT_EQ(discoverAll({outer, cardA, nested, outer}, DirectoryParserOptions::all()),
              (std::vector<std::string>{"mov c (c.MOV)", "mov a (a.MOV)"}));
    EXPECT_TRUE(discoverAll({}, DirectoryParserOptions::all()).empty());
}

TEST(DirectoryParsersFactory, AliasesAreOnlyDroppedOnTheSingleTreePath) {
    // The third argument marks alias.MOV as an alias. The same tree then gives one clip through
    // the single-tree call and two through the list call.
    auto card = memoryTree("/Volumes/A/", {"a.MOV", "alias.MOV"}, {"alias.MOV"});
    EXPECT_EQ(testsupport::discover(card, DirectoryParserOptions::all()), std::vector<std::string>{"mov a (a.MOV)"});
    EXPECT_EQ(discoverAll({card}, DirectoryParserOptions::all()).size(), 2u);
}

TEST(DirectoryParsersFactory, SingleFileSourceSeesNothingBesideIt) {
    // A bare file node, with no folder around it and no children, is a valid source.
    FileRepresentation file(nerith::FileURL::fromAbsolutePath("/Volumes/CARD/GOPR0001.MP4"), false, std::nullopt,
                            false, {});
    EXPECT_EQ(discoverAll({file}, DirectoryParserOptions::all()),
              std::vector<std::string>{"mov GOPR0001 (GOPR0001.MP4)"});
}

TEST(DirectoryParsersFactory, UnreadOptionsChangeNothing) {
    auto card = memoryTree("/Volumes/A/", {"GOPR0001.MP4", "GP010001.MP4", "x.MOV", "._x.MOV"});
    const auto base = testsupport::discover(card, DirectoryParserOptions::all());
    // Bits 2 and 4 are the ones under test: 59 lacks 4, 61 lacks 2 and 57 lacks both. OR-ing with
    // 6 turns each of them into 63, so every pair differs in those bits alone.
    for (int64_t raw : {59, 61, 57}) {
        EXPECT_EQ(testsupport::discover(card, DirectoryParserOptions{raw}),
                  testsupport::discover(card, DirectoryParserOptions{raw | 6}));
    }
    EXPECT_EQ(testsupport::discover(card, DirectoryParserOptions{63 & ~6}), base);
}

TEST(DirectoryParsersFactory, ContextExclusions) {
    DirectoryParsingContext ctx{memoryTree("/V/", {}), [](const ClipItem&) {}, DirectoryParserOptions::none()};
    // The nodes are taken out of their folders so that the filter sees a flat list of files. With
    // no option set, even the hidden .b stays.
    std::vector<FileRepresentation> flat = {memoryTree("/V/", {"a"}).children()[0], memoryTree("/V/", {".b"}).children()[0]};
    EXPECT_EQ(DirectoryParser::filterFileRepsForContextExclusions(flat, ctx).size(), 2u);

    // Both files are hidden, so the folder loses all its content and goes with them, leaving an
    // empty list rather than an empty folder.
    ctx.options = DirectoryParserOptions::none() | DirectoryParserOptions::ignoreHiddenFiles;
    EXPECT_TRUE(DirectoryParser::filterFileRepsForContextExclusions(
        std::vector<FileRepresentation>{memoryTree("/V/", {"._a", ".b"})}, ctx).empty());
    // A folder with no file below it is dropped even when nothing is excluded.
    ctx.options = DirectoryParserOptions::none();
    EXPECT_TRUE(DirectoryParser::filterFileRepsForContextExclusions(
        std::vector<FileRepresentation>{memoryTree("/V/", {"empty/"})}, ctx).empty());
}

TEST(DirectoryParsersFactory, ClipsAndLinesArriveInListOrderOnTheCallingThread) {
    // A movie (first detector), a P2 span with a missing file (eighth, which also prints a
    // line) and a loose sound file (last): clips and the line interleave in list order.
    testsupport::TempTree disk;
    disk.writeFile("CLIP/Q.XML",
                   "<P2Main><ClipContent><ClipName>Q</ClipName><Relation><Connection><Next><ClipName>R"
                   "</ClipName></Next></Connection></Relation></ClipContent></P2Main>");
    // The tree borrows the real root path so that CLIP/Q.XML can be read from disk. The movies and
    // the sound file exist as nodes only. Q.XML names R as the clip after Q, and the tree has a
    // video file for neither, hence the expected "Q", "R" and nothing found.
    const auto card = memoryTree(disk.root().string() + "/", {"CLIP/Q.XML", "a.MOV", "b.MOV", "z.wav"});
    const std::thread::id caller = std::this_thread::get_id();
    bool sameThread = true;

    // The detector's own line and the lines printed by the callback land in the same captured
    // stream, which is what makes their relative order visible.
    testing::internal::CaptureStdout();
    DirectoryParsersFactory::parseRepresentation(card, DirectoryParserOptions::all(), [&](const ClipItem& clip) {
        // Accumulates over all callbacks, so one call from another thread leaves it false for
        // good.
        sameThread = sameThread && std::this_thread::get_id() == caller;
        nerith::printLine("clip " + testsupport::describe(clip));
    });
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "clip mov a (a.MOV)\n"
              "clip mov b (b.MOV)\n"
              "panasonic span missing file(s): expected [\"Q\", \"R\"], found []\n"
              "clip timeline Q []\n"
              "clip audioFile z (z.wav)\n");
    EXPECT_TRUE(sameThread);
}
