/*
 * Checks how a clip name becomes the file name of a thumbnail and how the image is then written.
 * thumbnailBaseName replaces characters that do not belong in a file name, thumbnailFileName adds
 * the index and an optional number within 255 bytes, and writeThumbnailFile tries numbers until a
 * name is free. The first two are tested as tables of text, the last on a real folder.
 */
#include <gtest/gtest.h>

#include <system_error>

#include "OrbiskMediaEngine/ThumbnailFile.h"
#include "tests/support/TempTree.h"

using kvox::thumbnailBaseName;
using kvox::thumbnailFileName;

namespace {

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

}  // namespace

TEST(ThumbnailFile, BaseNamesAreSafeFileNames) {
    struct Case {
        const char* label;
        std::string clipName;
        std::string baseName;
    };
    // A replaced character becomes one underscore however many bytes it has: the three-byte mark
    // EF BB BF gives a single "_". Some literals are split because a hex escape would otherwise
    // take the following "b" as another digit.
    const Case cases[] = {
        {"plain", "A001C003", "A001C003"},
        {"slash and control characters", "a/b\nc\x7f", "a_b_c_"},
        {"right-to-left override", "clip\xE2\x80\xAEgpj.exe", "clip_gpj.exe"},
        {"zero-width joiner and byte-order mark", "a\xE2\x80\x8D" "b\xEF\xBB\xBF", "a_b_"},
        {"C1 control", "a\xC2\x85" "b", "a_b"},
        {"letters beyond ASCII stay", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"bytes that are not UTF-8 stay", "a\xFF", "a\xFF"},
        {"empty", "", "clip"},
        {"dot", ".", "clip"},
        {"dot dot", "..", "clip"},
    };
    for (const Case& c : cases) EXPECT_EQ(thumbnailBaseName(c.clipName), c.baseName) << c.label;
}

TEST(ThumbnailFile, LongNamesAreShortenedOnACharacterBoundaryToFit255Bytes) {
    const std::string eAcute = "\xC3\xA9";
    const std::string eCombining = "e\xCC\x81";  // one character of three bytes
    struct Case {
        const char* label;
        std::string base;
        int64_t index;
        int64_t k;
        std::string expected;
    };
    // A k of 0 leaves out the parentheses. The ending is kept whole and the base gives way:
    // "_0.jpg" takes 6 of the 255 bytes and leaves 249, "_10(7).jpg" takes 10 and leaves 245. In
    // the last row 247 + 3 = 250 bytes is one too many, so the letter goes together with its mark.
    const Case cases[] = {
        {"short", "clip", 3, 0, "clip_3.jpg"},
        {"numbered", "clip", 3, 12, "clip_3(12).jpg"},
        {"ascii cut", std::string(300, 'a'), 0, 0, std::string(249, 'a') + "_0.jpg"},
        {"ascii cut for a number", std::string(300, 'a'), 10, 7, std::string(245, 'a') + "_10(7).jpg"},
        // 124 two-byte letters are 248 bytes; a 125th would end past the 249 bytes left.
        {"two-byte letters", repeated(eAcute, 150), 0, 0, repeated(eAcute, 124) + "_0.jpg"},
        // A letter and its combining mark are never parted.
        {"combining mark", std::string(247, 'a') + eCombining, 0, 0, std::string(247, 'a') + "_0.jpg"},
    };
    for (const Case& c : cases) {
        const std::string name = thumbnailFileName(c.base, c.index, c.k);
        EXPECT_EQ(name, c.expected) << c.label;
        // size() counts bytes, not characters, which is the unit of the limit.
        EXPECT_LE(name.size(), 255u) << c.label;
    }
}

TEST(ThumbnailFile, OnlyATakenNameMovesOnToTheNextNumber) {
    testsupport::TempTree tree;
    const std::vector<uint8_t> bytes = {1, 2, 3};
    tree.writeFile("out/c_0.jpg", "old");
    // A link whose target does not exist still takes the name. Writing through it would create
    // "elsewhere", so the image has to go on to number 2.
    tree.makeSymlink("out/c_0(1).jpg", tree.path("elsewhere"));
    const auto folder = nerith::FileURL::fromAbsolutePath(tree.path("out").string() + "/");
    EXPECT_EQ(kvox::writeThumbnailFile(folder, "c", 0, bytes).path(), tree.path("out/c_0(2).jpg").string());
    EXPECT_EQ(tree.readFile("out/c_0.jpg"), "old");
    EXPECT_FALSE(std::filesystem::exists(tree.path("elsewhere")));

    // A clip name too long for one file name still gets its image.
    const std::string longName(400, 'n');
    EXPECT_EQ(kvox::writeThumbnailFile(folder, longName, 0, bytes).path(),
              tree.path("out/" + std::string(249, 'n') + "_0.jpg").string());

    // A destination that is a loop of symbolic links, or missing, is the image's error at once.
    tree.makeSymlink("loop", tree.path("loop"));
    // If these errors were treated like a taken name, the search for a free number would never
    // find one.
    for (const char* bad : {"loop", "missing"}) {
        const auto badFolder = nerith::FileURL::fromAbsolutePath(tree.path(bad).string() + "/");
        EXPECT_THROW(kvox::writeThumbnailFile(badFolder, "c", 0, bytes), std::system_error) << bad;
    }
}
