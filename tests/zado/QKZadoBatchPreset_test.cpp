/*
 * Exercises zado presets against real files: reading and saving them as JSON, listing and looking
 * them up, turning them into batch settings, and the library item catalogue. Tests that touch the
 * disk build a TempTree, act on a preset inside it, then check the bytes left there, a preset read
 * back from them, or both. Where a preset has no presetPath, a save goes to the user folder, so
 * such tests first point KVOX_PRESETS_DIR into the tree through ScopedEnv. The environment belongs
 * to the whole process, so these tests cannot share it with others running on parallel threads.
 * LUT errors are printed rather than returned, and CapturedLines has to be alive before
 * getBatchSettings runs to see them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "NerithKit/utils/FourCharCode.h"
#include "NerithKit/utils/LineSink.h"
#include "Zado/QKZadoBatchPreset.h"
#include "Zado/QKZadoLibraryItem.h"
#include "support/TempTree.h"

using nerith::FileURL;
using nerith::fourCharCode;
using testsupport::TempTree;
using zado::QKZadoBatchPreset;
using zado::QKZadoLibraryItem;
using zado::QKZadoPresetFolders;

namespace {

// Sets (or, with none, removes) an environment variable and restores it when it goes away.
class ScopedEnv {
public:
    // Copies the old value before changing anything, because the pointer from getenv may stop
    // being valid once setenv or unsetenv runs.
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // A variable that was unset before is removed again, not left as an empty string. Two guards
    // for one variable in the same scope unwind correctly, since the later one is destroyed first.
    ~ScopedEnv() {
        if (saved_)
            setenv(name_, saved_->c_str(), 1);
        else
            unsetenv(name_);
    }
    // A copy would restore the variable a second time, perhaps after another guard had set it
    // anew.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Borrowed, not copied: the name must outlive the guard, which the string literals passed here
    // do.
    const char* name_;
    // Empty when the variable did not exist, which the destructor must tell apart from a variable
    // set to "".
    std::optional<std::string> saved_;
};

// Collects the lines printed on this thread.
struct CapturedLines {
    // Declared before redirect so that it exists before the first line can arrive and is destroyed
    // after the redirect has ended.
    std::vector<std::string> lines;
    // The callback holds this, so an instance has to stay where it was built. Each line is copied
    // into a string, as the view need not outlive the call.
    nerith::LineRedirect redirect{[this](std::string_view line) { lines.emplace_back(line); }};
};

// Compared as a whole line, so spacing and key text count.
constexpr const char* kLutErrorLine = R"(ERROR: {"errorDescription": "Error parsing LUT in preset file"})";

// Builds the smallest useful cube: size 2 gives 2 x 2 x 2 = 8 rows, and each grid point maps to
// itself. Red is the innermost loop because the cube format has red changing fastest, so the rows
// start "0 0 0", "1 0 0", "0 1 0".
std::string identityCube() {
    std::string text = "LUT_3D_SIZE 2\n";
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r)
                text += std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b) + "\n";
    return text;
}

FileURL fileURL(const std::filesystem::path& path) { return FileURL::fromAbsolutePath(path.string()); }
// The trailing slash marks the URL as a folder. The expected values for the standard folders are
// built with it too, so they compare equal only if the code under test ends its folder URLs the
// same way.
FileURL folderURL(const std::filesystem::path& path) { return FileURL::fromAbsolutePath(path.string() + "/"); }

// Goes through a real file, so path handling is tested along with parsing. Using a name again
// replaces the earlier file, and a refused file comes back as none.
std::optional<QKZadoBatchPreset> readPreset(TempTree& tree, std::string_view name, std::string_view json) {
    return QKZadoBatchPreset::presetFromURL(fileURL(tree.writeFile(name, json)));
}

// A file that is not valid JSON makes parse throw, which fails the calling test. This json type
// sorts its keys, so comparisons on the result say nothing about the order in the file.
nlohmann::json fileJSON(const TempTree& tree, std::string_view name) {
    return nlohmann::json::parse(tree.readFile(name));
}

std::vector<std::string> namesOf(const std::vector<QKZadoBatchPreset>& presets) {
    std::vector<std::string> names;
    for (const auto& preset : presets) names.push_back(preset.presetName.value_or("<none>"));
    return names;
}

QKZadoBatchPreset named(std::string name) {
    QKZadoBatchPreset preset;
    preset.presetName = std::move(name);
    return preset;
}

// A preset with every feature group switched on and a value in each of its properties.
QKZadoBatchPreset fullPreset(const FileURL& lut) {
    // presetPath and lutContents stay unset: the caller chooses where to save, and any LUT text in
    // the saved file has to come from the file behind lut.
    QKZadoBatchPreset preset;
    // The slash tests both the escaping in the JSON text and that the name itself survives
    // unchanged.
    preset.presetName = "Dailies/HD";
    preset.UUIDString = "6F1C2A34-0000-4000-8000-00000000ABCD";
    preset.outputType = 3;
    preset.videocodec = fourCharCode("avc1");
    preset.audiocodec = fourCharCode("aac ");
    preset.framerate = fourCharCode("f25p");
    preset.fileNameTemplate = "{{sourcename}}_{{autoincrement}}";
    preset.enableScalingOptions = true;
    // Selects customFrameSize as the source of the output size; with a named frame format the size
    // follows from the format.
    preset.selectedFrameSize = QKZadoBatchPreset::kCustomFrameSize;
    preset.scalingMode = 1;
    preset.scalingQuality = 2;
    preset.customFrameSize = {1280, 720};
    preset.enableH264Options = true;
    preset.entropyCoding = 1;
    preset.targetBitrate = 8000000;
    preset.keyFrameDuration = 2.5;
    preset.encodingProfile = 3;
    // Set opposite to autoKeyframe, so swapping the two switches anywhere would be noticed.
    preset.autoBitrate = false;
    preset.autoKeyframe = true;
    preset.lutURL = lut;
    preset.enableStripEmptyAudio = true;
    preset.enablePreserveFirstAudioTracks = true;
    preset.preserveAudioTrackCount = 2;
    preset.enableColorConversion = true;
    preset.targetColorspace = 4;
    preset.targetColorPrimaries = 9;
    preset.targetColorTransfer = 16;
    preset.targetColorMatrix = 9;
    preset.enableTimecodeOverwrite = true;
    preset.timecodeOverwriteMode = 2;
    preset.enableMirrorSource = true;
    // Not "mcup", which is what a missing mirrorStyle reads as; a lost value would otherwise go
    // unseen.
    preset.mirrorStyle = fourCharCode("mcdn");
    preset.mirrorSourceDepth = 3;
    preset.mirrorAfterDepth = 1;
    preset.enableOverlays = true;
    preset.overlayItems = std::vector<zado::OverlayItem>{{{"tokenString", "{{timecode}}"}, {"position", "top"}}};
    return preset;
}

}  // namespace

TEST(QKZadoBatchPreset, NewPresetDefaultsAndCodecMenus) {
    // These starting values matter beyond this test: reading falls back to several of them when a
    // key is absent, such as the "{{sourcename}}" template.
    const QKZadoBatchPreset preset;
    EXPECT_FALSE(preset.builtIn);
    EXPECT_EQ(preset.outputType, 0);
    EXPECT_FALSE(preset.presetPath);
    EXPECT_EQ(preset.videocodec, 0u);
    EXPECT_EQ(preset.audiocodec, 0u);
    EXPECT_EQ(preset.fileNameTemplate, "{{sourcename}}");
    EXPECT_FALSE(preset.presetName);
    EXPECT_EQ(preset.selectedFrameSize, 0);
    EXPECT_EQ(preset.framerate, 0u);
    EXPECT_FALSE(preset.enableScalingOptions);
    EXPECT_FALSE(preset.lutURL);
    EXPECT_EQ(preset.UUIDString, "");
    EXPECT_TRUE(preset.customFrameSize.isZero());
    // A codec of 0 is described as passthrough, so a new preset changes neither stream.
    EXPECT_EQ(preset.description(), "Video: Passthrough (no change), Audio: Passthrough (no change)");
    // Only a missing name is replaced. An empty one is passed through as it is, and saving then
    // has to find another file name.
    EXPECT_EQ(QKZadoBatchPreset::validatePresetName(std::nullopt), "Unnamed Preset");
    EXPECT_EQ(QKZadoBatchPreset::validatePresetName(""), "");

    // The table holds 20 codecs and the menu below 19: "ffmp" has a display name, so a preset
    // using it can be described, but it is not offered for choosing.
    EXPECT_EQ(QKZadoBatchPreset::getVideoCodecs().size(), 20u);
    EXPECT_EQ(QKZadoBatchPreset::getVideoCodecs().at("ffmp"), "H.264 (10 bit)");
    const auto& videoMenu = QKZadoBatchPreset::getSortedVideoCodecs();
    // Stops the test on a wrong size, since the lines below index into the menu.
    ASSERT_EQ(videoMenu.size(), 19u);
    EXPECT_EQ(videoMenu.front(), "0");
    EXPECT_EQ(videoMenu[1], "apcn");
    EXPECT_EQ(videoMenu.back(), "hvc1");
    EXPECT_EQ(std::count(videoMenu.begin(), videoMenu.end(), "ffmp"), 0);
    EXPECT_EQ(QKZadoBatchPreset::getSortedAudioCodecs(),
              (std::vector<std::string>{"0", "lpcm", "aac ", "aacm", "none"}));

    QKZadoBatchPreset h264;
    h264.videocodec = fourCharCode("avc1");
    // The trailing space belongs to the code, which is four characters long.
    h264.audiocodec = fourCharCode("aac ");
    EXPECT_EQ(h264.description(), "Video: H.264, Audio: AAC");
    const auto video = h264.videoSettingsDictionary();
    EXPECT_EQ(*video.at("com.halvornmedia.zado.output.videocodec").get<int64_t>(), fourCharCode("avc1"));
    // The framerate entry is present even when it is 0, so readers of the dictionary can rely on
    // the key.
    EXPECT_EQ(*video.at("com.halvornmedia.zado.output.framerate").get<int64_t>(), 0);
    EXPECT_EQ(*h264.audioSettingsDictionary().at("com.halvornmedia.zado.output.audiocodec").get<int64_t>(),
              fourCharCode("aac "));
}

TEST(QKZadoBatchPreset, RoundTripWithEveryGroupOn) {
    TempTree tree;
    // The cube has to exist on disk, because saving reads it to fill lutContents.
    const FileURL lut = fileURL(tree.writeFile("looks/show.cube", identityCube()));
    QKZadoBatchPreset preset = fullPreset(lut);
    // An explicit path decides where the save goes; neither the preset's name nor the user folder
    // is used.
    preset.presetPath = fileURL(tree.path("saved.trpreset"));
    ASSERT_TRUE(preset.saveWithError());

    // The raw JSON is checked before the preset is read back. A key misspelt the same way in
    // writing and reading would pass a plain round trip.
    const nlohmann::json written = fileJSON(tree, "saved.trpreset");
    // Codecs and framerate are written as numbers inside their own objects, although reading also
    // accepts a codec as text.
    EXPECT_EQ(written["videosettings"], (nlohmann::json{{"videocodec", fourCharCode("avc1")},
                                                        {"framerate", fourCharCode("f25p")}}));
    EXPECT_EQ(written["audiosettings"], (nlohmann::json{{"audiocodec", fourCharCode("aac ")}}));
    // The size is stored as one string, not as two numbers.
    EXPECT_EQ(written["customFramesize"], "{1280, 720}");
    EXPECT_EQ(written["stripEmptyAudio"], true);
    EXPECT_EQ(written["preserveFirstAudioTrackCount"], 2);
    for (const char* key : {"enableMirrorSource", "mirrorStyle", "mirrorSourceDepth", "mirrorAfterDepth"})
        EXPECT_TRUE(written.contains(key)) << key;
    EXPECT_EQ(written["lutURL"], lut.path());
    // fullPreset sets no lutContents, so this string was made from the cube file during the save.
    EXPECT_TRUE(written["lutContents"].is_string());
    // The text escapes "/" the way the preset files always have.
    EXPECT_NE(tree.readFile("saved.trpreset").find(R"("presetName" : "Dailies\/HD")"), std::string::npos);

    const auto read = QKZadoBatchPreset::presetFromURL(*preset.presetPath);
    ASSERT_TRUE(read);
    // isEqual covers only part of a preset and skips, for one, the identifier. The properties are
    // therefore also compared one by one below.
    EXPECT_TRUE(read->isEqual(preset));
    EXPECT_EQ(read->UUIDString, preset.UUIDString);
    EXPECT_EQ(read->outputType, 3);
    EXPECT_EQ(read->fileNameTemplate, preset.fileNameTemplate);
    EXPECT_EQ(read->enableScalingOptions, true);
    EXPECT_EQ(read->selectedFrameSize, QKZadoBatchPreset::kCustomFrameSize);
    EXPECT_EQ(read->scalingMode, 1);
    EXPECT_EQ(read->scalingQuality, 2);
    EXPECT_EQ(read->customFrameSize.width, 1280);
    EXPECT_EQ(read->customFrameSize.height, 720);
    EXPECT_EQ(read->enableH264Options, true);
    EXPECT_EQ(read->entropyCoding, 1);
    EXPECT_EQ(read->targetBitrate, 8000000);
    EXPECT_EQ(read->keyFrameDuration, 2.5);
    EXPECT_EQ(read->encodingProfile, 3);
    EXPECT_EQ(read->autoBitrate, false);
    EXPECT_EQ(read->autoKeyframe, true);
    EXPECT_EQ(read->lutURL, lut);
    // The stored string decodes to the exact bytes of the cube file.
    EXPECT_EQ(read->lutContents, identityCube());
    EXPECT_EQ(read->enableStripEmptyAudio, true);
    EXPECT_EQ(read->enablePreserveFirstAudioTracks, true);
    EXPECT_EQ(read->preserveAudioTrackCount, 2);
    EXPECT_EQ(read->enableColorConversion, true);
    EXPECT_EQ(read->targetColorspace, 4);
    EXPECT_EQ(read->targetColorPrimaries, 9);
    EXPECT_EQ(read->targetColorTransfer, 16);
    EXPECT_EQ(read->targetColorMatrix, 9);
    EXPECT_EQ(read->enableTimecodeOverwrite, true);
    EXPECT_EQ(read->timecodeOverwriteMode, 2);
    EXPECT_EQ(read->enableMirrorSource, true);
    EXPECT_EQ(read->mirrorStyle, fourCharCode("mcdn"));
    EXPECT_EQ(read->mirrorSourceDepth, 3);
    EXPECT_EQ(read->mirrorAfterDepth, 1);
    EXPECT_EQ(read->enableOverlays, true);
    EXPECT_EQ(read->overlayItems, preset.overlayItems);
    EXPECT_FALSE(read->builtIn);
}

TEST(QKZadoBatchPreset, SwitchedOffGroupsAreLeftOutAndReadAsDefaults) {
    TempTree tree;
    QKZadoBatchPreset preset = fullPreset(fileURL(tree.path("gone.cube")));
    // The LUT has no switch of its own: it is left out of the file when lutURL is missing.
    preset.lutURL.reset();
    // Loops over pointers to the members, so the preset itself is changed. Only the switches go
    // off; values such as scalingMode = 1 stay set, which proves that the switch alone keeps a
    // group out of the file.
    for (auto* group : {&preset.enableScalingOptions, &preset.enableH264Options, &preset.enableStripEmptyAudio,
                        &preset.enablePreserveFirstAudioTracks, &preset.enableColorConversion,
                        &preset.enableTimecodeOverwrite, &preset.enableMirrorSource, &preset.enableOverlays})
        *group = false;
    preset.presetPath = fileURL(tree.path("off.trpreset"));
    ASSERT_TRUE(preset.saveWithError());

    const nlohmann::json written = fileJSON(tree, "off.trpreset");
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.items()) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    // These six keys are written even with every group off. Sorting makes the comparison
    // independent of the order in which they come.
    EXPECT_EQ(keys, (std::vector<std::string>{"UUID", "audiosettings", "fileNameTemplate", "fileTypeFormat",
                                              "presetName", "videosettings"}));

    const auto read = QKZadoBatchPreset::presetFromURL(*preset.presetPath);
    ASSERT_TRUE(read);
    // An absent switch reads as false rather than as none.
    EXPECT_EQ(read->enableScalingOptions, false);
    EXPECT_EQ(read->selectedFrameSize, 0);
    // The preset had 1 here when it was saved. Turning a group off and saving therefore loses its
    // values for good.
    EXPECT_EQ(read->scalingMode, 0);
    EXPECT_EQ(read->keyFrameDuration, 0.0);
    EXPECT_EQ(read->enablePreserveFirstAudioTracks, false);
    // Unlike its neighbours, the track count has no default and stays missing.
    EXPECT_FALSE(read->preserveAudioTrackCount);
    EXPECT_EQ(read->timecodeOverwriteMode, 0);
    EXPECT_EQ(read->mirrorStyle, fourCharCode("mcup"));
    EXPECT_EQ(read->mirrorSourceDepth, 0);
    // An absent list reads as an empty list, not as none; an optional without a value would not
    // equal it.
    EXPECT_EQ(read->overlayItems, std::vector<zado::OverlayItem>{});
    EXPECT_FALSE(read->lutURL);
}

TEST(QKZadoBatchPreset, ReadingRules) {
    TempTree tree;
    // Mixes the accepted forms: a codec as four-character text, a codec as a number, and a switch
    // given as a number. Several keys are absent on purpose to show their defaults.
    const auto codecs = readPreset(tree, "a.trpreset", R"({"videosettings": {"videocodec": "apch", "framerate": 5},
        "audiosettings": {"audiocodec": 1819304813}, "preserveFirstAudioTracks": 0,
        "preserveFirstAudioTrackCount": 3, "mirrorSourceDepth": 2})");
    ASSERT_TRUE(codecs);
    EXPECT_EQ(codecs->videocodec, fourCharCode("apch"));
    EXPECT_EQ(codecs->audiocodec, 1819304813u);
    EXPECT_EQ(codecs->framerate, 5u);
    // The file says 0, yet the switch reads as on because a count of 3 stands beside it.
    EXPECT_EQ(codecs->enablePreserveFirstAudioTracks, true);
    EXPECT_EQ(codecs->preserveAudioTrackCount, 3);
    // Read although the file has no enableMirrorSource: the depths do not depend on the switch
    // when reading.
    EXPECT_EQ(codecs->mirrorSourceDepth, 2);
    EXPECT_EQ(codecs->mirrorAfterDepth, 0);
    EXPECT_EQ(codecs->presetName, "Unnamed Preset");
    EXPECT_EQ(codecs->fileNameTemplate, "{{sourcename}}");
    EXPECT_EQ(codecs->UUIDString, "");
    // A preset remembers the file it came from, so saving it again goes back to the same place.
    EXPECT_EQ(codecs->presetPath, fileURL(tree.path("a.trpreset")));
    EXPECT_FALSE(codecs->builtIn);

    // Nothing in this JSON says the preset is built in; that follows from where the file lies.
    const auto builtIn = readPreset(tree, "App/Resources/b.trpreset", R"({"presetName": "ProRes 422",
        "lutURL": "/luts/x.cube", "lutContents": "AAEC"})");
    ASSERT_TRUE(builtIn);
    EXPECT_TRUE(builtIn->builtIn);
    // The LUT file does not exist, and reading does not mind: the URL is kept as written.
    EXPECT_EQ(builtIn->lutURL, FileURL::fromAbsolutePath("/luts/x.cube"));
    // Base64 "AAEC" holds the 6-bit values 0, 0, 4 and 2, which join to the bytes 0, 1 and 2. The
    // length 3 must be given, as the string would otherwise end at its leading zero byte.
    EXPECT_EQ(builtIn->lutContents, std::string("\x00\x01\x02", 3));
}

TEST(QKZadoBatchPreset, MalformedFilesNeverCrash) {
    TempTree tree;
    EXPECT_FALSE(QKZadoBatchPreset::presetFromURL(fileURL(tree.path("missing.trpreset"))));
    // A folder may carry the preset extension too, and has to be refused like a missing file.
    EXPECT_FALSE(QKZadoBatchPreset::presetFromURL(folderURL(tree.makeFolder("folder.trpreset"))));
    // The first three are not JSON at all. The last three are valid JSON, but a preset needs an
    // object at the top level.
    for (const char* text : {"", "{", "not json", "[1, 2]", "\"text\"", "null"})
        EXPECT_FALSE(readPreset(tree, "bad.trpreset", text)) << text;

    // Values of the wrong type or out of range read as missing.
    const auto odd = readPreset(tree, "odd.trpreset", R"({"videosettings": "apch", "audiosettings": {"audiocodec": []},
        "presetName": 5, "UUID": [], "fileTypeFormat": 1e30, "fileNameTemplate": null, "lutURL": "/l.cube",
        "lutContents": "not base64!", "overlayItems": [{"tokenString": "x", "size": 12, "nested": {}}, 3],
        "enableOverlays": "yes", "mirrorStyle": -1, "customFramesize": "{abc}", "keyFrameDuration": "2"})");
    // One bad value does not reject the file; each property falls back by itself.
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->videocodec, 0u);
    EXPECT_EQ(odd->audiocodec, 0u);
    EXPECT_EQ(odd->presetName, "Unnamed Preset");
    EXPECT_EQ(odd->UUIDString, "");
    // 1e30 is a number but fits no integer type here, so the default is used instead of an
    // overflowing conversion.
    EXPECT_EQ(odd->outputType, 0);
    EXPECT_EQ(odd->fileNameTemplate, "{{sourcename}}");
    // The URL survives even though the contents beside it do not decode, so the LUT can still be
    // loaded from its file.
    EXPECT_TRUE(odd->lutURL);
    EXPECT_FALSE(odd->lutContents);
    // The entry 3 is dropped because it is not an object. The other entry keeps all its values,
    // even the empty nested object.
    EXPECT_EQ(odd->overlayItems, (std::vector<zado::OverlayItem>{
                                     {{"tokenString", "x"}, {"size", 12}, {"nested", nlohmann::json::object()}}}));
    EXPECT_EQ(odd->enableOverlays, false);
    // A code is unsigned, so -1 is out of range and the default style applies.
    EXPECT_EQ(odd->mirrorStyle, fourCharCode("mcup"));
    EXPECT_TRUE(odd->customFrameSize.isZero());
    // The text "2" is not turned into a number; among these values only codecs may be given as
    // text.
    EXPECT_EQ(odd->keyFrameDuration, 0.0);
}

TEST(QKZadoBatchPreset, OverlayItemsKeepTheirJSONValues) {
    TempTree tree;
    // Uses ordered_json, whose objects compare in key order, so the final comparison also checks
    // that saving keeps the order of the keys.
    const nlohmann::ordered_json items = nlohmann::ordered_json::parse(R"([
        {"tokenString": "{{reel}}", "fontSize": 24, "opacity": 0.75, "bold": true, "font": null,
         "origin": {"x": 10, "y": -2.5}, "color": [1, 0.5, 0, 1], "big": 18446744073709551615}])");
    // Only the file matters here, and the returned preset is dropped. The switch is the number 1
    // and has to count as on, or the save below would leave overlayItems out.
    readPreset(tree, "in.trpreset", nlohmann::ordered_json{{"enableOverlays", 1}, {"overlayItems", items}}.dump());
    auto read = QKZadoBatchPreset::presetFromURL(fileURL(tree.path("in.trpreset")));
    // Checks both levels before the dereferences below: the file was accepted, and it holds a
    // list.
    ASSERT_TRUE(read && read->overlayItems);
    EXPECT_EQ(*read->overlayItems, std::vector<zado::OverlayItem>(items.begin(), items.end()));

    read->presetPath = fileURL(tree.path("out.trpreset"));
    ASSERT_TRUE(read->saveWithError());
    const nlohmann::ordered_json written = nlohmann::ordered_json::parse(tree.readFile("out.trpreset"));
    nlohmann::ordered_json expected = items;
    // The value is 2^64 - 1, which a double cannot hold exactly; it rounds to 2^64, or
    // 18446744073709551616.
    expected[0]["big"] = 18446744073709551615.0;  // beyond 64-bit signed: written as a float
    EXPECT_EQ(written["overlayItems"], expected);
}

// Bytes that are not UTF-8 read as U+FFFD, so that whatever was saved reads back.
TEST(QKZadoBatchPreset, IllFormedUTF8IsRepairedOnReading) {
    TempTree tree;
    QKZadoBatchPreset preset;
    // E9 opens a three-byte sequence but a space follows, and F0 9F is a four-byte sequence cut
    // off after two bytes.
    preset.presetName = "caf\xE9 \xF0\x9F";
    preset.fileNameTemplate = "{{reel}}\xFF";
    preset.presetPath = fileURL(tree.path("bytes.trpreset"));
    // Ill-formed text must not make the save fail, or the user would lose the whole preset over
    // one byte.
    ASSERT_TRUE(preset.saveWithError());
    const auto read = QKZadoBatchPreset::presetFromURL(*preset.presetPath);
    ASSERT_TRUE(read);
    // EF BF BD is U+FFFD in UTF-8. Each broken sequence gives one replacement, so F0 9F turns into
    // a single character, not two.
    EXPECT_EQ(read->presetName, "caf\xEF\xBF\xBD \xEF\xBF\xBD");
    EXPECT_EQ(read->fileNameTemplate, "{{reel}}\xEF\xBF\xBD");

    // Here the stray byte sits in the file itself, so the repair cannot depend on the preset
    // having been saved by this code.
    const auto written = readPreset(tree, "latin1.trpreset", "{\"presetName\": \"Caf\xE9\"}");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->presetName, "Caf\xEF\xBF\xBD");
}

TEST(QKZadoBatchPreset, SaveNamesTheFileAfterThePresetInsideTheUserFolder) {
    TempTree tree;
    // The folder does not exist yet; the first save has to create it.
    const ScopedEnv folder("KVOX_PRESETS_DIR", tree.path("presets").string());

    struct Case {
        std::optional<std::string> name;
        std::optional<std::string> fileName;  // none: the identifier
    };
    // The first name loses "*" and "?", its slash turns into an underscore, and the colon and
    // spaces stay. The third has nothing left after cleaning, and ".." would name the parent
    // folder, so both fall back to the identifier, as does a missing name.
    const Case cases[] = {
        {"*Dailies: A/B?", "Dailies: A_B.trpreset"},
        {"<Proxy>", "Proxy.trpreset"},
        {"*?|%", std::nullopt},
        {"..", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        QKZadoBatchPreset preset;
        preset.presetName = c.name;
        preset.fileNameTemplate.reset();
        ASSERT_TRUE(preset.saveWithError()) << c.name.value_or("<none>");
        // The save made an identifier and stored it in the preset: 32 hex digits and 4 hyphens
        // give 36 characters.
        EXPECT_EQ(preset.UUIDString.size(), 36u);
        // Cleaning affects the file name alone. The preset keeps the name as typed, and a missing
        // name or template turns into an empty string.
        EXPECT_EQ(preset.presetName, c.name.value_or(""));
        EXPECT_EQ(preset.fileNameTemplate, "");
        // Built after the save, because the identifier does not exist before it.
        const std::string expected = c.fileName.value_or(preset.UUIDString + ".trpreset");
        // The chosen path is stored in the preset, so the next save goes to the same file even if
        // the name changes.
        EXPECT_EQ(preset.presetPath, fileURL(tree.path("presets/" + expected)));
        EXPECT_TRUE(std::filesystem::is_regular_file(tree.path("presets/" + expected))) << expected;
    }
    // A save keeps an identifier it has.
    QKZadoBatchPreset named;
    // This local hides the helper function named for the rest of the test.
    named.presetName = "Keep";
    // Not a UUID, yet accepted, because the name is usable and the identifier is not needed as a
    // file name.
    named.UUIDString = "ID-1";
    ASSERT_TRUE(named.saveWithError());
    EXPECT_EQ(fileJSON(tree, "presets/Keep.trpreset")["UUID"], "ID-1");
}

TEST(QKZadoBatchPreset, OnlyAUUIDStandsInForAnUnusableName) {
    TempTree tree;
    // Two levels deep, so that "../../x/evil" would land at x/evil inside the tree, where the
    // check below can see it.
    const ScopedEnv folder("KVOX_PRESETS_DIR", tree.path("user/presets").string());
    // The last entry has no slash and would make a harmless file name, but it is refused too: the
    // rule asks for the form of a UUID, not just for a lack of separators.
    for (const char* uuid : {"../../x/evil", "/tmp/evil", "a/b", "..", "not-a-uuid"}) {
        QKZadoBatchPreset preset;
        preset.presetName = "*?";
        preset.UUIDString = uuid;
        qkvk::QKVKError error;
        EXPECT_FALSE(preset.saveWithError(&error)) << uuid;
        EXPECT_EQ(error.localizedDescription, "Could not save settings");
    }
    EXPECT_FALSE(std::filesystem::exists(tree.path("x")));
    // The refusal comes before the user folder is created, so a failed save leaves nothing behind.
    EXPECT_FALSE(std::filesystem::exists(tree.path("user/presets")));

    QKZadoBatchPreset preset;
    // An empty name counts as unusable, just like one made only of removed characters.
    preset.presetName = "";
    preset.UUIDString = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
    ASSERT_TRUE(preset.saveWithError());
    EXPECT_TRUE(std::filesystem::is_regular_file(tree.path("user/presets/6ba7b810-9dad-11d1-80b4-00c04fd430c8.trpreset")));
}

TEST(QKZadoBatchPreset, SaveKeepsTheModeAndFitsEveryName) {
    TempTree tree;
    const ScopedEnv folder("KVOX_PRESETS_DIR", tree.path("presets").string());
    // 246 bytes and ".trpreset" make the longest name a folder can hold.
    QKZadoBatchPreset longest;
    // 246 + 9 = 255 bytes, the usual limit for one file name. Any helper file made during a save
    // therefore cannot be named by adding to this name.
    longest.presetName = std::string(246, 'n');
    ASSERT_TRUE(longest.saveWithError());
    EXPECT_TRUE(std::filesystem::is_regular_file(tree.path("presets/" + std::string(246, 'n') + ".trpreset")));

    const auto file = tree.writeFile("presets/private.trpreset", "{}");
    // Readable by its owner only. A newly created file would normally get wider permissions, so
    // the save has to carry the old mode over.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    QKZadoBatchPreset preset;
    preset.presetName = "Private";
    preset.presetPath = fileURL(file);
    ASSERT_TRUE(preset.saveWithError());
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0600));
}

// A folder the user may not write still lets a writable preset in it be saved, in place.
TEST(QKZadoBatchPreset, SaveWritesInPlaceWhereTheFolderIsLocked) {
    TempTree tree;
    const auto file = tree.writeFile("locked/p.trpreset", "{}");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    // Without write permission on the folder no file can be created, renamed or removed in it, but
    // an existing file can still be opened for writing. The mode is put back at the end so that
    // the tree can be deleted.
    ASSERT_EQ(::chmod(tree.path("locked").c_str(), 0555), 0);
    QKZadoBatchPreset preset;
    preset.presetName = "Locked";
    preset.presetPath = fileURL(file);
    if (::geteuid() == 0) {
        // No permission stops root: the save runs as another user who owns only the file.
        constexpr uid_t kNobody = 65534;
        // Lets the other user pass through the root of the tree; the locked folder's mode already
        // allows this.
        ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
        ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
        // Giving up root cannot be undone, so it happens in a child process while the parent stays
        // able to check the result and clean up.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group changes first, because after setuid the process may no longer change it.
            // If either call fails, the save is skipped and the child reports failure. It leaves
            // through _exit so that no destructor or test framework code runs twice, such as one
            // removing the tree under the parent.
            const bool saved = ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 && preset.saveWithError();
            ::_exit(saved ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit code, so a normal exit is checked first.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    } else {
        EXPECT_TRUE(preset.saveWithError());
    }
    // Reads the file rather than the preset: when a child did the save, its changes to the object
    // stayed in its own memory.
    EXPECT_EQ(fileJSON(tree, "locked/p.trpreset")["presetName"], "Locked");
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0600));
    // Exactly one entry, so no temporary file was left beside the preset.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.path("locked")),
                            std::filesystem::directory_iterator()),
              1);
    ::chmod(tree.path("locked").c_str(), 0755);
}

TEST(QKZadoBatchPreset, SaveReplacesTheFileAndNeverWritesThroughALink) {
    TempTree tree;
    const auto outside = tree.writeFile("outside.txt", "keep me");
    // The preset path is a link to a file elsewhere. Opening it for writing would follow the link
    // and overwrite that file.
    tree.makeSymlink("presets/p.trpreset", outside);
    QKZadoBatchPreset preset;
    preset.presetName = "P";
    preset.presetPath = fileURL(tree.path("presets/p.trpreset"));
    ASSERT_TRUE(preset.saveWithError());
    EXPECT_EQ(tree.readFile("outside.txt"), "keep me");
    // The save put a regular file in the place of the link.
    EXPECT_FALSE(std::filesystem::is_symlink(tree.path("presets/p.trpreset")));
    EXPECT_EQ(fileJSON(tree, "presets/p.trpreset")["presetName"], "P");
    // Nothing but the preset is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.path("presets")),
                            std::filesystem::directory_iterator()),
              1);

    QKZadoBatchPreset unwritable;
    // Folders are created for the user folder only; an explicit path needs its folder to exist
    // already.
    unwritable.presetPath = fileURL(tree.path("no/such/folder/x.trpreset"));
    qkvk::QKVKError error;
    EXPECT_FALSE(unwritable.saveWithError(&error));
    EXPECT_EQ(error.domain, "QKZadoBatchWarning");
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.localizedDescription, "Could not write preset to file " + unwritable.presetPath->path());
    // The error argument may be omitted, and failure is then reported by the return value alone.
    EXPECT_FALSE(unwritable.saveWithError());

    QKZadoBatchPreset notFinite;
    notFinite.presetPath = fileURL(tree.path("nan.trpreset"));
    // The group has to be on, since a switched-off group is not written and the infinite value
    // would never be reached.
    notFinite.enableH264Options = true;
    // JSON has no form for infinity, so the preset cannot be turned into text. The message
    // therefore differs from that of a failed write.
    notFinite.keyFrameDuration = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(notFinite.saveWithError(&error));
    EXPECT_EQ(error.localizedDescription, "Could not save settings");
}

TEST(QKZadoBatchPreset, KeptLutContentsOutliveTheLutFile) {
    TempTree tree;
    const auto cube = tree.writeFile("show.cube", identityCube());
    QKZadoBatchPreset preset;
    preset.presetName = "Look";
    preset.lutURL = fileURL(cube);
    preset.presetPath = fileURL(tree.path("look.trpreset"));
    // Only lutURL is set, so this save is what copies the cube into the preset file. It has to
    // come before the cube is removed.
    ASSERT_TRUE(preset.saveWithError());
    std::filesystem::remove(cube);

    auto read = QKZadoBatchPreset::presetFromURL(*preset.presetPath);
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->saveWithError());  // the file is gone: the kept bytes are written again
    read = QKZadoBatchPreset::presetFromURL(*preset.presetPath);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->lutContents, identityCube());

    CapturedLines printed;
    const auto settings = read->getBatchSettings();
    // The URL still names the deleted file, while the LUT itself is built from the kept bytes.
    EXPECT_EQ(settings.lutURL, fileURL(cube));
    ASSERT_TRUE(settings.LUT);
    EXPECT_TRUE(printed.lines.empty());
}

TEST(QKZadoBatchPreset, UnusableLutPrintsTheErrorLine) {
    TempTree tree;
    struct Case {
        const char* fileName;
        std::optional<std::string> fileContents;
        std::optional<std::string> kept;
    };
    // In order: neither file nor kept bytes; kept bytes that are no cube; a cube of size 2 with
    // one row where 8 are needed; and good cube text under an extension that decides against it.
    const Case cases[] = {
        {"gone.cube", std::nullopt, std::nullopt},
        {"gone.cube", std::nullopt, "not a cube"},
        {"bad.cube", "LUT_3D_SIZE 2\n0 0 0\n", std::nullopt},
        {"look.3dl", identityCube(), identityCube()},  // no parser for the extension
    };
    for (const Case& c : cases) {
        QKZadoBatchPreset preset;
        preset.lutURL = fileURL(c.fileContents ? tree.writeFile(c.fileName, *c.fileContents) : tree.path(c.fileName));
        preset.lutContents = c.kept;
        // Fresh for each case, so the check below means exactly one line per conversion, even when
        // both the file and the kept bytes fail.
        CapturedLines printed;
        const auto settings = preset.getBatchSettings();
        EXPECT_FALSE(settings.LUT) << c.fileName;
        // A LUT that fails to load does not stop the conversion, and the settings still say which
        // file was meant.
        EXPECT_EQ(settings.lutURL, preset.lutURL);
        EXPECT_EQ(printed.lines, std::vector<std::string>{kLutErrorLine}) << c.fileName;
    }
    CapturedLines printed;
    // Having no LUT is not an error, so nothing is printed.
    EXPECT_FALSE(QKZadoBatchPreset().getBatchSettings().LUT);
    EXPECT_TRUE(printed.lines.empty());
}

TEST(QKZadoBatchPreset, BatchSettingsCarryEveryGroup) {
    TempTree tree;
    QKZadoBatchPreset preset = fullPreset(fileURL(tree.writeFile("show.cube", identityCube())));
    CapturedLines printed;
    const zado::QKZadoBatchSettings settings = preset.getBatchSettings();
    EXPECT_TRUE(printed.lines.empty());
    EXPECT_EQ(settings.presetUUID, preset.UUIDString);
    EXPECT_EQ(settings.presetName, "Dailies/HD");
    EXPECT_EQ(settings.videocodec, fourCharCode("avc1"));
    EXPECT_EQ(settings.audiocodec, fourCharCode("aac "));
    EXPECT_EQ(settings.fileNameTemplate, "{{sourcename}}_{{autoincrement}}");
    EXPECT_EQ(settings.framerate, fourCharCode("f25p"));
    EXPECT_EQ(settings.outputType, 3);
    // The extension follows from outputType 3 rather than from the codec values.
    EXPECT_EQ(settings.outputExtension(), "mp4");
    EXPECT_EQ(settings.enableH264Options, true);
    EXPECT_EQ(settings.encodingProfile, 3);
    EXPECT_EQ(settings.entropyCoding, 1);
    EXPECT_EQ(settings.targetBitrate, 8000000);
    EXPECT_EQ(settings.keyFrameDuration, 2.5);
    EXPECT_EQ(settings.autoKeyframe, true);
    EXPECT_EQ(settings.autoBitrate, false);
    EXPECT_EQ(settings.enableScalingOptions, true);
    EXPECT_EQ(settings.selectedFrameSize, QKZadoBatchPreset::kCustomFrameSize);
    EXPECT_EQ(settings.scalingMode, 1);
    EXPECT_EQ(settings.scalingQuality, 2);
    // A custom size is used for both the encoded and the displayed frame, so its pixels are
    // square.
    EXPECT_EQ(settings.scaledEncodedFrameSize.width, 1280);
    EXPECT_EQ(settings.scaledEncodedFrameSize.height, 720);
    EXPECT_EQ(settings.scaledDisplayFrameSize.width, 1280);
    EXPECT_EQ(settings.scaledDisplayFrameSize.height, 720);
    EXPECT_TRUE(settings.LUT);
    EXPECT_EQ(settings.enableOverlayOptions, true);
    EXPECT_EQ(settings.overlayItems, *preset.overlayItems);
    EXPECT_TRUE(settings.enableStripEmptyAudio);
    EXPECT_TRUE(settings.enablePreserveFirstAudioTracks);
    EXPECT_EQ(settings.preserveFirstAudioTracksCount, 2u);
    EXPECT_TRUE(settings.enableColorConversion);
    EXPECT_EQ(settings.targetColorspace, 4);
    EXPECT_EQ(settings.targetColorPrimaries, 9);
    EXPECT_EQ(settings.targetColorTransfer, 16);
    EXPECT_EQ(settings.targetColorMatrix, 9);
    EXPECT_TRUE(settings.enableTimecodeOverwrite);
    EXPECT_EQ(settings.timecodeOverwriteMode, 2);
    EXPECT_TRUE(settings.enableMirrorSource);
    EXPECT_EQ(settings.mirrorStyle, fourCharCode("mcdn"));
    EXPECT_EQ(settings.mirrorSourceDepth, 3);
    EXPECT_EQ(settings.mirrorAfterDepth, 1);
    // A preset holds no destination, so this is left for the caller to fill in.
    EXPECT_FALSE(settings.destinationFolderURL);

    // Switches that are off, or missing, are false; a new preset converts to neutral settings.
    const zado::QKZadoBatchSettings plain = QKZadoBatchPreset().getBatchSettings();
    EXPECT_FALSE(plain.enableColorConversion);
    EXPECT_FALSE(plain.enableMirrorSource);
    EXPECT_FALSE(plain.enableOverlayOptions);
    // A new preset gives the largest 32-bit unsigned value and not 0, so the count should not be
    // read as a small number of tracks.
    EXPECT_EQ(plain.preserveFirstAudioTracksCount, 4294967295u);
    EXPECT_EQ(plain.fileNameTemplate, "{{sourcename}}");
    // Differs from the "Unnamed Preset" that reading gives, because this preset was never read
    // from a file.
    EXPECT_EQ(plain.presetName, "Unknown Preset");
    EXPECT_TRUE(plain.scaledEncodedFrameSize.isZero());
    EXPECT_TRUE(plain.scaledDisplayFrameSize.isZero());
}

TEST(QKZadoBatchPreset, FrameFormatsGiveTheirEncodedAndDisplaySizes) {
    struct Case {
        const char* format;
        double encodedWidth, encodedHeight, displayWidth, displayHeight;
    };
    // The second and third formats have non-square pixels: 1440 x 4/3 = 1920, and 576 x 16/9 =
    // 1024. Height is the same in both sizes, and only the width is stretched for display.
    const Case cases[] = {
        {"1910", 1920, 1080, 1920, 1080},
        {"1410", 1440, 1080, 1920, 1080},
        {"075a", 720, 576, 1024, 576},
        {"f169", 0, 0, 0, 0},  // arbitrary sizes name no raster
    };
    for (const Case& c : cases) {
        QKZadoBatchPreset preset;
        preset.selectedFrameSize = fourCharCode(c.format);
        // enableScalingOptions is still off here, so the sizes follow from selectedFrameSize alone
        // and not from the switch.
        const auto settings = preset.getBatchSettings();
        EXPECT_EQ(settings.scaledEncodedFrameSize.width, c.encodedWidth) << c.format;
        EXPECT_EQ(settings.scaledEncodedFrameSize.height, c.encodedHeight) << c.format;
        EXPECT_EQ(settings.scaledDisplayFrameSize.width, c.displayWidth) << c.format;
        EXPECT_EQ(settings.scaledDisplayFrameSize.height, c.displayHeight) << c.format;
    }
}

TEST(QKZadoBatchPreset, ListingOrderAndLookup) {
    TempTree tree;
    // The identifiers start with B for built-in and U for user, so results can be told apart even
    // where two presets share a name.
    const auto write = [&tree](const std::string& path, const std::string& name, const std::string& uuid) {
        tree.writeFile(path, nlohmann::json{{"presetName", name}, {"UUID", uuid}}.dump());
    };
    write("App/Resources/a.trpreset", "ProRes 422", "B-1");
    write("App/Resources/b.trpreset", "ProRes 422 (HQ)", "B-2");
    write("App/Resources/c.trpreset", "ProRes 422 (LT)", "B-3");
    write("App/Resources/d.trpreset", "ProRes 422 (Proxy)", "B-4");
    write("App/Resources/e.TRPRESET", "Ignored", "B-5");  // built-ins need the exact extension
    write("user/archive.trpreset", "Archive", "U-1");
    write("user/ten.TrPreset", "clip 10", "U-2");
    write("user/nine.trpreset", "Clip 9", "U-3");
    write("user/mine.trpreset", "ProRes 422 (Proxy)", "U-4");  // a user's own is not ranked
    // A file that cannot be parsed is skipped and does not end the listing.
    tree.writeFile("user/broken.trpreset", "{");
    tree.writeFile("user/notes.txt", "{}");

    // Passing the folders directly keeps this test independent of the environment.
    const QKZadoPresetFolders folders{folderURL(tree.path("App/Resources")), folderURL(tree.path("user"))};
    const auto presets = QKZadoBatchPreset::getPresets(folders);
    // Names sort as a file browser does; the ranked built-ins take the places they held.
    EXPECT_EQ(namesOf(presets), (std::vector<std::string>{"Archive", "Clip 9", "clip 10", "ProRes 422 (LT)",
                                                          "ProRes 422 (Proxy)", "ProRes 422", "ProRes 422 (HQ)",
                                                          "ProRes 422 (Proxy)"}));
    // Sorted by name, the four built-in ProRes presets fill places 3 to 6. Their own rank then
    // reorders them within those places: LT, Proxy, plain, HQ. The user's preset of the same name
    // stays at place 7.
    EXPECT_TRUE(presets[3].builtIn);
    EXPECT_EQ(presets[4].UUIDString, "B-4");
    EXPECT_EQ(presets[7].UUIDString, "U-4");

    // Returns the identifier instead of the name, since "ProRes 422 (Proxy)" occurs twice.
    const auto found = [&folders](std::string_view text) {
        const auto preset = QKZadoBatchPreset::presetWithNameOrUUID(text, folders);
        return preset ? preset->UUIDString : std::string("<none>");
    };
    // Matches both clips, ignoring case, and the first in listing order wins: "Clip 9" comes
    // before "clip 10" because digits are compared as numbers.
    EXPECT_EQ(found("clip*"), "U-3");
    EXPECT_EQ(found("prores 422 (?q)"), "B-2");
    // Identifiers are matched without regard to case as well.
    EXPECT_EQ(found("u-1"), "U-1");
    EXPECT_EQ(found("*"), "U-1");
    // A pattern has to cover the whole name; without a wildcard, a prefix finds nothing.
    EXPECT_EQ(found("Prores"), "<none>");
    EXPECT_EQ(found(""), "<none>");
    // No name matches: the text is taken as the path of a preset file.
    EXPECT_EQ(found(tree.path("user/broken.trpreset").string()), "<none>");
    // Outside both folders and without the preset extension: a file named by its path needs
    // neither.
    write("elsewhere/x.json", "Elsewhere", "E-1");
    EXPECT_EQ(found(tree.path("elsewhere/x.json").string()), "E-1");
}

TEST(QKZadoBatchPreset, StandardFoldersAndAMissingUserFolder) {
    TempTree tree;
    {
        // This variable outranks the others, so it has to be absent while they are tested.
        const ScopedEnv presets("KVOX_PRESETS_DIR", std::nullopt);
        const ScopedEnv data("XDG_DATA_HOME", tree.path("data").string());
        EXPECT_EQ(QKZadoPresetFolders::standard().user, folderURL(tree.path("data/Trimora")));
        // Overrides the guard above it for the same variable. At the end of the block it restores
        // the tree path first, and then data restores the original value.
        const ScopedEnv noData("XDG_DATA_HOME", std::nullopt);
        const ScopedEnv home("HOME", tree.path("home").string());
        EXPECT_EQ(QKZadoPresetFolders::standard().user, folderURL(tree.path("home/.local/share/Trimora")));
    }
    const ScopedEnv presets("KVOX_PRESETS_DIR", tree.path("mine").string());
    // The folder is used exactly as given, without the "Trimora" part added to the data folders.
    EXPECT_EQ(QKZadoPresetFolders::standard().user, folderURL(tree.path("mine")));

    // Listing creates the user folder; a missing built-in folder lists nothing.
    const QKZadoPresetFolders folders{folderURL(tree.path("no-resources")), folderURL(tree.path("new/user"))};
    EXPECT_TRUE(QKZadoBatchPreset::getPresets(folders).empty());
    EXPECT_TRUE(std::filesystem::is_directory(tree.path("new/user")));
}

TEST(QKZadoBatchPreset, EqualityComparesCodecsNameAndSharedOptionals) {
    QKZadoBatchPreset a = named("A");
    QKZadoBatchPreset b = named("A");
    EXPECT_TRUE(a.isEqual(b));
    // Optional values count only when both sides have one, so b alone having a LUT changes
    // nothing, and neither does a alone keeping its template.
    b.lutURL = FileURL::fromAbsolutePath("/x.cube");
    b.fileNameTemplate.reset();
    b.UUIDString = "other";
    EXPECT_TRUE(a.isEqual(b));  // set on one side only, or not compared at all
    a.lutURL = FileURL::fromAbsolutePath("/y.cube");
    EXPECT_FALSE(a.isEqual(b));
    // Makes the LUTs equal again, so the framerate is the only difference left to find.
    a.lutURL = b.lutURL;
    a.framerate = 1;
    EXPECT_FALSE(a.isEqual(b));
    a.framerate = 0;
    // The new preset has no LUT, which leaves the name to decide.
    EXPECT_FALSE(named("B").isEqual(b));
}

TEST(QKZadoLibraryItem, CatalogueEntriesAndPlainItem) {
    struct Case {
        std::shared_ptr<QKZadoLibraryItem> item;
        const char* itemID;
        const char* itemName;
        const char* icon;
    };
    const Case cases[] = {
        {QKZadoLibraryItem::retimingLibraryItem(), "com.halvornmedia.trimora.retiming", "Framerate Adjustment",
         "retime"},
        {QKZadoLibraryItem::lutLibraryItem(), "com.halvornmedia.trimora.lutenable", "LUT", "lut"},
        {QKZadoLibraryItem::scalingLibraryItem(), "com.halvornmedia.trimora.framescaling", "Frame Resizing",
         "scale_frame"},
        {QKZadoLibraryItem::targetBitratesLibraryItem(), "com.halvornmedia.trimora.targetbitrate",
         "Encoder Advanced Options", "h264options"},
        {QKZadoLibraryItem::overlaysLibraryItem(), "com.halvornmedia.trimora.overlay", "Video Overlays", "overlays"},
        {QKZadoLibraryItem::stripEmptyAudioLibraryItem(), "com.halvornmedia.trimora.stripemptyaudio",
         "Remove Audio Channels", "remove_silent_tracks"},
        {QKZadoLibraryItem::colorConversionLibraryItem(), "com.halvornmedia.trimora.colorconversion",
         "Color Conversion", "color_conversion"},
        {QKZadoLibraryItem::timecodeOverwriteLibraryItem(), "com.halvornmedia.trimora.timecodeoverwrite",
         "Timecode Overwrite", "1337"},
        {QKZadoLibraryItem::mirrorSourceLibraryItem(), "com.halvornmedia.trimora.folderhierarchy",
         "Recreate Source Folders", "mirror_source_folder"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.item->itemID(), c.itemID);
        EXPECT_EQ(c.item->itemName(), c.itemName);
        EXPECT_EQ(c.item->iconImageName(), c.icon);
        // Each catalogue item starts switched off, whatever a preset may hold.
        EXPECT_FALSE(c.item->enabled());
    }
    // The apostrophe is the typographic one, U+2019; a plain ASCII apostrophe would not match.
    EXPECT_EQ(QKZadoLibraryItem::mirrorSourceLibraryItem()->itemDescription(),
              "Preserve each clip\u2019s folder structure on your destination.");

    const auto plain = QKZadoLibraryItem::make();
    EXPECT_EQ(plain->itemName(), "Name");
    EXPECT_EQ(plain->itemDescription(), "This item adds no functionality to the batch");
    // A plain item has an empty identifier, so it cannot be told from another plain item by
    // itemID.
    EXPECT_EQ(plain->itemID(), "");
    // A copy is the same item.
    const auto copy = plain->copy();
    // Compares the pointers, not the contents. A change through either one therefore shows in the
    // other, as the next two lines confirm, so copy gives no independent item to edit.
    EXPECT_EQ(copy, plain);
    copy->setEnabled(true);
    EXPECT_TRUE(plain->enabled());
}
