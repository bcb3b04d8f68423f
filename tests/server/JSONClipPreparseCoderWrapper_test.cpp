/*
 * Checks the step from the media model to the engine's clip objects in two ways. The first test
 * builds model items by hand, passes each to asQKVKClipItem and looks at the class that comes back
 * and at which of its files end up as main, joined, ordered or sidecar files. The other two write
 * small files into a temporary tree and give its folders to cliplistForURLs, which finds the clips
 * itself and records the source each came from.
 */
#include <gtest/gtest.h>

#include "Server/JSONClipPreparseCoderWrapper.h"
#include "support/TempTree.h"

using namespace nerith;
using kvox::asQKVKClipItem;
using kvox::JSONClipPreparseCoderWrapper;

namespace {

FileURL url(const std::string& path) { return FileURL::fromAbsolutePath(path); }

// The cast gives null both for another class and for a null object, so a conversion that returned
// nothing fails the check too. A class derived from T would pass.
template <typename T>
bool is(const std::shared_ptr<qkvk::QKVKClipItem>& object) {
    return std::dynamic_pointer_cast<T>(object) != nullptr;
}

}  // namespace

TEST(ClipBridge, ClassAndFilesPerKind) {
    // The first file becomes the main one and the other two stay, in order, as joined files. No
    // source folder is given here, so the user source is the clip's own first file.
    auto mts = asQKVKClipItem({"a", ClipItemType::mts({{url("/c/1.MTS"), url("/c/2.MTS"), url("/c/3.MTS")}})});
    ASSERT_TRUE(is<qkvk::QKVKMTSClipItem>(mts));
    EXPECT_EQ(mts->clipURL()->path(), "/c/1.MTS");
    EXPECT_EQ(mts->joinURLs(), (std::vector<FileURL>{url("/c/2.MTS"), url("/c/3.MTS")}));
    EXPECT_EQ(mts->clipName(), "a");
    EXPECT_EQ(mts->userSourceURL(), url("/c/1.MTS"));

    auto mxf = asQKVKClipItem({"m", ClipItemType::xocnMXF({url("/c/v.mxf"), {url("/c/a.mxf")}})});
    ASSERT_TRUE(is<qkvk::QKVKMXFClipItem>(mxf));
    EXPECT_EQ(mxf->sidecarURLs(), std::vector<FileURL>{url("/c/a.mxf")});

    // Unlike the MTS clip above, the second R3D file must not turn up among the joined files.
    auto r3d = asQKVKClipItem({"r", ClipItemType::r3d({{url("/c/r_001.R3D"), url("/c/r_002.R3D")}})});
    ASSERT_TRUE(is<qkvk::QKVKR3DClipItem>(r3d));
    EXPECT_TRUE(r3d->joinURLs().empty());

    // Both frames stay in the ordered list, the first included, while the WAV set as audio must
    // not be reported as a sidecar.
    ARIFileBacking ari{{url("/c/f1.ari"), url("/c/f2.ari")}};
    ari.audioUrls = {url("/c/f.wav")};
    auto arri = asQKVKClipItem({"f", ClipItemType::arriARI(ari)});
    ASSERT_TRUE(is<qkvk::QKVKArriRAWClipItem>(arri));
    EXPECT_EQ(arri->orderedFiles(), ari.urls);
    EXPECT_TRUE(arri->sidecarURLs().empty());

    // Members keep their order and each is converted by its own kind, so a DV clip may sit between
    // two MOV clips. The timeline's name does not replace its members' names.
    auto timeline = asQKVKClipItem({"T", ClipItemType::timeline({ClipItem::MOVClipItem("T_01", url("/c/T_01.MOV")),
                                                                 {"dv", ClipItemType::dv({url("/c/x.dv")})},
                                                                 ClipItem::MOVClipItem("T_02", url("/c/T_02.MOV"))})});
    auto members = std::dynamic_pointer_cast<qkvk::QKVKTimelineClipItem>(timeline);
    ASSERT_TRUE(members);
    EXPECT_EQ(timeline->clipName(), "T");
    ASSERT_EQ(members->sourceClips().size(), 3u);
    EXPECT_TRUE(is<qkvk::QKVKDVClipItem>(members->sourceClips()[1]));
    EXPECT_EQ(members->sourceClips()[2]->clipName(), "T_02");
    EXPECT_EQ(members->sourceClips()[2]->userSourceURL(), url("/c/T_02.MOV"));

    EXPECT_TRUE(is<qkvk::QKVKCRAWClipItem>(asQKVKClipItem({"c", ClipItemType::crm({url("/c/a.crm")})})));
    EXPECT_TRUE(is<qkvk::QKVKBRAWClipItem>(asQKVKClipItem({"b", ClipItemType::braw({url("/c/a.braw")})})));
    EXPECT_TRUE(is<qkvk::QKVKPhantomCineClipItem>(asQKVKClipItem({"p", ClipItemType::phantomCine({url("/c/a.cine")})})));
    EXPECT_TRUE(is<qkvk::QKVKAudioClipItem>(asQKVKClipItem({"w", ClipItemType::audioFile(url("/c/a.wav"))})));
    auto dv = asQKVKClipItem({"d", ClipItemType::dv({url("/c/a.dv")})});
    ASSERT_TRUE(is<qkvk::QKVKDVClipItem>(dv));
    EXPECT_EQ(dv->clipURL(), url("/c/a.dv"));
    // Null is the answer for a file that is no video and for a kind that needs a file but has
    // none.
    EXPECT_FALSE(asQKVKClipItem({"n", ClipItemType::nonVideo(url("/c/a"))}));
    EXPECT_FALSE(asQKVKClipItem({"e", ClipItemType::m2t({})}));
}

TEST(ClipBridge, UserSourceIsTheFirstSourceThatPrefixesTheClip) {
    testsupport::TempTree tree;
    tree.writeFile("x/y/deep.MOV");
    tree.writeFile("AB/ab.MOV");
    tree.writeFile("A/a.dv");
    const std::string root = tree.root().string();
    auto folder = [&](const char* relative) { return *FileURL::fromUserPath(root + "/" + relative); };

    // The two folders overlap, yet the one file gives one clip. Its source is the folder passed
    // first, not the closest one, as the swapped call below shows.
    auto list = JSONClipPreparseCoderWrapper::cliplistForURLs({folder("x"), folder("x/y")}, true);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->userSourceURL(), folder("x"));
    list = JSONClipPreparseCoderWrapper::cliplistForURLs({folder("x/y"), folder("x")}, true);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->userSourceURL(), folder("x/y"));

    // A plain text prefix: the source A also claims a clip under AB.
    list = JSONClipPreparseCoderWrapper::cliplistForURLs({folder("A"), folder("AB")}, true);
    // The path of A is also the start of the text of AB/ab.MOV, and A comes first in the
    // arguments, so both clips name A and their order in the list does not matter here.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->userSourceURL(), folder("A"));
    EXPECT_EQ(list[1]->userSourceURL(), folder("A"));
    EXPECT_TRUE(JSONClipPreparseCoderWrapper::cliplistForURLs({}, true).empty());
}

TEST(ClipBridge, SpanDetectionOffReportsEveryFile) {
    testsupport::TempTree tree;
    tree.writeFile("card/GOPR0001.MP4");
    tree.writeFile("card/GP010001.MP4");
    tree.writeFile("card/._GOPR0001.MP4");
    const FileURL card = *FileURL::fromUserPath(tree.root().string() + "/card");
    // With detection on, the two GoPro chapters count as one clip and the "._" file gives none.
    // With it off, all three files are reported.
    EXPECT_EQ(JSONClipPreparseCoderWrapper::cliplistForURLs({card}, true).size(), 1u);
    EXPECT_EQ(JSONClipPreparseCoderWrapper::cliplistForURLs({card}, false).size(), 3u);
}
