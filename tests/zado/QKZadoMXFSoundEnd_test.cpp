// MXF holds its picture only as far as its sound goes and its sound only as far as its picture:
// sound that ends before the picture is filled with silence to the picture's end, and a
// picture that ends before the sound holds its last frame to the sound's end, so that nothing
// of either is lost.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "Zado/QKZadoFileConverter.h"
#include "support/ConversionRuns.h"
#include "support/MediaFiles.h"
#include "support/ProcessRunner.h"

using namespace zado;
using nerith::fourCharCode;
using testsupport::Conversion;
using testsupport::seconds;
using testsupport::sourceItem;

namespace {

// A picture of `pictureSeconds` (25 fps, camera-like groups with B-frames) and, per sound
// argument list, one sound track (each a lavfi source; all mapped in order).
void makeSource(testsupport::TempTree& tree, const std::string& name, const std::vector<std::string>& video,
                const std::vector<std::string>& sounds, const std::vector<std::string>& soundCodec,
                const std::string& pictureSeconds = "4") {
    std::vector<std::string> arguments = {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=" + pictureSeconds};
    for (const std::string& sound : sounds) arguments.insert(arguments.end(), {"-f", "lavfi", "-i", sound});
    arguments.insert(arguments.end(), {"-map", "0:v"});
    for (size_t i = 0; i < sounds.size(); ++i) arguments.insert(arguments.end(), {"-map", std::to_string(i + 1) + ":a"});
    arguments.insert(arguments.end(), video.begin(), video.end());
    arguments.insert(arguments.end(), soundCodec.begin(), soundCodec.end());
    arguments.push_back(name);
    testsupport::makeMedia(tree, arguments);
}

// Seconds to the end of the last sample of the first audio stream whose magnitude reaches 0.05.
double lastAudible(const std::string& path) {
    const auto decoded = testsupport::runProcess(
        "/usr/bin/ffmpeg", {"-hide_banner", "-nostats", "-v", "error", "-i", path, "-map", "0:a:0", "-af",
                            "pan=mono|c0=c0,aresample=first_pts=0", "-ar", "48000", "-f", "f32le", "-"});
    EXPECT_EQ(decoded.exitStatus, 0) << decoded.standardError;
    const auto* samples = reinterpret_cast<const float*>(decoded.standardOutput.data());
    for (size_t i = decoded.standardOutput.size() / sizeof(float); i-- > 0;)
        if (std::abs(samples[i]) >= 0.05) return double(i + 1) / 48000;
    return -1;
}

const std::vector<std::string> kH264 = {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "12",
                                       "-pix_fmt", "yuv420p"};
const std::vector<std::string> kProRes = {"-c:v", "prores_ks", "-profile:v", "0"};
const std::vector<std::string> kMPEG2 = {"-c:v", "mpeg2video", "-bf", "2", "-g", "12", "-b:v", "4M"};

// The lowest PSNR (dB) of the output's frames from `from` on against the source's frame
// `held`, as ffmpeg's psnr filter measures them; infinity where they are equal.
double lowestPSNRAgainst(const std::string& output, int from, const std::string& source, int held) {
    const std::string graph = "[0:v]trim=start_frame=" + std::to_string(from) + ",setpts=N/25/TB[a];[1:v]trim=start_frame=" +
                              std::to_string(held) + ",loop=loop=-1:size=1,setpts=N/25/TB[b];[a][b]psnr=shortest=1";
    const auto compared = testsupport::runProcess(
        "/usr/bin/ffmpeg", {"-hide_banner", "-nostats", "-i", output, "-i", source, "-lavfi", graph, "-f", "null", "-"});
    EXPECT_EQ(compared.exitStatus, 0) << compared.standardError;
    const size_t at = compared.standardError.find(" min:");
    if (at == std::string::npos) return 0;
    const std::string value = compared.standardError.substr(at + 5, compared.standardError.find(' ', at + 5) - at - 5);
    return value == "inf" ? std::numeric_limits<double>::infinity() : std::stod(value);
}

struct SoundEndCase {
    const char* name;
    std::vector<std::string> video;  // the source's picture codec
    std::vector<std::string> sounds;
    std::vector<std::string> soundCodec;
    const char* container;  // the source's
    int32_t outputType;
    const char* videoCodec;  // nullptr: the picture is copied
    bool strip;
    int soundChannels;
};

void PrintTo(const SoundEndCase& c, std::ostream* os) { *os << c.name; }

class QKZadoMXFSoundEnd : public testsupport::MediaTest, public testing::WithParamInterface<SoundEndCase> {};

struct PictureEndCase {
    const char* name;
    std::vector<std::string> video;  // the source's picture codec
    const char* videoCodec;          // nullptr: the picture is copied
    int32_t outputType;
    bool encodedAgain;  // the held picture is encoded again (a long-GOP copy)
};

void PrintTo(const PictureEndCase& c, std::ostream* os) { *os << c.name; }

class QKZadoMXFPictureEnd : public testsupport::MediaTest, public testing::WithParamInterface<PictureEndCase> {};

}  // namespace

TEST_P(QKZadoMXFSoundEnd, SoundThatEndsFirstIsFilledToThePicturesEnd) {
    const SoundEndCase& c = GetParam();
    const std::string source = std::string("source.") + c.container;
    makeSource(tree, source, c.video, c.sounds, c.soundCodec);
    const std::string output = tree.path("output.mxf").string();
    Conversion conversion(sourceItem(tree.path(source)), output, c.outputType);
    if (c.videoCodec)
        conversion.converter->setVideoSettings(
            QKZadoSettingsDictionary{{settingskey::videocodec, int64_t(fourCharCode(c.videoCodec))}});
    if (c.strip)
        conversion.converter->setAudioSettings(QKZadoSettingsDictionary{{settingskey::stripSilentTracks, true}});
    conversion.run();
    ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();

    EXPECT_EQ(testsupport::decodedFrames(output).size(), 100u);
    const auto streams = testsupport::pictureAndSound(output);
    ASSERT_TRUE(streams);
    const auto& [video, audio] = *streams;
    EXPECT_EQ(audio["channels"], c.soundChannels);
    EXPECT_NEAR(seconds(video), 4.0, 0.001);
    EXPECT_NEAR(seconds(audio), 4.0, 0.001);
    // The sound itself keeps its place and length; what follows it is silence.
    EXPECT_NEAR(testsupport::firstAudible(output, 0.05), 0.0, 0.001);
    EXPECT_NEAR(lastAudible(output), 3.6, 0.01);
}

namespace {

// A 4 s picture and sound of 3.6 s.
const std::string kTone = "sine=f=440:r=48000:d=3.6";
const std::vector<std::string> kPCM16 = {"-c:a", "pcm_s16le"};
// A tone and a silent track: consolidated into one, or the silent one stripped.
const std::vector<std::string> kToneAndSilence = {kTone, "anullsrc=r=48000:cl=mono,atrim=duration=3.6"};

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Sources, QKZadoMXFSoundEnd,
    testing::Values(SoundEndCase{"H264Copied", kH264, {kTone}, kPCM16, "mov", 1, nullptr, false, 1},
                    SoundEndCase{"H264ReencodedToProRes", kH264, {kTone}, kPCM16, "mov", 1, "apcn", false, 1},
                    SoundEndCase{"ProResCopied", kProRes, {kTone}, {"-c:a", "pcm_s24le"}, "mov", 1, nullptr, false, 1},
                    SoundEndCase{"ProResCopiedSecondType", kProRes, {kTone}, {"-c:a", "pcm_s24le"}, "mov", 2, nullptr,
                                 false, 1},
                    // A phone's: AAC at 44.1 kHz in MPEG-4.
                    SoundEndCase{"AACAt44kHzConverted", kH264, {"sine=f=440:r=44100:d=3.6"}, {"-c:a", "aac"}, "mp4", 1,
                                 nullptr, false, 1},
                    SoundEndCase{"TwoTracksConsolidated", kH264, kToneAndSilence, kPCM16, "mov", 1, nullptr, false, 2},
                    SoundEndCase{"SilentTrackStripped", kH264, kToneAndSilence, kPCM16, "mov", 1, nullptr, true, 1}),
    [](const testing::TestParamInfo<SoundEndCase>& info) { return std::string(info.param.name); });

TEST_P(QKZadoMXFPictureEnd, PictureThatEndsFirstHoldsItsLastFrameToTheSoundsEnd) {
    const PictureEndCase& c = GetParam();
    // A 3 s picture and a 4 s tone.
    makeSource(tree, "source.mov", c.video, {"sine=f=440:r=48000:d=4"}, {"-c:a", "pcm_s16le"}, "3");
    const std::string output = tree.path("output.mxf").string();
    Conversion conversion(sourceItem(tree.path("source.mov")), output, c.outputType);
    if (c.videoCodec)
        conversion.converter->setVideoSettings(
            QKZadoSettingsDictionary{{settingskey::videocodec, int64_t(fourCharCode(c.videoCodec))}});
    conversion.run();
    ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();

    const auto streams = testsupport::pictureAndSound(output);
    ASSERT_TRUE(streams);
    const auto& [video, audio] = *streams;
    EXPECT_NEAR(seconds(video), 4.0, 0.001);
    EXPECT_NEAR(seconds(audio), 4.0, 0.001);
    // Every sample of the sound, at its place.
    EXPECT_NEAR(testsupport::firstAudible(output, 0.05), 0.0, 0.001);
    EXPECT_NEAR(lastAudible(output), 4.0, 0.001);
    // The source's 75 frames, then its last one held for a second: the same packet where each
    // decodes on its own, encoded again from the last picture of a long-GOP copy.
    const auto source = testsupport::decodedFrames(tree.path("source.mov").string());
    const auto frames = testsupport::decodedFrames(output);
    ASSERT_EQ(source.size(), 75u);
    ASSERT_EQ(frames.size(), 100u);
    if (c.encodedAgain)
        EXPECT_GT(lowestPSNRAgainst(output, 75, tree.path("source.mov").string(), 74), 35);
    else
        for (size_t i = 75; i < frames.size(); ++i) EXPECT_EQ(frames[i].hash, frames[74].hash) << "frame " << i;
    if (!c.videoCodec) {
        for (size_t i = 0; i < source.size(); ++i) EXPECT_EQ(frames[i].hash, source[i].hash) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, QKZadoMXFPictureEnd,
    testing::Values(PictureEndCase{"ProResCopied", kProRes, nullptr, 1, false},
                    PictureEndCase{"ProResCopiedSecondType", kProRes, nullptr, 2, false},
                    PictureEndCase{"H264ReencodedToProRes", kH264, "apcn", 1, false},
                    PictureEndCase{"H264Copied", kH264, nullptr, 1, true},
                    PictureEndCase{"MPEG2Copied", kMPEG2, nullptr, 1, true}),
    [](const testing::TestParamInfo<PictureEndCase>& info) { return std::string(info.param.name); });
