// MXF holds its picture only as far as its sound goes: sound that ends before the picture is
// filled with silence to the picture's end, so that no picture is lost.
#include <gtest/gtest.h>

#include <cmath>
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
using testsupport::streamsOfType;

namespace {

// A 4 s picture (25 fps, camera-like groups with B-frames) and, per sound argument list, one
// sound track of 3.6 s (each a lavfi source; all mapped in order).
void makeSource(testsupport::TempTree& tree, const std::string& name, const std::vector<std::string>& video,
                const std::vector<std::string>& sounds, const std::vector<std::string>& soundCodec) {
    std::vector<std::string> arguments = {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=4"};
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

class QKZadoMXFSoundEnd : public testsupport::MediaTest {};

}  // namespace

TEST_F(QKZadoMXFSoundEnd, SoundThatEndsFirstIsFilledToThePicturesEnd) {
    const std::string tone = "sine=f=440:r=48000:d=3.6";
    const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "12",
                                           "-pix_fmt", "yuv420p"};
    makeSource(tree, "h264.mov", h264, {tone}, {"-c:a", "pcm_s16le"});
    makeSource(tree, "prores.mov", {"-c:v", "prores_ks", "-profile:v", "0"}, {tone}, {"-c:a", "pcm_s24le"});
    // A phone's: AAC at 44.1 kHz in MPEG-4.
    makeSource(tree, "phone.mp4", h264, {"sine=f=440:r=44100:d=3.6"}, {"-c:a", "aac"});
    // A tone and a silent track: consolidated into one, or the silent one stripped.
    makeSource(tree, "two.mov", h264, {tone, "anullsrc=r=48000:cl=mono,atrim=duration=3.6"}, {"-c:a", "pcm_s16le"});

    struct Case {
        const char* name;
        const char* source;
        int32_t outputType;
        const char* videoCodec;  // nullptr: the picture is copied
        bool strip;
        int soundChannels;
    };
    const Case cases[] = {
        {"H.264 copied", "h264.mov", 1, nullptr, false, 1},
        {"H.264 re-encoded to ProRes", "h264.mov", 1, "apcn", false, 1},
        {"ProRes copied", "prores.mov", 1, nullptr, false, 1},
        {"ProRes copied, second MXF type", "prores.mov", 2, nullptr, false, 1},
        {"AAC at 44.1 kHz converted", "phone.mp4", 1, nullptr, false, 1},
        {"two tracks consolidated", "two.mov", 1, nullptr, false, 2},
        {"silent track stripped", "two.mov", 1, nullptr, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = tree.path(std::string(c.name) + ".mxf").string();
        Conversion conversion(sourceItem(tree.path(c.source)), output, c.outputType);
        if (c.videoCodec)
            conversion.converter->setVideoSettings(
                QKZadoSettingsDictionary{{settingskey::videocodec, int64_t(fourCharCode(c.videoCodec))}});
        if (c.strip)
            conversion.converter->setAudioSettings(QKZadoSettingsDictionary{{settingskey::stripSilentTracks, true}});
        conversion.run();
        ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();

        EXPECT_EQ(testsupport::decodedFrames(output).size(), 100u);
        const auto probe = testsupport::probeMedia(output);
        const auto video = streamsOfType(probe, "video");
        const auto audio = streamsOfType(probe, "audio");
        ASSERT_EQ(video.size(), 1u);
        ASSERT_EQ(audio.size(), 1u);
        EXPECT_EQ(audio[0]["channels"], c.soundChannels);
        EXPECT_NEAR(seconds(video[0]), 4.0, 0.001);
        EXPECT_NEAR(seconds(audio[0]), 4.0, 0.001);
        // The sound itself keeps its place and length; what follows it is silence.
        EXPECT_NEAR(testsupport::firstAudible(output, 0.05), 0.0, 0.001);
        EXPECT_NEAR(lastAudible(output), 3.6, 0.01);
    }
}
