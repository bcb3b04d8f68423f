/*
 * Feeds lists of paths to clip discovery as in-memory card folders and compares the printed clip
 * lines, order included, with the expected ones. The discovery tests read their trees under both
 * kAll and kNone. The results agree until a hidden file or a proxy is present, which kAll leaves
 * out and kNone reports. The veto table asks the parser directly whether a clip from another
 * parser must be held back, and the last test shows the same answer at work in a whole discovery
 * run.
 */
#include <gtest/gtest.h>

#include "NerithKit/directory_parsing/R3DDirectoryParser.h"
#include "directory_parsing/ClipFileListing.h"

using testsupport::kAll;
using testsupport::kNone;
using nerith::ClipItem;
using nerith::ClipItemType;
using nerith::DirectoryParserOptions;
using nerith::DirectoryParsingContext;
using nerith::FileURL;
using testsupport::discoverWithFiles;
using testsupport::memoryTree;

namespace {

// The paths may stand in any order, as with 003, 001, 002 in the first case, but the clips are
// compared as a vector, so their order counts.
struct R3DCase {
    const char* label;
    std::vector<std::string> paths;
    std::vector<std::string> clips;
};


}  // namespace

// A segment name has three pieces and then a number, joined by underscores: A_B_C_001 belongs to
// clip A_B_C. A_B_C_D ends in a piece that is no number, A_B_C_D_001 has five pieces and X_Y_001
// only three, so each of these keeps its whole name and becomes a clip of its own.
TEST(R3DDirectoryParser, SegmentsJoinByBaseName) {
    const R3DCase cases[] = {
        {"segments of a clip folder",
         {"A001_C001_0101AB.RDC/A001_C001_0101AB_003.R3D", "A001_C001_0101AB.RDC/A001_C001_0101AB_001.R3D",
          "A001_C001_0101AB.RDC/A001_C001_0101AB_002.R3D"},
         {"r3d A001_C001_0101AB [A001_C001_0101AB_001.R3D, A001_C001_0101AB_002.R3D, A001_C001_0101AB_003.R3D]"}},
        {"names without the segment form are clips of their own",
         {"clip.R3D", "A_B_C_D.R3D", "A_B_C_D_001.R3D", "X_Y_001.R3D"},
         {"r3d A_B_C_D [A_B_C_D.R3D]", "r3d A_B_C_D_001 [A_B_C_D_001.R3D]", "r3d X_Y_001 [X_Y_001.R3D]",
          "r3d clip [clip.R3D]"}},
        {"a bare base name joins its segments, first in name order",
         {"A_B_C_001.R3D", "A_B_C.R3D"},
         {"r3d A_B_C [A_B_C.R3D, A_B_C_001.R3D]"}},
        {"doubled, leading and trailing separators disappear",
         {"A__B_C_001.R3D", "_A_B_C_002_.R3D"},
         {"r3d A_B_C [A__B_C_001.R3D, _A_B_C_002_.R3D]"}},
        {"digits of other scripts count", {"A_B_C_\u0661\u0662.R3D"}, {"r3d A_B_C [A_B_C_\u0661\u0662.R3D]"}},
        {"canonically equal base names are one clip",
         {"Caf\u00e9_B_C_001.R3D", "Cafe\u0301_B_C_002.R3D"},
         {"r3d Caf\u00e9_B_C [Caf\u00e9_B_C_001.R3D, Cafe\u0301_B_C_002.R3D]"}},
        {"the same base name in two folders gives two clips, each level before its folders",
         {"B.RDC/A_B_C_001.R3D", "A_B_C_002.r3d", "A.RDC/A_B_C_001.R3D"},
         {"r3d A_B_C [A_B_C_002.r3d]", "r3d A_B_C [A_B_C_001.R3D]", "r3d A_B_C [A_B_C_001.R3D]"}},
        {"a folder named like a raw file is no segment",
         {"Q_R_S_001.R3D/Q_R_S_002.R3D"},
         {"r3d Q_R_S [Q_R_S_002.R3D]"}},
    };
    // No tree in the table holds a hidden file or a proxy, so both option sets must give the same
    // list. A difference here would mean that an option changes the grouping itself.
    for (const R3DCase& c : cases) {
        EXPECT_EQ(discoverWithFiles(memoryTree("/Volumes/CARD/", c.paths), kAll), c.clips) << c.label;
        EXPECT_EQ(discoverWithFiles(memoryTree("/Volumes/CARD/", c.paths), kNone), c.clips) << c.label;
    }
}

// Without the hidden-file filter the dot file still does not join A_B_C: its name splits into ".",
// A, B, C and 002, which is five pieces and not the segment form. It therefore comes out as a
// separate clip under its full name.
TEST(R3DDirectoryParser, HiddenRawFiles) {
    const auto tree = memoryTree("/Volumes/CARD/", {"A_B_C_001.R3D", "._A_B_C_002.R3D"});
    EXPECT_EQ(discoverWithFiles(tree, kAll), std::vector<std::string>{"r3d A_B_C [A_B_C_001.R3D]"});
    EXPECT_EQ(discoverWithFiles(tree, kNone),
              (std::vector<std::string>{"r3d ._A_B_C_002 [._A_B_C_002.R3D]", "r3d A_B_C [A_B_C_001.R3D]"}));
}

// A proxy is looked up by its name among the raw files beside it, so each folder of the tree sets
// up one condition: a full match, a shortened name, a plain folder, or a suffix in lower case.
TEST(R3DDirectoryParser, VetoesProxiesBesideRawFiles) {
    const auto tree = memoryTree("/Volumes/CARD/", {
                                                       "A001_C001_0101AB.RDC/A001_C001_0101AB_001.R3D",
                                                       "A001_C001_0101AB.RDC/A001_C001_0101AB_001.mov",
                                                       "A001_C001_0101AB.RDC/A001_C001_0101AB_001.mxf",
                                                       "P.RDC/P_Q_R_T.R3D",
                                                       "P.RDC/P_Q_R_S_T.mxf",
                                                       "LOOSE/L.R3D",
                                                       "LOOSE/L.mxf",
                                                       "LOWER/M.r3d",
                                                       "LOWER/M.mov",
                                                       "low.rdc/N.R3D",
                                                       "low.rdc/N.mxf",
                                                   });
    // The context needs a callback for found clips, but nothing is emitted here, so an empty one
    // will do.
    const DirectoryParsingContext ctx{tree, [](const ClipItem&) {}, kAll};
    // The prefix must equal the root passed to memoryTree, or the lookups would miss the files in
    // the tree.
    const auto url = [](const std::string& relative) { return FileURL::fromAbsolutePath("/Volumes/CARD/" + relative); };
    const auto movie = [&](const std::string& relative) { return ClipItem::MOVClipItem("m", url(relative)); };
    const auto mxf = [&](const std::string& relative) {
        return ClipItem{"x", ClipItemType::mxf({url(relative)})};
    };
    struct VetoCase {
        const char* label;
        ClipItem clip;
        bool vetoed;
    };
    // An MXF is held back only inside a folder ending in upper-case .RDC: L.mxf has L.R3D beside
    // it and still passes. P_Q_R_S_T.mxf without its fourth piece S gives P_Q_R_T, which is the
    // raw file in that folder. The timeline wraps the very movie that the first row vetoes, so its
    // false result can come only from the clip's type.
    const VetoCase cases[] = {
        {"movie beside its raw file", movie("A001_C001_0101AB.RDC/A001_C001_0101AB_001.mov"), true},
        {"MXF in a clip folder beside its raw file", mxf("A001_C001_0101AB.RDC/A001_C001_0101AB_001.mxf"), true},
        {"MXF whose fourth piece is left out", mxf("P.RDC/P_Q_R_S_T.mxf"), true},
        {"MXF outside a clip folder", mxf("LOOSE/L.mxf"), false},
        {"clip folder suffix in lower case", mxf("low.rdc/N.mxf"), false},
        {"raw file extension in lower case", movie("LOWER/M.mov"), false},
        {"movie without a raw file", movie("LOOSE/K.mov"), false},
        {"a timeline is never a proxy",
         ClipItem{"t", ClipItemType::timeline({movie("A001_C001_0101AB.RDC/A001_C001_0101AB_001.mov")})}, false},
        {"audio is never a proxy", ClipItem{"a", ClipItemType::audioFile(url("LOOSE/L.R3D"))}, false},
    };
    const nerith::R3DDirectoryParser parser;
    for (const VetoCase& c : cases) {
        EXPECT_EQ(parser.blockEmittingOfClipItemFromOtherParsers(c.clip, ctx), c.vetoed) << c.label;
    }
}

TEST(R3DDirectoryParser, ProxiesInDiscovery) {
    const auto tree = memoryTree("/Volumes/CARD/", {"A001.RDC/A001_C001_0101AB_001.R3D",
                                                    "A001.RDC/A001_C001_0101AB_001.mov",
                                                    "A001.RDC/A001_C001_0101AB_001.mxf", "OTHER/B.mov"});
    EXPECT_EQ(discoverWithFiles(tree, kAll),
              (std::vector<std::string>{"mov B (B.mov)", "r3d A001_C001_0101AB [A001_C001_0101AB_001.R3D]"}));
    EXPECT_EQ(discoverWithFiles(tree, kNone),
              (std::vector<std::string>{"mov A001_C001_0101AB_001 (A001_C001_0101AB_001.mov)", "mov B (B.mov)",
                                        "r3d A001_C001_0101AB [A001_C001_0101AB_001.R3D]",
                                        "mxf A001_C001_0101AB_001 (A001_C001_0101AB_001.mxf)"}));
}
