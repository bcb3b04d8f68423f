/*
 * Runs the kvox command over a card folder built for the test and compares the clip list it writes
 * with a stored document, byte for byte. The tree is filled first, then the command reads it
 * through `-s` and writes the list through `-z`, and the folder's own path is replaced by a fixed
 * word, since the tree's place may differ between runs. A change to the card's paths can change
 * the document, so the stored one has to be kept in step.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/ProcessRunner.h"
#include "tests/support/TempTree.h"

using testsupport::runKvox;
using testsupport::TempTree;

namespace {

// A card with the layouts of every detector, clutter, hidden files, an alias, a folder that
// looks like a movie, and names that need escaping in the document.
void writeCard(TempTree& tree) {
    // The three .ari frames are created as 2, 0, 1, so creation order is not frame order. In the
    // names with `\x` escapes, the letter after the escape must not be a hex digit, or it would be
    // read as part of it: `k` and `o` end theirs.
    for (const char* path : {
             "card/ARRI/A001C001_230101_R1AB/A001C001_230101_R1AB.0000002.ari",
             "card/ARRI/A001C001_230101_R1AB/A001C001_230101_R1AB.0000000.ari",
             "card/ARRI/A001C001_230101_R1AB/A001C001_230101_R1AB.0000001.ari",
             "card/ARRI/A001C001_230101_R1AB/A001C001_230101_R1AB.wav",
             "card/ARX/B001C002/B001C002.0000000.arx",
             "card/ARX/B001C002/B001C002.0000001.arx",
             "card/ARX/B001C002/B001C002.wav",
             "card/P2/CONTENTS/VIDEO/0001AB.MXF",
             "card/P2/CONTENTS/AUDIO/0001AB00.MXF",
             "card/P2/CONTENTS/AUDIO/0001AB01.MXF",
             "card/P2/CONTENTS/CLIP/0001AB.XML",
             "card/AVCHD/PRIVATE/AVCHD/BDMV/STREAM/00000.MTS",
             "card/AVCHD/PRIVATE/AVCHD/BDMV/STREAM/00001.MTS",
             "card/HDV/HDV_0001.M2T",
             "card/DV/tape.dv",
             "card/RED/A002_0101AB.RDM/A002_C001_0101AB.RDC/A002_C001_0101AB_001.R3D",
             "card/RED/A002_0101AB.RDM/A002_C001_0101AB.RDC/A002_C001_0101AB_002.R3D",
             "card/RED/A002_0101AB.RDM/A002_C001_0101AB.RDC/A002_C001_0101AB.mov",
             "card/CANON/DCIM/100CANON/MVI_0001.CRM",
             "card/BRAW/A003_C001.braw",
             "card/CINE/Clip_0001.cine",
             "card/Sound/Take_0001.wav",
             "card/EX/CLPR/339_0001_01/339_0001_01.MP4",
             "card/EX/CLPR/339_0001_02/339_0001_02.MP4",
             "card/ACTION/DCIM/100MEDIA/GOPR0001.MP4",
             "card/ACTION/DCIM/100MEDIA/GP010001.MP4",
             "card/ACTION/DCIM/100MEDIA/GOPR0002.MP4",
             "card/Footage/Take_001.mov",
             "card/Footage/._Take_001.mov",
             "card/Footage/notes.txt",
             "card/Footage/T\xC3\xA5ke \"2\"#.mov",
             "card/Footage/Take\x01odd.MOV",
             "card/__MACOSX/x.mov",
         }) {
        tree.writeFile(path);
    }
    tree.makeFolder("card/Footage/folder.mov");
    tree.makeSymlink("card/Footage/alias.mov", "Take_001.mov");
}

std::string golden(const char* name) {
    // Binary mode leaves line ends as they are stored. A file that cannot be opened gives an empty
    // string, so the comparison fails instead of reporting the open.
    std::ifstream file(std::string(KVOX_SOURCE_DIR) + "/tests/cli/golden/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The document with the card's folder, as the document escapes it, written "CARD".
std::string withCardPlaceholder(std::string document, const TempTree& tree) {
    std::string escaped;
    // Only slashes are escaped here, so `/tmp/t/card` becomes `\/tmp\/t\/card`; the tree's root
    // must hold no other character that the document escapes.
    for (char c : tree.root().string() + "/card") escaped += c == '/' ? std::string("\\/") : std::string(1, c);
    // The search goes on from the replaced place, and it ends because "CARD" holds no slash and so
    // cannot match again.
    for (size_t at = document.find(escaped); at != std::string::npos; at = document.find(escaped, at)) {
        document.replace(at, escaped.size(), "CARD");
    }
    return document;
}

}  // namespace

TEST(ClipListGolden, CardOfEveryLayoutIsListedByteForByte) {
    TempTree tree;
    writeCard(tree);
    // clips.json lies beside the card, not in it, so the output is not part of the folder being
    // listed.
    const auto result = runKvox({"-s", tree.path("card").string(), "-z", tree.path("clips.json").string()});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardOutput, "");
    EXPECT_EQ(withCardPlaceholder(tree.readFile("clips.json"), tree), golden("card-clips.json"));
}
