#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "Zado/QKZadoFileConverter.h"
#include "platform/qkvk/QKVKMediaTime.h"
#include "support/ConversionRuns.h"
#include "support/MediaFiles.h"
#include "support/ProcessRunner.h"
#include "support/TestRows.h"

// Every track of a conversion keeps its time against the others: a track that starts after
// another, and sound after a stretch that cannot be decoded.
using namespace zado;
using nerith::fourCharCode;
using testsupport::Conversion;
using testsupport::firstAudible;
using testsupport::sourceItem;

namespace {

// A 1 kHz tone that sets in 0.3 s into the sound (its first audible sample is sharp).
const std::string kToneAfterSilence = "aevalsrc=if(gte(t\\,0.3)\\,0.5*sin(2*PI*1000*(t-0.3))\\,0):s=48000:d=1.5";

// Overwrites every packet of the file's first audio stream timed in [from, to) with bytes no
// decoder takes for a frame.
void damageSoundBetween(const std::string& path, double from, double to) {
    const auto packets = testsupport::runProcess(
        "/usr/bin/ffprobe",
        {"-v", "error", "-select_streams", "a:0", "-show_entries", "packet=pts_time,size,pos", "-of", "csv=p=0", path});
    ASSERT_EQ(packets.exitStatus, 0) << packets.standardError;
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    int damaged = 0;
    std::istringstream lines(packets.standardOutput);
    for (std::string line; std::getline(lines, line);) {
        double time = 0;
        long long size = 0, position = 0;
        char comma = 0;
        std::istringstream fields(line);
        if (!(fields >> time >> comma >> size >> comma >> position) || time < from || time >= to) continue;
        file.seekp(position);
        file << std::string(static_cast<size_t>(size), '\xff');
        ++damaged;
    }
    ASSERT_TRUE(file.good());
    ASSERT_GT(damaged, 10);
}

// Seconds from the first video frame to the last sample of the first audio stream's channel whose
// magnitude reaches threshold, as ffmpeg decodes it.
double lastAudible(const std::string& path, int channel = 0, double threshold = 0.05) {
    const auto probe = testsupport::probeMedia(path);
    const auto video = testsupport::streamsOfType(probe, "video");
    const double videoStart =
        video.empty() ? 0.0 : testsupport::seconds(video[0], "start_time") - testsupport::seconds(probe["format"], "start_time");
    const auto decoded = testsupport::runProcess(
        "/usr/bin/ffmpeg", {"-hide_banner", "-nostats", "-v", "error", "-i", path, "-map", "0:a:0", "-af",
                            "pan=mono|c0=c" + std::to_string(channel) + ",aresample=first_pts=0", "-ar", "48000", "-f",
                            "f32le", "-"});
    EXPECT_EQ(decoded.exitStatus, 0) << decoded.standardError;
    const auto* samples = reinterpret_cast<const float*>(decoded.standardOutput.data());
    for (size_t i = decoded.standardOutput.size() / sizeof(float); i-- > 0;)
        if (std::abs(samples[i]) >= threshold) return double(i + 1) / 48000 - videoStart;
    ADD_FAILURE() << "no audible sample in channel " << channel << " of " << path;
    return -1;
}

// A source made by ffmpeg from the parts of its arguments, its name last.
struct Source {
    const char* name;
    std::vector<std::vector<std::string>> arguments;

    // The source in the tree; its path.
    std::string make(testsupport::TempTree& tree, std::vector<std::string> arguments = {}) const {
        for (const auto& part : this->arguments) arguments.insert(arguments.end(), part.begin(), part.end());
        arguments.push_back(name);
        testsupport::makeMedia(tree, arguments);
        return tree.path(name).string();
    }
};

void PrintTo(const Source& source, std::ostream* out) { *out << source.name; }

const std::vector<std::string> kPicture = {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=2"};
const std::vector<std::string> kSound = {"-f", "lavfi", "-i", kToneAfterSilence};
const std::vector<std::string> kLate = {"-itsoffset", "0.48"};
const std::vector<std::string> kH264 = {"-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-bf", "3", "-pix_fmt", "yuv420p"};

// Each source has one track starting 0.48 s after the other: the sound, or the picture.
const Source kLateSoundSources[] = {
    // The sound track begins with an empty edit.
    {"empty edit.mov", {kPicture, kLate, kSound, kH264, {"-c:a", "pcm_s16le"}}},
    {"late sound.mp4", {kPicture, kLate, kSound, kH264, {"-c:a", "aac"}}},
    // Fragments without start times in the header: the first sample itself carries its time.
    {"later first sample.mov",
     {kPicture, kLate, kSound, kH264, {"-c:a", "pcm_s16le", "-movflags", "frag_keyframe+empty_moov+default_base_moof+delay_moov"}}},
};
// The sound comes first (frames are not repeated to fill the picture's start).
const Source kLatePictureSource = {"late picture.mov",
                                   {kLate, kPicture, kSound, kH264, {"-fps_mode", "passthrough", "-c:a", "pcm_s16le"}}};

struct Path {
    const char* name;
    QKZadoSettingsDictionary video;
    QKZadoSettingsDictionary audio;
    int64_t trimStart;  // frames at 25 per second; 0: not trimmed
    int32_t outputType = 0;
};

void PrintTo(const Path& path, std::ostream* out) { *out << path.name; }

const Path kQuickTimePaths[] = {
    {"copy", {}, {}, 0},
    {"audio conversion", {}, {{settingskey::audiocodec, int64_t(fourCharCode("lpcm"))}}, 0},
    {"re-encode", {{settingskey::videocodec, int64_t(fourCharCode("apcn"))}}, {}, 0},
    {"trimmed copy", {}, {}, 5},
};
// MXF has no edit list: the sound's place is its silence. An MXF picture cannot start after its
// sound (README).
const Path kMXFPaths[] = {
    {"copy into MXF", {}, {}, 0, 1},
    {"trimmed copy into MXF", {}, {}, 5, 1},
};
const std::vector<Path> kEveryPath = [] {
    std::vector<Path> paths(std::begin(kQuickTimePaths), std::end(kQuickTimePaths));
    paths.insert(paths.end(), std::begin(kMXFPaths), std::end(kMXFPaths));
    return paths;
}();

const std::vector<std::string> kLateSoundOf3s = {"-itsoffset", "0.8", "-f", "lavfi", "-i", "sine=f=440:r=48000:d=3.2"};
const std::vector<std::string> kPlainH264 = {"-c:v", "libx264", "-pix_fmt", "yuv420p"};

// Picture 0-4 s (made first), sound 0.8-4.0 s.
const Source kLateTrackSources[] = {
    {"late pcm.mov",
     {kLateSoundOf3s, kLateSoundOf3s, {"-map", "0", "-map", "1", "-map", "2"}, kPlainH264, {"-c:a", "pcm_s16le"}}},
    {"late aac.mp4", {kLateSoundOf3s, kPlainH264, {"-c:a", "aac"}}},
};

// A path of a late track's trimmed copy: the sound converted to the codec, or copied.
struct SoundPath {
    const char* name;
    const char* codec;  // empty: copied
};

void PrintTo(const SoundPath& path, std::ostream* out) { *out << path.name; }

const SoundPath kSoundPaths[] = {{"copy", ""}, {"PCM", "lpcm"}, {"AAC", "aac "}};

}  // namespace

class QKZadoTrackTimes : public testsupport::MediaTest {};

class QKZadoTrackTimesLateStart : public QKZadoTrackTimes,
                                  public testing::WithParamInterface<std::tuple<Source, Path>> {};

// Each path must keep the late track's offset.
TEST_P(QKZadoTrackTimesLateStart, ATrackThatStartsLateKeepsItsStartInEveryPath) {
    const auto& [source, path] = GetParam();
    const std::string input = source.make(tree);
    // The tone against the first frame: 0.78 s, or -0.18 s when the picture is late.
    const double audible = firstAudible(input);
    const auto probe = testsupport::probeMedia(input);
    const double pictureStart = testsupport::seconds(testsupport::streamsOfType(probe, "video")[0], "start_time") -
                                testsupport::seconds(probe["format"], "start_time");
    auto item = sourceItem(input);
    // A trim cuts every track on the movie's timeline: a picture that began before the
    // trim starts at it, and the tone moves that much closer to the first frame.
    double expected = audible;
    if (path.trimStart != 0) {
        item->setTrimStart(qkvk::QKVKMediaTime::make(path.trimStart, 25));
        item->setTrimEnd(qkvk::QKVKMediaTime::make(45, 25));
        expected -= std::max(0.0, path.trimStart / 25.0 - pictureStart);
    }
    const std::string output =
        tree.path(std::string(source.name) + " " + path.name + (path.outputType == 0 ? ".mov" : ".mxf")).string();
    Conversion conversion(item, output, path.outputType);
    conversion.converter->setVideoSettings(path.video);
    conversion.converter->setAudioSettings(path.audio);
    conversion.run();
    ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
    EXPECT_NEAR(firstAudible(output), expected, 0.001);
}

INSTANTIATE_TEST_SUITE_P(LateSound, QKZadoTrackTimesLateStart,
                         testing::Combine(testing::ValuesIn(kLateSoundSources),
                                          testing::ValuesIn(kEveryPath)),
                         testsupport::RowNamed());
INSTANTIATE_TEST_SUITE_P(LatePicture, QKZadoTrackTimesLateStart,
                         testing::Combine(testing::Values(kLatePictureSource), testing::ValuesIn(kQuickTimePaths)),
                         testsupport::RowNamed());

class QKZadoTrackTimesLateTrackTrimmed : public QKZadoTrackTimes,
                                         public testing::WithParamInterface<std::tuple<Source, SoundPath>> {};

// A trim cuts a late track at the range's end in movie time, not at its own length counted from
// the movie's start: picture 0-4 s, sound 0.8-4.0 s, trimmed to 0.4-4.0 s. The .mov's two sound
// tracks are made one by every conversion.
TEST_P(QKZadoTrackTimesLateTrackTrimmed, ALateTrackTrimmedToNearTheEndKeepsItsEnd) {
    const auto& [source, path] = GetParam();
    const std::string input = source.make(tree, {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=4"});
    auto item = sourceItem(input);
    item->setTrimStart(qkvk::QKVKMediaTime::make(10, 25));
    item->setTrimEnd(qkvk::QKVKMediaTime::make(100, 25));
    const std::string output = tree.path(std::string(source.name) + " " + path.name + ".mov").string();
    Conversion conversion(item, output, 0);
    if (*path.codec)
        conversion.converter->setAudioSettings(
            QKZadoSettingsDictionary{{settingskey::audiocodec, int64_t(fourCharCode(path.codec))}});
    conversion.run();
    ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
    EXPECT_NEAR(firstAudible(output, 0.05), 0.4, 0.002);
    EXPECT_NEAR(lastAudible(output), 3.6, 0.003);
}

INSTANTIATE_TEST_SUITE_P(Sources, QKZadoTrackTimesLateTrackTrimmed,
                         testing::Combine(testing::ValuesIn(kLateTrackSources), testing::ValuesIn(kSoundPaths)),
                         testsupport::RowNamed());

class QKZadoTrackTimesMadeOne : public QKZadoTrackTimes, public testing::WithParamInterface<const char*> {};

// Sound tracks of different lengths made one: it lasts as long as the longest, and a track that
// has ended is silence from its end on. Three channels are laid out L R LFE: the third is a bass
// tone, which AAC keeps on its LFE channel.
TEST_P(QKZadoTrackTimesMadeOne, SoundTracksOfDifferentLengthsMadeOneLastAsLongAsTheLongest) {
    testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=4", "-f", "lavfi", "-i",
                                  "sine=f=440:r=48000:d=4", "-f", "lavfi", "-i", "sine=f=660:r=48000:d=2", "-f", "lavfi",
                                  "-i", "sine=f=50:r=48000:d=4", "-map", "0", "-map", "1", "-map", "2", "-map", "3",
                                  "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", "three.mov"});
    const std::string input = tree.path("three.mov").string();
    const char* codec = GetParam();
    const std::string output = tree.path(std::string("one ") + codec + ".mov").string();
    Conversion conversion(sourceItem(input), output, 0);
    conversion.converter->setAudioSettings(
        QKZadoSettingsDictionary{{settingskey::audiocodec, int64_t(fourCharCode(codec))}});
    conversion.run();
    ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
    const auto audio = testsupport::streamsOfType(testsupport::probeMedia(output), "audio");
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0]["channels"], 3);
    EXPECT_NEAR(testsupport::seconds(audio[0]), 4.0, 0.03);
    EXPECT_NEAR(firstAudible(output, 0.05), 0.0, 0.001);
    const double ends[] = {4.0, 2.0, 4.0};
    for (int channel = 0; channel < 3; ++channel)
        EXPECT_NEAR(lastAudible(output, channel), ends[channel], 0.025) << "channel " << channel;
}

INSTANTIATE_TEST_SUITE_P(Codecs, QKZadoTrackTimesMadeOne, testing::Values("lpcm", "aac "), testsupport::RowNamed());

// A stretch of sound packets that cannot be decoded becomes silence of its length: what
// follows it plays at its own time.
TEST_F(QKZadoTrackTimes, SoundAfterAnUndecodableStretchKeepsItsTime) {
    // A tone in [1.5, 2.0) that the damage removes, and a click at 2.5 s.
    testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=4", "-f", "lavfi", "-i",
                                  "aevalsrc=if(between(t\\,1.5\\,2)\\,0.5*sin(2*PI*440*t)\\,0)+"
                                  "if(between(t\\,2.5\\,2.502)\\,0.8\\,0):s=48000:d=4",
                                  "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "source.mov"});
    const std::string source = tree.path("source.mov").string();
    damageSoundBetween(source, 1.45, 2.05);
    ASSERT_NEAR(firstAudible(source), 2.5, 0.001);

    const std::string output = tree.path("converted.mov").string();
    Conversion conversion(sourceItem(source), output, 0);
    conversion.converter->setAudioSettings(QKZadoSettingsDictionary{{settingskey::audiocodec, int64_t(fourCharCode("lpcm"))}});
    conversion.run();
    ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
    // Nothing audible where nothing could be decoded, and the click in its place.
    EXPECT_NEAR(firstAudible(output), 2.5, 0.001);
    const auto audio = testsupport::streamsOfType(testsupport::probeMedia(output), "audio");
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_NEAR(testsupport::seconds(audio[0]), 4.0, 0.03);
}

// Sparse pictures last to their own stated end, past a shorter sound: a slideshow (a picture
// every 30 s for 120 s, 45 s of sound) and a frame held still for 15 s in a 40 s video with
// 20 s of sound keep every frame in a copy.
TEST_F(QKZadoTrackTimes, SparsePicturesLastToTheirOwnStatedEnd) {
    struct Sparse {
        std::string name;
        std::string picture;
        std::vector<std::string> selection;
        double soundSeconds;
        int frames;
        double pictureSeconds;
    };
    const Sparse sources[] = {
        {"slideshow.mp4", "testsrc2=s=64x48:r=1/30:d=120", {}, 45, 4, 120},
        {"still.mov", "testsrc2=s=64x48:r=25:d=40", {"-vf", "select='lte(t\\,10)+gt(t\\,25)'", "-fps_mode", "vfr"}, 20,
         625, 40},
    };
    for (const Sparse& source : sources) {
        SCOPED_TRACE(source.name);
        std::vector<std::string> arguments = {"-f", "lavfi", "-i", source.picture, "-f", "lavfi", "-i",
                                              "sine=f=440:r=48000:d=" + std::to_string(source.soundSeconds)};
        arguments.insert(arguments.end(), source.selection.begin(), source.selection.end());
        arguments.insert(arguments.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a",
                                           "aac", source.name});
        testsupport::makeMedia(tree, arguments);
        const std::string output = tree.path(source.name + " copy.mov").string();
        Conversion conversion(sourceItem(tree.path(source.name)), output, 0);
        conversion.run();
        ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
        const auto streams = testsupport::pictureAndSound(output);
        ASSERT_TRUE(streams);
        EXPECT_EQ(std::stoi(streams->video.value("nb_frames", "0")), source.frames);
        EXPECT_NEAR(testsupport::seconds(streams->video), source.pictureSeconds, 0.1);
        EXPECT_NEAR(testsupport::seconds(streams->audio), source.soundSeconds, 0.1);
    }
}
