/*
 * Checks how a batch builder turns settings and source clips into file converters, each with video
 * and audio settings, output metadata and a destination URL. Tests typically fill a settings
 * value, pass it through convertersFor and compare the first converter with a whole expected
 * dictionary or path; others ask the builder directly for computed metadata or a fitted size. The
 * builder also changes the source items it is given, removing empty metadata entries and setting
 * timecode overrides, so some tests read the items back after the run. Tests of date texts hold
 * the process at UTC while the converters are built.
 */
#include <gtest/gtest.h>

#include "platform/dispatch/Dispatch.h"

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "NerithKit/utils/FourCharCode.h"
#include "Zado/QKZadoBatchBuilder.h"
#include "platform/qkvk/reading/QKVKClipItem.h"
#include "support/SourceClipItems.h"

using nerith::CGSize;
using nerith::FileURL;
using qkvk::QKMetadataItem;
using qkvk::QKMetadataItemString;
using zado::QKZadoBatchBuilder;
using zado::QKZadoBatchSettings;
using zado::QKZadoSettingsDictionary;
using zado::QKZadoSettingsList;
using zado::QKZadoSourceClipItem;

using testsupport::makeSourceClipItem;

namespace {

// Each call uses a new builder, so no settings or clips pass from one case to the next. The items
// are shared pointers, so the caller sees what the builder changes in them.
std::vector<std::shared_ptr<zado::QKZadoFileConverter>> convertersFor(
    const QKZadoBatchSettings& settings, std::vector<std::shared_ptr<QKZadoSourceClipItem>> items) {
    QKZadoBatchBuilder builder;
    builder.setBatchSettings(settings);
    builder.setSourceClips(std::move(items));
    return builder.arrayOfFileConverters();
}

std::string bestText(const qkvk::QKMetadataContainer& metadata, std::string_view key) {
    const auto entry = metadata.getBestValueForCommonKey(key);
    return entry ? entry->valueAsString() : "<none>";
}

// Local time is UTC while the value lives, so that date texts do not depend on the machine.
class ScopedUTC {
public:
    ScopedUTC() {
        // The old value is copied into a string before setenv runs, because the pointer from
        // getenv may not survive a change of the variable.
        if (const char* zone = std::getenv("TZ")) saved_ = zone;
        setenv("TZ", "UTC", 1);
        // tzset makes the C library take up the new TZ; not all of its local time functions are
        // bound to look at the variable again themselves.
        tzset();
    }
    ~ScopedUTC() {
        // A variable that was not set is removed again, since an empty TZ is a setting of its own
        // and would not bring back the machine's zone. The environment belongs to the whole
        // process, so a value of this class must not live while other threads read it.
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

class QKZadoBatchBuilderTest : public ::testing::Test {
protected:
    // Runs whatever a test left in the process-wide main queue, so that it cannot run during the
    // next one.
    void TearDown() override { platform::dispatch::mainQueue().drain(); }
};

}  // namespace

TEST(QKZadoBatchBuilderFit, ScaleSizeToFitWithinBox) {
    const double inf = std::numeric_limits<double>::infinity();
    // A fit keeps the aspect ratio and lets the tighter side of the box rule: 1920x1080 in
    // 1280x1280 becomes 1280 wide and 1280 * 1080 / 1920 = 720 high. A fractional side goes to an
    // even whole number. Small sizes are enlarged as well, as 100x100 in 1001x2000 shows.
    const struct {
        CGSize size, box, fitted;
    } cases[] = {
        {{1920, 1080}, {1280, 1280}, {1280, 720}},
        {{1920, 1080}, {1000, 1000}, {1000, 562}},   // 562.5: even integer part, down
        {{1920, 1080}, {1001, 1001}, {1001, 564}},   // 563.0625: odd integer part, up
        {{1000, 1000}, {1921, 1080}, {1080, 1080}},  // box is wider: the height rules
        {{100, 100}, {1001, 2000}, {1001, 1001}},    // an exact odd result stays
        {{1920, 1080}, {1920, 1080}, {1920, 1080}},
        // No aspect ratio or no finite result: the zero size.
        {{0, 0}, {1920, 1080}, {0, 0}},
        {{1920, 0}, {1280, 1280}, {0, 0}},
        {{0, 1080}, {1280, 1280}, {0, 0}},
        {{1920, 1080}, {0, 0}, {0, 0}},
        {{1920, 1080}, {0, 1080}, {0, 0}},
        {{1920, 1080}, {inf, 1080}, {1920, 1080}},  // an unbounded width leaves the height to rule
        {{1920, 1080}, {1280, inf}, {0, 0}},
        {{1e-300, 1e300}, {1280, 1280}, {0, 0}},
        {{1920, 1080}, {std::nan(""), 1080}, {0, 0}},
    };
    for (const auto& c : cases) {
        const CGSize fitted = QKZadoBatchBuilder::scaleSize(c.size, c.box);
        // Exact comparison suits these doubles, because the expected sides are whole numbers. A
        // NaN result would fail too, since NaN equals nothing.
        EXPECT_EQ(fitted.width, c.fitted.width) << c.size.description() << " in " << c.box.description();
        EXPECT_EQ(fitted.height, c.fitted.height) << c.size.description() << " in " << c.box.description();
    }
}

TEST_F(QKZadoBatchBuilderTest, FreshSettingsConverter) {
    // One clip carries three cases: a plain title that is passed on, an empty comment that is
    // removed, and an old version entry that the output must replace.
    auto source = makeSourceClipItem("/x/clip/A001.mov", {QKMetadataItemString("title", "format", "Take"),
                                                QKMetadataItemString("comment", "format", ""),
                                                QKMetadataItemString(zado::kQKZadoVersionMetadataKey, "mdta", "old")});
    const auto converters = convertersFor(QKZadoBatchSettings{}, {source});
    ASSERT_EQ(converters.size(), 1u);
    const auto& converter = *converters[0];

    // Options that were never set still write their keys, with zeros. Comparing the whole
    // dictionary also proves that no effect or H.264 options are added by default.
    const QKZadoSettingsDictionary expectedVideo{
        {"com.halvornmedia.zado.output.videocodec", 0},
        {"com.halvornmedia.zado.output.encodedFrameSize", CGSize{0, 0}},
        {"com.halvornmedia.zado.output.displayFrameSize", CGSize{0, 0}},
        {"com.halvornmedia.zado.output.framerate", 0},
        {"com.halvornmedia.zado.output.scalingQuality", 0},
    };
    EXPECT_EQ(converter.videoSettings(), expectedVideo);
    EXPECT_EQ(converter.audioSettings(), (QKZadoSettingsDictionary{{"com.halvornmedia.zado.output.audiocodec", 0}}));
    EXPECT_EQ(converter.outputType(), 0);
    // An empty name leaves the source's folder, which takes the extension.
    EXPECT_EQ(converter.destinationURL(), FileURL::fromAbsolutePath("/x/clip.mov"));
    // The label is the name of the output file, not of the source, which is A001.mov.
    EXPECT_EQ(converter.progressLabelString(), "clip.mov");

    ASSERT_TRUE(converter.sourceClip());
    // Compared with operator== and not by pointer, so the test does not demand that the converter
    // holds the very same object.
    EXPECT_EQ(*converter.sourceClip(), *source);
    EXPECT_FALSE(source->metadata()->getCollectionForCommonKey("comment")) << "empty entries are removed";

    const auto& output = *converter.metadata();
    EXPECT_EQ(bestText(output, "title"), "Take");
    const auto version = output.getCollectionForCommonKey(zado::kQKZadoVersionMetadataKey);
    ASSERT_TRUE(version);
    // A single entry shows that the new version text replaces "old" in the output and does not
    // stand beside it.
    ASSERT_EQ(version->metadataItems.size(), 1u);
    EXPECT_EQ(version->metadataItems[0].valueAsString(), "kvox 1.0, 1");
    EXPECT_EQ(version->metadataItems[0].keySpace(), "mdta");
    EXPECT_EQ(bestText(*source->metadata(), zado::kQKZadoVersionMetadataKey), "old") << "the source keeps its own";

    // With an empty name the folder itself takes the extension, so the result lies beside /out and
    // not in it. The trailing slash makes no difference.
    QKZadoBatchSettings withFolder;
    withFolder.destinationFolderURL = FileURL::fromAbsolutePath("/out/");
    EXPECT_EQ(convertersFor(withFolder, {source})[0]->destinationURL(), FileURL::fromAbsolutePath("/out.mov"));
    withFolder.destinationFolderURL = FileURL::fromAbsolutePath("/out");
    EXPECT_EQ(convertersFor(withFolder, {source})[0]->destinationURL(), FileURL::fromAbsolutePath("/out.mov"));

    QKZadoBatchBuilder builder;
    builder.setSourceClips({source});
    // Scaling is off here, so the text is the display size that the helper gives an item by
    // default.
    EXPECT_EQ(bestText(*builder.buildComputedMetadataForSourceClip(*source), "outputDimensions"), "1920x1080");
}

TEST_F(QKZadoBatchBuilderTest, OutputDimensionsFollowTheScalingMode) {
    // The two sizes have different shapes so that the result tells which one was used. The encoded
    // 1440x1080 fits into 1280x720 as 720 * 1440 / 1080 = 960 wide, while the display size
    // 1920x1080 would fill the target.
    auto source = makeSourceClipItem("/x/A001.mov", {}, {1440, 1080}, {1920, 1080});
    const struct {
        std::optional<bool> enabled;
        std::optional<int64_t> mode;
        const char* dimensions;
    } cases[] = {
        {std::nullopt, 2, "1920x1080"},  // scaling off: the item's display size
        {false, 2, "1920x1080"},
        {true, std::nullopt, "960x720"},  // mode 0: encoded size fitted into the target
        {true, 1, "1280x720"},
        {true, 2, "1280x720"},
        {true, 3, "0x0"},
    };
    for (const auto& c : cases) {
        QKZadoBatchSettings settings;
        // An absent switch and a false one both mean off, and then the mode has no effect on this
        // text. With scaling on, an absent mode counts as 0. Modes 1 and 2 both report the target
        // display size, and the unknown mode 3 gives zeros.
        settings.enableScalingOptions = c.enabled;
        settings.scalingMode = c.mode;
        settings.scaledDisplayFrameSize = {1280, 720};
        QKZadoBatchBuilder builder;
        builder.setBatchSettings(settings);
        EXPECT_EQ(bestText(*builder.buildComputedMetadataForSourceClip(*source), "outputDimensions"), c.dimensions)
            << c.mode.value_or(-1);
    }
}

TEST_F(QKZadoBatchBuilderTest, AutoincrementIsPaddedToTheClipCount) {
    // Nine and ten lie on either side of a change in width. The width follows the number of clips
    // and not the highest index: ten clips count from 0 to 9, yet the first is "00" and the last
    // "09".
    for (const size_t count : {9u, 10u}) {
        std::vector<std::shared_ptr<QKZadoSourceClipItem>> items;
        for (size_t i = 0; i < count; ++i) items.push_back(makeSourceClipItem("/x/c" + std::to_string(i) + ".mov"));
        QKZadoBatchBuilder builder;
        builder.setSourceClips(items);
        EXPECT_EQ(bestText(*builder.buildComputedMetadataForSourceClip(*items.front()), "autoincrement"),
                  count == 9 ? "0" : "00");
        EXPECT_EQ(bestText(*builder.buildComputedMetadataForSourceClip(*items.back()), "autoincrement"),
                  count == 9 ? "8" : "09");
        // A copy has the same identity, so the same position.
        EXPECT_EQ(bestText(*builder.buildComputedMetadataForSourceClip(*items[3]->copy()), "autoincrement"),
                  count == 9 ? "3" : "03");
        // A clip that is not in the builder's list has no position, so the entry is left out and
        // not given as 0.
        EXPECT_EQ(bestText(*builder.buildComputedMetadataForSourceClip(*makeSourceClipItem("/y/other.mov")), "autoincrement"),
                  "<none>");
    }
}

TEST_F(QKZadoBatchBuilderTest, OutputNamesFromTheTemplate) {
    // Spaces inside the braces are ignored, and an unknown key stays visible in the name as
    // undefined-missing. A slash within a value becomes an underscore, so "../../etc/passwd" ends
    // up as the single name ".._.._etc_passwd". A value that would make a whole path component "."
    // or ".." becomes "_", also in the middle of a template. Slashes written in the template
    // itself still make folders.
    const struct {
        const char* fileNameTemplate;
        const char* value;
        const char* path;
    } cases[] = {
        {"{{title}}_{{autoincrement}}", "Take", "/out/Take_0.mov"},
        {"{{ title }}-{{outputDimensions}}", "Take", "/out/Take-1920x1080.mov"},
        {"{{missing}}", "Take", "/out/{{undefined-missing}}.mov"},
        {"day/{{title}}", "Take", "/out/day/Take.mov"},  // the template's own folders stay
        // Values cannot leave the destination folder.
        {"{{title}}", "../../etc/passwd", "/out/.._.._etc_passwd.mov"},
        {"{{title}}", "/abs", "/out/_abs.mov"},
        {"{{title}}", "..", "/out/_.mov"},
        {"{{title}}", ".", "/out/_.mov"},
        {"a/{{title}}/b", "..", "/out/a/_/b.mov"},
    };
    for (const auto& c : cases) {
        QKZadoBatchSettings settings;
        settings.fileNameTemplate = c.fileNameTemplate;
        settings.destinationFolderURL = FileURL::fromAbsolutePath("/out/");
        const auto item = makeSourceClipItem("/x/A001.mov", {QKMetadataItemString("title", "format", c.value)});
        EXPECT_EQ(convertersFor(settings, {item})[0]->destinationURL(), FileURL::fromAbsolutePath(c.path))
            << c.fileNameTemplate << " " << c.value;
    }

    // No destination folder is set here, so the file goes beside its source in /x. Output type 3
    // gives the mp4 extension although the source is a mov file.
    QKZadoBatchSettings mp4;
    mp4.fileNameTemplate = "{{title}}";
    mp4.outputType = 3;
    EXPECT_EQ(convertersFor(mp4, {makeSourceClipItem("/x/A001.mov", {QKMetadataItemString("title", "format", "T")})})[0]
                  ->destinationURL(),
              FileURL::fromAbsolutePath("/x/T.mp4"));
    mp4.outputType = 9;  // no extension: the name alone
    EXPECT_EQ(convertersFor(mp4, {makeSourceClipItem("/x/A001.mov", {QKMetadataItemString("title", "format", "T")})})[0]
                  ->destinationURL(),
              FileURL::fromAbsolutePath("/x/T"));
}

TEST_F(QKZadoBatchBuilderTest, MirroringSourceFolders) {
    const auto mcup = nerith::fourCharCode("mcup");
    const auto mcdn = nerith::fourCharCode("mcdn");
    // Style mcup keeps folders counted upwards from the clip: depth 2 on
    // /Volumes/Card/A/B/clip.mov keeps A/B. Style mcdn drops folders counted from the root: depth
    // 1 drops Volumes and keeps Card/A/B. A depth beyond the four folders therefore keeps them all
    // with mcup, while depth 4 already leaves none with mcdn. A missing depth acts as 0, which
    // means no folders for mcup and all four for mcdn. A negative depth, an unknown style and no
    // style at all copy no folders.
    const struct {
        std::optional<uint32_t> style;
        std::optional<int64_t> depth;
        const char* source;
        const char* path;
    } cases[] = {
        {mcup, 1, "/Volumes/Card/A/B/clip.mov", "/out/B/clip.mov"},
        {mcup, 2, "/Volumes/Card/A/B/clip.mov", "/out/A/B/clip.mov"},
        {mcup, 9, "/Volumes/Card/A/B/clip.mov", "/out/Volumes/Card/A/B/clip.mov"},
        {mcup, std::nullopt, "/Volumes/Card/A/B/clip.mov", "/out/clip.mov"},
        {mcup, -1, "/Volumes/Card/A/B/clip.mov", "/out/clip.mov"},
        {mcdn, 1, "/Volumes/Card/A/B/clip.mov", "/out/Card/A/B/clip.mov"},
        {mcdn, std::nullopt, "/Volumes/Card/A/B/clip.mov", "/out/Volumes/Card/A/B/clip.mov"},
        {mcdn, 3, "/Volumes/Card/A/B/clip.mov", "/out/B/clip.mov"},
        {mcdn, 4, "/Volumes/Card/A/B/clip.mov", "/out/clip.mov"},
        {mcdn, -1, "/Volumes/Card/A/B/clip.mov", "/out/clip.mov"},
        {nerith::fourCharCode("mcxx"), 1, "/Volumes/Card/A/B/clip.mov", "/out/clip.mov"},
        {std::nullopt, 1, "/Volumes/Card/A/B/clip.mov", "/out/clip.mov"},
        {mcup, 3, "/Volumes/../A/B/clip.mov", "/out/A/B/clip.mov"},  // no ".." is copied
        {mcup, 3, "/clip.mov", "/out/clip.mov"},
    };
    for (const auto& c : cases) {
        QKZadoBatchSettings settings;
        settings.fileNameTemplate = "clip";
        settings.destinationFolderURL = FileURL::fromAbsolutePath("/out/");
        settings.enableMirrorSource = true;
        settings.mirrorStyle = c.style;
        // The same depth goes into both fields, so the table needs one depth column whichever
        // field a style reads.
        settings.mirrorSourceDepth = c.depth;
        settings.mirrorAfterDepth = c.depth;
        EXPECT_EQ(convertersFor(settings, {makeSourceClipItem(c.source)})[0]->destinationURL(), FileURL::fromAbsolutePath(c.path))
            << c.source << " depth " << c.depth.value_or(-99);
    }

    // enableMirrorSource stays unset, and a style and depth alone must not copy any folders.
    QKZadoBatchSettings off;
    off.fileNameTemplate = "clip";
    off.destinationFolderURL = FileURL::fromAbsolutePath("/out/");
    off.mirrorStyle = mcup;
    off.mirrorSourceDepth = 2;
    EXPECT_EQ(convertersFor(off, {makeSourceClipItem("/Volumes/Card/A/B/clip.mov")})[0]->destinationURL(),
              FileURL::fromAbsolutePath("/out/clip.mov"));
}

TEST_F(QKZadoBatchBuilderTest, TimecodeOverwriteFromFileDates) {
    // The override is the time of day in local time, so the zone has to be fixed before the
    // converters are built.
    const ScopedUTC utc;
    // Mode 1 takes the creation date and mode 2 the modification date. A clip that has just the
    // other date gets no override, and neither does an absent or unknown mode.
    const struct {
        std::optional<int64_t> mode;
        const char* key;
        const char* timecode;  // nullptr: no override
    } cases[] = {
        {1, "creationDate", "10:20:30:00"},
        {1, "file.creationDate", "10:20:30:00"},  // the key the file attribute reader gives
        {2, "modificationDate", "10:20:30:00"},
        {2, "creationDate", nullptr},
        {1, "modificationDate", nullptr},
        {std::nullopt, "creationDate", nullptr},
        {3, "creationDate", nullptr},
    };
    for (const auto& c : cases) {
        // Both entries share a key but differ in date, so a result of 01:02:03 would show that the
        // "format" entry was taken instead of the "file" one. The extra 0.6 seconds are dropped:
        // they neither round the time up to 10:20:31 nor become frames. A new item for each case
        // keeps an earlier override from being seen again.
        auto item = makeSourceClipItem("/x/A001.mov", {QKMetadataItemString(c.key, "file", "2024-05-01T10:20:30.6Z"),
                                              QKMetadataItemString(c.key, "format", "2020-01-01T01:02:03Z")});
        // The override takes its frame rate from the item, so this must be set before the
        // converters are built.
        item->framerate = nerith::fourCharCode("f25p");
        QKZadoBatchSettings settings;
        settings.timecodeOverwriteMode = c.mode;
        const auto converters = convertersFor(settings, {item});
        if (!c.timecode) {
            EXPECT_FALSE(item->overrideTimecode) << c.key << " mode " << c.mode.value_or(0);
            continue;
        }
        ASSERT_TRUE(item->overrideTimecode) << c.key << " mode " << *c.mode;
        EXPECT_EQ(item->overrideTimecode->timecodeString(), c.timecode);
        EXPECT_EQ(item->overrideTimecode->framerate(), nerith::fourCharCode("f25p"));
        // The override also replaces the start timecode that the converter's clip reports.
        EXPECT_EQ(converters[0]->sourceClip()->startTimecode().timecodeString(), c.timecode);
    }
}

TEST_F(QKZadoBatchBuilderTest, ScalingFiltersOverlaysAndOptions) {
    // This value comes back unchanged as "timecode" in the effect options below.
    const auto startTimecode = qkvk::QKVKTimeCodeDescription::timecodeWithFrames(25, nerith::fourCharCode("f25p"));
    auto item = makeSourceClipItem("/x/A001.mov",
                         {QKMetadataItemString("make", "format", "ACME"),
                          QKMetadataItem("timecode", "format", startTimecode)},
                         {1440, 1080}, {1440, 1080});
    QKZadoBatchSettings settings;
    settings.videocodec = nerith::fourCharCode("apcn");
    settings.framerate = nerith::fourCharCode("f25p");
    settings.scalingQuality = 1;
    // The frame sizes and the resize filter follow the mode although enableScalingOptions is left
    // unset here; the outputDimensions text, by contrast, needs that switch.
    settings.scalingMode = 1;
    settings.scaledEncodedFrameSize = {1920, 1080};
    settings.scaledDisplayFrameSize = {1920, 1080};
    settings.enableColorConversion = true;
    settings.targetColorPrimaries = 9;
    settings.targetColorTransfer = 16;
    settings.targetColorMatrix = 9;
    settings.enableOverlayOptions = false;  // present: overlays are made whatever its value
    // The first text mixes three kinds of token. The timecode token is not filled in but stays a
    // token, trimmed and in capitals; make is replaced by ACME; lens, which the clip lacks, is
    // marked as undefined.
    settings.overlayItems = {{{"tokenString", "{{ TimeCode }} {{make}} {{lens}}"}, {"position", "top"}},
                             {{"position", "bottom"}, {"fontSize", 24}, {"opacity", 0.5}, {"bold", true},
                              {"font", nullptr}, {"origin", {{"x", 10}}}, {"color", {1, 0}}}};
    settings.enableH264Options = false;  // present: the options are written whatever its value
    settings.targetBitrate = 8000;
    settings.keyFrameDuration = 2.5;
    settings.encodingProfile = 3;
    settings.entropyCoding = 1;
    settings.enableStripEmptyAudio = true;
    settings.enablePreserveFirstAudioTracks = true;
    settings.preserveFirstAudioTracksCount = 2;
    // A four-character code needs all four characters, hence the space at the end.
    settings.audiocodec = nerith::fourCharCode("aac ");
    const auto converter = convertersFor(settings, {item})[0];

    const auto& video = *converter->videoSettings();
    EXPECT_EQ(video.at("com.halvornmedia.zado.output.videocodec"), nerith::fourCharCode("apcn"));
    EXPECT_EQ(video.at("com.halvornmedia.zado.output.encodedFrameSize"), CGSize(1920, 1080));
    EXPECT_EQ(video.at("com.halvornmedia.zado.output.displayFrameSize"), CGSize(1920, 1080));
    EXPECT_EQ(video.at("com.halvornmedia.zado.output.framerate"), nerith::fourCharCode("f25p"));
    EXPECT_EQ(video.at("com.halvornmedia.zado.output.scalingQuality"), 1);

    // Mode 1 keeps the whole target frame and centres the picture in it. The 1440x1080 picture
    // already has the full height, so 1920 - 1440 = 480 is left over, 240 on the left and 240 on
    // the right. frameSize is the picture without these borders, while the encoded size above
    // includes them. The list is compared in order, so colour must come before the resize.
    const QKZadoSettingsList expectedFilters{
        QKZadoSettingsDictionary{
            {"filtertype", "outputColor"}, {"colorMatrix", 9}, {"colorTransfer", 16}, {"colorPrimaries", 9}},
        QKZadoSettingsDictionary{{"filtertype", "filterResize"},
                                 {"frameSize", CGSize{1440, 1080}},
                                 {"edgeInsets", zado::QKZadoRect{240, 0, 240, 0}}},
    };
    const QKZadoSettingsList expectedOverlays{
        QKZadoSettingsDictionary{{"tokenString", "{{TIMECODE}} ACME {{undefined-lens}}"},
                                 {"position", "top"}},
        // Members keep their types; null, which settings cannot hold, is left out.
        QKZadoSettingsDictionary{{"position", "bottom"}, {"fontSize", 24}, {"opacity", 0.5}, {"bold", true},
                                 {"origin", QKZadoSettingsDictionary{{"x", 10}}},
                                 {"color", QKZadoSettingsList{1, 0}}},
    };
    const QKZadoSettingsDictionary expectedFx{
        {"filters", expectedFilters},
        {"overlayItems", expectedOverlays},
        {"timecode", startTimecode},
    };
    EXPECT_EQ(video.at("com.halvornmedia.zado.fxoptions"), expectedFx);
    EXPECT_EQ(video.at("com.halvornmedia.zado.h264Options"),
              (QKZadoSettingsDictionary{
                  {"targetBitrate", 8000}, {"keyFrameDuration", 2.5}, {"encodingProfile", 3}, {"entropyCoding", 1}}));
    // Five basic output keys, the effect options and the H.264 options make seven; one key more or
    // less fails here.
    EXPECT_EQ(video.size(), 7u);

    // Stripping is written as a flag, but keeping the first tracks is written as their number, 2,
    // with no key for its switch.
    EXPECT_EQ(converter->audioSettings(), (QKZadoSettingsDictionary{
                                              {"com.halvornmedia.zado.output.audiocodec", nerith::fourCharCode("aac ")},
                                              {"com.halvornmedia.zado.output.stripSilentTracks", true},
                                              {"com.halvornmedia.zado.output.preserveFirstAudioTracks", 2},
                                          }));
}

TEST_F(QKZadoBatchBuilderTest, OverlayDatesInShortDateAndMediumTime) {
    const QKMetadataItemString created("creation_time", "format", "2024-05-01T14:05:09Z");
    // Without the table the value is not known to be a date, so there would be no date text to
    // check.
    if (!created.isDateTimeType()) GTEST_SKIP() << "the metadata lookup table is not beside the test binary";
    const ScopedUTC utc;
    QKZadoBatchSettings settings;
    settings.enableOverlayOptions = true;
    // The token names the common key creationdate, although the entry was stored as creation_time.
    settings.overlayItems = {{{"tokenString", "{{creationdate}}"}}};
    // The settings are copied out because the vector of converters is a temporary that ends with
    // this statement; the reference below points into the copy.
    const auto video = *convertersFor(settings, {makeSourceClipItem("/x/A001.mov", {created})})[0]->videoSettings();
    const auto& overlay = video.at("com.halvornmedia.zado.fxoptions").dictionary()->at("overlayItems").list()->at(0);
    // 14:05:09 in UTC becomes 2:05:09 PM, so a wrong zone would show in the hour. The month comes
    // first and the year has two digits.
    EXPECT_EQ(*overlay.dictionary()->at("tokenString").get<std::string>(), "5/1/24, 2:05:09 PM");
}

TEST_F(QKZadoBatchBuilderTest, LutFilterAndScalingModes) {
    // Stands for a parsed LUT; the builder only passes the pointer on.
    const auto owner = std::make_shared<int>(0);
    // The aliasing constructor shares ownership with the int but points to it under another type.
    // Such a pointer may be copied and compared but must not be dereferenced.
    const std::shared_ptr<const qkvk::QKVKLut> lut(owner, reinterpret_cast<const qkvk::QKVKLut*>(owner.get()));
    auto item = makeSourceClipItem("/x/A001.mov", {}, {1920, 1080}, {1920, 1080});

    // Missing effect options count as an empty filter list, so cases with and without filters
    // compare alike. The list is returned by value because video ends with the lambda.
    const auto filtersOf = [&item](const QKZadoBatchSettings& settings) {
        const auto video = *convertersFor(settings, {item})[0]->videoSettings();
        const auto fx = video.find("com.halvornmedia.zado.fxoptions");
        return fx == video.end() ? QKZadoSettingsList{} : *fx->second.dictionary()->at("filters").list();
    };
    // With a LUT, the output colours are described by these values even when conversion to other
    // targets is asked for; the targets then describe the input of the LUT.
    const QKZadoSettingsDictionary neutralOutput{
        {"filtertype", "outputColor"}, {"colorMatrix", 1}, {"colorTransfer", 1}, {"colorPrimaries", 1}};

    QKZadoBatchSettings settings;
    settings.LUT = lut;
    settings.scalingMode = 0;
    settings.scaledDisplayFrameSize = {1280, 1280};
    // The order matters: LUT, then output colour, then resize. Mode 0 shrinks the frame to the
    // picture, 1280x720 within the 1280x1280 box, so the insets are zero and no borders are added.
    EXPECT_EQ(filtersOf(settings),
              (QKZadoSettingsList{QKZadoSettingsDictionary{{"filtertype", "filter3DLut"},
                                                           {"LUTObject", lut},
                                                           {"inputColorPrimaries", 1},
                                                           {"inputColorTransfer", 1},
                                                           {"inputColorMatrix", 1}},
                                  neutralOutput,
                                  QKZadoSettingsDictionary{{"filtertype", "filterResize"},
                                                           {"frameSize", CGSize{1280, 720}},
                                                           {"edgeInsets", zado::QKZadoRect{}}}}));

    // Colour conversion feeds the LUT the target description; an absent code point is left out.
    settings.enableColorConversion = true;
    settings.targetColorPrimaries = 9;
    settings.targetColorMatrix = 9;
    settings.scalingMode = 7;  // unknown mode: all sizes zero, no resize
    EXPECT_EQ(filtersOf(settings),
              (QKZadoSettingsList{QKZadoSettingsDictionary{{"filtertype", "filter3DLut"},
                                                           {"LUTObject", lut},
                                                           {"inputColorPrimaries", 9},
                                                           {"inputColorMatrix", 9}},
                                  neutralOutput}));

    // New settings without a LUT or colour conversion leave the resize as the sole filter. Mode 2
    // takes both sizes as given, without fitting them.
    QKZadoBatchSettings asGiven;
    asGiven.scalingMode = 2;
    asGiven.scaledEncodedFrameSize = {1280, 720};
    asGiven.scaledDisplayFrameSize = {1024, 720};
    const auto video = *convertersFor(asGiven, {item})[0]->videoSettings();
    EXPECT_EQ(video.at("com.halvornmedia.zado.output.encodedFrameSize"), CGSize(1280, 720));
    EXPECT_EQ(video.at("com.halvornmedia.zado.output.displayFrameSize"), CGSize(1024, 720));
    // The resize goes to the encoded size 1280x720, not to the display size 1024x720.
    EXPECT_EQ(filtersOf(asGiven), (QKZadoSettingsList{QKZadoSettingsDictionary{
                                      {"filtertype", "filterResize"},
                                      {"frameSize", CGSize{1280, 720}},
                                      {"edgeInsets", zado::QKZadoRect{}}}}));

    // An item whose sizes were never set gets zero sizes and no resize.
    QKZadoBatchSettings fit;
    // No mode is set, which acts as mode 0. A zero source size has no aspect ratio, so the fit
    // gives zeros whatever the target is.
    fit.scaledDisplayFrameSize = {1920, 1080};
    const auto unsized = *convertersFor(fit, {makeSourceClipItem("/x/B001.mov", {}, {}, {})})[0]->videoSettings();
    EXPECT_EQ(unsized.at("com.halvornmedia.zado.output.encodedFrameSize"), CGSize(0, 0));
    EXPECT_EQ(unsized.at("com.halvornmedia.zado.output.displayFrameSize"), CGSize(0, 0));
    // With no filter, overlay or LUT to write, the whole key is left out and not stored with empty
    // lists.
    EXPECT_FALSE(unsized.count("com.halvornmedia.zado.fxoptions"));
}
