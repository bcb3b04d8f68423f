/*
 * Checks how playlists join camera streams into clips by running the directory scan and comparing
 * the clips it reports as text. discover() puts the playlists on disk, because the scan reads
 * their bytes from there, while the streams exist only as paths in a memory tree. A clip handed to
 * the callback becomes a line such as "mts 00000 (00000.MTS 00001.MTS)", kept in the order of
 * reporting, and what the scan writes to stdout is captured beside the clips. The tests vary the
 * tree, the playlists and the options, among them the exclusion of hidden files and aliases.
 */
#include <gtest/gtest.h>

#include <map>

#include "directory_parsing/AVCHDPlaylistWriter.h"
#include "support/MemoryTree.h"
#include "support/TempTree.h"

using testsupport::kAll;
using testsupport::kNone;
using avchdtest::cardPlaylist;
using nerith::ClipItem;
using nerith::DirectoryParserOptions;
using testsupport::memoryTree;

namespace {

// Joins spans but keeps hidden files and aliases in the result, so a test can tell joining apart
// from the exclusions that kAll adds.
const DirectoryParserOptions kSpansOnly = DirectoryParserOptions::none() | DirectoryParserOptions::combineSpans;

// A clip with every file: "mts 00000 (00000.MTS 00001.MTS)"; other kinds as the support
// library describes them.
std::string describeFiles(const ClipItem& clip) {
    using Case = nerith::ClipItemType::Case;
    // Stays null for the other kinds, which is the sign to use the support library's text.
    // Otherwise it points into the clip's own backing and is valid only as long as the clip is.
    const std::vector<nerith::FileURL>* urls = nullptr;
    if (clip.type.kind() == Case::mts) urls = &clip.type.backing<nerith::MTSFileBacking>().urls;
    if (clip.type.kind() == Case::m2t) urls = &clip.type.backing<nerith::M2TFileBacking>().urls;
    if (!urls) return testsupport::describe(clip);
    std::string out = (clip.type.kind() == Case::mts ? "mts " : "m2t ") + clip.clipName + " (";
    for (size_t i = 0; i < urls->size(); ++i) out += (i ? " " : "") + std::string((*urls)[i].lastPathComponent());
    return out + ")";
}

struct Discovery {
    std::vector<std::string> clips;
    std::string printed;
};

// Runs every detector over an in-memory tree rooted at the temporary folder, where only
// the playlists exist as files. The folder's path is shown as "<root>" in printed lines.
Discovery discover(const std::vector<std::string>& paths, const std::map<std::string, std::string>& playlists,
                   DirectoryParserOptions options, const std::set<std::string>& aliases = {}) {
    // Lives to the end of the function, so the playlist files are there while the scan runs.
    testsupport::TempTree disk;
    std::vector<std::string> all = paths;
    // A playlist is needed twice: in the path list, so that the scan finds it, and on disk, so
    // that its bytes can be read. The map yields the playlists in path order, so 00000.MPL is
    // added before 00001.MPL.
    for (const auto& [path, bytes] : playlists) {
        disk.writeFile(path, bytes);
        all.push_back(path);
    }
    Discovery found;
    testing::internal::CaptureStdout();
    nerith::DirectoryParsersFactory::parseRepresentation(
        memoryTree(disk.root().string() + "/", all, aliases), options,
        [&](const ClipItem& clip) { found.clips.push_back(describeFiles(clip)); });
    found.printed = testing::internal::GetCapturedStdout();
    // The temporary folder's path is shown as "<root>".
    const std::string root = disk.root().string();
    // Searching again from the replaced spot comes to an end because "<root>" does not contain the
    // path. The root has no trailing slash here, so a line reads "<root>/PRIVATE/...".
    for (size_t at = found.printed.find(root); at != std::string::npos; at = found.printed.find(root, at)) {
        found.printed.replace(at, root.size(), "<root>");
    }
    return found;
}

const std::string kPlaylist = "PRIVATE/AVCHD/BDMV/PLAYLIST/00000.MPL";
const std::string kStream = "PRIVATE/AVCHD/BDMV/STREAM/";
// Connection byte 6 joins an item to the one before it, so 1, 6, 1 gives the spans 00000+00001 and
// 00002.
const std::string kThreeClips = cardPlaylist({{"00000M2TS", 1}, {"00001M2TS", 6}, {"00002M2TS", 1}});

std::vector<std::string> streams(std::initializer_list<const char*> names, const std::string& folder = kStream) {
    std::vector<std::string> paths;
    for (const char* name : names) paths.push_back(folder + name);
    return paths;
}

}  // namespace

TEST(AVCHDDirectoryParser, SpansFromPlaylists) {
    struct Case {
        const char* label;
        std::vector<std::string> paths;
        std::map<std::string, std::string> playlists;
        DirectoryParserOptions options;
        std::vector<std::string> clips;
        // A case that leaves this out requires that the scan prints nothing.
        std::string printed = "";
    };
    const auto card = streams({"00000.MTS", "00001.MTS", "00002.MTS"});
    // A span's clip is named by its first file present in the tree: with 00000.MTS absent,
    // 00000+00001 becomes "mts 00001". The extension may be .MTS, .M2TS or .m2ts, but the folder
    // names PLAYLIST and STREAM must match in case, or the streams stay single clips. With two
    // playlists 00001.MTS is reported twice, since each playlist brings its own spans. A stream
    // that no span holds comes after them, even when the tree lists it first.
    const Case cases[] = {
        {"card with spans", card, {{kPlaylist, kThreeClips}}, kAll,
         {"mts 00000 (00000.MTS 00001.MTS)", "mts 00002 (00002.MTS)"}},
        {"without combineSpans", card, {{kPlaylist, kThreeClips}}, kNone,
         {"mts 00000 (00000.MTS)", "mts 00001 (00001.MTS)", "mts 00002 (00002.MTS)"}},
        {"a stream no playlist names follows the spans",
         streams({"00003.MTS", "00000.MTS", "00001.MTS", "00002.MTS"}), {{kPlaylist, kThreeClips}}, kAll,
         {"mts 00000 (00000.MTS 00001.MTS)", "mts 00002 (00002.MTS)", "mts 00003 (00003.MTS)"}},
        {"missing first file names the span by the next", streams({"00001.MTS", "00002.MTS"}),
         {{kPlaylist, kThreeClips}}, kAll, {"mts 00001 (00001.MTS)", "mts 00002 (00002.MTS)"}},
        {"a span of missing files reports nothing", streams({"00002.MTS"}), {{kPlaylist, kThreeClips}}, kAll,
         {"mts 00002 (00002.MTS)"}},
        {"m2ts streams", streams({"00000.M2TS", "00001.m2ts"}),
         {{kPlaylist, cardPlaylist({{"00000M2TS", 6}, {"00001M2TS", 6}})}}, kAll,
         {"mts 00000 (00000.M2TS 00001.m2ts)"}},
        {"a stream in two playlists is in both spans", card,
         {{kPlaylist, kThreeClips}, {"PRIVATE/AVCHD/BDMV/PLAYLIST/00001.MPL", cardPlaylist({{"00001M2TS", 6}})}},
         kAll,
         {"mts 00000 (00000.MTS 00001.MTS)", "mts 00002 (00002.MTS)", "mts 00001 (00001.MTS)"}},
        {"a resource-fork companion is no playlist", card,
         {{kPlaylist, kThreeClips}, {"PRIVATE/AVCHD/BDMV/PLAYLIST/._00000.MPL", std::string(4096, '\0')}}, kAll,
         {"mts 00000 (00000.MTS 00001.MTS)", "mts 00002 (00002.MTS)"}},
        {"a broken playlist loses only its own spans", card,
         {{kPlaylist, kThreeClips}, {"PRIVATE/AVCHD/BDMV/PLAYLIST/00001.MPL", "MPLX"}}, kAll,
         {"mts 00000 (00000.MTS 00001.MTS)", "mts 00002 (00002.MTS)"},
         "The playlist \"<root>/PRIVATE/AVCHD/BDMV/PLAYLIST/00001.MPL\" is not a valid playlist (invalidMPLFile)\n"},
        {"lower-case stream folder", streams({"00000.MTS", "00001.MTS"}, "PRIVATE/AVCHD/BDMV/stream/"),
         {{kPlaylist, kThreeClips}}, kAll, {"mts 00000 (00000.MTS)", "mts 00001 (00001.MTS)"}},
        {"lower-case playlist folder", card, {{"PRIVATE/AVCHD/BDMV/playlist/00000.MPL", kThreeClips}}, kAll,
         {"mts 00000 (00000.MTS)", "mts 00001 (00001.MTS)", "mts 00002 (00002.MTS)"}},
        {"the stream folder is beside the playlist folder", streams({"00000.MTS", "00001.MTS"}, "OTHER/STREAM/"),
         {{kPlaylist, kThreeClips}}, kAll, {"mts 00000 (00000.MTS)", "mts 00001 (00001.MTS)"}},
    };
    for (const Case& c : cases) {
        Discovery found = discover(c.paths, c.playlists, c.options);
        EXPECT_EQ(found.clips, c.clips) << c.label;
        EXPECT_EQ(found.printed, c.printed) << c.label;
    }
}

TEST(AVCHDDirectoryParser, UnreadablePlaylistFallsBackToSingleFiles) {
    // The playlist is in the tree but not on disk.
    testing::internal::CaptureStdout();
    // The root folder does not exist, so reading the playlist fails. The scan prints the error and
    // goes on without spans, which leaves one clip per stream although combineSpans is set.
    std::vector<std::string> clips = testsupport::discover(
        memoryTree("/nonexistent-card/", {kStream + "00000.MTS", kStream + "00001.MTS", kPlaylist}), kSpansOnly);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "The playlist \"/nonexistent-card/" + kPlaylist + "\" could not be read: No such file or directory\n");
    EXPECT_EQ(clips, (std::vector<std::string>{"mts 00000 (00000.MTS)", "mts 00001 (00001.MTS)"}));
}

TEST(AVCHDDirectoryParser, HiddenAndAliasStreamsAreLeftOutButTheirPlaylistsRead) {
    const auto paths = streams({"00000.MTS", "._00001.MTS", "00001.MTS", "00002.MTS"});
    const std::string hiddenPlaylist = "PRIVATE/AVCHD/BDMV/PLAYLIST/.00000.MPL";
    const std::set<std::string> aliases = {kStream + "00002.MTS"};

    // kAll drops ._00001.MTS as hidden and 00002.MTS as an alias. The hidden playlist must still
    // be read, or 00000 and 00001 would be two clips.
    EXPECT_EQ(discover(paths, {{hiddenPlaylist, kThreeClips}}, kAll, aliases).clips,
              (std::vector<std::string>{"mts 00000 (00000.MTS 00001.MTS)"}));
    // With the exclusions off both files return: 00002.MTS through its span, ._00001.MTS after the
    // spans because no playlist names it.
    EXPECT_EQ(discover(paths, {{hiddenPlaylist, kThreeClips}}, kSpansOnly, aliases).clips,
              (std::vector<std::string>{"mts 00000 (00000.MTS 00001.MTS)", "mts 00002 (00002.MTS)",
                                        "mts ._00001 (._00001.MTS)"}));
}

TEST(AVCHDDirectoryParser, DetectorOrderDecidesTheClipOrder) {
    // Movies come first, then AVCHD streams, then HDV captures; each extension has one taker.
    const auto found = discover({"A.MOV", "B.M2T", "C.MTS", "D.M2TS", "E.mpl"}, {}, kAll);
    EXPECT_EQ(found.clips, (std::vector<std::string>{"mov A (A.MOV)", "mts C (C.MTS)", "mts D (D.M2TS)",
                                                     "m2t B (B.M2T)"}));
}
