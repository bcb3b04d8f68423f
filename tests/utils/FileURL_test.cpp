/*
 * Checks how file URLs split, normalise, encode and decode paths, mostly on text alone. A trailing
 * "/" marks a folder, and many expected values turn on whether an operation keeps, adds or drops
 * it. The last two tests touch the disk, since user paths depend on the current directory and on
 * which folders exist.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "NerithKit/utils/FileURL.h"
#include "tests/support/TempTree.h"

using nerith::FileURL;

TEST(FileURL, PathOperations) {
    struct Case { const char* path; const char* last; const char* ext; const char* stem; const char* parent; };
    // Names lose a folder's trailing "/", while parents keep theirs. A dot at the start or end of
    // a name begins no extension, so ".hidden" and "trail." are their own stems, and the root is
    // its own name and parent.
    const Case cases[] = {
        {"/Volumes/CARD/A001.MOV", "A001.MOV", "MOV", "A001", "/Volumes/CARD/"},
        {"/Volumes/CARD/", "CARD", "", "CARD", "/Volumes/"},
        {"/Volumes/A.RDC/", "A.RDC", "RDC", "A", "/Volumes/"},
        {"/x/.hidden", ".hidden", "", ".hidden", "/x/"},
        {"/x/trail.", "trail.", "", "trail.", "/x/"},
        {"/", "/", "", "/", "/"},
    };
    for (const Case& c : cases) {
        FileURL url = FileURL::fromAbsolutePath(c.path);
        EXPECT_EQ(url.lastPathComponent(), c.last) << c.path;
        EXPECT_EQ(url.pathExtension(), c.ext) << c.path;
        EXPECT_EQ(url.lastComponentWithoutExtension(), c.stem) << c.path;
        EXPECT_EQ(url.deletingLastPathComponent().path(), c.parent) << c.path;
    }
    // Only the last component's extension goes; the dot in the folder "b.c" stays.
    EXPECT_EQ(FileURL::fromAbsolutePath("/a/b.c/d.MOV").deletingPathExtension().path(), "/a/b.c/d");
    // The result ends in "/" only if the input did, apart from the root: "/a/b/." gives "/a/b". A
    // ".." at the root is dropped, and names that merely start with dots, such as "..c", are kept.
    for (const auto& [path, standard] : std::initializer_list<std::pair<const char*, const char*>>{
             {"/a/./b/../c/", "/a/c/"}, {"/", "/"}, {"/a/b", "/a/b"}, {"/a/b/", "/a/b/"}, {"/a//b", "/a/b"},
             {"/a/b/.", "/a/b"}, {"/a/..", "/"}, {"/../a/", "/a/"}, {"/a/.b/..c", "/a/.b/..c"}, {"//", "/"}}) {
        EXPECT_EQ(FileURL::fromAbsolutePath(path).standardized().path(), standard) << path;
    }
    // The root counts as a component of its own, and the trailing "/" adds no empty one.
    EXPECT_EQ(FileURL::fromAbsolutePath("/a/b/").pathComponents(), (std::vector<std::string>{"/", "a", "b"}));
    EXPECT_EQ(FileURL::fromAbsolutePath("/a").appendingPathComponent("b", true).path(), "/a/b/");
}

TEST(FileURL, AbsoluteStringIsPercentEncoded) {
    // The "%" must itself be encoded, or "%1#" would read back as a broken escape: it becomes
    // "%251%23".
    EXPECT_EQ(FileURL::fromAbsolutePath("/Volumes/My Card/A%1#.MOV").absoluteString(),
              "file:///Volumes/My%20Card/A%251%23.MOV");
    EXPECT_EQ(FileURL::fromAbsolutePath("/caf\xC3\xA9/").absoluteString(), "file:///caf%C3%A9/");
    EXPECT_EQ(FileURL::fromAbsoluteString("file:///My%20Card/caf%C3%A9/")->path(), "/My Card/caf\xC3\xA9/");
    // In order: no scheme, another scheme, a host without a path, an escape cut short, and an
    // escape with digits that are not hexadecimal.
    for (const char* bad : {"/x", "http://x/", "file://x", "file:///a%2", "file:///a%zz"}) {
        EXPECT_FALSE(FileURL::fromAbsoluteString(bad)) << bad;
    }
}

TEST(FileURL, UserPaths) {
    namespace fs = std::filesystem;
    const std::string cwd = fs::current_path().string();
    EXPECT_EQ(FileURL::fromUserPath("/tmp")->path(), "/tmp/");  // an existing folder gets its "/"
    // A path that does not exist is still tidied, but gets no "/" at its end.
    EXPECT_EQ(FileURL::fromUserPath("/no/such//./file.MOV")->path(), "/no/such/file.MOV");
    EXPECT_EQ(FileURL::fromUserPath("rel/../x.MOV")->path(), (fs::path(cwd) / "x.MOV").string());
}

TEST(FileURL, MakeMissingDirectories) {
    namespace fs = std::filesystem;
    testsupport::TempTree tree;
    const fs::path root = tree.path("made");
    FileURL file = FileURL::fromAbsolutePath((root / "a" / "b" / "file.json").string());
    // Without a trailing "/", "file.json" counts as a file, so just the folders above it are made.
    // "made" is missing too at this point, as path() creates nothing.
    file.makeMissingDirectories();
    EXPECT_TRUE(fs::is_directory(root / "a" / "b"));
    EXPECT_FALSE(fs::exists(root / "a" / "b" / "file.json"));
    // Folders that already exist are no error.
    EXPECT_NO_THROW(FileURL::fromAbsolutePath(root.string() + "/").makeMissingDirectories());
}
