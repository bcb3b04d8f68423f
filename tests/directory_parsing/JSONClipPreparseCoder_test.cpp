/*
 * Checks how clip items are described and turned into JSON: the format label and primary file for
 * a range of clip kinds, the asset files a clip contributes, and the exact text of the encoded
 * document. Clips are built in memory from paths that need not exist, since the media files
 * themselves play no part. The later tests write into a temporary folder, where the streaming
 * writer has to produce the same text as the encoder that gets the whole list at once, and where a
 * target that can't be opened has to end in an exception.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "NerithKit/directory_parsing/JSONClipPreparseCoder.h"
#include "tests/support/TempTree.h"

using namespace nerith;

namespace {

FileURL url(const std::string& path) { return FileURL::fromAbsolutePath(path); }

}  // namespace

TEST(ClipItemType, FormatLabelsAndPrimaryURLs) {
    // A null primary means that the clip must have no primary URL at all.
    struct Case { ClipItemType type; const char* label; const char* primary; };
    const ClipItem movA = ClipItem::MOVClipItem("a", url("/c/a.mov"));
    const ClipItem mp4B = ClipItem::MOVClipItem("b", url("/c/b.MP4"));
    const ClipItem audio{"w", ClipItemType::audioFile(url("/c/w.wav"))};
    // The extension decides the label of a mov clip, whatever its case: MP4 and m4v give MPEG-4,
    // MPG gives MOV. A timeline takes the label its members share, so two MP4 clips give MPEG-4,
    // and becomes Span when they differ or when it is empty. Its primary URL comes from the first
    // member alone: with a nonVideo clip in front there is none, although movA behind it has a
    // file. A nested timeline counts with its own resolved label, so one holding movA, followed by
    // movA, is still MOV.
    const Case cases[] = {
        {ClipItemType::mov({url("/c/CLIP.MP4")}), "MPEG-4", "/c/CLIP.MP4"},
        {ClipItemType::mov({url("/c/CLIP.m4v")}), "MPEG-4", "/c/CLIP.m4v"},
        {ClipItemType::mov({url("/c/CLIP.MPG")}), "MOV", "/c/CLIP.MPG"},
        {ClipItemType::m2t({}), "M2T", nullptr},
        {ClipItemType::mts({{url("/c/1.MTS"), url("/c/2.MTS")}}), "MTS", "/c/1.MTS"},
        {ClipItemType::arriMXF({url("/c/a.mxf")}), "MXF", "/c/a.mxf"},
        {ClipItemType::xocnMXF({url("/c/x.mxf")}), "MXF", "/c/x.mxf"},
        {ClipItemType::crm({url("/c/a.crm")}), "CanonRAW", "/c/a.crm"},
        {ClipItemType::r3d({{url("/c/a_001.R3D")}}), "REDCODE", "/c/a_001.R3D"},
        {ClipItemType::braw({url("/c/a.braw")}), "BRAW", "/c/a.braw"},
        {ClipItemType::arriARX({{url("/c/f1.arx")}}), "ARRIRAW", "/c/f1.arx"},
        {ClipItemType::phantomCine({url("/c/a.cine")}), "PhantomCine", "/c/a.cine"},
        {ClipItemType::dv({url("/c/a.dv")}), "DV", "/c/a.dv"},
        {ClipItemType::audioFile(url("/c/w.wav")), "Audio", "/c/w.wav"},
        {ClipItemType::nonVideo(url("/c/n.txt")), "<Unknown>", nullptr},
        {ClipItemType::timeline({}), "Span", nullptr},
        {ClipItemType::timeline({mp4B, mp4B}), "MPEG-4", "/c/b.MP4"},
        {ClipItemType::timeline({movA, mp4B}), "Span", "/c/a.mov"},
        {ClipItemType::timeline({{"t", ClipItemType::timeline({movA})}, movA}), "MOV", "/c/a.mov"},
        {ClipItemType::timeline({{"n", ClipItemType::nonVideo(url("/c/n"))}, movA}), "Span", nullptr},
        {ClipItemType::timeline({{"m", ClipItemType::mxf({url("/c/m.mxf")})}, audio}), "Span", "/c/m.mxf"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.type.formatDescriptionName(), c.label);
        auto primary = c.type.primaryURL();
        // This check is fatal and ends the test, so the path comparison below can't run against a
        // null expected path.
        ASSERT_EQ(primary.has_value(), c.primary != nullptr) << c.label;
        if (primary) {
            EXPECT_EQ(primary->path(), c.primary);
        }
    }
}

// The order of the files belongs to the value: the same two segments swapped compare unequal. A
// sidecar set on one of two otherwise equal backings is also enough to tell them apart.
TEST(FileBackings, EqualityIsFieldByField) {
    R3DFileBacking a{{url("/c/1.R3D"), url("/c/2.R3D")}};
    R3DFileBacking b{{url("/c/2.R3D"), url("/c/1.R3D")}};
    R3DFileBacking c = a;
    c.sidecar = url("/c/x.RMD");
    EXPECT_FALSE(a == b);
    EXPECT_FALSE(a == c);
    // The extra parentheses are needed because the preprocessor doesn't treat braces as grouping
    // and would split the macro argument at the comma inside them.
    EXPECT_TRUE((a == R3DFileBacking{{url("/c/1.R3D"), url("/c/2.R3D")}}));
}

// Assets come out with the picture files first and the separate audio files after them, both in
// the order of the backing. The comparison is on whole vectors, so a swapped pair fails just like
// a wrong type.
TEST(JSONClipPreparseCoder, AssetsPerKind) {
    using T = Asset::AssetType;
    // Three frames and one sound file must give four assets, with one imageSeqFrame entry per
    // frame instead of one entry for the sequence.
    ARIFileBacking ari{{url("/c/f1.ari"), url("/c/f2.ari"), url("/c/f3.ari")}};
    ari.audioUrls = {url("/c/f.wav")};
    MXFFileBacking mxf{url("/c/v.mxf"), {url("/c/a1.mxf"), url("/c/a2.mxf")}};
    EXPECT_EQ(retrieveClipAssets({"a", ClipItemType::arriARI(ari)}),
              (std::vector<Asset>{{"/c/f1.ari", T::imageSeqFrame}, {"/c/f2.ari", T::imageSeqFrame},
                                  {"/c/f3.ari", T::imageSeqFrame}, {"/c/f.wav", T::audio}}));
    EXPECT_EQ(retrieveClipAssets({"m", ClipItemType::mxf(mxf)}),
              (std::vector<Asset>{{"/c/v.mxf", T::av}, {"/c/a1.mxf", T::audio}, {"/c/a2.mxf", T::audio}}));
    // A nonVideo clip has a URL but contributes no asset, which is why its document further down
    // shows an empty list.
    EXPECT_TRUE(retrieveClipAssets({"n", ClipItemType::nonVideo(url("/c/n"))}).empty());
}

// The outer shape depends on the number of clips: one clip is a bare object, none or several are
// an array. Readers of the output therefore have to accept both forms. The expected strings also
// fix the key order, the two-space indent, the space on both sides of the colon, the escaped
// slashes and the absence of a final newline.
TEST(JSONClipPreparseCoder, Documents) {
    // The two members don't appear as clips of their own. The timeline is encoded as one clip
    // whose asset list joins the files of both members in order.
    const ClipItem span{"CLIP", ClipItemType::timeline({ClipItem::MOVClipItem("CLIP_01", url("/card/CLIP_01.MOV")),
                                                        ClipItem::MOVClipItem("CLIP_02", url("/card/CLIP_02.MOV"))})};
    EXPECT_EQ(JSONClipPreparseCoder::encode({&span, 1}),
              "{\n"
              "  \"clipName\" : \"CLIP\",\n"
              "  \"format\" : \"MOV\",\n"
              "  \"clipAssets\" : [\n"
              "    {\n"
              "      \"path\" : \"\\/card\\/CLIP_01.MOV\",\n"
              "      \"type\" : \"av\"\n"
              "    },\n"
              "    {\n"
              "      \"path\" : \"\\/card\\/CLIP_02.MOV\",\n"
              "      \"type\" : \"av\"\n"
              "    }\n"
              "  ]\n"
              "}");
    // Inside the array every line of an object moves two spaces to the right. The quote in the
    // first name must come out escaped, and its empty asset list stays on one line as [].
    const std::vector<ClipItem> two = {{"n\"q", ClipItemType::nonVideo(url("/x"))},
                                       ClipItem::MOVClipItem("b", url("/b.mp4"))};
    EXPECT_EQ(JSONClipPreparseCoder::encode(two),
              "[\n"
              "  {\n"
              "    \"clipName\" : \"n\\\"q\",\n"
              "    \"format\" : \"<Unknown>\",\n"
              "    \"clipAssets\" : []\n"
              "  },\n"
              "  {\n"
              "    \"clipName\" : \"b\",\n"
              "    \"format\" : \"MPEG-4\",\n"
              "    \"clipAssets\" : [\n"
              "      {\n"
              "        \"path\" : \"\\/b.mp4\",\n"
              "        \"type\" : \"av\"\n"
              "      }\n"
              "    ]\n"
              "  }\n"
              "]");
    EXPECT_EQ(JSONClipPreparseCoder::encode({}), "[]");
}

// The writer doesn't create the parent folder. It reports the failure as std::system_error and
// leaves nothing behind at the target path.
TEST(JSONClipPreparseCoder, WriteFailsIntoAMissingFolder) {
    testsupport::TempTree tree;
    auto target = url(tree.path("missing/clips.json").string());
    EXPECT_THROW(JSONClipPreparseCoder::writeJSONforClips({}, target), std::system_error);
    EXPECT_FALSE(std::filesystem::exists(target.path()));
}

TEST(JSONClipPreparseCoder, StreamedDocumentIsTheEncodedOne) {
    // The stream holds the first clip back: none, one (an object) and several (an array)
    // must each come out as the whole-list encoding does.
    const std::vector<ClipItem> clips = {ClipItem::MOVClipItem("a", url("/c/a.mov")),
                                         {"w", ClipItemType::audioFile(url("/c/w.wav"))},
                                         ClipItem::MOVClipItem("b", url("/c/b.MP4"))};
    testsupport::TempTree tree;
    const auto target = tree.path("clips.json");
    // The same target is used for 0, 1, 2 and 3 clips, so each round has to replace the text of
    // the round before. A stream that appended would fail from the second round on.
    for (size_t count = 0; count <= clips.size(); ++count) {
        const std::span<const ClipItem> some(clips.data(), count);
        ClipPreparseStream stream(url(target.string()));
        for (const ClipItem& clip : some) stream.add(clip);
        // The file is read while the stream object is still alive, so finish(), not the
        // destructor, must have brought the complete text to disk.
        stream.finish();
        std::ifstream file(target);
        std::stringstream text;
        text << file.rdbuf();
        EXPECT_EQ(text.str(), JSONClipPreparseCoder::encode(some)) << count << " clips";
    }
}

TEST(JSONClipPreparseCoder, StreamThatCannotWriteKeepsItsFailureForFinish) {
    testsupport::TempTree tree;
    // Neither the constructor nor add() may throw here, as an exception from them would fail the
    // test before finish() is reached. With three clips the stream also goes past the first one it
    // holds back, so a failed state has to survive further calls.
    ClipPreparseStream stream(url(tree.path("missing/clips.json").string()));
    for (int i = 0; i < 3; ++i) stream.add(ClipItem::MOVClipItem("a", url("/c/a.mov")));
    EXPECT_THROW(stream.finish(), std::system_error);
}
