/*
 * Runs the clip detectors over in-memory card layouts and compares the clips found, written as
 * short strings, with the expected list. The strings hold the kind, the clip name and the file
 * name, and the comparison includes the order in which the clips are reported. Most of the work is
 * in one table of layouts. The remaining tests cover hidden files, aliases and a source that is a
 * single file.
 */
#include <gtest/gtest.h>

#include "support/MemoryTree.h"

using testsupport::DetectorCase;
using testsupport::kAll;
using testsupport::kNone;
using nerith::DirectoryParserOptions;
using testsupport::discover;
using testsupport::memoryTree;

TEST(MOVDirectoryParser, NamingSchemes) {
    // An EX candidate is an MP4 inside CLPR, in a folder with exactly the file's own name;
    // lower-case clpr, a .MOV or a different folder name make it an ordinary clip. EX parts join
    // by base name even across cards, whereas camera chapters join only within one folder. A lone
    // EX start is shortened, 339_0002_01 to 339_0002, but a lone chapter start keeps its full
    // name. Without combineSpans the parts stay separate clips.
    const DetectorCase cases[] = {
        {"EX span joined",
         {"CLPR/339_0001_01/339_0001_01.MP4", "CLPR/339_0001_02/339_0001_02.MP4"},
         kAll,
         {"timeline 339_0001 [mov 339_0001_01 (339_0001_01.MP4), mov 339_0001_02 (339_0001_02.MP4)]"}},
        {"EX span without combineSpans",
         {"CLPR/339_0001_01/339_0001_01.MP4", "CLPR/339_0001_02/339_0001_02.MP4"},
         kNone,
         {"mov 339_0001_01 (339_0001_01.MP4)", "mov 339_0001_02 (339_0001_02.MP4)"}},
        {"lone EX start takes the base name",
         {"CLPR/339_0002_01/339_0002_01.MP4"},
         kAll,
         {"mov 339_0002 (339_0002_01.MP4)"}},
        {"EX follower without a start",
         {"CLPR/339_0003_02/339_0003_02.MP4"},
         kAll,
         {"mov 339_0003_02 (339_0003_02.MP4)"}},
        {"EX span across two cards is one clip",
         {"A/CLPR/339_0001_01/339_0001_01.MP4", "B/CLPR/339_0001_02/339_0001_02.MP4"},
         kAll,
         {"timeline 339_0001 [mov 339_0001_01 (339_0001_01.MP4), mov 339_0001_02 (339_0001_02.MP4)]"}},
        {"EX start on two cards is reported once",
         {"A/CLPR/339_0001_01/339_0001_01.MP4", "B/CLPR/339_0001_01/339_0001_01.MP4"},
         kAll,
         {"timeline 339_0001 [mov 339_0001_01 (339_0001_01.MP4), mov 339_0001_01 (339_0001_01.MP4)]"}},
        {"not EX candidates",
         {"CLPR/A/B_01.MP4", "clpr/X_01/X_01.MP4", "CLPR/Y_01/Y_01.MOV"},
         kAll,
         {"mov B_01 (B_01.MP4)", "mov Y_01 (Y_01.MOV)", "mov X_01 (X_01.MP4)"}},
        {"action camera chapters",
         {"DCIM/GOPR1234.MP4", "DCIM/GP011234.MP4", "DCIM/GP021234.MP4"},
         kAll,
         {"timeline GOPR1234 [mov GOPR1234 (GOPR1234.MP4), mov GP011234 (GP011234.MP4), mov GP021234 (GP021234.MP4)]"}},
        {"chapters without combineSpans",
         {"GOPR1234.MP4", "GP011234.MP4"},
         kNone,
         {"mov GOPR1234 (GOPR1234.MP4)", "mov GP011234 (GP011234.MP4)"}},
        {"lone chapter start", {"GH011234.MP4"}, kAll, {"mov GH011234 (GH011234.MP4)"}},
        {"chapters grouped by number",
         {"GH011234.MP4", "GH021234.MP4", "GH015678.MP4"},
         kAll,
         {"timeline GH011234 [mov GH011234 (GH011234.MP4), mov GH021234 (GH021234.MP4)]",
          "mov GH015678 (GH015678.MP4)"}},
        {"chapters in different folders stay apart",
         {"A/GOPR1234.MP4", "B/GP011234.MP4"},
         kAll,
         {"mov GOPR1234 (GOPR1234.MP4)", "mov GP011234 (GP011234.MP4)"}},
        {"every movie extension, nothing else",
         {"a.m4v", "b.MOV", "c.mp4", "d.mpg", "e.txt", "f"},
         kAll,
         {"mov a (a.m4v)", "mov b (b.MOV)", "mov c (c.mp4)"}},
        {"order: spans first, then depth first by name",
         {"Z.MOV", "A/B.MOV", "CLPR/X_01/X_01.MP4", "C.MOV"},
         kAll,
         {"mov X (X_01.MP4)", "mov B (B.MOV)", "mov C (C.MOV)", "mov Z (Z.MOV)"}},
    };
    for (const DetectorCase& c : cases) {
        // The label tells which layout failed, and the loop goes on with the rest because the
        // check isn't fatal.
        EXPECT_EQ(discover(memoryTree("/Volumes/CARD/", c.paths), c.options), c.clips) << c.label;
    }
}

TEST(MOVDirectoryParser, HiddenFilesAndAliases) {
    // The last argument names the paths that the tree marks as aliases, here L.MOV.
    const auto tree = memoryTree("/Volumes/CARD/", {"A001.MOV", "._A001.MOV", ".Trashes/B.MOV", ".hidden/._C.MOV", "L.MOV"},
                                 {"L.MOV"});
    EXPECT_EQ(discover(tree, kNone).size(), 5u);
    // Hiding goes by the file's own name: B.MOV is kept although its folder .Trashes starts with a
    // dot, while ._A001.MOV and ._C.MOV are dropped. L.MOV goes as an alias.
    EXPECT_EQ(discover(tree, kAll), (std::vector<std::string>{"mov B (B.MOV)", "mov A001 (A001.MOV)"}));
    // With only ignoreHiddenFiles set, the alias L.MOV returns, so the two filters work
    // independently.
    EXPECT_EQ(discover(tree, DirectoryParserOptions::none() | DirectoryParserOptions::ignoreHiddenFiles),
              (std::vector<std::string>{"mov B (B.MOV)", "mov A001 (A001.MOV)", "mov L (L.MOV)"}));
}

TEST(MOVDirectoryParser, SingleFileSource) {
    // The root of the tree is the movie itself, so the detectors must examine the root and not
    // just what lies beneath a folder.
    nerith::FileRepresentation file(nerith::FileURL::fromAbsolutePath("/Volumes/CARD/A001.MOV"), false, std::nullopt,
                                    false, {});
    EXPECT_EQ(discover(file, kAll), std::vector<std::string>{"mov A001 (A001.MOV)"});
}
