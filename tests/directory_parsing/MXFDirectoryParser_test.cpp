/*
 * Runs all detectors over card layouts with MXF files and checks which files become clips, which
 * are attached as separate audio, which join into timelines and which are dropped as proxies. Most
 * layouts exist only in memory, as path lists that go through expectCases and discover and end as
 * strings made by describe. Panasonic cards are mixed: their XML clip files are really on disk
 * because the parser reads their content, while the media files are just names in the tree. Since
 * the whole driver runs, clips of the MOV detector can show up in the expected lists too.
 */
#include <gtest/gtest.h>

#include "NerithKit/directory_parsing/MXFDirectoryParser.h"
#include "support/MemoryTree.h"
#include "support/TempTree.h"

using testsupport::kAll;
using testsupport::kNone;
using nerith::ClipItem;
using nerith::ClipItemType;
using nerith::DirectoryParserOptions;
using testsupport::memoryTree;
using Clips = std::vector<std::string>;

namespace {

// Nothing but attachProxies is on, so a proxy dropped with this set can't be the effect of another
// option in kAll.
const DirectoryParserOptions kProxies = kNone | DirectoryParserOptions::attachProxies;

// Like testsupport::describe, with the separate audio files of MXF clips:
// "mxf ABC (ABC.MXF) audio [ABC_A01.MXF, ABC_A02.MXF]".
std::string describe(const ClipItem& clip) {
    // Timelines are walked here instead of being passed on, so that the audio files of their
    // members are listed as well.
    if (clip.type.kind() == ClipItemType::Case::timeline) {
        std::string out = "timeline " + clip.clipName + " [";
        const auto& members = clip.type.members();
        for (size_t i = 0; i < members.size(); ++i) out += (i ? ", " : "") + describe(members[i]);
        return out + "]";
    }
    std::string out = testsupport::describe(clip);
    // The kind has to be checked before the backing is fetched as an MXFFileBacking, because other
    // kinds carry other backings.
    if (clip.type.kind() != ClipItemType::Case::mxf) return out;
    const auto& audio = clip.type.backing<nerith::MXFFileBacking>().audioUrls;
    if (audio.empty()) return out;
    out += " audio [";
    for (size_t i = 0; i < audio.size(); ++i) out += (i ? ", " : "") + std::string(audio[i].lastPathComponent());
    return out + "]";
}

// Runs every detector, as the driver does, and describes the clips in the order reported.
Clips discover(const nerith::FileRepresentation& tree, DirectoryParserOptions options) {
    Clips found;
    nerith::DirectoryParsersFactory::parseRepresentation(
        tree, options, [&](const ClipItem& clip) { found.push_back(describe(clip)); });
    return found;
}

struct DetectorCase {
    const char* label;
    std::vector<std::string> paths;
    DirectoryParserOptions options;
    Clips clips;
};

// Each case is a complete run over a fresh tree. The expected list must match in content and
// order, and a failed case doesn't stop the ones after it.
void expectCases(std::initializer_list<DetectorCase> cases) {
    for (const DetectorCase& c : cases) {
        EXPECT_EQ(discover(memoryTree("/Volumes/CARD/", c.paths), c.options), c.clips) << c.label;
    }
}

// A P2 clip file; `connection` holds the Connection element's content, none for no Relation.
std::string clipXML(const std::string& name, const std::optional<std::string>& connection) {
    // The name goes into the XML unescaped, so it has to be valid element text already. Quotes,
    // backslashes and tabs are fine there, a bare ampersand or less-than sign is not.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<P2Main><ClipContent><ClipName>" + name +
                      "</ClipName>";
    if (connection) xml += "<Relation><Connection>" + *connection + "</Connection></Relation>";
    return xml + "</ClipContent></P2Main>\n";
}

// Builds one link element such as Top, Next or Previous, which names the other clip through a
// nested ClipName.
std::string linked(const char* element, const std::string& name) {
    return "<" + std::string(element) + "><ClipName>" + name + "</ClipName></" + element + ">";
}

// A card on disk holding only its clip files; the media files exist in the in-memory tree.
struct P2Card {
    testsupport::TempTree disk;

    // The clips 0001AB and 0002CD point at each other and share the top 0001AB, so they form one
    // span. 0003EF has no Relation and must be treated as an ordinary clip.
    P2Card() {
        disk.writeFile("CONTENTS/CLIP/0001AB.XML",
                       clipXML("0001AB", linked("Top", "0001AB") + linked("Next", "0002CD")));
        disk.writeFile("CONTENTS/CLIP/0002CD.XML",
                       clipXML("0002CD", linked("Top", "0001AB") + linked("Previous", "0001AB")));
        disk.writeFile("CONTENTS/CLIP/0003EF.XML", clipXML("0003EF", std::nullopt));
    }
    // The in-memory tree is rooted at the temporary folder's real path, so the XML entries lead to
    // the files written by the constructor. The caller picks the media entries, which allows a
    // card with files missing.
    nerith::FileRepresentation tree(const std::vector<std::string>& media) const {
        std::vector<std::string> paths = {"CONTENTS/CLIP/0001AB.XML", "CONTENTS/CLIP/0002CD.XML",
                                          "CONTENTS/CLIP/0003EF.XML"};
        paths.insert(paths.end(), media.begin(), media.end());
        return memoryTree(disk.root().string() + "/", paths);
    }
};

// The order matters: the test for missing files removes the entry at index 1, which must remain
// the video file of 0002CD. Audio names are the clip name plus two digits.
const std::vector<std::string> kP2Media = {
    "CONTENTS/VIDEO/0001AB.MXF",   "CONTENTS/VIDEO/0002CD.MXF",   "CONTENTS/AUDIO/0001AB00.MXF",
    "CONTENTS/AUDIO/0001AB01.MXF", "CONTENTS/AUDIO/0002CD00.MXF", "CONTENTS/AUDIO/0002CD01.MXF"};
const std::string kP2Span =
    "timeline 0001AB [mxf 0001AB (0001AB.MXF) audio [0001AB00.MXF, 0001AB01.MXF], "
    "mxf 0002CD (0002CD.MXF) audio [0002CD00.MXF, 0002CD01.MXF]]";

}  // namespace

TEST(MXFDirectoryParser, FolderSpansAndSingleFiles) {
    // A file joins the folder span when its name is the folder's name followed by digits only: in
    // AA0001, AA000101 qualifies, AA0001 and AA0001X1 don't. The span takes the name of its first
    // member and comes after the other clips of its level, so ZZ is reported before it. Subfolders
    // finish first, which puts C01 ahead of B101. One member is enough for a timeline. A folder
    // called CLIP, in either case, is exempt, and a folder with an .MXF name is searched, not
    // reported.
    expectCases({
        {"folder span after the other clips of its level",
         {"AA0001/AA000101.MXF", "AA0001/AA000102.MXF", "AA0001/ZZ.MXF"},
         kAll,
         {"mxf ZZ (ZZ.MXF)", "timeline AA000101 [mxf AA000101 (AA000101.MXF), mxf AA000102 (AA000102.MXF)]"}},
        {"a CLIP folder makes no folder span", {"CLIP/CLIP01.MXF", "clip/clip02.mxf"}, kAll,
         {"mxf CLIP01 (CLIP01.MXF)", "mxf clip02 (clip02.mxf)"}},
        {"digits of any script count",
         {"AA0001/AA0001\xD9\xA1\xD9\xA2.MXF"},
         kAll,
         {"timeline AA0001\xD9\xA1\xD9\xA2 [mxf AA0001\xD9\xA1\xD9\xA2 (AA0001\xD9\xA1\xD9\xA2.MXF)]"}},
        {"not only digits after the folder name", {"AA0001/AA0001X1.MXF", "AA0001/AA0001.MXF"}, kAll,
         {"mxf AA0001 (AA0001.MXF)", "mxf AA0001X1 (AA0001X1.MXF)"}},
        {"each level keeps its own span",
         {"B1/B101.MXF", "B1/C/C01.MXF", "B1/B102.MXF"},
         kAll,
         {"timeline C01 [mxf C01 (C01.MXF)]", "timeline B101 [mxf B101 (B101.MXF), mxf B102 (B102.MXF)]"}},
        {"depth first by name, any case of extension",
         {"Z.MXF", "B/Y.mxf", "A.MXF"},
         kAll,
         {"mxf A (A.MXF)", "mxf Y (Y.mxf)", "mxf Z (Z.MXF)"}},
        {"other files and folders named .mxf",
         {"A.txt", "B.XML", "C.mxf.bak", "D", "X_A01.MXF/inner.MXF"},
         kAll,
         {"mxf inner (inner.MXF)"}},
        {"hidden files only without ignoreHiddenFiles", {"A.MXF", "._A.MXF"}, kNone,
         {"mxf ._A (._A.MXF)", "mxf A (A.MXF)"}},
        {"hidden files left out", {"A.MXF", "._A.MXF"}, kAll, {"mxf A (A.MXF)"}},
    });
}

TEST(MXFDirectoryParser, SeparateAudioLayouts) {
    // Audio is matched by name: ABC_A01 belongs to ABC, and without such a video, as with XYZ_A01,
    // it's reported as a clip. Five-part names must agree in the first three parts and the last,
    // so A01_002 isn't attached to V01_001, and the clip is named after the first three parts. In
    // an AUDIO folder, a file of name plus two digits whose video is missing, like 0009ZZ00, isn't
    // reported at all. The same name pattern in any other folder, like K101, stays a clip.
    expectCases({
        {"_A files beside their video",
         {"Shots/ABC.MXF", "Shots/ABC_A01.MXF", "Shots/ABC_A02.MXF", "Shots/XYZ_A01.MXF"},
         kAll,
         {"mxf ABC (ABC.MXF) audio [ABC_A01.MXF, ABC_A02.MXF]", "mxf XYZ_A01 (XYZ_A01.MXF)"}},
        {"five-part names",
         {"A001_C002_0101AB_V01_001.MXF", "A001_C002_0101AB_A01_001.MXF", "A001_C002_0101AB_A02_001.MXF",
          "A001_C002_0101AB_A01_002.MXF", "X_A01.MXF"},
         kAll,
         {"mxf A001_C002_0101AB (A001_C002_0101AB_V01_001.MXF) audio [A001_C002_0101AB_A01_001.MXF, "
          "A001_C002_0101AB_A02_001.MXF]",
          "mxf A001_C002_0101AB_A01_002 (A001_C002_0101AB_A01_002.MXF)", "mxf X_A01 (X_A01.MXF)"}},
        {"dotted names",
         {"SHOT.V01.MXF", "SHOT.A01.MXF", "SHOT.A02.MXF", "OTHER.A01.MXF"},
         kAll,
         {"mxf SHOT.V01 (SHOT.V01.MXF) audio [SHOT.A01.MXF, SHOT.A02.MXF]", "mxf OTHER.A01 (OTHER.A01.MXF)"}},
        {"V01 takes every audio file of its folder, S files are never reported",
         {"AA0001/AA0001V01.MXF", "AA0001/AA0001A01.MXF", "AA0001/AA0001A02.MXF", "AA0001/AA0001S01.MXF",
          "AA0001/AA0001V02.MXF"},
         kAll,
         {"mxf AA0001V01 (AA0001V01.MXF) audio [AA0001A01.MXF, AA0001A02.MXF]",
          "mxf AA0001V02 (AA0001V02.MXF)"}},
        {"VIDEO and AUDIO folders without clip files",
         {"CONTENTS/VIDEO/0003EF.MXF", "CONTENTS/AUDIO/0003EF00.MXF", "CONTENTS/AUDIO/0003EF01.MXF",
          "CONTENTS/AUDIO/0009ZZ00.MXF", "CONTENTS/AUDIO/0009ZZ_A01.MXF"},
         kAll,
         {"mxf 0009ZZ_A01 (0009ZZ_A01.MXF)", "mxf 0003EF (0003EF.MXF) audio [0003EF00.MXF, 0003EF01.MXF]"}},
        {"audio attached across folders only from AUDIO folders",
         {"video/K1.mxf", "audio/K100.mxf", "other/K101.mxf"},
         kAll,
         {"mxf K101 (K101.mxf)", "mxf K1 (K1.mxf) audio [K100.mxf]"}},
    });
}

TEST(MXFDirectoryParser, PanasonicSpans) {
    P2Card card;
    // The links in the XML join these clips under both option sets, so a P2 span doesn't depend on
    // combineSpans.
    for (DirectoryParserOptions options : {kAll, kNone}) {
        // GoogleTest allows one stdout capture at a time, so each capture must be ended by
        // GetCapturedStdout before the next round starts. An intact span must print nothing.
        testing::internal::CaptureStdout();
        const Clips clips = discover(card.tree(kP2Media), options);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(clips, Clips{kP2Span}) << options.rawValue;
    }

    // Span timelines come first; a clip without links is an ordinary clip.
    std::vector<std::string> media = kP2Media;
    // 0003EF has media now but no links, so it gets its audio through the VIDEO and AUDIO folder
    // names instead of the XML.
    media.insert(media.end(), {"A.MXF", "CONTENTS/VIDEO/0003EF.MXF", "CONTENTS/AUDIO/0003EF00.MXF"});
    EXPECT_EQ(discover(card.tree(media), kAll),
              (Clips{kP2Span, "mxf A (A.MXF)", "mxf 0003EF (0003EF.MXF) audio [0003EF00.MXF]"}));
}

TEST(MXFDirectoryParser, PanasonicSpanWithMissingFiles) {
    P2Card card;
    // The second video file is missing; a file of the same name elsewhere is not taken.
    std::vector<std::string> media = kP2Media;
    // Removes CONTENTS/VIDEO/0002CD.MXF while its two audio files stay in the list.
    media.erase(media.begin() + 1);
    media.push_back("BACKUP/0002CD.MXF");

    testing::internal::CaptureStdout();
    const Clips clips = discover(card.tree(media), kAll);
    // The expected names come from the XML links, the found ones from the media in the tree.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "panasonic span missing file(s): expected [\"0001AB\", \"0002CD\"], found [\"0001AB\"]\n");
    // The span is still reported with the member that is left. The backup copy neither fills the
    // gap nor appears as a clip of its own, and the audio files left over aren't reported either.
    EXPECT_EQ(clips, Clips{"timeline 0001AB [mxf 0001AB (0001AB.MXF) audio [0001AB00.MXF, 0001AB01.MXF]]"});
}

TEST(MXFDirectoryParser, MissingFilesLineEscapesNames) {
    testsupport::TempTree disk;
    // The only clip file names a follower, T with a tab, that has no clip file of its own. It
    // counts as expected because the Next link is enough.
    disk.writeFile("CLIP/Q.XML", clipXML("Q\"1\\", linked("Next", "T\t2")));
    testing::internal::CaptureStdout();
    const Clips clips = discover(memoryTree(disk.root().string() + "/", {"CLIP/Q.XML"}), kAll);
    // Quotes, backslashes and tabs are escaped in the printed line only. The clip name below keeps
    // its raw characters.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "panasonic span missing file(s): expected [\"Q\\\"1\\\\\", \"T\\t2\"], found []\n");
    // With no media file found at all, the timeline is still reported, with an empty member list.
    EXPECT_EQ(clips, Clips{"timeline Q\"1\\ []"});
}

TEST(MXFDirectoryParser, ProxiesVetoedWithAttachProxies) {
    // C0001S01.MP4 in Sub is the proxy of C0001.MXF in Clip, by the name plus S01. C0009S01.MP4
    // has no such main file and must survive as a movie.
    const std::vector<std::string> xdcam = {"XDROOT/Clip/C0001.MXF", "XDROOT/Sub/C0001S01.MP4",
                                            "XDROOT/Sub/C0009S01.MP4"};
    // A proxy is dropped only if its main file exists and attachProxies is set; a lone C0002_P
    // stays a clip. The veto of the MXF detector also reaches clips that the MOV detector reports.
    // Folder names must be XDROOT and Sub exactly: with xdroot or sub the movies are kept.
    expectCases({
        {"_P proxy beside its main file", {"C0001.MXF", "C0001_P.MXF"}, kProxies, {"mxf C0001 (C0001.MXF)"}},
        {"_P proxy kept without attachProxies", {"C0001.MXF", "C0001_P.MXF"}, kNone,
         {"mxf C0001 (C0001.MXF)", "mxf C0001_P (C0001_P.MXF)"}},
        {"_P proxy alone", {"C0002_P.MXF"}, kAll, {"mxf C0002_P (C0002_P.MXF)"}},
        {"XDCAM proxy movie dropped, the MOV detector's clip is asked too", xdcam, kAll,
         {"mov C0009S01 (C0009S01.MP4)", "mxf C0001 (C0001.MXF)"}},
        {"XDCAM proxies kept without attachProxies", xdcam, kNone,
         {"mov C0001S01 (C0001S01.MP4)", "mov C0009S01 (C0009S01.MP4)", "mxf C0001 (C0001.MXF)"}},
        {"XDROOT and Sub compare case included",
         {"xdroot/Clip/C0001.MXF", "xdroot/Sub/C0001S01.MP4", "XDROOT/sub/C0001S02.MP4"},
         kAll,
         {"mov C0001S02 (C0001S02.MP4)", "mov C0001S01 (C0001S01.MP4)", "mxf C0001 (C0001.MXF)"}},
    });
    // The veto looks at the whole tree: a main file left out as an alias still counts.
    EXPECT_EQ(discover(memoryTree("/Volumes/CARD/", {"C0003.MXF", "C0003_P.MXF"}, {"C0003.MXF"}), kAll), Clips{});
}

TEST(MXFDirectoryParser, VetoAnswersOnlyForProxies) {
    const auto tree = memoryTree("/Volumes/CARD/", {"C0001.MXF", "C0001_P.MXF"});
    // The callback does nothing because the veto is asked directly and no clip is emitted.
    const nerith::DirectoryParsingContext ctx{tree, [](const ClipItem&) {}, kAll};
    const nerith::MXFDirectoryParser parser;
    const auto url = [](const char* path) { return nerith::FileURL::fromAbsolutePath(path); };
    const ClipItem proxy{"C0001_P", ClipItemType::mxf({url("/Volumes/CARD/C0001_P.MXF")})};
    EXPECT_TRUE(parser.blockEmittingOfClipItemFromOtherParsers(proxy, ctx));
    // The factory asks the detectors in turn, so one veto from the MXF detector has to be enough
    // for it to block the clip.
    EXPECT_TRUE(nerith::DirectoryParsersFactory::checkParsersBlockingClipItem(proxy, ctx));
    const ClipItem main{"C0001", ClipItemType::mxf({url("/Volumes/CARD/C0001.MXF")})};
    EXPECT_FALSE(parser.blockEmittingOfClipItemFromOtherParsers(main, ctx));
    // The name and the file are those of the proxy, but the veto applies to plain mxf clips.
    // Wrapped in a timeline, or given as arriMXF below, the same file passes.
    const ClipItem span{"C0001_P", ClipItemType::timeline({proxy})};
    EXPECT_FALSE(parser.blockEmittingOfClipItemFromOtherParsers(span, ctx));
    const ClipItem arri{"C0001_P", ClipItemType::arriMXF({url("/Volumes/CARD/C0001_P.MXF")})};
    EXPECT_FALSE(parser.blockEmittingOfClipItemFromOtherParsers(arri, ctx));
}
