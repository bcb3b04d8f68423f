/*
 * Checks the tree node that stands for a file or folder, from the fields it derives from its URL
 * to searching, merging, scanning and coding whole trees. Hand-made nodes and in-memory trees
 * cover the pure logic, while real temporary folders cover the scan, whose result is compared with
 * an independent walk of the same disk. Two conventions run through all of it: a trailing "/" in a
 * path marks a folder and is part of its identity, and children are ordered by the bytes of their
 * names, so many checks index children by position.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

#include "support/MemoryTree.h"
#include "support/TempTree.h"

using nerith::FileRepresentation;
using nerith::FileURL;
using testsupport::memoryTree;

namespace {

// The last character decides between folder and file, so the path must not be empty. No hidden
// state is handed over, which leaves isHidden() to follow from the name.
FileRepresentation node(const std::string& path, std::vector<FileRepresentation> children = {}) {
    bool folder = path.back() == '/';
    return FileRepresentation(FileURL::fromAbsolutePath(path), folder, std::nullopt, false, std::move(children));
}

// Keeps the order of the input and the trailing "/" of folders, so a comparison also tells a
// folder from a file of the same name.
std::vector<std::string> paths(const std::vector<FileRepresentation>& reps) {
    std::vector<std::string> out;
    for (const auto& r : reps) out.push_back(r.fileURL().path());
    return out;
}

}  // namespace

TEST(FileRepresentation, DerivedFields) {
    struct Case { const char* path; const char* ext; const char* name; const char* parent; bool hidden; };
    // The extension is lowercased, beyond ASCII too, while the name keeps its case. Only the last
    // dot splits, so Take.final.MOV gives "Take.final" and "mov", and a leading dot does not split
    // at all: .hidden has an empty extension. A folder's extension is read in the same way,
    // without its "/".
    const Case cases[] = {
        {"/Volumes/CARD/CONTENTS/CLIP/A001C002.MXF", "mxf", "A001C002", "CLIP", false},
        {"/Volumes/CARD/._A001C002.MXF", "mxf", "._A001C002", "CARD", true},
        {"/Volumes/CARD/A001.RDC/", "rdc", "A001", "CARD", false},
        {"/Volumes/CARD/Take.final.MOV", "mov", "Take.final", "CARD", false},
        {"/Volumes/CARD/.hidden", "", ".hidden", "CARD", true},
        {"/Volumes/CARD/CLIP.\xC3\x89XT", "\xC3\xA9xt", "CLIP", "CARD", false},
    };
    for (const Case& c : cases) {
        FileRepresentation rep = node(c.path);
        EXPECT_EQ(rep.extension(), c.ext) << c.path;
        EXPECT_EQ(rep.name(), c.name) << c.path;
        EXPECT_EQ(rep.parent(), c.parent) << c.path;
        EXPECT_EQ(rep.isHidden(), c.hidden) << c.path;
    }
}

TEST(FileRepresentation, IdentityIsTheURLOrderIsTheName) {
    FileRepresentation mxf = node("/C/A001.MXF"), xml = node("/C/A001.XML");
    EXPECT_FALSE(mxf == xml);
    // Neither node is less than the other although they are not equal, because the order looks at
    // the name without its extension. An ordered set or map keyed by this operator would therefore
    // treat A001.MXF and A001.XML as one entry.
    EXPECT_FALSE(mxf < xml);
    EXPECT_FALSE(xml < mxf);
    // Names compare character by character, not as numbers or words: '1' comes before '2', so A10
    // precedes A2, and capitals come before small letters.
    EXPECT_TRUE(node("/C/A10.MOV") < node("/C/A2.MOV"));
    EXPECT_TRUE(node("/C/B.MOV") < node("/C/a.MOV"));
    // Canonically equivalent names (precomposed and decomposed e-acute) are equivalent.
    EXPECT_FALSE(node("/C/\xC3\xA9.MOV") < node("/C/e\xCC\x81.MOV"));
    EXPECT_FALSE(node("/C/e\xCC\x81.MOV") < node("/C/\xC3\xA9.MOV"));
    EXPECT_FALSE(node("/C/") == node("/C"));
}

TEST(FileRepresentation, FilterFlatFilterContains) {
    auto tree = memoryTree("/V/CARD/", {"A/B/keep.MOV", "A/skip.txt", "empty/", "top.txt"});
    // When nothing is accepted, the root goes too, so the result is an empty vector and not a bare
    // root.
    EXPECT_TRUE(tree.filter([](const FileRepresentation&) { return false; }).empty());

    // The predicate rejects the folders on the way, yet they stay because an accepted file lies
    // below them. The chain below is CARD, A, B, keep, with skip.txt, empty/ and top.txt gone.
    auto kept = tree.filter([](const FileRepresentation& r) { return r.extension() == "mov"; });
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_EQ(kept[0].children().size(), 1u);
    EXPECT_EQ(kept[0].children()[0].fileURL().path(), "/V/CARD/A/");
    ASSERT_EQ(kept[0].children()[0].children().size(), 1u);
    EXPECT_EQ(kept[0].children()[0].children()[0].children()[0].name(), "keep");

    // Folders that keep everything come back as they are, except for the flags that a
    // rebuilt folder derives: an alias or a stored hidden flag gives way.
    auto decoded = FileRepresentation::decode(
        R"({"fileURL":"file:///V/","isDirectory":true,"isHidden":true,"isAlias":true,"children":[)"
        R"({"fileURL":"file:///V/A/","isDirectory":true,"children":[)"
        R"({"fileURL":"file:///V/A/x.MOV","isDirectory":false,"isHidden":true,"children":[]}]}]})");
    // The root was stored as hidden and as an alias. Filtering rebuilds it, and its name has no
    // leading dot, so both flags come back false.
    auto all = decoded.filter([](const FileRepresentation&) { return true; });
    ASSERT_EQ(all.size(), 1u);
    EXPECT_FALSE(all[0].isHidden());
    EXPECT_FALSE(all[0].isAlias());
    EXPECT_EQ(all[0].children()[0].fileURL().path(), "/V/A/");
    EXPECT_TRUE(all[0].children()[0].children()[0].isHidden());  // files are never rebuilt

    // A folder follows everything inside it, so the root comes last. Empty folders are offered to
    // the predicate as well.
    EXPECT_EQ(paths(tree.flatFilter([](const FileRepresentation&) { return true; })),
              (std::vector<std::string>{"/V/CARD/A/B/keep.MOV", "/V/CARD/A/B/", "/V/CARD/A/skip.txt", "/V/CARD/A/",
                                        "/V/CARD/empty/", "/V/CARD/top.txt", "/V/CARD/"}));

    // The predicate is asked about files, not folders: accepting everything still fails in a
    // folder without files, and asking for a directory never matches.
    EXPECT_FALSE(node("/V/empty/").contains([](const FileRepresentation&) { return true; }));
    EXPECT_TRUE(tree.contains([](const FileRepresentation& r) { return r.name() == "keep"; }));
    EXPECT_FALSE(tree.contains([](const FileRepresentation& r) { return r.isDirectory(); }));
}

TEST(FileRepresentation, SearchesAmongExtensionsFindWhatAFullWalkFinds) {
    // A folder named like a movie and holding none, frames deep down, mixed case.
    auto tree = memoryTree("/V/CARD/", {"Proxy.MOV/notes.txt", "ARRI/A001/A001.0000001.ari", "ARRI/A001/A001.wav",
                                        "CLIP/0001.XML", "Footage/Day1/Take.mov", "Footage/Day1/._Take.mov",
                                        "empty/", "top.txt"});
    // "mov" also matches the folder Proxy.MOV, which holds no movie, so a search that looked for
    // matching files alone would lose it. "rdc" matches nothing here, and the empty string matches
    // folders without an extension.
    for (const char* wanted : {"mov", "ari", "wav", "xml", "txt", "rdc", ""}) {
        const auto accept = [wanted](const FileRepresentation& r) { return r.extension() == wanted; };
        // The set tells the search which extensions accept can match, so it may pass over subtrees
        // that hold none of them. It is a shortcut and must not change the answer.
        const nerith::ExtensionSet among{std::string_view(wanted)};
        EXPECT_EQ(paths(tree.flatFilter(accept, among)), paths(tree.flatFilter(accept))) << wanted;
        EXPECT_EQ(tree.contains(accept, among), tree.contains(accept)) << wanted;
        const auto all = [](const FileRepresentation&) { return true; };
        const auto pruned = tree.filter(accept, among);
        const auto full = tree.filter(accept);
        ASSERT_EQ(pruned.size(), full.size()) << wanted;
        // filter returns no root at all when nothing matches, so element 0 may be read only after
        // this check.
        if (!full.empty()) {
            EXPECT_EQ(paths(pruned[0].flatFilter(all)), paths(full[0].flatFilter(all))) << wanted;
        }
    }

    // Subtrees without the extension are passed over, not visited.
    std::vector<std::string> visited;
    // Rejecting every node keeps the result empty. The call is made for its record of which nodes
    // the predicate was shown.
    tree.flatFilter([&visited](const FileRepresentation& r) {
        visited.push_back(r.fileURL().path());
        return false;
    }, {"mov"});
    EXPECT_EQ(std::count(visited.begin(), visited.end(), "/V/CARD/ARRI/A001/A001.wav"), 0);
    EXPECT_EQ(std::count(visited.begin(), visited.end(), "/V/CARD/Footage/Day1/Take.mov"), 1);
}

TEST(FileRepresentation, FindRepForURL) {
    auto tree = memoryTree("/V/CARD/", {"A/B/clip.MOV", "C/clip.MOV"});
    EXPECT_EQ(tree.findRepForURL(FileURL::fromAbsolutePath("/V/CARD/"))->fileURL().path(), "/V/CARD/");
    // "." and ".." are resolved before the search, so A/./B/../B/clip.MOV is looked up as
    // A/B/clip.MOV.
    EXPECT_EQ(tree.findRepForURL(FileURL::fromAbsolutePath("/V/CARD/A/./B/../B/clip.MOV"))->fileURL().path(),
              "/V/CARD/A/B/clip.MOV");
    EXPECT_FALSE(tree.findRepForURL(FileURL::fromAbsolutePath("/V/OTHER/C/clip.MOV")));
    EXPECT_FALSE(tree.findRepForURL(FileURL::fromAbsolutePath("/V/CARD/A/missing.MOV")));
    // Exact text: a folder without its "/", another case, a longer sibling name.
    for (const char* path : {"/V/CARD/A", "/V/CARD/a/B/clip.MOV", "/V/CARDX/A/", "/V/CARD/C/clip.MOV/"}) {
        EXPECT_FALSE(tree.findRepForURL(FileURL::fromAbsolutePath(path))) << path;
    }

    // Names that sort apart from their paths ("a" < "a-c" < "a.b", but "a/" > "a.b"), in
    // listing order and in any other order, answer alike.
    const auto listed = memoryTree("/V/", {"a/x.MOV", "a.b", "a-c/y.MOV", "b"});
    // Rearranges the listed children a, a-c, a.b, b into b, a.b, a, a-c. In paths '.' comes before
    // '/', so "a/" falls after "a.b" although the name "a" falls before it. A lookup that relied
    // on sorted paths would miss nodes.
    const auto shuffled = node("/V/", {listed.children()[3], listed.children()[2], listed.children()[0],
                                       listed.children()[1]});
    for (const char* path : {"/V/a/x.MOV", "/V/a.b", "/V/a-c/y.MOV", "/V/a/", "/V/b", "/V/a", "/V/a.b/", "/V/c"}) {
        const auto inOrder = listed.findRepForURL(FileURL::fromAbsolutePath(path));
        const auto anyOrder = shuffled.findRepForURL(FileURL::fromAbsolutePath(path));
        EXPECT_EQ(inOrder.has_value(), anyOrder.has_value()) << path;
        if (inOrder) {
            EXPECT_EQ(inOrder->fileURL().path(), anyOrder->fileURL().path()) << path;
        }
        // Three of the paths must fail: /V/a lacks the "/" of its folder, /V/a.b/ adds one to a
        // file, and /V/c does not exist.
        EXPECT_EQ(inOrder.has_value(), std::string_view(path) != "/V/a" && std::string_view(path) != "/V/a.b/" &&
                                           std::string_view(path) != "/V/c") << path;
    }
}

TEST(FileRepresentation, ParentChainAndUnion) {
    auto card = node("/Volumes/CARD/");
    // The parent is made from the URL alone and holds just the node it was asked from, not the
    // other entries of that folder. The chain ends at /Volumes/, which has no parent of its own
    // here.
    auto parent = card.parentRep();
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->fileURL().path(), "/Volumes/");
    EXPECT_TRUE(parent->isDirectory());
    ASSERT_EQ(parent->children().size(), 1u);
    EXPECT_TRUE(parent->children()[0] == card);
    EXPECT_FALSE(parent->parentRep());
    EXPECT_FALSE(node("/").parentRep());

    // Three separate trees rooted at /Volumes/, two of which contain CARD1 with different files.
    // Merging has to go below the root: CARD1 appears once and holds both a.MOV and b.MOV.
    std::vector<FileRepresentation> chains = {*node("/Volumes/CARD1/", {node("/Volumes/CARD1/a.MOV")}).parentRep(),
                                              *node("/Volumes/CARD2/").parentRep(),
                                              *node("/Volumes/CARD1/", {node("/Volumes/CARD1/b.MOV")}).parentRep()};
    auto merged = FileRepresentation::union_(chains);
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(paths({merged[0].children().begin(), merged[0].children().end()}),
              (std::vector<std::string>{"/Volumes/CARD1/", "/Volumes/CARD2/"}));
    EXPECT_EQ(paths({merged[0].children()[0].children().begin(), merged[0].children()[0].children().end()}),
              (std::vector<std::string>{"/Volumes/CARD1/a.MOV", "/Volumes/CARD1/b.MOV"}));
    EXPECT_TRUE(FileRepresentation::union_({}).empty());

    // Two nodes unite when their URLs name the same place after ".." is resolved. /V/B/../A/ is
    // /V/A/, while /V/B/ is not.
    EXPECT_TRUE(node("/V/A/").unionWith(node("/V/B/../A/")));
    EXPECT_FALSE(node("/V/A/").unionWith(node("/V/B/")));
}

TEST(FileRepresentation, ScanOfARealFolder) {
    namespace fs = std::filesystem;
    testsupport::TempTree disk;
    const fs::path root = disk.root();
    fs::create_directories(root / "b" / "inner");
    fs::create_directories(root / "__MACOSX" / "x");
    fs::create_directories(root / "empty");
    // Each temporary stream closes at the end of its statement, so the files are complete before
    // the scan starts.
    std::ofstream(root / "b" / "inner" / "clip.MOV").put('x');
    std::ofstream(root / "a.MOV").put('x');
    std::ofstream(root / "._a.MOV").put('x');
    fs::create_directory_symlink(root / "b", root / "linked");

    // The added "/" is what makes the scan open the folder. Without it the same path gives a leaf,
    // as the end of this test shows.
    auto tree = FileRepresentation::wrapFileURL(FileURL::fromAbsolutePath(root.string() + "/"));
    EXPECT_TRUE(tree.isDirectory());
    std::vector<std::string> names;
    for (const auto& child : tree.children()) names.push_back(std::string(child.fileURL().lastPathComponent()));
    // Byte order puts '.' before '_' and '_' before small letters. The checks below index into
    // this order, so a new entry on disk shifts them.
    EXPECT_EQ(names, (std::vector<std::string>{"._a.MOV", "__MACOSX", "a.MOV", "b", "empty", "linked"}));
    const auto& children = tree.children();
    EXPECT_FALSE(children[1].isDirectory());  // __MACOSX is kept as a leaf
    EXPECT_TRUE(children[0].isHidden());
    EXPECT_TRUE(children[4].isDirectory());
    EXPECT_TRUE(children[4].children().empty());
    EXPECT_TRUE(children[5].isAlias());       // a symlinked folder is an alias, never descended
    EXPECT_FALSE(children[5].isDirectory());

    // A folder URL without its trailing "/" is a leaf; a missing file too, silently.
    EXPECT_FALSE(FileRepresentation::wrapFileURL(FileURL::fromAbsolutePath(root.string())).isDirectory());
    EXPECT_FALSE(FileRepresentation::wrapFileURL(FileURL::fromAbsolutePath(root.string() + "/nope.MOV")).isDirectory());
}

namespace {

// Every node of a tree, depth first: "d " or "f " and the path.
void flatten(const FileRepresentation& node, std::vector<std::string>& out) {
    // A parent is written before its children, the same order as walk() uses, so the two lists can
    // be compared element by element.
    out.push_back((node.isDirectory() ? "d " : "f ") + node.fileURL().path());
    for (const FileRepresentation& child : node.children()) flatten(child, out);
}

// The same from the file system, each folder's entries sorted by the bytes of their names.
void walk(const std::filesystem::path& folder, std::vector<std::string>& out) {
    // directory_iterator paths carry no trailing "/", but the scanned folder URLs do.
    out.push_back("d " + folder.string() + "/");
    std::vector<std::filesystem::directory_entry> entries(std::filesystem::directory_iterator(folder), {});
    // The iterator returns entries in an unspecified order, so they are sorted here to match the
    // order of the scan.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
    for (const auto& entry : entries) {
        // is_directory() follows symlinks, whereas the scan keeps a linked folder as a leaf. The
        // two agree only on trees without such links.
        if (entry.is_directory()) {
            walk(entry.path(), out);
        } else {
            out.push_back("f " + entry.path().string());
        }
    }
}

// A chain of nested folders whose innermost paths are longer than the system accepts.
void makeDeepChain(const std::filesystem::path& base) {
    std::filesystem::create_directories(base);
    // Each name fits the usual limit of 255 bytes for one component, but 20 levels of 250
    // characters and a "/" add 5020 characters, more than the 4096 that Linux accepts for a path.
    const std::string name(250, 'd');
    // The chain is built relative to an open folder, one name per call. Creating it by full path
    // would fail at the very limit it is meant to exceed.
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < 20 && fd >= 0; ++level) {
        ::mkdirat(fd, name.c_str(), 0755);
        // The child is opened before its parent is closed, since the parent's descriptor is what
        // the name is resolved against. A failure gives -1 and ends the loop.
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    // The loop leaves the innermost folder open.
    if (fd >= 0) ::close(fd);
}

}  // namespace

TEST(FileRepresentation, ScanOfAWideTreeMatchesAPlainWalk) {
    // Enough folders at several depths for the scan to share them out between threads.
    testsupport::TempTree disk;
    for (int roll = 0; roll < 40; ++roll) {
        // Spreads 40 rolls over Day0 to Day3, ten in each, so there are many folders side by side
        // as well as nested ones.
        const std::string folder = "Day" + std::to_string(roll % 4) + "/Roll" + std::to_string(roll) + "/";
        // The names probe the byte order: B.MOV, _x, a, a.b, then the folder a.d, then the
        // accented name last.
        for (const char* name : {"a", "a.b", "B.MOV", "_x", "\xc3\xa9.wav"}) disk.writeFile(folder + name);
        disk.makeFolder(folder + "a.d/inner");
        disk.writeFile(folder + "a.d/inner/clip.MOV");
    }
    const auto tree = FileRepresentation::wrapFileURL(FileURL::fromAbsolutePath(disk.root().string() + "/"));
    std::vector<std::string> scanned, expected;
    flatten(tree, scanned);
    walk(disk.root(), expected);
    // Compares whole lists, so a missing, repeated or misplaced node fails. Work shared between
    // threads must still come out in tree order.
    EXPECT_EQ(scanned, expected);
}

TEST(FileRepresentation, UnlistableFoldersPrintTheirLinesInTreeOrder) {
    testsupport::TempTree disk;
    // Created as B, A, C so that the order of creation differs from the expected order of the
    // lines.
    for (const char* chain : {"B", "A", "C/inner"}) makeDeepChain(disk.path(chain));
    disk.writeFile("C/z.MOV");

    testing::internal::CaptureStdout();
    const auto tree = FileRepresentation::wrapFileURL(FileURL::fromAbsolutePath(disk.root().string() + "/"));
    const std::string out = testing::internal::GetCapturedStdout();
    // Runs before the checks because a failing ASSERT leaves the test at once. The tree is already
    // in memory and no longer needs the disk. The "*" stands outside the quotes so that the shell
    // expands it.
    std::system(("rm -rf '" + disk.root().string() + "'/*").c_str());

    std::vector<size_t> starts;
    for (const char* chain : {"/A/", "/B/", "/C/inner/"}) {
        // A line that was not printed gives npos, the largest size_t. It would still count as
        // sorted at the end of the list, which is why the last entry is checked against npos too:
        // sorted with a real last position means that all three were found.
        starts.push_back(out.find("The folder \"" + disk.root().string() + chain));
    }
    EXPECT_TRUE(std::is_sorted(starts.begin(), starts.end())) << out;
    EXPECT_NE(starts.back(), std::string::npos) << out;
    // One line for each chain: the folders above the one that fails are listed without a message.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
    EXPECT_NE(out.find("\" could not be listed: File name too long\n"), std::string::npos) << out;
    // The rest of the tree is there; the folder that could not be listed is a leaf.
    ASSERT_EQ(tree.children().size(), 3u);
    // The children are A, B and C, and C holds inner and then z.MOV. The trouble inside C/inner
    // does not cost its sibling.
    EXPECT_EQ(tree.children()[2].children()[1].fileURL().lastPathComponent(), "z.MOV");
}

TEST(FileRepresentation, CodingRoundTrip) {
    auto tree = memoryTree("/V/My Card/", {"A/clip.MOV", "._x.MOV"}, {"A/clip.MOV"});
    auto back = FileRepresentation::decode(tree.encode());
    EXPECT_EQ(back.fileURL().path(), "/V/My Card/");
    ASSERT_EQ(back.children().size(), 2u);
    // "._x.MOV" sorts before "A", so the hidden file is child 0 and the folder with the alias is
    // child 1. The extension is back after decoding as well.
    EXPECT_TRUE(back.children()[0].isHidden());
    EXPECT_TRUE(back.children()[1].children()[0].isAlias());
    EXPECT_EQ(back.children()[1].children()[0].extension(), "mov");

    // The flags are optional and a decoded hidden flag wins over the name.
    auto leaf = FileRepresentation::decode(
        R"({"fileURL":"file:///V/visible.MOV","isDirectory":false,"children":[],"isHidden":true})");
    EXPECT_TRUE(leaf.isHidden());
    EXPECT_FALSE(leaf.isAlias());
    // In turn: broken JSON, no fileURL, a URL that is not a file URL, and a number where a boolean
    // is required. Each must throw instead of giving a half-filled node.
    for (const char* bad : {"{", R"({"isDirectory":false,"children":[]})", R"({"fileURL":"http://x/","isDirectory":false,"children":[]})",
                            R"({"fileURL":"file:///x","isDirectory":1,"children":[]})"}) {
        EXPECT_THROW(FileRepresentation::decode(bad), std::invalid_argument) << bad;
    }
}
