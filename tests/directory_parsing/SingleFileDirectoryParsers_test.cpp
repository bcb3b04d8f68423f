/*
 * Checks the detectors that turn one file into one clip, then the order in which the whole
 * detector list reports its clips. Each test builds a tree or a single file, runs discovery and
 * compares the printed lines exactly. Clips come grouped by detector first and by tree position
 * second, so the expected lists follow neither the input order nor plain name order.
 */
#include <gtest/gtest.h>

#include "directory_parsing/ClipFileListing.h"

using testsupport::kAll;
using testsupport::kNone;
using nerith::DirectoryParserOptions;
using testsupport::discoverWithFiles;
using testsupport::memoryTree;

// Extensions match in either case, as clip.braw and inner.BRAW show. The notes.mp3 entry has no
// expected line, because that extension is not among the audio ones. In the tree order case,
// folder A is walked before b.dv, and c/a.dv comes last although its name sorts first.
TEST(SingleFileDirectoryParsers, OneClipPerFile) {
    struct Case {
        const char* label;
        std::vector<std::string> paths;
        std::vector<std::string> clips;
    };
    const Case cases[] = {
        {"three formats from three detectors, in the detector list's order",
         {"take1.cine", "clip.braw", "A001.CRM"},
         {"crm A001 (A001.CRM)", "braw clip (clip.braw)", "phantomCine take1 (take1.cine)"}},
        {"a folder named like a clip is searched, never reported",
         {"X.braw/inner.BRAW", "Y.dv/"},
         {"braw inner (inner.BRAW)"}},
        {"DV streams", {"tape.DV"}, {"dv tape (tape.DV)"}},
        {"every audio extension",
         {"interview.WAV", "music.bwf", "mix.ac3", "voice.aac", "notes.mp3"},
         {"audioFile interview (interview.WAV)", "audioFile mix (mix.ac3)", "audioFile music (music.bwf)",
          "audioFile voice (voice.aac)"}},
        {"tree order, depth first, not name order",
         {"b.dv", "A/z.dv", "A/y.dv", "c/a.dv"},
         {"dv y (y.dv)", "dv z (z.dv)", "dv b (b.dv)", "dv a (a.dv)"}},
        {"dotted names keep all but the extension", {"Take.final.braw"}, {"braw Take.final (Take.final.braw)"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(discoverWithFiles(memoryTree("/Volumes/CARD/", c.paths), kAll), c.clips) << c.label;
    }
}

// L.crm is passed in the second list, which makes it an alias, so kAll drops it along with the dot
// file. T.cine is still found under kAll: a folder whose name starts with a dot does not hide the
// files inside it.
TEST(SingleFileDirectoryParsers, HiddenFilesAndAliases) {
    const auto tree = memoryTree("/Volumes/CARD/", {"._A.braw", "A.braw", "L.crm", ".Trashes/T.cine"}, {"L.crm"});
    EXPECT_EQ(discoverWithFiles(tree, kAll),
              (std::vector<std::string>{"braw A (A.braw)", "phantomCine T (T.cine)"}));
    EXPECT_EQ(discoverWithFiles(tree, kNone),
              (std::vector<std::string>{"crm L (L.crm)", "braw ._A (._A.braw)", "braw A (A.braw)",
                                        "phantomCine T (T.cine)"}));
}

// Discovery also accepts a lone file as its source, with no folder around it to walk.
TEST(SingleFileDirectoryParsers, SingleFileSource) {
    const nerith::FileRepresentation file(nerith::FileURL::fromAbsolutePath("/Volumes/CARD/mix.aac"), false,
                                          std::nullopt, false, {});
    EXPECT_EQ(discoverWithFiles(file, kAll), std::vector<std::string>{"audioFile mix (mix.aac)"});
}

TEST(DetectorOrder, ClipsComeInDetectorListOrder) {
    // One file for each of these detectors in one folder, listed in reverse order by name.
    const auto tree = memoryTree("/Volumes/CARD/", {"a.wav", "b.dv", "c.0001.ari", "d.0001.arx", "e.cine", "f.braw",
                                                    "g.crm", "h.R3D", "i.mov", "a.0001.ari"});
    // The two .ari files share one line, named after the first of them, and a.wav is attached to
    // both sequences. Being taken as their sound, it gets no line of its own here.
    EXPECT_EQ(discoverWithFiles(tree, kAll),
              (std::vector<std::string>{"mov i (i.mov)", "r3d h [h.R3D]", "crm g (g.crm)", "braw f (f.braw)",
                                        "phantomCine e (e.cine)", "arriARX d [d.0001.arx | a.wav]",
                                        "arriARI a [a.0001.ari, c.0001.ari | a.wav]", "dv b (b.dv)"}));
    // Without the vetoes the sound file is taken by both sequences and by the audio detector.
    EXPECT_EQ(discoverWithFiles(tree, kNone).back(), "audioFile a (a.wav)");
}
