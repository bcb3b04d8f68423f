/*
 * Checks that findNodeForURL, which returns a pointer to a node, agrees with findRepForURL, which
 * returns an optional copy, on both hits and misses. The second serves as the reference, so no
 * expected results are written out here.
 */
#include <gtest/gtest.h>

#include "NerithKit/directory_parsing/FileTreeLookup.h"
#include "support/MemoryTree.h"

using nerith::FileRepresentation;
using nerith::FileURL;

TEST(FileTreeLookup, FindsWhatFindRepForURLFinds) {
    const FileRepresentation tree =
        testsupport::memoryTree("/Volumes/CARD/", {"A.RDC/A_001.R3D", "A.RDC/A_001.mov", "AB/x.wav", "A", "empty/"});
    // Every node's own URL must be found, folders included. The paths added afterwards cover dot
    // segments, wrong case, a wrong or absent trailing "/" and places outside the tree.
    std::vector<FileURL> urls;
    for (const FileRepresentation& node : tree.flatFilter([](const FileRepresentation&) { return true; })) {
        urls.push_back(node.fileURL());
    }
    for (const char* path : {"/Volumes/CARD/A.RDC/../AB/x.wav", "/Volumes/CARD/A.RDC/./A_001.R3D", "/Volumes/CARD/A/",
                             "/Volumes/CARD/A.RDC", "/Volumes/CARD/AB/x.WAV", "/Volumes/", "/Volumes/CARDX/A",
                             "/Volumes/CARD/A.RDC/A_001.R3D/"}) {
        urls.push_back(FileURL::fromAbsolutePath(path));
    }
    for (const FileURL& url : urls) {
        const std::optional<FileRepresentation> expected = tree.findRepForURL(url);
        const FileRepresentation* found = nerith::findNodeForURL(tree, url);
        // Stops at the first disagreement, because the comparison below dereferences both results.
        ASSERT_EQ(found != nullptr, expected.has_value()) << url.path();
        if (found) {
            EXPECT_EQ(found->fileURL(), expected->fileURL()) << url.path();
        }
    }
}
