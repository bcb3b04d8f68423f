// DVD LPCM sound in MPEG program streams: its packets carry headers of their own and do not
// begin on the sound's frames, so that a copy into QuickTime writes it as linear PCM and a
// conversion decodes it by its codec, every sample of the source once, at its place, in the
// source's depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "Zado/QKZadoFileConverter.h"
#include "platform/qkvk/QKVKMediaTime.h"
#include "support/ConversionRuns.h"
#include "support/MediaFiles.h"
#include "support/ProcessRunner.h"

using namespace zado;
using nerith::fourCharCode;
using testsupport::Conversion;
using testsupport::seconds;
using testsupport::sourceItem;

namespace {

struct DVDSoundCase {
    const char* name;
    const char* sampleFormat;  // s16: 16 bits, s32: 24 bits
    const char* muxer;         // vob, dvd
    int channels;
    const char* audioCodec;  // nullptr: a copy
    double trimStart;        // seconds from the movie's start; 0: the whole clip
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
    auto item = sourceItem(tree.path("source.mpg"));
    if (c.trimStart > 0) {
        item->setTrimStart(qkvk::QKVKMediaTime::make(std::llround(c.trimStart * 90000), 90000));
        item->setTrimEnd(qkvk::QKVKMediaTime::make(std::llround((c.trimStart + 3) * 90000), 90000));
    }
    Conversion conversion(item, output, 0);
    if (c.audioCodec)
        conversion.converter->setAudioSettings(
            QKZadoSettingsDictionary{{settingskey::audiocodec, int64_t(fourCharCode(c.audioCodec))}});
    conversion.run();
    ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();

    const auto streams = testsupport::pictureAndSound(output);
    ASSERT_TRUE(streams);
    const auto& [video, audio] = *streams;
    EXPECT_EQ(video["codec_name"], "mpeg2video");
    EXPECT_EQ(audio["channels"], c.channels);
    EXPECT_EQ(audio["sample_rate"], "48000");
    EXPECT_EQ(audio["bits_per_sample"], std::string(c.sampleFormat) == "s16" ? 16 : 24);
    const double length = c.trimStart > 0 ? 3.0 : 6.0;
    const double slack = 0.5 / 48000;
    // A range's sound begins at its start, to the sample; it may go on to the end of the packet
    // that holds the range's end (here 2012 bytes).
    const double tail = c.trimStart > 0 ? double(2012 / (2 * c.channels)) / 48000 : 0;
    EXPECT_GE(seconds(audio), length - 0.001 - slack);
    EXPECT_LE(seconds(audio), length + 0.001 + tail + slack);
    // The sound starts with the picture, as in the source, to the sample.
    EXPECT_NEAR(seconds(audio, "start_time"), seconds(video, "start_time"), 0.5 / 48000);
    const double click = testsupport::firstAudible(output);
    EXPECT_NEAR(click, 1.0 - c.trimStart, slack);
    // Every sample of the source (of the range) once, in order: no gap, no repeat, none lost.
    const size_t frameBytes = 4 * size_t(c.channels);
    const int64_t first = std::llround(c.trimStart * 48000);
    const std::string written = decodedSound(output);
    const std::string expected = decodedSound(source).substr(size_t(std::max<int64_t>(first, 0)) * frameBytes,
                                                             c.trimStart > 0 ? written.size() : std::string::npos);
    EXPECT_EQ(written.size(), expected.size()) << "sample frames: " << written.size() / frameBytes << " of "
                                               << expected.size() / frameBytes;
    EXPECT_EQ(firstDifference(written, expected, c.channels), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, QKZadoDVDSound,
    testing::Values(DVDSoundCase{"Copied16BitVOB", "s16", "vob", 2, nullptr, 0},
                    DVDSoundCase{"Converted16BitVOB", "s16", "vob", 2, "lpcm", 0},
                    DVDSoundCase{"Copied24BitDVD", "s32", "dvd", 2, nullptr, 0},
                    DVDSoundCase{"Converted24BitDVD", "s32", "dvd", 2, "lpcm", 0},
                    DVDSoundCase{"Copied24BitMonoVOB", "s32", "vob", 1, nullptr, 0},
                    DVDSoundCase{"Copied16BitMonoDVD", "s16", "dvd", 1, nullptr, 0},
                    DVDSoundCase{"TrimmedCopy16BitVOB", "s16", "vob", 2, nullptr, 0.56},
                    DVDSoundCase{"TrimmedConverted16BitMonoVOB", "s16", "vob", 1, "lpcm", 0.36},
                    DVDSoundCase{"TrimmedCopy16BitDVD", "s16", "dvd", 2, nullptr, 0.84},
                    DVDSoundCase{"TrimmedCopy24BitDVD", "s32", "dvd", 2, nullptr, 0.84},
                    DVDSoundCase{"TrimmedConverted24BitMonoVOB", "s32", "vob", 1, "lpcm", 0.92}),
    [](const testing::TestParamInfo<DVDSoundCase>& info) { return std::string(info.param.name); });
