#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <tuple>

#include "Zado/QKZadoChannelPassthrough.h"
#include "Zado/QKZadoFailedChannel.h"
#include "Zado/QKZadoFileConverter.h"
#include "platform/logging/NRTLogging.h"
#include "platform/qkvk/QKMetadataContainer.h"
#include "platform/qkvk/reading/QKVKClipItem.h"
#include "platform/qkvk/transcode/QKVKTextOverlay.h"
#include "platform/qkvk/reading/QKVKMovieReader.h"
#include "platform/qkvk/writing/QKVKFFmpegMovieWriter.h"
#include "platform/qkvk/writing/QKVKMovieWriter.h"
#include "support/ConversionRuns.h"
#include "support/FileSizeLimit.h"
#include "support/MediaFiles.h"
#include "support/MovieHeaders.h"
#include "support/ProcessRunner.h"
#include "support/SourceClipItems.h"
#include "support/TempTree.h"
#include "support/TestRows.h"

extern "C" {
#include <libavutil/cpu.h>
}

// Whole conversions of small generated clips, checked with ffprobe.
using namespace zado;
using nerith::FileURL;
using nerith::fourCharCode;
using testsupport::Conversion;
using testsupport::firstAudible;
using testsupport::seconds;
using testsupport::sourceItem;
using testsupport::streamsOfType;
using testsupport::TempTree;

namespace {

// A second of 64×48 video at 25 frames per second with the codec's arguments, and the audio
// arguments given (inputs first, then codecs and mapping).
void makeClip(TempTree& tree, const std::string& name, const std::vector<std::string>& video,
              const std::vector<std::string>& audioInputs, const std::vector<std::string>& audioCodec) {
    std::vector<std::string> arguments = {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=1"};
    arguments.insert(arguments.end(), audioInputs.begin(), audioInputs.end());
    arguments.insert(arguments.end(), {"-map", "0:v"});
    for (size_t i = 0; i < audioInputs.size() / 4; ++i) arguments.insert(arguments.end(), {"-map", std::to_string(i + 1) + ":a"});
    arguments.insert(arguments.end(), video.begin(), video.end());
    arguments.insert(arguments.end(), audioCodec.begin(), audioCodec.end());
    arguments.insert(arguments.end(), {"-shortest", name});
    testsupport::makeMedia(tree, arguments);
}

std::vector<std::string> tone(int frequency, int rate, const std::string& layout = "mono") {
    return {"-f", "lavfi", "-i",
            "sine=f=" + std::to_string(frequency) + ":r=" + std::to_string(rate) + ":d=1,aformat=channel_layouts=" + layout};
}

// The RMS level in dB of each channel of the file's first audio stream.
std::vector<double> channelLevels(const std::string& path) {
    const auto result = testsupport::runProcess(
        "/usr/bin/ffmpeg", {"-hide_banner", "-nostats", "-i", path, "-map", "0:a:0", "-af", "astats", "-f", "null", "-"});
    std::vector<double> levels;
    const std::regex level(R"(Channel: \d+[\s\S]*?RMS level dB: (-?[\d.inf]+))");
    for (std::sregex_iterator it(result.standardError.begin(), result.standardError.end(), level), end; it != end; ++it)
        levels.push_back((*it)[1].str() == "-inf" ? -1000 : std::stod((*it)[1].str()));
    return levels;
}

// A tone that starts at 0.5 s (from 0, so that its first audible sample is sharp).
std::vector<std::string> lateTone(int rate, const std::string& layout = "mono") {
    return {"-f", "lavfi", "-i",
            "aevalsrc=if(gte(t\\,0.5)\\,0.5*sin(2*PI*1000*(t-0.5))\\,0):s=" + std::to_string(rate) +
                ":d=2,aformat=channel_layouts=" + layout};
}

// What `action` logs at the level shown by default.
std::string loggedBy(const std::function<void()>& action) {
    const int level = platform::NRTLogging::logLevel();
    platform::NRTLogging::setLogLevel(3);
    testing::internal::CaptureStderr();
    action();
    const std::string log = testing::internal::GetCapturedStderr();
    platform::NRTLogging::setLogLevel(level);
    return log;
}

// Opens the run's movie, then puts another file under its name, as another program might while
// the run goes on.
std::shared_ptr<qkvk::QKVKMovieWriter> writerWhoseNameIsTaken(int32_t type, const std::string& path) {
    auto writer = qkvk::openFFmpegMovieWriter(type, path);
    std::ofstream(path + ".other") << "another file";
    std::filesystem::rename(path + ".other", path);
    return writer;
}

}  // namespace

class QKZadoConversion : public testsupport::MediaTest {};

TEST_F(QKZadoConversion, PassesVideoThroughIntoEveryOutputType) {
    makeClip(tree, "h264.mov", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, tone(440, 8000), {"-c:a", "pcm_s16le"});
    makeClip(tree, "prores.mov", {"-c:v", "prores_ks", "-profile:v", "0"}, tone(440, 8000), {"-c:a", "pcm_s16le"});
    struct Case {
        const char* source;
        int32_t type;
        const char* output;
        const char* codec;  // nullptr: the run fails with an error and leaves a partial output
    };
    // MPEG-4 takes no ProRes.
    const Case cases[] = {
        {"h264.mov", 0, "a.mov", "h264"},     {"h264.mov", 1, "a.mxf", "h264"},       {"h264.mov", 2, "a2.mxf", "h264"},
        {"h264.mov", 3, "a.mp4", "h264"},     {"prores.mov", 0, "b.mov", "prores"},   {"prores.mov", 1, "b.mxf", "prores"},
        {"prores.mov", 2, "c.mxf", "prores"}, {"prores.mov", 3, "b.mp4", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.output);
        Conversion conversion(sourceItem(tree.path(c.source)), tree.path(c.output).string(), c.type);
        // MPEG-4 holds no linear PCM.
        if (c.type == 3)
            conversion.converter->setAudioSettings(
                QKZadoSettingsDictionary{{settingskey::audiocodec, int64_t(fourCharCode("aac "))}});
        conversion.run();
        if (!c.codec) {
            ASSERT_TRUE(conversion.converter->error());
            EXPECT_FALSE(std::filesystem::exists(tree.path(c.output)));
            EXPECT_NE(conversion.converter->destinationURL()->path().find("(partial)"), std::string::npos);
            continue;
        }
        ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
        const auto probe = testsupport::probeMedia(tree.path(c.output).string());
        const auto video = streamsOfType(probe, "video");
        ASSERT_EQ(video.size(), 1u);
        EXPECT_EQ(video[0]["codec_name"], c.codec);
        EXPECT_EQ(video[0].value("nb_frames", std::string("25")), "25");
        EXPECT_NEAR(seconds(probe["format"]), 1.0, 0.05);
    }
}

TEST_F(QKZadoConversion, ArrangesAudioPerOutputType) {
    makeClip(tree, "two.mov", {"-c:v", "prores_ks", "-profile:v", "0"}, [] {
        auto inputs = tone(440, 8000);
        auto second = tone(660, 8000);
        inputs.insert(inputs.end(), second.begin(), second.end());
        return inputs;
    }(), {"-c:a", "pcm_s16le"});
    makeClip(tree, "surround.mov", {"-c:v", "libx264", "-pix_fmt", "yuv420p"},
             {"-f", "lavfi", "-i", "sine=f=440:r=8000:d=1,pan=5.1|FC=c0"}, {"-c:a", "pcm_s16le"});
    struct Case {
        const char* name;
        const char* source;
        int32_t type;
        const char* output;
        std::optional<const char*> codec;
        std::vector<std::pair<std::string, int>> audio;  // codec, channels
        int rate;
    };
    const Case cases[] = {
        {"copied per track", "two.mov", 0, "copy.mov", std::nullopt, {{"pcm_s16le", 1}, {"pcm_s16le", 1}}, 8000},
        {"consolidated PCM", "two.mov", 1, "joined.mxf", std::nullopt, {{"pcm_s24le", 2}}, 48000},
        {"AAC", "two.mov", 0, "aac.mov", "aac ", {{"aac", 2}}, 48000},
        {"AAC mixdown", "surround.mov", 3, "mix.mp4", "aacm", {{"aac", 2}}, 48000},
        {"none", "two.mov", 0, "none.mov", "none", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Conversion conversion(sourceItem(tree.path(c.source)), tree.path(c.output).string(), c.type);
        if (c.codec)
            conversion.converter->setAudioSettings(
                QKZadoSettingsDictionary{{settingskey::audiocodec, int64_t(fourCharCode(*c.codec))}});
        conversion.run();
        ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
        const auto probe = testsupport::probeMedia(tree.path(c.output).string());
        const auto audio = streamsOfType(probe, "audio");
        ASSERT_EQ(audio.size(), c.audio.size());
        for (size_t i = 0; i < audio.size(); ++i) {
            EXPECT_EQ(audio[i]["codec_name"], c.audio[i].first);
            EXPECT_EQ(audio[i]["channels"], c.audio[i].second);
            EXPECT_EQ(audio[i]["sample_rate"], std::to_string(c.rate));
            EXPECT_NEAR(seconds(audio[i]), 1.0, 0.05);
        }
        if (std::string(c.name) == "AAC mixdown") {
            const auto levels = channelLevels(tree.path(c.output).string());
            ASSERT_GE(levels.size(), 2u);
            EXPECT_GT(levels[0], -40);  // the source's centre at -21 dB, mixed at -10.7 dB
            EXPECT_NEAR(levels[0], levels[1], 0.5);
        }
    }
}

TEST_F(QKZadoConversion, TimecodeTrackCarriesTheStartAndFollowsARateChange) {
    makeClip(tree, "clip.mov", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, tone(440, 8000), {"-c:a", "pcm_s16le"});
    struct Case {
        const char* name;
        nerith::FourCharCode framerate;
        bool trimmed;
        const char* timecode;
        double duration;
    };
    const Case cases[] = {
        {"kept", 0, false, "01:00:00:00", 1.0},
        // Frames keep their numbers when they play at another rate.
        {"to 50p", fourCharCode("f50p"), false, "00:30:00:00", 0.5},
        {"trimmed", 0, true, "01:00:00:10", 0.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = sourceItem(tree.path("clip.mov"));
        item->metadata()->addValue(qkvk::QKMetadataItemString("timecode", "format", "01:00:00:00"));
        ASSERT_TRUE(item->metadata()->getCollectionForCommonKey("timecode"));
        if (c.trimmed) {
            item->setTrimStart(qkvk::QKVKMediaTime::make(10, 25));
            item->setTrimEnd(qkvk::QKVKMediaTime::make(25, 25));
        }
        const std::string output = tree.path(std::string(c.name) + ".mov").string();
        Conversion conversion(item, output, 0);
        if (c.framerate) conversion.converter->setVideoSettings(QKZadoSettingsDictionary{{settingskey::framerate, int64_t(c.framerate)}});
        conversion.run();
        ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
        const auto probe = testsupport::probeMedia(output);
        const auto video = streamsOfType(probe, "video");
        ASSERT_EQ(video.size(), 1u);
        EXPECT_NEAR(seconds(video[0]), c.duration, 0.04);
        const auto data = streamsOfType(probe, "data");
        ASSERT_EQ(data.size(), 1u);
        EXPECT_EQ(data[0].value("tags", nlohmann::json::object()).value("timecode", std::string()), c.timecode);
        EXPECT_EQ(conversion.converter->metadata()->getCollectionForCommonKey("timecode").has_value(), !c.trimmed);
        for (const auto& audio : streamsOfType(probe, "audio")) EXPECT_NEAR(seconds(audio), c.duration, 0.04);
    }
}

TEST_F(QKZadoConversion, IntraReencodeEndsOnAMachineWithManyProcessors) {
    // With 64 processors the ProRes encoder takes 56 frame threads at 720p, more than the 50
    // samples in flight that the converter allowed: it waited for returns that never came.
    testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25:d=4", "-c:v", "libx264", "-preset",
                                  "veryfast", "-bf", "3", "-g", "50", "-pix_fmt", "yuv420p", "bframes.mov"});
    struct ForcedProcessors {
        ForcedProcessors() { av_cpu_force_count(64); }
        ~ForcedProcessors() { av_cpu_force_count(0); }
    } forced;
    const std::string output = tree.path("prores.mov").string();
    Conversion conversion(sourceItem(tree.path("bframes.mov")), output, 0);
    conversion.converter->setVideoSettings(QKZadoSettingsDictionary{{settingskey::videocodec, int64_t(fourCharCode("apcn"))}});
    conversion.run();
    ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
    const auto video = streamsOfType(testsupport::probeMedia(output), "video");
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].value("codec_name", ""), "prores");
    EXPECT_EQ(video[0].value("nb_frames", ""), "100");
}

TEST_F(QKZadoConversion, BurnedInTimecodeOfAShownFrameIsTheTrack) {
    // Black, with a key frame only at 0: a trim at frame 10 reads 10 frames of pre-roll first.
    testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "color=c=black:s=256x144:r=25:d=1", "-c:v", "libx264", "-g",
                                  "25", "-pix_fmt", "yuv420p", "black.mov"});
    const qkvk::QKVKOverlay overlay{"{{TIMECODE}}", qkvk::QKVKOverlay::Position::center, 0.2, 0.03};
    // The frame as the overlay draws the text on black.
    const auto drawn = [&overlay](const std::string& text) {
        qkvk::QKVKImage image{256, 144, std::vector<uint8_t>(256 * 144 * 3, 0)};
        qkvk::QKVKOverlay literal = overlay;
        literal.text = text;
        std::string error;
        auto drawer = qkvk::QKVKTextOverlay::make(literal, 256, 144, false, error);
        EXPECT_TRUE(drawer) << error;
        if (drawer) drawer->draw(image, "");
        return image.pixels;
    };
    // Pixels that differ by more than a quarter of the range.
    const auto differing = [](const std::string& frame, const std::vector<uint8_t>& expected) {
        int count = 0;
        for (size_t i = 0; i < expected.size() && i < frame.size(); ++i)
            count += std::abs(int(uint8_t(frame[i])) - int(expected[i])) > 64;
        return count;
    };
    struct Case {
        const char* name;
        nerith::FourCharCode framerate;
        const char* shown;  // the track's timecode at the first shown frame
        const char* next;
        double duration;
    };
    const Case cases[] = {
        {"trimmed", 0, "01:00:00:10", "01:00:00:11", 15 / 25.0},
        // The frame count stays, at the new rate.
        {"trimmed at 50p", fourCharCode("f50p"), "00:30:00:10", "00:30:00:11", 15 / 50.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = sourceItem(tree.path("black.mov"));
        item->setTrimStart(qkvk::QKVKMediaTime::make(10, 25));
        item->setTrimEnd(qkvk::QKVKMediaTime::make(25, 25));
        QKZadoSettingsDictionary overlayItem{{"tokenString", "{{TIMECODE}}"}, {"position", "center"}, {"fontSize", 0.2}};
        QKZadoSettingsDictionary video{
            {settingskey::videocodec, int64_t(fourCharCode("apcn"))},
            {settingskey::fxoptions, QKZadoSettingsDictionary{{"overlayItems", QKZadoSettingsList{overlayItem}},
                                                              {"timecode", item->startTimecode()}}}};
        if (c.framerate) video.insert_or_assign(settingskey::framerate, int64_t(c.framerate));
        const std::string output = tree.path(std::string(c.name) + ".mov").string();
        Conversion conversion(item, output, 0);
        conversion.converter->setVideoSettings(video);
        conversion.run();
        ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
        const auto probe = testsupport::probeMedia(output);
        const auto data = streamsOfType(probe, "data");
        ASSERT_EQ(data.size(), 1u);
        EXPECT_EQ(data[0].value("tags", nlohmann::json::object()).value("timecode", std::string()), c.shown);
        const auto videoStreams = streamsOfType(probe, "video");
        ASSERT_EQ(videoStreams.size(), 1u);
        EXPECT_NEAR(seconds(videoStreams[0]), c.duration, 0.01);
        const auto first = testsupport::runProcess(
            "/usr/bin/ffmpeg", {"-v", "error", "-i", output, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
        ASSERT_EQ(first.standardOutput.size(), 256u * 144 * 3) << first.standardError;
        EXPECT_LT(differing(first.standardOutput, drawn(c.shown)), 10);
        EXPECT_GT(differing(first.standardOutput, drawn(c.next)), 40);
    }
}

TEST_F(QKZadoConversion, SpannedSourceBecomesOneMovie) {
    makeClip(tree, "span/part1.mov", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, tone(440, 8000), {"-c:a", "pcm_s16le"});
    makeClip(tree, "span/part2.mov", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, tone(440, 8000), {"-c:a", "pcm_s16le"});
    auto timeline = qkvk::QKVKTimelineClipItem::make();
    timeline->addSourceClipToTimeline(qkvk::QKVKClipItem::clipItemWithURL(FileURL::fromAbsolutePath(tree.path("span/part1.mov"))));
    timeline->addSourceClipToTimeline(qkvk::QKVKClipItem::clipItemWithURL(FileURL::fromAbsolutePath(tree.path("span/part2.mov"))));
    auto item = sourceItem(tree.path("span/part1.mov"));
    item->setClipitem(timeline);
    Conversion conversion(item, tree.path("joined.mov").string(), 0);
    conversion.run();
    ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
    const auto probe = testsupport::probeMedia(tree.path("joined.mov").string());
    ASSERT_EQ(streamsOfType(probe, "video").size(), 1u);
    ASSERT_EQ(streamsOfType(probe, "audio").size(), 1u);
    EXPECT_NEAR(seconds(streamsOfType(probe, "video")[0]), 2.0, 0.04);
    EXPECT_NEAR(seconds(streamsOfType(probe, "audio")[0]), 2.0, 0.04);
}

TEST_F(QKZadoConversion, StripsSilentTracksAndKeepsAllWhenOneTurnsAudibleLate) {
    struct Case {
        const char* name;
        const char* second;
        size_t audioTracks;
        bool retried;
    };
    const Case cases[] = {
        {"silent", "aevalsrc=0:s=8000:d=70", 1, false},
        {"audible after 65 s", "aevalsrc=if(gte(t\\,65)\\,0.5*sin(2*PI*440*t)\\,0):s=8000:d=70", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = std::string(c.retried ? "late" : "silent") + ".mov";
        testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=1", "-f", "lavfi", "-i",
                                      "sine=f=440:r=8000:d=70", "-f", "lavfi", "-i", c.second, "-map", "0:v", "-map",
                                      "1:a", "-map", "2:a", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a",
                                      "pcm_s16le", source});
        const std::string output = tree.path("stripped-" + source).string();
        Conversion conversion(sourceItem(tree.path(source)), output, 0);
        conversion.converter->setAudioSettings(QKZadoSettingsDictionary{{settingskey::stripSilentTracks, true}});
        conversion.run();
        ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
        EXPECT_EQ(conversion.converter->overrideDropAudioSetting(), c.retried);
        EXPECT_EQ(streamsOfType(testsupport::probeMedia(output), "audio").size(), c.audioTracks);
    }
}

namespace {

// Every packet of a file's stream ("v:0", "a:0") as "pts,dts,duration,size,flags,hash", in
// decode order.
std::vector<std::string> packetsOf(const std::string& path, const std::string& stream) {
    const auto result = testsupport::runProcess(
        "/usr/bin/ffprobe", {"-v", "error", "-select_streams", stream, "-show_entries",
                             "packet=pts_time,dts_time,duration_time,size,flags,data_hash", "-show_data_hash", "MD5",
                             "-of", "csv=p=0", path});
    std::vector<std::string> packets;
    std::istringstream lines(result.standardOutput);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) packets.push_back(line);
    return packets;
}

// ffprobe's entries of the first video frames (-show_frames), each as its JSON object.
std::vector<nlohmann::json> videoFrames(const std::string& path, int count) {
    const auto result = testsupport::runProcess(
        "/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#" + std::to_string(count),
                             "-show_frames", "-of", "json", path});
    const auto parsed = nlohmann::json::parse(result.standardOutput, nullptr, false);
    if (parsed.is_discarded() || !parsed.contains("frames")) return {};
    return parsed["frames"].get<std::vector<nlohmann::json>>();
}

// The first frame as ffmpeg shows it (turned by its display matrix), in 8-bit grey.
std::vector<uint8_t> shownGreyFrame(const std::string& path) {
    const auto result = testsupport::runProcess(
        "/usr/bin/ffmpeg", {"-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    return {result.standardOutput.begin(), result.standardOutput.end()};
}

QKZadoSettingsDictionary encodeTo(const char* codec, std::optional<nerith::CGSize> size = std::nullopt) {
    QKZadoSettingsDictionary settings{{settingskey::videocodec, int64_t(fourCharCode(codec))}};
    if (size) settings.insert_or_assign(settingskey::encodedFrameSize, *size);
    return settings;
}

}  // namespace

// A clip of several megabytes, so that reads and writes cross the I/O buffers and the audio,
// read through its own view of the file, skips over the video between its chunks.
TEST_F(QKZadoConversion, RewrapCopiesEverySampleWithItsTiming) {
    testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=1280x720:r=25:d=3", "-f", "lavfi", "-i",
                                  "sine=f=440:r=48000:d=3,aformat=channel_layouts=stereo", "-c:v", "libx264",
                                  "-preset", "ultrafast", "-qp", "8", "-pix_fmt", "yuv420p", "-c:a", "aac", "source.mov"});
    ASSERT_GT(std::filesystem::file_size(tree.path("source.mov")), 4u << 20);
    Conversion conversion(sourceItem(tree.path("source.mov")), tree.path("copy.mov").string(), 0);
    conversion.run();
    ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
    for (const std::string stream : {"v:0", "a:0"}) {
        SCOPED_TRACE(stream);
        const auto source = packetsOf(tree.path("source.mov").string(), stream);
        ASSERT_GT(source.size(), 70u);
        EXPECT_EQ(packetsOf(tree.path("copy.mov").string(), stream), source);
    }
}

namespace {

struct SoundConversion {
    const char* name;
    const char* source;
    int32_t type;
    const char* codec;
    nerith::FourCharCode framerate;
    double scale;  // output time ÷ source time
};

void PrintTo(const SoundConversion& c, std::ostream* out) { *out << c.name; }

const SoundConversion kSoundConversions[] = {
    {"PCM to AAC", "pcm.mov", 0, "aac ", 0, 1.0},
    {"AAC to PCM", "aac.mov", 0, "lpcm", 0, 1.0},
    {"AAC to AAC", "aac.mov", 0, "aac ", 0, 1.0},
    {"AAC stereo mixdown", "aac.mov", 3, "aacm", 0, 1.0},
    {"PCM at 50 fps", "pcm.mov", 0, "lpcm", fourCharCode("f50p"), 0.5},
    {"AAC at 50 fps", "aac.mov", 0, "aac ", fourCharCode("f50p"), 0.5},
};

class QKZadoConversionSound : public QKZadoConversion, public testing::WithParamInterface<SoundConversion> {};

}  // namespace

TEST_P(QKZadoConversionSound, SoundKeepsItsPlaceThroughEveryCodecAndRateChange) {
    // Two seconds of video with a tone that starts at 0.5 s, as linear PCM and as AAC (which
    // carries its encoder delay in an edit list).
    for (const auto& [name, codec] : {std::pair{"pcm.mov", "pcm_s16le"}, std::pair{"aac.mov", "aac"}})
        testsupport::makeMedia(tree, [&] {
            std::vector<std::string> arguments = {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=2"};
            const auto audio = lateTone(48000);
            arguments.insert(arguments.end(), audio.begin(), audio.end());
            arguments.insert(arguments.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", codec, name});
            return arguments;
        }());
    const double source = firstAudible(tree.path("pcm.mov").string());
    ASSERT_NEAR(source, 0.5, 5.0 / 48000);
    ASSERT_NEAR(firstAudible(tree.path("aac.mov").string()), source, 4.0 / 48000);
    const SoundConversion& c = GetParam();
    const std::string output = tree.path(std::string(c.name) + (c.type == 3 ? ".mp4" : ".mov")).string();
    Conversion conversion(sourceItem(tree.path(c.source)), output, c.type);
    conversion.converter->setAudioSettings(
        QKZadoSettingsDictionary{{settingskey::audiocodec, int64_t(fourCharCode(c.codec))}});
    if (c.framerate)
        conversion.converter->setVideoSettings(QKZadoSettingsDictionary{{settingskey::framerate, int64_t(c.framerate)}});
    conversion.run();
    ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
    EXPECT_NEAR(firstAudible(output), source * c.scale, 4.0 / 48000);
    const auto probe = testsupport::probeMedia(output);
    const auto audio = streamsOfType(probe, "audio");
    ASSERT_EQ(audio.size(), 1u);
    // Decoded AAC keeps the padding of its last frame (256 frames here).
    EXPECT_NEAR(seconds(audio[0]), 2.0 * c.scale, 6.0 / 1000);
}

INSTANTIATE_TEST_SUITE_P(Conversions, QKZadoConversionSound, testing::ValuesIn(kSoundConversions),
                         testsupport::RowNamed());

// The presentation times of a file's video frames in seconds, in display order.
std::vector<double> videoFrameTimes(const std::string& path) {
    const auto result = testsupport::runProcess(
        "/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of",
                             "csv=p=0", path});
    std::vector<double> times;
    std::istringstream lines(result.standardOutput);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) times.push_back(std::stod(line));
    std::sort(times.begin(), times.end());
    return times;
}

namespace {

struct GapConversion {
    const char* name;
    const char* source;
    const char* codec;  // none: the video is copied
    nerith::FourCharCode framerate;
    double scale;  // output time ÷ source time
};

void PrintTo(const GapConversion& c, std::ostream* out) { *out << c.name; }

const GapConversion kGapConversions[] = {
    {"copied", "gap.mov", nullptr, 0, 1.0},
    {"H.264", "gap.mov", "avc1", 0, 1.0},
    {"ProRes", "gap.mov", "apcn", 0, 1.0},
    {"H.264 at 50 fps", "gap.mkv", "avc1", fourCharCode("f50p"), 0.5},
    {"ProRes at 50 fps", "gap.mov", "apcn", fourCharCode("f50p"), 0.5},
};

class QKZadoConversionGap : public QKZadoConversion, public testing::WithParamInterface<GapConversion> {};

}  // namespace

TEST_P(QKZadoConversionGap, AFrameAfterAGapInTheVideoKeepsItsTimeAndItsPlaceAgainstTheSound) {
    // 25 frames at 0-1 s, then 25 at 4-5 s, over 5 s of sound whose tone starts at 4 s, with the
    // frame after the gap. Both containers state the frames' own rate (not the average of 10
    // fps), which a rate change follows for the sound too.
    const GapConversion& c = GetParam();
    testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=5", "-f", "lavfi", "-i",
                                  "aevalsrc=if(gte(t\\,4)\\,0.5*sin(2*PI*1000*(t-4))\\,0):s=48000:d=5", "-vf",
                                  "select='not(between(t\\,1\\,3.99))'", "-fps_mode", "passthrough", "-c:v",
                                  "libx264", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", c.source});
    const auto source = videoFrameTimes(tree.path(c.source).string());
    ASSERT_EQ(source.size(), 50u);
    ASSERT_NEAR(source[25] - source[0], 4.0, 0.001);
    const std::string output = tree.path(std::string(c.name) + ".mov").string();
    Conversion conversion(sourceItem(tree.path(c.source)), output, 0);
    QKZadoSettingsDictionary video;
    if (c.codec) video.insert_or_assign(settingskey::videocodec, int64_t(fourCharCode(c.codec)));
    if (c.framerate) video.insert_or_assign(settingskey::framerate, int64_t(c.framerate));
    if (!video.empty()) conversion.converter->setVideoSettings(video);
    conversion.run();
    ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
    const auto times = videoFrameTimes(output);
    ASSERT_EQ(times.size(), 50u);
    const double frame = 0.04 * c.scale;
    EXPECT_NEAR(times[24] - times[0], 24 * frame, frame / 2);
    EXPECT_NEAR(times[25] - times[0], 4.0 * c.scale, frame / 2);
    // The tone starts with the frame after the gap.
    EXPECT_NEAR(firstAudible(output), times[25] - times[0], 1.0 / 1000);
}

INSTANTIATE_TEST_SUITE_P(Conversions, QKZadoConversionGap, testing::ValuesIn(kGapConversions), testsupport::RowNamed());

namespace {

struct StreamSound {
    const char* source;
    const char* codec;  // ffmpeg's encoder, also the name ffprobe gives
};

void PrintTo(const StreamSound& c, std::ostream* out) { *out << c.source; }

class QKZadoConversionStreamSound : public QKZadoConversion, public testing::WithParamInterface<StreamSound> {};

}  // namespace

TEST_P(QKZadoConversionStreamSound, TransportStreamAudioIsCopiedWithItsConfiguration) {
    const StreamSound& c = GetParam();
    std::vector<std::string> arguments = {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=2"};
    const auto audio = lateTone(48000, "stereo");
    arguments.insert(arguments.end(), audio.begin(), audio.end());
    arguments.insert(arguments.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", c.codec, "-f", "mpegts", c.source});
    testsupport::makeMedia(tree, arguments);
    const std::string output = tree.path(std::string(c.source) + ".mov").string();
    Conversion conversion(sourceItem(tree.path(c.source)), output, 0);
    conversion.run();
    ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
    EXPECT_EQ(conversion.converter->destinationURL()->path(), output);
    const auto audioStreams = streamsOfType(testsupport::probeMedia(output), "audio");
    ASSERT_EQ(audioStreams.size(), 1u);
    EXPECT_EQ(audioStreams[0]["codec_name"], c.codec);
    EXPECT_EQ(audioStreams[0]["channels"], 2);
    // Copied frames decode to the source's sound at the source's place.
    EXPECT_NEAR(firstAudible(output), firstAudible(tree.path(c.source).string()), 2.0 / 1000);
}

INSTANTIATE_TEST_SUITE_P(Sources, QKZadoConversionStreamSound,
                         testing::Values(StreamSound{"aac.mts", "aac"}, StreamSound{"aac.ts", "aac"},
                                         StreamSound{"aac.m2ts", "aac"},  // 192-byte packets
                                         StreamSound{"ac3.mts", "ac3"}, StreamSound{"mp2.m2t", "mp2"}),
                         [](const testing::TestParamInfo<StreamSound>& info) { return testsupport::rowName(info.param.source); });

TEST_F(QKZadoConversion, LateSoundWithoutVideoRetriesToACompleteOutput) {
    testsupport::makeMedia(tree, {"-f", "lavfi", "-i",
                                  "aevalsrc=if(gte(t\\,62)\\,0.5*sin(2*PI*440*t)\\,0):s=8000:d=64", "-c:a",
                                  "pcm_s16le", "late.mov"});
    const std::string output = tree.path("kept.mov").string();
    Conversion conversion(sourceItem(tree.path("late.mov")), output, 0);
    conversion.converter->setAudioSettings(QKZadoSettingsDictionary{{settingskey::stripSilentTracks, true}});
    conversion.run();
    EXPECT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
    EXPECT_TRUE(conversion.converter->overrideDropAudioSetting());
    EXPECT_EQ(conversion.converter->progress(), 1.0f);
    EXPECT_EQ(conversion.converter->destinationURL()->path(), output);
    const auto audio = streamsOfType(testsupport::probeMedia(output), "audio");
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_NEAR(seconds(audio[0]), 64.0, 0.05);
}

TEST_F(QKZadoConversion, TheRetryLeavesAFileThatTookTheOutputsName) {
    makeClip(tree, "clip.mov", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, tone(440, 8000), {"-c:a", "pcm_s16le"});
    const std::string output = tree.path("out.mov").string();
    // The first run's video asks for the fallback decoder; meanwhile the run's file is moved away
    // and another file takes its name.
    int made = 0;
    QKZadoFileConverter::setVideoConverterMaker(
        [&](auto input, auto track, const QKZadoSettingsDictionary&, nerith::FourCharCode) {
            if (made++ > 0) return std::shared_ptr<QKZadoChannelHandler>(QKZadoChannelPassthrough::make(input, track));
            std::filesystem::rename(output, output + ".moved");
            std::ofstream(output) << "another file";
            return std::shared_ptr<QKZadoChannelHandler>(
                std::make_shared<QKZadoFailedChannel>(qkvk::QKVKError{"com.halvornmedia.usersilent", -1, ""}));
        });
    Conversion conversion(sourceItem(tree.path("clip.mov")), output, 0);
    conversion.converter->setVideoSettings(QKZadoSettingsDictionary{{settingskey::videocodec, int64_t(fourCharCode("apcn"))}});
    conversion.run();
    QKZadoFileConverter::setVideoConverterMaker(nullptr);
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(conversion.converter->error());
    std::ifstream kept(output);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "another file");
}

// Writes that fail at the movie's end (a full disk or a file-size limit: the muxer's buffer
// reaches the file only then) leave a movie that cannot be played: it is removed, never kept
// under a partial name, and the log says so. A file that took the output's name meanwhile is
// not the run's and stays where it is.
TEST_F(QKZadoConversion, AMovieThatCannotBeFinishedIsRemoved) {
    testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=2", "-c:v", "mpeg4", "-q:v", "2",
                                  "clip.mov"});
    for (const bool nameTaken : {false, true}) {
        SCOPED_TRACE(nameTaken ? "name taken meanwhile" : "name kept");
        std::filesystem::create_directories(tree.path("out"));
        const std::string output = tree.path("out/clip.mov").string();
        qkvk::QKVKMovieWriter::setWriterMaker(nameTaken ? writerWhoseNameIsTaken : qkvk::openFFmpegMovieWriter);
        Conversion conversion(sourceItem(tree.path("clip.mov")), output, 0);
        const std::string log = loggedBy([&] {
            testsupport::FileSizeLimit limit(20000);
            conversion.run();
        });
        qkvk::QKVKMovieWriter::setWriterMaker(nullptr);

        ASSERT_TRUE(conversion.converter->error());
        EXPECT_EQ(conversion.converter->error()->localizedDescription, "Error finishing movie.");
        EXPECT_EQ(conversion.converter->destinationURL()->path(), output);
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(tree.path("out")))
            left.push_back(entry.path().filename().string());
        if (nameTaken) {
            EXPECT_EQ(left, std::vector<std::string>{"clip.mov"});
            EXPECT_EQ(tree.readFile("out/clip.mov"), "another file");
            EXPECT_NE(log.find("The unfinished output was left alone: " + output +
                               " is no longer the file this conversion created"),
                      std::string::npos)
                << log;
        } else {
            EXPECT_TRUE(left.empty()) << left.front();
            EXPECT_NE(log.find("The unfinished output " + output + " was removed"), std::string::npos) << log;
        }
        std::filesystem::remove_all(tree.path("out"));
    }
}

// A failed run keeps its movie under a partial name, but only its own: a file that took the
// output's name meanwhile is another's and stays, under its name.
TEST_F(QKZadoConversion, OnlyTheRunsOwnOutputTakesThePartialName) {
    makeClip(tree, "prores.mov", {"-c:v", "prores_ks", "-profile:v", "0"}, tone(440, 8000), {"-c:a", "pcm_s16le"});
    for (const bool nameTaken : {false, true}) {
        SCOPED_TRACE(nameTaken ? "name taken meanwhile" : "name kept");
        std::filesystem::create_directories(tree.path("out"));
        const std::string output = tree.path("out/clip.mp4").string();
        qkvk::QKVKMovieWriter::setWriterMaker(nameTaken ? writerWhoseNameIsTaken : qkvk::openFFmpegMovieWriter);
        // MPEG-4 takes no ProRes: the run fails after the sound is written.
        Conversion conversion(sourceItem(tree.path("prores.mov")), output, 3);
        conversion.converter->setAudioSettings(
            QKZadoSettingsDictionary{{settingskey::audiocodec, int64_t(fourCharCode("aac "))}});
        const std::string log = loggedBy([&] { conversion.run(); });
        qkvk::QKVKMovieWriter::setWriterMaker(nullptr);

        ASSERT_TRUE(conversion.converter->error());
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(tree.path("out")))
            left.push_back(entry.path().filename().string());
        if (nameTaken) {
            EXPECT_EQ(left, std::vector<std::string>{"clip.mp4"});
            EXPECT_EQ(tree.readFile("out/clip.mp4"), "another file");
            EXPECT_EQ(conversion.converter->destinationURL()->path(), output);
            EXPECT_NE(log.find("The output was not renamed: " + output +
                               " is no longer the file this conversion created"),
                      std::string::npos)
                << log;
        } else {
            EXPECT_EQ(left, std::vector<std::string>{"clip (partial).mp4"});
            EXPECT_EQ(conversion.converter->destinationURL()->path(), tree.path("out/clip (partial).mp4").string());
        }
        std::filesystem::remove_all(tree.path("out"));
    }
}

TEST_F(QKZadoConversion, UnlabelledSixChannelsMixDownAsFivePointOne) {
    // MXF keeps no channel positions: the centre is the third of six channels.
    makeClip(tree, "six.mxf", {"-c:v", "mpeg2video"},
             {"-f", "lavfi", "-i", "sine=f=440:r=48000:d=1,pan=5.1|FC=c0"}, {"-c:a", "pcm_s16le"});
    const std::string output = tree.path("mix.mov").string();
    Conversion conversion(sourceItem(tree.path("six.mxf")), output, 0);
    conversion.converter->setAudioSettings(QKZadoSettingsDictionary{{settingskey::audiocodec, int64_t(fourCharCode("aacm"))}});
    conversion.run();
    ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
    const auto levels = channelLevels(output);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_GT(levels[0], -40);
    EXPECT_NEAR(levels[0], levels[1], 0.5);
}

namespace {

struct FieldConversion {
    const char* source;
    const char* codec;
    std::optional<nerith::CGSize> size;
    int32_t type;
    const char* output;
    const char* fieldOrder;
    // What the container states; FFmpeg's MXF muxer gives DNxHD no field dominance, so a
    // bottom-first stream reads back as top-first there (its frames still say which).
    const char* stated = nullptr;
};

void PrintTo(const FieldConversion& c, std::ostream* out) { *out << c.output; }

// DNxHD codes fields at 1080 lines only: those sources are scaled field by field.
const FieldConversion kFieldConversions[] = {
    {"tt.mxf", "apcn", std::nullopt, 0, "tt-prores.mov", "tt"},
    {"tt.mxf", "avc1", std::nullopt, 0, "tt-h264.mov", "tt"},
    {"bb.mov", "avc1", std::nullopt, 0, "bb-h264.mov", "bb"},
    {"bb.mov", "apch", std::nullopt, 0, "bb-prores.mov", "bb"},
    {"tt.mxf", "dnxM", nerith::CGSize{1920, 1080}, 1, "tt-dnxhd.mxf", "tt"},
    {"bb.mov", "dnxM", nerith::CGSize{1920, 1080}, 1, "bb-dnxhd.mxf", "bb", "tt"},
    {"p.mov", "avc1", std::nullopt, 0, "p-h264.mov", "progressive"},
    {"p.mov", "apcn", std::nullopt, 0, "p-prores.mov", "progressive"},
};

class QKZadoConversionFields : public QKZadoConversion, public testing::WithParamInterface<FieldConversion> {
protected:
    // The source of the row: PAL frames, interlaced top or bottom field first, or progressive.
    void makeSource(const std::string& name) {
        const auto interlaced = [&](const char* field, const std::vector<std::string>& codec) {
            std::vector<std::string> arguments = {"-f", "lavfi", "-i", "testsrc2=s=720x576:r=25:d=0.2", "-vf",
                                                  std::string("setfield=") + field, "-flags", "+ildct+ilme",
                                                  "-field_order", field == std::string("tff") ? "tt" : "bb"};
            arguments.insert(arguments.end(), codec.begin(), codec.end());
            arguments.push_back(name);
            testsupport::makeMedia(tree, arguments);
        };
        if (name == "tt.mxf") interlaced("tff", {"-c:v", "mpeg2video", "-b:v", "8M"});
        if (name == "bb.mov") interlaced("bff", {"-c:v", "prores_ks"});
        if (name == "p.mov")
            testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=720x576:r=25:d=0.2", "-c:v", "prores_ks", name});
    }
};

}  // namespace

TEST_P(QKZadoConversionFields, InterlacedSourcesStayInterlacedInTheirFieldOrder) {
    const FieldConversion& c = GetParam();
    makeSource(c.source);
    Conversion conversion(sourceItem(tree.path(c.source)), tree.path(c.output).string(), c.type);
    conversion.converter->setVideoSettings(encodeTo(c.codec, c.size));
    conversion.run();
    ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
    const auto video = streamsOfType(testsupport::probeMedia(tree.path(c.output).string()), "video");
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].value("field_order", std::string()), c.stated ? c.stated : c.fieldOrder);
    const bool fields = std::string(c.fieldOrder) != "progressive";
    const auto frames = videoFrames(tree.path(c.output).string(), 3);
    ASSERT_FALSE(frames.empty());
    for (const auto& frame : frames) {
        EXPECT_EQ(frame.value("interlaced_frame", -1), fields ? 1 : 0);
        if (fields) {
            EXPECT_EQ(frame.value("top_field_first", -1), std::string(c.fieldOrder) == "tt" ? 1 : 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Conversions, QKZadoConversionFields, testing::ValuesIn(kFieldConversions),
                         [](const testing::TestParamInfo<FieldConversion>& info) {
                             return testsupport::rowName(info.param.output);
                         });

TEST_F(QKZadoConversion, AnamorphicSourcesKeepTheirDisplayShape) {
    testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=720x576:r=25:d=0.2", "-vf", "setsar=64/45", "-c:v",
                                  "mpeg2video", "-b:v", "8M", "pal.mxf"});
    testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=1440x1080:r=25:d=0.2", "-vf", "setsar=4/3", "-c:v",
                                  "libx264", "-pix_fmt", "yuv420p", "hdv.mov"});
    struct Case {
        const char* source;
        const char* codec;
        const char* output;
        const char* sampleAspect;
    };
    const Case cases[] = {
        {"pal.mxf", "avc1", "pal-h264.mov", "64:45"},
        {"pal.mxf", "apcn", "pal-prores.mov", "64:45"},
        {"hdv.mov", "apcs", "hdv-prores.mov", "4:3"},
        {"hdv.mov", "avc1", "hdv-h264.mp4", "4:3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const bool mp4 = std::string(c.output).ends_with(".mp4");
        Conversion conversion(sourceItem(tree.path(c.source)), tree.path(c.output).string(), mp4 ? 3 : 0);
        conversion.converter->setVideoSettings(encodeTo(c.codec));
        conversion.run();
        ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
        const auto video = streamsOfType(testsupport::probeMedia(tree.path(c.output).string()), "video");
        ASSERT_EQ(video.size(), 1u);
        EXPECT_EQ(video[0].value("sample_aspect_ratio", std::string()), c.sampleAspect);
        EXPECT_EQ(video[0].value("display_aspect_ratio", std::string()), "16:9");
    }
}

TEST_F(QKZadoConversion, PortraitPhoneClipShowsUprightCopiedAndReencoded) {
    // A dark picture with a bright corner block; the "rotate" tag 270 gives the display matrix
    // of a phone held upright (a quarter turn clockwise).
    testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "color=black:s=64x48:r=25:d=0.2", "-vf",
                                  "drawbox=x=0:y=0:w=16:h=12:color=white:t=fill", "-c:v", "libx264", "-pix_fmt",
                                  "yuv420p", "plain.mp4"});
    testsupport::makeMedia(tree, {"-i", tree.path("plain.mp4").string(), "-c", "copy", "-metadata:s:v:0", "rotate=270",
                                  "phone.mp4"});
    const std::string source = tree.path("phone.mp4").string();
    const auto shown = shownGreyFrame(source);
    ASSERT_EQ(shown.size(), 48u * 64u);
    ASSERT_GT(shown[2 * 48 + 45], 128);  // upright: the block is at the top right

    auto item = sourceItem(source);
    // The metadata reports the clockwise turn, as the phone recorded it.
    const auto reader = qkvk::QKVKMovieReader::movieReaderForSourceClip(item->clipitem());
    ASSERT_TRUE(reader);
    const auto rotation = reader->metadata()->getBestValueForCommonKey("rotation");
    ASSERT_TRUE(rotation);
    EXPECT_EQ(rotation->metadataValue(), qkvk::QKMetadataValue(int64_t{90}));
    const std::pair<const char*, std::optional<QKZadoSettingsDictionary>> cases[] = {
        {"copied.mov", std::nullopt}, {"h264.mov", encodeTo("avc1")}, {"prores.mov", encodeTo("apcn")}};
    for (const auto& [output, settings] : cases) {
        SCOPED_TRACE(output);
        Conversion conversion(item, tree.path(output).string(), 0);
        if (settings) conversion.converter->setVideoSettings(*settings);
        conversion.run();
        ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
        const auto frame = shownGreyFrame(tree.path(output).string());
        ASSERT_EQ(frame.size(), shown.size());
        int worst = 0;
        for (size_t i = 0; i < frame.size(); ++i) worst = std::max(worst, std::abs(int(frame[i]) - int(shown[i])));
        EXPECT_LT(worst, 64);
    }
}

TEST_F(QKZadoConversion, EncodedVideoTheContainerCannotHoldIsRefusedBeforeWriting) {
    makeClip(tree, "clip.mov", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, {}, {});
    const std::pair<const char*, const char*> cases[] = {
        {"apcn", "Output format can not hold this stream: ProRes video cannot be written to an MPEG-4 file."},
        {"dhsq", "Output format can not hold this stream: VC3/DNxHD cannot be written to this movie format."},
    };
    for (const auto& [codec, reason] : cases) {
        SCOPED_TRACE(codec);
        const std::string output = tree.path(std::string(codec) + ".mp4").string();
        Conversion conversion(sourceItem(tree.path("clip.mov")), output, 3);
        conversion.converter->setVideoSettings(encodeTo(codec));
        conversion.run();
        EXPECT_EQ(conversion.converter->error(), (qkvk::QKVKError{"QKZadoClipFatal", -5, reason}));
        EXPECT_FALSE(std::filesystem::exists(output));
        EXPECT_EQ(conversion.converter->destinationURL()->path(), output);
    }
}

// Each track runs on its own queue; players that read front to back (streams, network shares)
// need the tracks side by side in the file all the same.
TEST_F(QKZadoConversion, TracksLieSideBySideInTheFileWhateverEachStreamCosts) {
    // A minute of small video with two mono tracks, the second silent until 62 s (so that
    // stripping silent tracks has to start over and keep it).
    testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=64", "-f", "lavfi", "-i",
                                  "sine=f=440:r=48000:d=64", "-f", "lavfi", "-i",
                                  "aevalsrc=if(gte(t\\,62)\\,0.5*sin(2*PI*440*t)\\,0):s=48000:d=64", "-map", "0:v",
                                  "-map", "1:a", "-map", "2:a", "-c:v", "libx264", "-preset", "ultrafast", "-g", "50",
                                  "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", "source.mov"});
    ASSERT_LE(testsupport::interleavingGap(tree.path("source.mov").string()), 0.5);
    struct Case {
        const char* name;
        QKZadoSettingsDictionary video;
        QKZadoSettingsDictionary audio;
        size_t audioTracks;
    };
    const Case cases[] = {
        {"passthrough", {}, {}, 2},
        {"video encoded", encodeTo("avc1"), {}, 2},
        {"sound encoded", {}, {{settingskey::audiocodec, int64_t(fourCharCode("aac "))}}, 1},
        {"silent tracks stripped, then kept", {}, {{settingskey::stripSilentTracks, true}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = tree.path(std::string(c.name) + ".mov").string();
        Conversion conversion(sourceItem(tree.path("source.mov")), output, 0);
        if (!c.video.empty()) conversion.converter->setVideoSettings(c.video);
        if (!c.audio.empty()) conversion.converter->setAudioSettings(c.audio);
        conversion.run();
        ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
        const auto probe = testsupport::probeMedia(output);
        EXPECT_EQ(streamsOfType(probe, "audio").size(), c.audioTracks);
        EXPECT_NEAR(seconds(probe["format"]), 64, 0.1);
        EXPECT_LE(testsupport::interleavingGap(output), 0.5);
    }
}

// A source none of whose pictures decodes: the run says why, and as nothing could be written,
// it leaves no file (neither under the output's name nor as a partial one).
TEST_F(QKZadoConversion, AnUndecodableSourceSaysWhyAndLeavesNoFile) {
    testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=1", "-c:v", "prores_ks", "source.mov"});
    // Every picture's bytes become zeros: the media data box keeps its size, its content is gone.
    std::fstream file(tree.path("source.mov"), std::ios::in | std::ios::out | std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    const size_t mdat = bytes.find("mdat");
    ASSERT_NE(mdat, std::string::npos);
    const size_t size = (size_t(uint8_t(bytes[mdat - 4])) << 24) | (size_t(uint8_t(bytes[mdat - 3])) << 16) |
                        (size_t(uint8_t(bytes[mdat - 2])) << 8) | uint8_t(bytes[mdat - 1]);
    ASSERT_GT(size, 8u);
    file.seekp(std::streamoff(mdat + 4));
    const std::string zeros(size - 8, '\0');
    file.write(zeros.data(), std::streamsize(zeros.size()));
    file.close();

    std::filesystem::create_directories(tree.path("out"));
    Conversion conversion(sourceItem(tree.path("source.mov")), tree.path("out/clip.mov").string(), 0);
    conversion.converter->setVideoSettings(encodeTo("avc1"));
    conversion.run();
    ASSERT_TRUE(conversion.converter->error());
    EXPECT_NE(conversion.converter->error()->description().find("Cannot decode a video sample"), std::string::npos)
        << conversion.converter->error()->description();
    EXPECT_TRUE(std::filesystem::is_empty(tree.path("out")));
}

namespace {

// How many packets ffprobe reads from a file's stream ("v:0").
int packetsRead(const std::string& path, const std::string& stream) {
    const auto result = testsupport::runProcess(
        "/usr/bin/ffprobe", {"-v", "error", "-select_streams", stream, "-count_packets", "-show_entries",
                             "stream=nb_read_packets", "-of", "csv=p=0", path});
    const auto digits = result.standardOutput.find_first_of("0123456789");
    return digits == std::string::npos ? 0 : std::stoi(result.standardOutput.substr(digits));
}

// Sets the 4-byte size of an atom of the type (the first, or the one after as many others) to 0.
void zeroAtomSize(const std::filesystem::path& path, const std::string& type, int skipped = 0) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
    size_t at = bytes.find(type);
    for (int i = 0; i < skipped && at != std::string::npos; ++i) at = bytes.find(type, at + 1);
    ASSERT_NE(at, std::string::npos) << type;
    ASSERT_GE(at, 4u);
    file.seekp(std::streamoff(at - 4));
    file.write("\0\0\0\0", 4);
}

}  // namespace

// A table of the video's sample tables whose size reads 0 swallows the tables after it. Where
// FFmpeg still reads the video, every run holds the picture; where it reads none, the run fails
// and leaves no file: a run never ends as a movie with the sound alone.
TEST_F(QKZadoConversion, DamagedVideoTablesGiveThePictureOrAnError) {
    // B-frames give a composition-offset table ("ctts"); MPEG-2's open groups of pictures a
    // partial-sync table ("stps").
    makeClip(tree, "h264.mov", {"-c:v", "libx264", "-bf", "2", "-g", "10", "-pix_fmt", "yuv420p"}, tone(440, 8000),
             {"-c:a", "pcm_s16le"});
    makeClip(tree, "mpeg2.mov", {"-c:v", "mpeg2video", "-bf", "2", "-g", "10"}, tone(440, 8000), {"-c:a", "pcm_s16le"});
    const std::pair<const char*, const char*> tables[] = {
        {"h264.mov", "stss"}, {"h264.mov", "stts"}, {"h264.mov", "ctts"}, {"mpeg2.mov", "stps"}};
    const char* runs[] = {"copy", "re-encode", "trim"};
    for (const auto& [source, table] : tables) {
        const std::string damaged = tree.path(std::string(table) + "-" + source).string();
        std::filesystem::copy_file(tree.path(source), damaged);
        zeroAtomSize(damaged, table);
        const int videoPackets = packetsRead(damaged, "v:0");
        for (const char* run : runs) {
            SCOPED_TRACE(std::string(table) + " of " + source + ", " + run);
            auto item = sourceItem(damaged);
            const bool trimmed = std::string(run) == "trim";
            if (trimmed) {
                item->setTrimStart(qkvk::QKVKMediaTime::make(5, 25));
                item->setTrimEnd(qkvk::QKVKMediaTime::make(20, 25));
            }
            const std::string output = tree.path(std::string(table) + "-" + run + ".mov").string();
            Conversion conversion(item, output, 0);
            if (std::string(run) == "re-encode") conversion.converter->setVideoSettings(encodeTo("avc1"));
            conversion.run();
            if (videoPackets == 0) {
                EXPECT_EQ(conversion.converter->error(),
                          (qkvk::QKVKError{"QKZadoClipFatal", -11, "Could not open movie file"}));
                EXPECT_FALSE(std::filesystem::exists(output));
                continue;
            }
            ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
            EXPECT_EQ(packetsRead(output, "v:0"), trimmed ? 15 : videoPackets);
        }
    }
}

// Sound that starts 5 s after the picture in a transport stream (already past the 5 s the
// analysis reads): the reader finds its rate and channels further on, and the copy holds
// picture and sound.
TEST_F(QKZadoConversion, LateTransportStreamSoundIsFoundAndCopied) {
    testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=6", "-itsoffset", "5", "-f", "lavfi",
                                  "-i", "aevalsrc=0.5*sin(2*PI*1000*t):s=48000:d=1", "-map", "0:v", "-map", "1:a", "-c:v", "libx264",
                                  "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mpegts", "late.ts"});
    const std::string output = tree.path("late.mov").string();
    Conversion conversion(sourceItem(tree.path("late.ts")), output, 0);
    conversion.run();
    ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
    const auto probe = testsupport::probeMedia(output);
    ASSERT_EQ(streamsOfType(probe, "video").size(), 1u);
    EXPECT_EQ(packetsRead(output, "v:0"), 150);
    const auto audio = streamsOfType(probe, "audio");
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0]["sample_rate"], "48000");
    EXPECT_EQ(audio[0]["channels"], 1);
    // In its place: 5 s after the first picture, as the source was made.
    EXPECT_NEAR(firstAudible(output), 5.0, 2.0 / 1000);
}

// Sound that no analysis finds the rate and channels of (here a stream without a packet) is
// left out and named in the log; the rest of the movie is converted.
TEST_F(QKZadoConversion, SoundWithoutParametersIsLeftOutAndNamed) {
    testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=1", "-f", "lavfi", "-i",
                                  "sine=r=48000:d=1", "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-pix_fmt",
                                  "yuv420p", "-c:a", "aac", "-frames:a", "0", "-f", "mpegts", "mute.ts"});
    const std::string output = tree.path("mute.mov").string();
    Conversion conversion(sourceItem(tree.path("mute.ts")), output, 0);
    const std::string log = loggedBy([&] { conversion.run(); });
    ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
    EXPECT_NE(log.find("mute.ts, stream 1: no sample rate or channel count found; the sound is left out"),
              std::string::npos)
        << log;
    const auto probe = testsupport::probeMedia(output);
    EXPECT_EQ(packetsRead(output, "v:0"), 25);
    EXPECT_TRUE(streamsOfType(probe, "audio").empty());
}

// A QuickTime movie whose video has several edits, for which FFmpeg hands the media once per
// edit with what each edit does not show flagged: the copy and the re-encode show the frames
// the edits show, once each and in their places, as ffmpeg decodes the source.
namespace {

// Edits over a 4 s movie's media, whose first edit starts at `first` ticks of `second` a second.
struct SeveralEdits {
    std::string name;
    std::function<std::vector<testsupport::TrackHeaders::Edit>(int64_t first, int64_t second)> edits;  // durations in ms
    size_t frames;
    bool followOn = false;  // the edits follow on in the media: the frames too, at 25 a second
};

void PrintTo(const SeveralEdits& c, std::ostream* out) { *out << c.name; }

const SeveralEdits kSeveralEdits[] = {
    // The same 4 s in three consecutive edits, the later two starting between key frames
    // (the third inside a frame, which FFmpeg shows 0.02 s early, moving the rest).
    {"three.mov",
     [](int64_t first, int64_t second) {
         return std::vector<testsupport::TrackHeaders::Edit>{
             {1000, first}, {1500, first + second}, {1500, first + second * 5 / 2}};
     },
     100, true},
    // 1 s, then from 2 s on.
    {"skip.mov",
     [](int64_t first, int64_t second) {
         return std::vector<testsupport::TrackHeaders::Edit>{{1000, first}, {2000, first + 2 * second}};
     },
     75},
    // 1 s, then from 1.6 s on: the frames of 1-1.6 s are decoded for the second edit, never
    // shown.
    {"inside.mov",
     [](int64_t first, int64_t second) {
         return std::vector<testsupport::TrackHeaders::Edit>{{1000, first}, {2400, first + second * 8 / 5}};
     },
     85},
};

struct EditPath {
    const char* name;
    bool copy;
};

void PrintTo(const EditPath& path, std::ostream* out) { *out << path.name; }

class QKZadoConversionEdits : public QKZadoConversion,
                              public testing::WithParamInterface<std::tuple<SeveralEdits, EditPath>> {};

}  // namespace

TEST_P(QKZadoConversionEdits, SeveralEditsShowWhatTheEditsShow) {
    const auto& [c, path] = GetParam();
    // 4 s at 25 frames a second, a key frame every 2 s, B-frames (so the one edit skips the
    // media's first ticks).
    testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=4", "-f", "lavfi", "-i",
                                  "sine=r=48000:d=4", "-c:v", "libx264", "-g", "50", "-bf", "2", "-pix_fmt", "yuv420p",
                                  "-c:a", "pcm_s16le", "whole.mov"});
    const auto headers = testsupport::readMovieHeaders(tree.path("whole.mov").string());
    ASSERT_TRUE(std::holds_alternative<testsupport::MovieHeaders>(headers));
    const auto& video = std::get<testsupport::MovieHeaders>(headers).tracks.at(0);
    ASSERT_EQ(video.handler, "vide");
    ASSERT_EQ(video.edits.size(), 1u);
    const std::string source = tree.path(c.name).string();
    std::filesystem::copy_file(tree.path("whole.mov"), source);
    testsupport::replaceEditList(source, 0, c.edits(video.edits[0].mediaTime, video.mediaTimeScale));
    const auto shown = testsupport::decodedFrames(source);
    ASSERT_EQ(shown.size(), c.frames) << c.name;
    const auto expectedTime = [&](size_t i) { return c.followOn ? i * 0.04 : shown[i].time - shown[0].time; };
    const std::string output = tree.path((path.copy ? "copy-" : "encode-") + c.name).string();
    Conversion conversion(sourceItem(source), output, 0);
    if (!path.copy) conversion.converter->setVideoSettings(encodeTo("avc1"));
    conversion.run();
    ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
    const auto frames = testsupport::decodedFrames(output);
    ASSERT_EQ(frames.size(), c.frames);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_NEAR(frames[i].time - frames[0].time, expectedTime(i), 0.001) << i;
        if (path.copy) {
            EXPECT_EQ(frames[i].hash, shown[i].hash) << i;
        }
    }
    // To the end of its last frame.
    EXPECT_NEAR(seconds(streamsOfType(testsupport::probeMedia(output), "video").at(0)),
                expectedTime(frames.size() - 1) + 0.04, 0.001);
}

INSTANTIATE_TEST_SUITE_P(Edits, QKZadoConversionEdits,
                         testing::Combine(testing::ValuesIn(kSeveralEdits),
                                          testing::Values(EditPath{"copy", true}, EditPath{"re-encode", false})),
                         testsupport::RowNamed());

// A movie with a second video track FFmpeg reads no frame of (its time-to-sample table's size
// reads 0, or its edit list is one empty edit): that track is left out and named in the log,
// the first one is converted.
TEST_F(QKZadoConversion, AnUnreadableSecondVideoTrackIsLeftOut) {
    testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=1", "-f", "lavfi", "-i",
                                  "testsrc=s=64x48:r=25:d=1", "-f", "lavfi", "-i", "sine=r=8000:d=1", "-map", "0:v",
                                  "-map", "1:v", "-map", "2:a", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a",
                                  "pcm_s16le", "two.mov"});
    const std::string damaged = tree.path("damaged.mov").string(), empty = tree.path("empty.mov").string();
    std::filesystem::copy_file(tree.path("two.mov"), damaged);
    zeroAtomSize(damaged, "stts", 1);
    std::filesystem::copy_file(tree.path("two.mov"), empty);
    testsupport::replaceEditList(empty, 1, {{1000, -1}});
    const auto firstTrack = testsupport::decodedFrames(tree.path("two.mov").string());
    for (const std::string& source : {damaged, empty}) {
        SCOPED_TRACE(source);
        ASSERT_EQ(packetsRead(source, "v:1"), 0);
        const std::string output = source + ".out.mov";
        Conversion conversion(sourceItem(source), output, 0);
        const std::string log = loggedBy([&] { conversion.run(); });
        ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
        EXPECT_NE(log.find(", stream 1: the video has no frame to read (a damaged sample table, or edits that show "
                           "none); the video is left out"),
                  std::string::npos)
            << log;
        const auto probe = testsupport::probeMedia(output);
        EXPECT_EQ(streamsOfType(probe, "video").size(), 1u);
        EXPECT_EQ(streamsOfType(probe, "audio").size(), 1u);
        const auto frames = testsupport::decodedFrames(output);
        ASSERT_EQ(frames.size(), firstTrack.size());
        for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].hash, firstTrack[i].hash) << i;
    }
}
