// DVD LPCM sound in MPEG program streams: its packets carry headers of their own and do not
// begin on the sound's frames, so that a copy into QuickTime writes it as linear PCM and a
// conversion decodes it by its codec, every sample of the source once, at its place, in the
// source's depth.
#include <gtest/gtest.h>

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
using testsupport::streamsOfType;

namespace {

struct DVDSoundCase {
    const char* name;
    const char* sampleFormat;  // s16: 16 bits, s32: 24 bits
    const char* muxer;         // vob, dvd
    int channels;
    const char* audioCodec;  // nullptr: a copy
};

void PrintTo(const DVDSoundCase& c, std::ostream* os) { *os << c.name; }

// The decoded sound of the file's first audio stream, every channel, as 32-bit samples.
std::string decodedSound(const std::string& path) {
    const auto decoded = testsupport::runProcess(
        "/usr/bin/ffmpeg", {"-hide_banner", "-nostats", "-v", "error", "-i", path, "-map", "0:a:0", "-f", "s32le", "-"});
    EXPECT_EQ(decoded.exitStatus, 0) << decoded.standardError;
    return decoded.standardOutput;
}

// Where in the sound two decodings first differ, in sample frames; -1 when they are equal.
int64_t firstDifference(const std::string& a, const std::string& b, int channels) {
    const size_t frameBytes = 4 * size_t(channels);
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i]) return int64_t(i / frameBytes);
    return a.size() == b.size() ? -1 : int64_t(std::min(a.size(), b.size()) / frameBytes);
}

class QKZadoDVDSound : public testsupport::MediaTest, public testing::WithParamInterface<DVDSoundCase> {};

}  // namespace

TEST_P(QKZadoDVDSound, EverySampleOnceAtItsPlaceInTheSourcesDepth) {
    const DVDSoundCase& c = GetParam();
    // MPEG-2 picture in camera-like groups; a click of 1 ms at each second from 1 s on the first
    // channel, a steady tone on the second, whose every sample shows a gap or a repeat.
    const std::string clicks = "0.8*gte(t\\,1)*lt(mod(t\\,1)\\,0.001)";
    const std::string sound = c.channels == 1 ? clicks : clicks + "|0.5*sin(2*PI*500*t)";
    testsupport::makeMedia(
        tree, {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=6", "-f", "lavfi", "-i",
               "aevalsrc=" + sound + ":s=48000:d=6", "-c:v", "mpeg2video", "-bf", "2", "-g", "12", "-b:v", "2M",
               "-c:a", "pcm_dvd", "-sample_fmt", c.sampleFormat, "-f", c.muxer, "source.mpg"});
    const std::string source = tree.path("source.mpg").string();
    const std::string output = tree.path("output.mov").string();
    Conversion conversion(sourceItem(tree.path("source.mpg")), output, 0);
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
    EXPECT_EQ(audio[0]["channels"], c.channels);
    EXPECT_EQ(audio[0]["sample_rate"], "48000");
    EXPECT_EQ(audio[0]["bits_per_sample"], std::string(c.sampleFormat) == "s16" ? 16 : 24);
    EXPECT_NEAR(seconds(audio[0]), 6.0, 0.001);
    // The sound starts with the picture, as in the source, to the sample.
    EXPECT_NEAR(seconds(audio[0], "start_time"), seconds(video[0], "start_time"), 0.5 / 48000);
    EXPECT_NEAR(testsupport::firstAudible(output), 1.0, 0.5 / 48000);
    // Every sample of the source once, in order: no gap, no repeat, no sample lost.
    const std::string expected = decodedSound(source);
    const std::string written = decodedSound(output);
    EXPECT_EQ(written.size(), expected.size()) << "sample frames: " << written.size() / (4 * c.channels)
                                               << " of " << expected.size() / (4 * c.channels);
    EXPECT_EQ(firstDifference(written, expected, c.channels), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, QKZadoDVDSound,
    testing::Values(DVDSoundCase{"Copied16BitVOB", "s16", "vob", 2, nullptr},
                    DVDSoundCase{"Converted16BitVOB", "s16", "vob", 2, "lpcm"},
                    DVDSoundCase{"Copied24BitDVD", "s32", "dvd", 2, nullptr},
                    DVDSoundCase{"Converted24BitDVD", "s32", "dvd", 2, "lpcm"},
                    DVDSoundCase{"Copied24BitMonoVOB", "s32", "vob", 1, nullptr},
                    DVDSoundCase{"Copied16BitMonoDVD", "s16", "dvd", 1, nullptr}),
    [](const testing::TestParamInfo<DVDSoundCase>& info) { return std::string(info.param.name); });
