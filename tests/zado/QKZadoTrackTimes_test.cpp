#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Zado/QKZadoFileConverter.h"
#include "platform/qkvk/QKVKMediaTime.h"
#include "support/ConversionRuns.h"
#include "support/MediaFiles.h"

// Every track of a conversion keeps its time against the others.
using namespace zado;
using nerith::fourCharCode;
using testsupport::Conversion;
using testsupport::firstAudible;
using testsupport::sourceItem;

namespace {

// A 1 kHz tone that sets in 0.3 s into the sound (its first audible sample is sharp).
const std::string kToneAfterSilence = "aevalsrc=if(gte(t\\,0.3)\\,0.5*sin(2*PI*1000*(t-0.3))\\,0):s=48000:d=1.5";

}  // namespace

class QKZadoTrackTimes : public testsupport::MediaTest {};

// Each source has one track starting 0.48 s after the other; each path must keep that offset.
TEST_F(QKZadoTrackTimes, ATrackThatStartsLateKeepsItsStartInEveryPath) {
    const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=2"};
    const std::vector<std::string> sound = {"-f", "lavfi", "-i", kToneAfterSilence};
    const std::vector<std::string> late = {"-itsoffset", "0.48"};
    const std::vector<std::string> h264 = {"-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-bf", "3", "-pix_fmt", "yuv420p"};
    struct Source {
        const char* name;
        std::vector<std::vector<std::string>> arguments;
    };
    const Source sources[] = {
        // The sound track begins with an empty edit.
        {"empty edit.mov", {picture, late, sound, h264, {"-c:a", "pcm_s16le"}}},
        {"late sound.mp4", {picture, late, sound, h264, {"-c:a", "aac"}}},
        // Fragments without start times in the header: the first sample itself carries its time.
        {"later first sample.mov",
         {picture, late, sound, h264, {"-c:a", "pcm_s16le", "-movflags", "frag_keyframe+empty_moov+default_base_moof+delay_moov"}}},
        // The sound comes first (frames are not repeated to fill the picture's start).
        {"late picture.mov", {late, picture, sound, h264, {"-fps_mode", "passthrough", "-c:a", "pcm_s16le"}}},
    };
    struct Path {
        const char* name;
        QKZadoSettingsDictionary video;
        QKZadoSettingsDictionary audio;
        int64_t trimStart;  // frames at 25 per second; 0: not trimmed
    };
    const Path paths[] = {
        {"copy", {}, {}, 0},
        {"audio conversion", {}, {{settingskey::audiocodec, int64_t(fourCharCode("lpcm"))}}, 0},
        {"re-encode", {{settingskey::videocodec, int64_t(fourCharCode("apcn"))}}, {}, 0},
        {"trimmed copy", {}, {}, 5},
    };
    for (const Source& source : sources) {
        std::vector<std::string> arguments;
        for (const auto& part : source.arguments) arguments.insert(arguments.end(), part.begin(), part.end());
        arguments.push_back(source.name);
        testsupport::makeMedia(tree, arguments);
        const std::string input = tree.path(source.name).string();
        // The tone against the first frame: 0.78 s, or -0.18 s when the picture is late.
        const double audible = firstAudible(input);
        const auto probe = testsupport::probeMedia(input);
        const double pictureStart = testsupport::seconds(testsupport::streamsOfType(probe, "video")[0], "start_time") -
                                    testsupport::seconds(probe["format"], "start_time");
        for (const Path& path : paths) {
            SCOPED_TRACE(std::string(source.name) + ", " + path.name);
            auto item = sourceItem(input);
            // A trim cuts every track on the movie's timeline: a picture that began before the
            // trim starts at it, and the tone moves that much closer to the first frame.
            double expected = audible;
            if (path.trimStart != 0) {
                item->setTrimStart(qkvk::QKVKMediaTime::make(path.trimStart, 25));
                item->setTrimEnd(qkvk::QKVKMediaTime::make(45, 25));
                expected -= std::max(0.0, path.trimStart / 25.0 - pictureStart);
            }
            const std::string output = tree.path(std::string(source.name) + " " + path.name + ".mov").string();
            Conversion conversion(item, output, 0);
            conversion.converter->setVideoSettings(path.video);
            conversion.converter->setAudioSettings(path.audio);
            conversion.run();
            ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
            EXPECT_NEAR(firstAudible(output), expected, 0.001);
        }
    }
}
