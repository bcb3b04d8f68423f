/*
 * Tests the JSON form of clip descriptions in both directions, along with the small records it is
 * built from. Two sample clips, one full and one sparse, are written through a temporary file and
 * compared byte for byte with golden files, which are then parsed as plain JSON and finally
 * decoded again. Writing keeps more than reading can recover: metadata values carry no type in the
 * JSON, so some come back as another kind. The record tests pin the values that the encoder relies
 * on, such as seconds and frames per second.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "NerithKit/core/NRTTime.h"
#include "NerithKit/core/NRTTimecode.h"
#include "NerithKit/metadata_parsing/JSONMetadataCoder.h"
#include "NerithKit/metadata_parsing/NRTMetadata.h"
#include "NerithKit/utils/JSONWriter.h"
#include "support/TempTree.h"

using namespace nerith;

namespace {

// Read in binary mode so that line ends are compared as stored. A file that cannot be opened
// yields an empty text, which then shows up as a mismatch in the comparison.
std::string golden(const std::string& name) {
    std::ifstream in(std::string(KVOX_SOURCE_DIR) + "/tests/metadata_parsing/golden/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One clip with every field set, metadata of every kind and texts that need escaping.
ClipItemDescription fullClip() {
    ClipItemDescription clip;
    clip.clipUUID = "5B0F9A3C-0001";
    clip.clipName = "A001_C002";
    clip.filePath = "/media/CARD/A001_C002.mov";
    clip.format = "Mov";
    clip.duration = Time(1001, 30000);
    // Drop-frame counting skips two numbers in every minute except each tenth one. An hour has 30
    // x 3600 = 108000 numbers, less 2 x 54 = 108, which leaves 107892 frames at 01:00:00;00.
    clip.timecode = TimeCode(107892, FrameRate(1001, 30000), true, "01:00:00;00");
    clip.captureTime = NRTDate{86400};
    clip.destinationPath = "/out/A001_C002.mov";
    clip.videoTracks = std::vector<VideoTrack>{VideoTrack{
        "avc1", "H.264", 30000, Time(300300, 30000), Size{1920, 1080}, Size{1920, 1080}, FrameRate(1001, 30000),
        "Rec. 709", "none", "4:2:0", "progressive", "16:9", false}};
    // Only two members are set, so the written track must hold just these two and no placeholders
    // for the rest.
    AudioTrack mono;
    mono.codec = "AAC";
    mono.channelCount = 1;
    clip.audioTracks = std::vector<AudioTrack>{
        AudioTrack{"lpcm", "Linear PCM", 48000, Time(480480, 48000), 24, 2},
        mono,
    };
    // One entry for each kind of value, plus the edge cases: an empty text, which is kept, an
    // empty value, which is dropped, and two non-finite numbers, which plain JSON cannot express.
    clip.metaData = {
        {"com.apple.quicktime.make", MetadataValue::fromString("Maker/One")},
        {"comment", MetadataValue::fromString("")},
        {"nothing", MetadataValue::empty()},
        {"date", MetadataValue::fromDate(NRTDate{0})},
        {"data", MetadataValue::fromData({0x00, 0xFF, 0x10, 0x41})},
        {"flag", MetadataValue::fromBool(true)},
        {"double", MetadataValue::fromDouble(0.1)},
        {"int", MetadataValue::fromInt(-42)},
        {"float", MetadataValue::fromFloat(0.1f)},
        {"infinite", MetadataValue::fromFloat(std::numeric_limits<float>::infinity())},
        {"nan", MetadataValue::fromDouble(std::nan(""))},
        {"timecode", MetadataValue::fromTimecode(TimeCode(25, FrameRate(1, 25), false, "00:00:01:00"))},
        {"timescale", MetadataValue::fromTime(Time(1, 3))},
    };
    return clip;
}

// A clip whose frame rates have no frames per second and whose track lists are empty.
ClipItemDescription sparseClip() {
    ClipItemDescription clip;
    // A quote, a backslash and a tab each need an escape in JSON.
    clip.clipName = "quote\" back\\slash\ttab";
    clip.format = "MXF";
    // Here the frame duration is zero and in the video track below the timescale is zero, so both
    // ways of having no rate are covered.
    clip.timecode = TimeCode(0, FrameRate(0, 600), false, "00:00:00:00");
    VideoTrack video;
    video.frameRate = FrameRate(1, 0);
    clip.videoTracks = std::vector<VideoTrack>{video};
    // An empty list differs from an absent one: it is written as [] and must not vanish.
    clip.audioTracks = std::vector<AudioTrack>{};
    return clip;
}

// Gives each test its own temporary folder, so that one test's output file is never seen by
// another.
class ClipMetadataFile : public ::testing::Test {
protected:
    // Returns the exact text on disk, so the comparisons cover layout and escaping as well as the
    // values.
    std::string writeAndRead(const std::vector<ClipItemDescription>& clips) {
        const FileURL target = FileURL::fromAbsolutePath(tree.path("out.json").string());
        JSONMetadataCoder::writeJSONforClipDescriptions(clips, target);
        return tree.readFile("out.json");
    }
    testsupport::TempTree tree;
};

// The outer form depends on the count: a single clip is written as a bare object, while two clips
// or none give an array.
TEST_F(ClipMetadataFile, MatchesGoldenFilesForOneTwoAndZeroClips) {
    EXPECT_EQ(writeAndRead({fullClip()}), golden("clip_metadata_one.json"));
    EXPECT_EQ(writeAndRead({ClipItemDescription(), sparseClip()}), golden("clip_metadata_two.json"));
    EXPECT_EQ(writeAndRead({}), golden("clip_metadata_zero.json"));
}

// Parses the golden files with a separate JSON library, so that a mistake shared by the encoder
// and the decoder would still be noticed.
TEST_F(ClipMetadataFile, GoldenFilesReadBackAsTheValuesWritten) {
    const auto one = nlohmann::json::parse(golden("clip_metadata_one.json"));
    ASSERT_TRUE(one.is_object());
    EXPECT_EQ(one["filePath"], "/media/CARD/A001_C002.mov");
    // Both sides are computed as float, since the record stores its seconds in that precision and
    // a double result would differ in the last digits.
    EXPECT_EQ(one["duration"]["seconds"].get<float>(), 1001.0f / 30000.0f);
    EXPECT_EQ(one["timecode"]["frameRate"]["framePerSecond"].get<float>(), 30000.0f / 1001.0f);
    EXPECT_EQ(one["captureTime"], 86400);
    const auto& metaData = one["metaData"];
    EXPECT_FALSE(metaData.contains("nothing"));
    EXPECT_EQ(metaData["comment"], "");
    // The Base64 text of the bytes 00 FF 10 41: four bytes fill one group of three and start a
    // second, hence the two padding signs.
    EXPECT_EQ(metaData["data"], "AP8QQQ==");
    EXPECT_EQ(metaData["float"].get<float>(), 0.1f);
    EXPECT_EQ(metaData["double"].get<double>(), 0.1);
    // A non-finite metadata value becomes an empty object, so its key stays visible even though
    // the number is lost.
    EXPECT_EQ(metaData["infinite"], nlohmann::json::object());
    EXPECT_EQ(metaData["nan"], nlohmann::json::object());
    EXPECT_EQ(one["audioTracks"][1], (nlohmann::json{{"codec", "AAC"}, {"channelCount", 1}}));

    const auto two = nlohmann::json::parse(golden("clip_metadata_two.json"));
    ASSERT_EQ(two.size(), 2u);
    // A default clip still writes its name, format and metadata; its optional members are unset
    // and therefore left out.
    EXPECT_EQ(two[0], (nlohmann::json{{"clipName", ""}, {"format", "Mov"}, {"metaData", nlohmann::json::object()}}));
    EXPECT_EQ(two[1]["clipName"], "quote\" back\\slash\ttab");
    EXPECT_FALSE(two[1]["timecode"]["frameRate"].contains("framePerSecond"));
    EXPECT_FALSE(two[1]["videoTracks"][0]["frameRate"].contains("framePerSecond"));
    EXPECT_EQ(two[1]["audioTracks"], nlohmann::json::array());
}

// Encoding leaves out empty metadata values, but the caller's clips must still hold them
// afterwards.
TEST_F(ClipMetadataFile, EmptyValuesAreDroppedFromTheCopyOnly) {
    std::vector<ClipItemDescription> clips{fullClip()};
    writeAndRead(clips);
    EXPECT_TRUE(clips[0].metaData.at("nothing").isEmpty());
}

// Unlike a metadata value, a time has no substitute for a non-finite number, so the whole write
// fails.
TEST_F(ClipMetadataFile, NonFiniteTimeFailsAndWritesNothing) {
    ClipItemDescription clip;
    clip.duration = Time(1, 1);
    // Set directly because the constructor would compute a finite number from 1/1.
    clip.duration->seconds = std::numeric_limits<float>::quiet_NaN();
    const FileURL target = FileURL::fromAbsolutePath(tree.path("out.json").string());
    EXPECT_THROW(JSONMetadataCoder::writeJSONforClipDescriptions(std::vector{clip}, target), JSONEncodingError);
    // Encoding has to finish before the target is created, or a failure would leave an empty or
    // partial file behind.
    EXPECT_FALSE(std::filesystem::exists(tree.path("out.json")));
}

// A missing parent folder is reported as an error and is not created along the way.
TEST_F(ClipMetadataFile, UnwritableTargetThrowsTheFileSystemError) {
    const FileURL target = FileURL::fromAbsolutePath(tree.path("missing/out.json").string());
    EXPECT_THROW(JSONMetadataCoder::writeJSONforClipDescriptions(std::vector{ClipItemDescription()}, target),
                 std::system_error);
    EXPECT_FALSE(std::filesystem::exists(tree.path("missing")));
}

TEST_F(ClipMetadataFile, ReplacesAnExistingFile) {
    // Much longer than the new content of two characters, so any old bytes left after it would
    // show.
    tree.writeFile("out.json", std::string(4096, 'x'));
    EXPECT_EQ(writeAndRead({}), "[]");
}

// A zero timescale gives 0 seconds instead of a division by zero, as in 10/0. The extreme rows
// keep the integers exact while the seconds round to float: the largest 64-bit value becomes about
// 9.223372e18, and 1 over the smallest one is minus 2 to the power -63.
TEST(ClipMetadataRecords, TimeSecondsInFloatPrecision) {
    struct Case { int64_t value, timescale; float seconds; };
    const Case cases[] = {
        {1001, 30000, 1001.0f / 30000.0f}, {10, 0, 0.0f}, {-3, 2, -1.5f}, {0, 0, 0.0f},
        {std::numeric_limits<int64_t>::max(), 1, 9.223372e18f}, {1, std::numeric_limits<int64_t>::min(), -0x1p-63f},
    };
    for (const Case& c : cases) {
        const Time time(c.value, c.timescale);
        EXPECT_EQ(time.value, c.value);
        EXPECT_EQ(time.timescale, c.timescale);
        EXPECT_EQ(time.seconds, c.seconds) << c.value << "/" << c.timescale;
    }
}

// The rate is the timescale divided by the frame duration: 30000/1001 is about 29.97 and 25/1 is
// 25. A zero in either place leaves it unset.
TEST(ClipMetadataRecords, FrameRatePerSecondAbsentWhenEitherPartIsZero) {
    EXPECT_EQ(FrameRate(1001, 30000).framePerSecond, 30000.0f / 1001.0f);
    EXPECT_EQ(FrameRate(1, 25).framePerSecond, 25.0f);
    EXPECT_EQ(FrameRate(0, 600).framePerSecond, std::nullopt);
    EXPECT_EQ(FrameRate(1, 0).framePerSecond, std::nullopt);
}

TEST(ClipMetadataRecords, TimeFromNRTTime) {
    EXPECT_EQ(Time(NRTTime(1001, 30000)), Time(1001, 30000));
    // Invalid and infinite times all collapse to 0/0 with 0 seconds, so a record made from an
    // NRTTime never brings a non-finite number to the encoder.
    for (const NRTTime& special : {NRTTime::invalid(), NRTTime::positiveInfinity(), NRTTime::negativeInfinity()}) {
        const Time time(special);
        EXPECT_EQ(time.value, 0);
        EXPECT_EQ(time.timescale, 0);
        EXPECT_EQ(time.seconds, 0.0f);
    }
}

// The frame duration and timescale together become the frame rate, and the text is taken from the
// source's own formatting.
TEST(ClipMetadataRecords, TimeCodeFromNRTTimecode) {
    const NRTTimecode source{.frameCount = 1800, .isDrop = true, .frameDuration = 1001, .timeScale = 30000};
    const TimeCode timecode(source);
    EXPECT_EQ(timecode.frameCount, 1800);
    EXPECT_EQ(timecode.frameRate, FrameRate(1001, 30000));
    EXPECT_TRUE(timecode.drop);
    EXPECT_EQ(timecode.string, source.string());
}

TEST(ClipMetadataRecords, MetadataValueFromItemByCase) {
    using Item = NRTMetadataItem;
    const NRTTimecode timecode{.frameCount = 25, .isDrop = false, .frameDuration = 1, .timeScale = 25};
    struct Case { Item::MetadataType value; MetadataValue expected; };
    // Kinds without a counterpart, such as times, arrays and images, turn into an empty text,
    // whereas Empty and Unknown become an empty value. The difference shows in the JSON: an empty
    // text is written, an empty value is dropped. A timecode is reduced to its text.
    const Case cases[] = {
        {Item::MetadataType(int64_t{7}), MetadataValue::fromInt(7)},
        {Item::MetadataType(1.5f), MetadataValue::fromFloat(1.5f)},
        {Item::MetadataType(2.5), MetadataValue::fromDouble(2.5)},
        {Item::MetadataType(std::string("text")), MetadataValue::fromString("text")},
        {Item::MetadataType(NRTTime(1, 2)), MetadataValue::fromString("")},
        {Item::MetadataType(timecode), MetadataValue::fromString(timecode.string())},
        {Item::MetadataType(true), MetadataValue::fromBool(true)},
        {Item::MetadataType(Item::Array{Item::ArrayType::uint8, {1, 2}}), MetadataValue::fromString("")},
        {Item::MetadataType(Item::Image{}), MetadataValue::fromString("")},
        {Item::MetadataType(Item::Empty{}), MetadataValue::empty()},
        {Item::MetadataType(Item::Unknown{}), MetadataValue::empty()},
    };
    for (const Case& c : cases) {
        // The variant index names the failing row, as the values themselves are not printed.
        EXPECT_EQ(MetadataValue(Item("key", "space", c.value)), c.expected) << "case " << c.value.index();
    }
}

// A date item becomes text in the local time zone, without seconds. The expected text is built
// with the C library at run time, so the test holds in any zone.
TEST(ClipMetadataRecords, MetadataValueOfADateIsItsLocalDateAndTime) {
    const NRTDate date = NRTDate::fromUnixSeconds(1700000000);
    const MetadataValue value(NRTMetadataItem("file.creationDate", "file", date));
    const time_t seconds = 1700000000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M", &local);
    EXPECT_EQ(value, MetadataValue::fromString(expected));

    // An infinite date has no calendar form and gives an empty text.
    const MetadataValue outOfRange(NRTMetadataItem("d", std::nullopt, NRTDate{std::numeric_limits<double>::infinity()}));
    EXPECT_EQ(outOfRange, MetadataValue::fromString(""));
}

}  // namespace

// Decoding the golden files and encoding them again gives the same documents; only the {}
// written for non-finite values reads back empty and is then left out.
TEST(ClipMetadataDecoding, GoldenFilesRoundTrip) {
    // These two files hold no non-finite metadata, so their text must come back unchanged. The
    // one-clip file does, and is compared below as parsed JSON with those keys removed.
    for (const char* name : {"clip_metadata_two.json", "clip_metadata_zero.json"})
        EXPECT_EQ(JSONMetadataCoder::encode(JSONMetadataCoder::decode(golden(name))), golden(name)) << name;

    const std::vector<ClipItemDescription> one = JSONMetadataCoder::decode(golden("clip_metadata_one.json"));
    // The file holds a bare object and not an array; decoding still returns a list with one clip.
    ASSERT_EQ(one.size(), 1u);
    nlohmann::json expected = nlohmann::json::parse(golden("clip_metadata_one.json"));
    expected["metaData"].erase("infinite");
    expected["metaData"].erase("nan");
    EXPECT_EQ(nlohmann::json::parse(JSONMetadataCoder::encode(one)), expected);

    ClipItemDescription full = fullClip();
    ClipItemDescription read = one[0];
    // Timecodes and times are objects with members of their own, and booleans are a separate JSON
    // type, so these three kinds survive the trip.
    EXPECT_EQ(read.metaData.at("timecode"), full.metaData.at("timecode"));
    EXPECT_EQ(read.metaData.at("timescale"), full.metaData.at("timescale"));
    EXPECT_EQ(read.metaData.at("flag"), full.metaData.at("flag"));
    // Texts come first and numbers are dates, so bytes read as their Base64 text and every
    // number as a date.
    EXPECT_EQ(read.metaData.at("data"), MetadataValue::fromString("AP8QQQ=="));
    EXPECT_EQ(read.metaData.at("int"), MetadataValue::fromDate(NRTDate{-42}));
    // The date holds the double nearest to 0.1 and not the widened float, because the number is
    // read from its short decimal text.
    EXPECT_EQ(read.metaData.at("float"), MetadataValue::fromDate(NRTDate{0.1}));
    EXPECT_TRUE(read.metaData.at("infinite").isEmpty());
    // Every other field reads back as written.
    full.metaData.clear();
    // The metadata is cleared on both sides because some of its kinds have changed; what remains
    // must be equal field by field.
    read.metaData.clear();
    EXPECT_EQ(read, full);
    EXPECT_EQ(JSONMetadataCoder::decode(golden("clip_metadata_two.json")),
              (std::vector<ClipItemDescription>{ClipItemDescription(), sparseClip()}));
}

// First decodes a clip with null, missing and unknown members, then a list of texts that must each
// be refused with ClipDecodingError.
TEST(ClipMetadataDecoding, RequiredMembersAndTypes) {
    // A complete duration, with seconds equal to 1/2, to be appended after other members; it
    // brings no comma of its own.
    const std::string time = R"("duration": {"value": 1, "timescale": 2, "seconds": 0.5})";
    const auto clip = [](const std::string& members) { return "{" + members + "}"; };
    // The three members a clip cannot do without. The refused texts either leave out one of them,
    // spoil its type, or add a faulty optional member to this base.
    const std::string base = R"("clipName": "A", "format": "MXF", "metaData": {})";
    // Optional members may be missing or null; unknown ones are ignored.
    const auto read = JSONMetadataCoder::decode(
        clip(base + R"(, "filePath": null, "videoTracks": [{"isRAW": null}], "extra": [1], )" + time));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_FALSE(read[0].filePath);
    EXPECT_EQ(read[0].duration, Time(1, 2));
    // A null isRAW counts as unset, so the track equals a default one.
    EXPECT_EQ(read[0].videoTracks, std::vector<VideoTrack>{VideoTrack{}});

    // Optional members may be absent, but once present they must be complete: a size needs its
    // height, a timecode its frame rate, a duration its seconds. A float ends near 3.4e38, so
    // 1e300 and -1e39 are refused although both are valid JSON. Broken JSON and a wrong outer type
    // raise the same error as a bad member.
    for (const std::string& bad : {
             clip(R"("format": "MXF", "metaData": {})"),                                // no clipName
             clip(R"("clipName": "A", "format": 3, "metaData": {})"),                   // wrong type
             clip(R"("clipName": "A", "format": "MXF")"),                               // no metaData
             clip(base + R"(, "duration": {"value": 1, "timescale": 2})"),              // no seconds
             clip(base + R"(, "duration": {"value": 1.5, "timescale": 2, "seconds": 1})"),  // not whole
             clip(base + R"(, "duration": {"value": 1, "timescale": 2, "seconds": "1"})"),
             // Beyond a float: it would read as infinity, which cannot be written again.
             clip(base + R"(, "duration": {"value": 1, "timescale": 2, "seconds": 1e300})"),
             clip(base + R"(, "videoTracks": [{"frameRate": {"value": 1, "timescale": 2, "framePerSecond": -1e39}}])"),
             clip(base + R"(, "timecode": {"frameCount": 1, "drop": false, "string": ""})"),
             clip(base + R"(, "audioTracks": {})"),
             clip(base + R"(, "videoTracks": [{"encodedSize": {"width": 1}}])"),
             clip(base + R"(, "captureTime": "today")"),
             std::string("[1]"), std::string("3"), std::string("{"), std::string("\"clip\""),
         })
        EXPECT_THROW(JSONMetadataCoder::decode(bad), ClipDecodingError) << bad;
}
