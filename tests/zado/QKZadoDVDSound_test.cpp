// DVD LPCM sound in MPEG program streams: its packets carry headers of their own, so that a
// copy into QuickTime writes it as linear PCM, and a conversion decodes it by its codec.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Zado/QKZadoFileConverter.h"
#include "support/ConversionRuns.h"
#include "support/MediaFiles.h"

using namespace zado;
using nerith::fourCharCode;
using testsupport::Conversion;
using testsupport::seconds;
using testsupport::sourceItem;
using testsupport::streamsOfType;

namespace {

class QKZadoDVDSound : public testsupport::MediaTest {};

}  // namespace

TEST_F(QKZadoDVDSound, DVDLinearPCMIsCopiedAndConverted) {
    // MPEG-2 picture in camera-like groups; a tone that sets in at 1 s.
    const auto make = [&](const std::string& name, const std::vector<std::string>& sound) {
        std::vector<std::string> arguments = {
            "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=3", "-f", "lavfi", "-i",
            "aevalsrc=if(gte(t\\,1)\\,0.5*sin(2*PI*1000*(t-1))\\,0)|if(gte(t\\,1)\\,0.5*sin(2*PI*500*(t-1))\\,0):s=48000:d=3",
            "-c:v", "mpeg2video", "-bf", "2", "-g", "12", "-b:v", "2M", "-c:a", "pcm_dvd"};
        arguments.insert(arguments.end(), sound.begin(), sound.end());
        arguments.push_back(name);
        testsupport::makeMedia(tree, arguments);
    };
    make("16.vob", {"-f", "vob"});
    make("24.mpg", {"-sample_fmt", "s32", "-f", "dvd"});
    struct Case {
        const char* source;
        const char* audioCodec;  // nullptr: a copy
    };
    const Case cases[] = {{"16.vob", nullptr}, {"16.vob", "lpcm"}, {"24.mpg", nullptr}, {"24.mpg", "lpcm"}};
    for (const Case& c : cases) {
        const std::string name = std::string(c.source) + (c.audioCodec ? " converted" : " copied");
        SCOPED_TRACE(name);
        const std::string output = tree.path(name + ".mov").string();
        Conversion conversion(sourceItem(tree.path(c.source)), output, 0);
        if (c.audioCodec)
            conversion.converter->setAudioSettings(
                QKZadoSettingsDictionary{{settingskey::audiocodec, int64_t(fourCharCode(c.audioCodec))}});
        conversion.run();
        ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
        const auto probe = testsupport::probeMedia(output);
        const auto video = streamsOfType(probe, "video");
        const auto audio = streamsOfType(probe, "audio");
        ASSERT_EQ(video.size(), 1u);
        ASSERT_EQ(audio.size(), 1u);
        EXPECT_EQ(video[0]["codec_name"], "mpeg2video");
        EXPECT_EQ(audio[0]["channels"], 2);
        EXPECT_EQ(audio[0]["sample_rate"], "48000");
        EXPECT_NEAR(seconds(audio[0]), 3.0, 0.05);
        EXPECT_NEAR(testsupport::firstAudible(output), 1.0, 0.005);
    }
}
