/*
 * Checks how .ari and .arx frames become one clip per folder and frame kind, and what happens to
 * the .wav files near them. Expected lines read "arriARI name [frames | sounds]", and a sound
 * reported by itself reads "audioFile name (file)". Two separate rules meet here: a clip takes
 * every sound in its folder whatever its name, while with attachProxies a sound is held back from
 * the loose audio only if its name prefix matches a frame. A sound can therefore show up in a
 * clip, as loose audio, in both or in neither.
 */
#include <gtest/gtest.h>

#include "NerithKit/directory_parsing/ArriSequenceGrouping.h"
#include "directory_parsing/ClipFileListing.h"

using testsupport::DetectorCase;
using testsupport::kAll;
using testsupport::kNone;
using nerith::DirectoryParserOptions;
using nerith::FileRepresentation;
using nerith::FileURL;
using testsupport::discoverWithFiles;
using testsupport::memoryTree;

namespace {


// A leaf node: not a folder, and without children.
FileRepresentation file(const std::string& path) {
    return FileRepresentation(FileURL::fromAbsolutePath(path), false, std::nullopt, false, {});
}

}  // namespace

TEST(ArriSequenceDirectoryParser, FolderLevelsBecomeClips) {
    // The clip name comes from the first frame in name order: its name without the extension,
    // leading dots dropped, up to the next dot. "A001C001.0000000.ari" gives "A001C001" and
    // "..B..0001.ari" gives "B". In the last case ._H.0001.ari sorts before H.0001.ari, so the
    // hidden file names the clip "_H".
    const DetectorCase cases[] = {
        {"frames with their sound",
         {"A001C001/A001C001.0000000.ari", "A001C001/A001C001.0000001.ari", "A001C001/A001C001.0000002.ari",
          "A001C001/A001C001.wav"},
         kAll,
         {"arriARI A001C001 [A001C001.0000000.ari, A001C001.0000001.ari, A001C001.0000002.ari | A001C001.wav]"}},
        {"no dot in the frame name: the whole first name",
         {"A001C001_0000000.ari", "A001C001_0000001.ari"},
         kAll,
         {"arriARI A001C001_0000000 [A001C001_0000000.ari, A001C001_0000001.ari | ]"}},
        {"leading and doubled dots are dropped from the clip name",
         {"..B..0001.ari"},
         kNone,
         {"arriARI B [..B..0001.ari | ]"}},
        {"a name of dots only is kept whole", {"....ari"}, kNone, {"arriARI ... [....ari | ]"}},
        {"one clip per folder, the outer level before the folder below it",
         {"Z/Z.0001.ari", "A/A.0001.ari", "A/SUB/S.0001.ari", "A/SUB/S.0002.ari", "A/A.wav"},
         kAll,
         {"arriARI A [A.0001.ari | A.wav]", "arriARI S [S.0001.ari, S.0002.ari | ]", "arriARI Z [Z.0001.ari | ]"}},
        {"frames directly in the scanned folder",
         {"F.0001.ari", "F.0002.ari"},
         kAll,
         {"arriARI F [F.0001.ari, F.0002.ari | ]"}},
        {"sound files alone make no sequence", {"ONLY/only.wav"}, kAll, {"audioFile only (only.wav)"}},
        {"both frame kinds: the ARX clip first, each with the level's sound",
         {"M/M.0001.arx", "M/M.0001.ari", "M/M.wav"},
         kAll,
         {"arriARX M [M.0001.arx | M.wav]", "arriARI M [M.0001.ari | M.wav]"}},
        {"upper-case extensions qualify", {"U.0001.ARX", "U.WAV"}, kAll, {"arriARX U [U.0001.ARX | U.WAV]"}},
        {"a folder named like a frame is searched, never listed as a frame",
         {"D.ari/D.0001.ari", "D.ari/D.wav/E.wav"},
         kNone,
         {"arriARI D [D.0001.ari | ]", "audioFile E (E.wav)"}},
        {"hidden frames are left out with ignoreHiddenFiles",
         {"H/H.0001.ari", "H/._H.0001.ari"},
         kAll,
         {"arriARI H [H.0001.ari | ]"}},
        {"hidden frames count without it",
         {"H/H.0001.ari", "H/._H.0001.ari"},
         kNone,
         {"arriARI _H [._H.0001.ari, H.0001.ari | ]"}},
    };
    for (const DetectorCase& c : cases) {
        EXPECT_EQ(discoverWithFiles(memoryTree("/Volumes/CARD/", c.paths), c.options), c.clips) << c.label;
    }
}

TEST(ArriSequenceDirectoryParser, FramesAndSoundsInNameOrder) {
    // Name order differs from the order of the listing: "A" sorts before "A-1", and the
    // listing below gives the files in reverse.
    const FileRepresentation folder(FileURL::fromAbsolutePath("/Volumes/CARD/CLIP/"), true, std::nullopt, false,
                                    {file("/Volumes/CARD/CLIP/b.wav"), file("/Volumes/CARD/CLIP/A-1.ari"),
                                     file("/Volumes/CARD/CLIP/a.wav"), file("/Volumes/CARD/CLIP/A.ari")});
    // Whole file names would put A-1.ari first, since "-" sorts before "."; the order holds only
    // when the extension is left out of the comparison. The sounds are sorted inside the clip, but
    // as loose audio they keep the order of the listing, b before a.
    EXPECT_EQ(discoverWithFiles(folder, kNone),
              (std::vector<std::string>{"arriARI A [A.ari, A-1.ari | a.wav, b.wav]", "audioFile b (b.wav)",
                                        "audioFile a (a.wav)"}));
}

TEST(ArriSequenceDirectoryParser, SingleFrameSource) {
    // A frame given as the source itself still makes a clip, with an empty sound list.
    EXPECT_EQ(discoverWithFiles(file("/Volumes/CARD/A001C001.0000000.arx"), kAll),
              std::vector<std::string>{"arriARX A001C001 [A001C001.0000000.arx | ]"});
    // A lone sound file as the source has no folder to look into: it stays an audio clip.
    EXPECT_EQ(discoverWithFiles(file("/Volumes/CARD/A001C001.wav"), kAll),
              std::vector<std::string>{"audioFile A001C001 (A001C001.wav)"});
}

TEST(ArriSequenceDirectoryParser, SoundOfASequenceIsNotLooseAudio) {
    // The prefix is the sound's name up to its first dot, so C.take2.wav looks for frames starting
    // with "C". boom.wav matches no frame and appears twice, in the clip and as loose audio.
    // ROLL/C.wav is held back by a frame one folder down, where folder and frame both start with
    // "C", but it joins no clip because its own folder has no frames. In the last case the loose
    // C.wav is the one in D, beside D.0001.arx; the one in C is claimed by C.0001.ari.
    const DetectorCase cases[] = {
        {"the sequence's sound is vetoed as loose audio",
         {"C/C.0001.ari", "C/C.wav"},
         kAll,
         {"arriARI C [C.0001.ari | C.wav]"}},
        {"without attachProxies it is loose audio as well",
         {"C/C.0001.ari", "C/C.wav"},
         kNone,
         {"arriARI C [C.0001.ari | C.wav]", "audioFile C (C.wav)"}},
        {"a sound whose prefix names no frame stays loose audio",
         {"C/C.0001.ari", "C/boom.wav"},
         kAll,
         {"arriARI C [C.0001.ari | boom.wav]", "audioFile boom (boom.wav)"}},
        {"the prefix ends at the sound name's first dot",
         {"C/C.0001.arx", "C/C.take2.wav"},
         kAll,
         {"arriARX C [C.0001.arx | C.take2.wav]"}},
        {"a sound above its frames is in no clip, yet vetoed",
         {"ROLL/C.wav", "ROLL/C001/C001.0001.ari"},
         kAll,
         {"arriARI C001 [C001.0001.ari | ]"}},
        {"frames beside it with another extension do not claim it",
         {"C/C.0001.dpx", "C/C.wav"},
         kAll,
         {"audioFile C (C.wav)"}},
        {"a frame kind claims only for its own detector's extension",
         {"C/C.0001.ari", "C/C.wav", "D/C.wav", "D/D.0001.arx"},
         kAll,
         {"arriARX D [D.0001.arx | C.wav]", "arriARI C [C.0001.ari | C.wav]", "audioFile C (C.wav)"}},
    };
    for (const DetectorCase& c : cases) {
        EXPECT_EQ(discoverWithFiles(memoryTree("/Volumes/CARD/", c.paths), c.options), c.clips) << c.label;
    }
}

TEST(ArriSequenceDirectoryParser, VetoSeesFilesTheExclusionsLeaveOut) {
    // The alias frame is out of the clip list with ignoreAliases, but it still claims the sound.
    const auto tree = memoryTree("/Volumes/CARD/", {"C/C.0001.ari", "C/C.wav"}, {"C/C.0001.ari"});
    // Nothing at all is left: the frame is excluded as an alias, and the sound is held back
    // because of that same frame.
    EXPECT_TRUE(discoverWithFiles(tree, kAll).empty());
    // Without the exclusion the frame forms its clip again, and attachProxies alone is enough to
    // keep the sound out of the loose audio.
    EXPECT_EQ(discoverWithFiles(tree, kNone | DirectoryParserOptions::attachProxies),
              std::vector<std::string>{"arriARI C [C.0001.ari | C.wav]"});
}

TEST(ArriSequenceDirectoryParser, NonASCIINames) {
    // Canonically equal prefixes claim the sound; a prefix that ends inside a character does not.
    const std::string composed = "Caf\u00e9";
    // The same visible name as above, spelled as "e" plus a combining accent, so the two differ in
    // their bytes.
    const std::string decomposed = "Cafe\u0301";
    // The clip keeps the spelling of its frame and the sound keeps its own; only the comparison
    // treats them as equal.
    EXPECT_EQ(discoverWithFiles(memoryTree("/V/", {"S/" + decomposed + ".0001.ari", "S/" + composed + ".wav"}), kAll),
              std::vector<std::string>{"arriARI " + decomposed + " [" + decomposed + ".0001.ari | " + composed +
                                       ".wav]"});
    // The bytes of "Cafe" do begin the frame's name, so a comparison by bytes would claim this
    // sound. It is still listed in the clip, because it lies in the same folder.
    EXPECT_EQ(discoverWithFiles(memoryTree("/V/", {"S/" + decomposed + ".0001.ari", "S/Cafe.wav"}), kAll),
              (std::vector<std::string>{"arriARI " + decomposed + " [" + decomposed + ".0001.ari | Cafe.wav]",
                                        "audioFile Cafe (Cafe.wav)"}));
}

TEST(ArriSequenceDirectoryParser, ClipNamePrefix) {
    // The argument is a frame name already without its extension; what follows the first dot after
    // the leading ones is dropped.
    EXPECT_EQ(nerith::arriClipNamePrefix("A001C001.0000001"), "A001C001");
    EXPECT_EQ(nerith::arriClipNamePrefix(".A.B"), "A");
    EXPECT_EQ(nerith::arriClipNamePrefix(""), "");
    // Dropping the dots would leave nothing, so a name of dots only comes back unchanged and the
    // clip still has a name.
    EXPECT_EQ(nerith::arriClipNamePrefix(".."), "..");
}
