/*
 * Checks how HDV tape captures, split into several .m2t files, are joined into clips by their
 * names. The two key functions are tested alone first, then whole trees run through all detectors,
 * so files of other kinds may show up under other clip types. Two naming schemes count: "hdv" with
 * two digits and an optional suffix after "_", and digits with a dash before a two-digit part
 * number. Files that fit neither become clips of their own.
 */
#include <gtest/gtest.h>

#include "NerithKit/directory_parsing/HDVDirectoryParser.h"
#include "support/MemoryTree.h"

using testsupport::kAll;
using testsupport::kNone;
using nerith::ClipItem;
using nerith::DirectoryParserOptions;
using nerith::HDVDirectoryParser;
using testsupport::memoryTree;

namespace {


// Every clip with all its files: "m2t hdv01 (hdv01_0001.m2t hdv01_0002.m2t)".
std::vector<std::string> discover(const nerith::FileRepresentation& tree, DirectoryParserOptions options) {
    // Lists all files of an m2t clip, since the order and membership of a group are what these
    // tests are about. Clips of other types fall back to the shared description.
    std::vector<std::string> found;
    nerith::DirectoryParsersFactory::parseRepresentation(tree, options, [&](const ClipItem& clip) {
        if (clip.type.kind() != nerith::ClipItemType::Case::m2t) {
            found.push_back(testsupport::describe(clip));
            return;
        }
        std::string text = "m2t " + clip.clipName + " (";
        const auto& urls = clip.type.backing<nerith::M2TFileBacking>().urls;
        for (size_t i = 0; i < urls.size(); ++i) text += (i ? " " : "") + std::string(urls[i].lastPathComponent());
        found.push_back(text + ")");
    });
    return found;
}

}  // namespace

TEST(HDVDirectoryParser, GroupKeys) {
    struct Case {
        const char* name;
        std::optional<std::string> hdv;
        std::optional<std::string> dash;
    };
    // The hdv key is the part before "_", with its case kept, and needs exactly two digits: hdv01
    // has one, hdv001 and hdv1a do not. The dash key, where there is one, is the name without its
    // last two characters: 0007-12 gives "0007-" and 12-3405 gives "12-34". It is cut without
    // looking at those characters, which is why 0007-1 has the key "0007".
    const Case cases[] = {
        {"hdv01_0003", "hdv01", std::nullopt},
        {"HDV01", "HDV01", std::nullopt},
        {"hdv01__", "hdv01", std::nullopt},
        {"Hdv\u0661\u0662_x", "Hdv\u0661\u0662", std::nullopt},  // digits of another script count
        {"hdv001", std::nullopt, std::nullopt},
        {"hdv1a", std::nullopt, std::nullopt},
        {"hdv01_a_b", std::nullopt, std::nullopt},
        {"hdv_01", std::nullopt, std::nullopt},
        {"0007-12", std::nullopt, "0007-"},
        {"12-3405", std::nullopt, "12-34"},
        {"-0007--12", std::nullopt, "-0007--"},
        {"0007-1", std::nullopt, "0007"},    // a key, but no candidate: "-1" is not two digits
        {"0007-1-", std::nullopt, "0007-"},  // the key of 0007-01
        {"2010-05-01", std::nullopt, std::nullopt},
        {"A7-01", std::nullopt, std::nullopt},
        {"0007-ab", std::nullopt, std::nullopt},
        {"0007", std::nullopt, std::nullopt},
    };
    // Both functions run on every name, so a row also shows that a name of one scheme has no key
    // in the other.
    for (const Case& c : cases) {
        EXPECT_EQ(HDVDirectoryParser::hdvKey(c.name), c.hdv) << c.name;
        EXPECT_EQ(HDVDirectoryParser::dashKey(c.name), c.dash) << c.name;
    }
}

TEST(HDVDirectoryParser, NamingSchemes) {
    struct Case {
        const char* label;
        std::vector<std::string> paths;
        DirectoryParserOptions options;
        std::vector<std::string> clips;
    };
    // Input paths are often out of order on purpose, while the expected files and clips are
    // sorted. A group takes its key as its name, so 0007-01 and 0007-02 become "0007-"; without
    // combineSpans each file is a clip under its full name. In the last case the folder d.m2t/
    // gives no clip, as the extension counts for files alone.
    const Case cases[] = {
        {"hdv groups", {"hdv01_0002.m2t", "hdv02_0001.m2t", "hdv01_0001.m2t"}, kAll,
         {"m2t hdv01 (hdv01_0001.m2t hdv01_0002.m2t)", "m2t hdv02 (hdv02_0001.m2t)"}},
        {"hdv groups without combineSpans", {"hdv01_0002.m2t", "hdv02_0001.m2t", "hdv01_0001.m2t"}, kNone,
         {"m2t hdv01_0001 (hdv01_0001.m2t)", "m2t hdv01_0002 (hdv01_0002.m2t)", "m2t hdv02_0001 (hdv02_0001.m2t)"}},
        {"keys differ by case", {"HDV01.m2t", "hdv01_0001.m2t"}, kAll,
         {"m2t HDV01 (HDV01.m2t)", "m2t hdv01 (hdv01_0001.m2t)"}},
        {"no hdv key", {"hdv001.m2t", "hdv1a.m2t", "hdv01_a_b.m2t"}, kAll,
         {"m2t hdv001 (hdv001.m2t)", "m2t hdv01_a_b (hdv01_a_b.m2t)", "m2t hdv1a (hdv1a.m2t)"}},
        {"dash groups", {"0007-02.M2T", "0007-01.m2t", "0008-01.m2t"}, kAll,
         {"m2t 0007- (0007-01.m2t 0007-02.M2T)", "m2t 0008- (0008-01.m2t)"}},
        {"no dash key", {"2010-05-01.m2t", "A7-01.m2t", "0007-1.m2t"}, kAll,
         {"m2t 0007-1 (0007-1.m2t)", "m2t 2010-05-01 (2010-05-01.m2t)", "m2t A7-01 (A7-01.m2t)"}},
        {"a file that is no candidate joins the group of its key", {"0007-1-.m2t", "0007-01.m2t"}, kAll,
         {"m2t 0007- (0007-01.m2t 0007-1-.m2t)"}},
        {"but starts none", {"0007-1-.m2t"}, kAll, {"m2t 0007-1- (0007-1-.m2t)"}},
        {"hdv groups before dash groups before single files", {"0001-01.m2t", "a.m2t", "hdv09_1.m2t"}, kAll,
         {"m2t hdv09 (hdv09_1.m2t)", "m2t 0001- (0001-01.m2t)", "m2t a (a.m2t)"}},
        {"groups never reach across folders",
         {"A/hdv01_0001.m2t", "B/hdv01_0002.m2t", "A/0007-01.m2t", "B/0007-02.m2t"},
         kAll,
         {"m2t hdv01 (hdv01_0001.m2t)", "m2t 0007- (0007-01.m2t)", "m2t hdv01 (hdv01_0002.m2t)",
          "m2t 0007- (0007-02.m2t)"}},
        {"depth first, each folder at its place", {"z.m2t", "B/x.m2t", "a.m2t", "B/C/y.m2t"}, kAll,
         {"m2t y (y.m2t)", "m2t x (x.m2t)", "m2t a (a.m2t)", "m2t z (z.m2t)"}},
        {"only m2t files, after the AVCHD streams", {"a.m2ts", "b.mts", "c.M2T", "d.m2t/"}, kAll,
         {"mts a (a.m2ts)", "mts b (b.mts)", "m2t c (c.M2T)"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(discover(memoryTree("/Volumes/TAPE/", c.paths), c.options), c.clips) << c.label;
    }
}

TEST(HDVDirectoryParser, HiddenFilesAndAliases) {
    // The second list marks hdv01_0002.m2t as an alias. With kAll it is dropped along with the
    // "._" file, but b.m2t stays: its folder is hidden, its own name is not.
    const auto tree = memoryTree(
        "/Volumes/TAPE/", {"hdv01_0001.m2t", "._hdv01_0001.m2t", "hdv01_0002.m2t", ".Trash/b.m2t"}, {"hdv01_0002.m2t"});
    // A level's groups come before its folders and single files.
    EXPECT_EQ(discover(tree, kAll), (std::vector<std::string>{"m2t hdv01 (hdv01_0001.m2t)", "m2t b (b.m2t)"}));
    // With combineSpans alone nothing is excluded, so the alias joins the group. The "._" file
    // does not, because its name starts with "._" and not with "hdv", so it has no key and stands
    // alone.
    EXPECT_EQ(discover(tree, DirectoryParserOptions::none() | DirectoryParserOptions::combineSpans),
              (std::vector<std::string>{"m2t hdv01 (hdv01_0001.m2t hdv01_0002.m2t)", "m2t b (b.m2t)",
                                        "m2t ._hdv01_0001 (._hdv01_0001.m2t)"}));
}
