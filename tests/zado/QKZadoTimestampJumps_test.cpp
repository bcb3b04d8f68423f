// Timestamps a file cannot mean: a packet timed hours away, and recordings joined into one
// stream. Every path (copies, conversions, re-encodes, the module's converter) gives the same
// bounded timeline, with sound and picture together.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "NerithKit/conversion/FileConverter.h"
#include "NerithKit/conversion/TranscodePreset.h"
#include "Zado/QKZadoFileConverter.h"
#include "platform/movieio/MovieFileReader.h"
#include "platform/movieio/MovieFileWriter.h"
#include "support/ConversionRuns.h"
#include "support/MediaFiles.h"
#include "support/ProcessRunner.h"
#include "support/SharedMedia.h"
#include "support/TestRows.h"
#include "support/TransportStreamTimes.h"

using namespace zado;
using nerith::fourCharCode;
using testsupport::Conversion;
using testsupport::seconds;
using testsupport::sourceItem;
using testsupport::streamsOfType;

namespace {

constexpr int kVideoPID = 0x100;
constexpr int kAudioPID = 0x101;
constexpr double kHours3 = 3 * 3600;

// A quiet tone with a click at `click` seconds (none when negative).
std::string tone(double seconds, double click) {
    return "aevalsrc=0.05*sin(2*PI*440*t)+0.9*between(t\\," + std::to_string(click) + "\\," + std::to_string(click + 0.01) +
           "):s=48000:d=" + std::to_string(seconds);
}

// H.264 picture and AAC sound (see tone) of the given length. Transport streams have B-frames
// and a key frame a second, as cameras write them; "ts" gives each packet a PES packet of its
// own, so that one can be given another time; "ts default" muxes as ffmpeg does by default,
// several sound frames to a PES packet.
std::vector<std::string> recording(double seconds, double click, const std::string& container) {
    std::vector<std::string> arguments = {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=" + std::to_string(seconds),
                                          "-f", "lavfi", "-i", tone(seconds, click), "-c:v", "libx264", "-preset",
                                          "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"};
    if (container.starts_with("ts")) arguments.insert(arguments.end(), {"-bf", "2", "-g", "25", "-f", "mpegts"});
    if (container == "ts") arguments.insert(arguments.end(), {"-pes_payload_size", "0"});
    // As tape camcorders record: MPEG-2 picture and MP2 sound, in a transport or program stream.
    if (container == "ts mpeg2" || container == "ps") {
        arguments.insert(arguments.end(), {"-c:v", "mpeg2video", "-c:a", "mp2", "-b:a", "192k", "-g", "12"});
        if (container == "ps") arguments.insert(arguments.end(), {"-f", "vob"});
    }
    return arguments;
}

struct Expected {
    int frames;           // pictures in the output
    double videoSeconds;  // the picture track's length
    double audioSeconds;  // the sound track's length
    double click;         // the click against the first picture; negative: cut off
};

struct Source {
    std::string name;
    std::function<void(testsupport::TempTree&, const std::string&)> make;
    Expected expected;
};

// A 10 s transport stream whose nth packet of the PID is moved by seconds; it starts at 20000 s
// so that a move back stays on the clock.
Source damagedStream(std::string name, int pid, int nth, double shift, Expected expected = {250, 10, 10, 6},
                     const std::string& muxing = "ts") {
    return {name + ".ts",
            [=](testsupport::TempTree& tree, const std::string& file) {
                auto arguments = recording(10, 6, muxing);
                arguments.insert(arguments.end(), {"-output_ts_offset", "20000", file});
                testsupport::makeMedia(tree, arguments);
                testsupport::shiftPacketTime(tree.path(file).string(), pid, nth, shift);
            },
            expected};
}

// The damaged stream of damagedStream whose nth picture carrying a decode time decodes 0.2 s
// after it is shown.
Source decodedAfterShown(std::string name, int nth) {
    return {name + ".ts",
            [=](testsupport::TempTree& tree, const std::string& file) {
                auto arguments = recording(10, 6, "ts");
                arguments.insert(arguments.end(), {"-output_ts_offset", "20000", file});
                testsupport::makeMedia(tree, arguments);
                testsupport::decodeAfterPresentation(tree.path(file).string(), kVideoPID, nth, 0.2);
            },
            {250, 10, 10, 6}};
}

// Two 5 s recordings joined end to end, the second timed `second` s against the first's
// start; the click lies 2 s into the second, whose picture follows the first's at its cadence,
// its sound with it (the first's sound, which ends 35 ms after its picture, overlaps the
// second's first frames, which are left out).
Source joinedStream(std::string name, double second, const std::string& muxing = "ts") {
    return {name + (muxing == "ps" ? ".mpg" : ".ts"),
            [=](testsupport::TempTree& tree, const std::string& file) {
                auto first = recording(5, -1, muxing);
                first.insert(first.end(), {"-output_ts_offset", "3600", "first.ts"});
                auto later = recording(5, 2, muxing);
                later.insert(later.end(), {"-output_ts_offset", std::to_string(3600 + second), "second.ts"});
                testsupport::makeMedia(tree, first);
                testsupport::makeMedia(tree, later);
                std::ofstream out(tree.path(file), std::ios::binary);
                for (const char* part : {"first.ts", "second.ts"}) out << std::ifstream(tree.path(part), std::ios::binary).rdbuf();
            },
            {250, 10, 10, 7}};
}

// A QuickTime movie in which one track's packets from the nth on lie 3 h later (the muxer's
// sample table holds 3 h of video at a time scale of 25).
Source laterInQuickTime(std::string name, const std::string& stream, int nth, Expected expected) {
    return {name + ".mov",
            [=](testsupport::TempTree& tree, const std::string& file) {
                auto arguments = recording(10, 6, "mov");
                arguments.insert(arguments.end(),
                                 {"-bsf:" + stream, "setts=ts=if(gte(N\\," + std::to_string(nth) + ")\\,TS+10800/TB\\,TS)",
                                  "-video_track_timescale", "25", file});
                testsupport::makeMedia(tree, arguments);
            },
            expected};
}

// An H.264 QuickTime movie with B-frames whose composition offsets are signed, as muxers write
// them so that the first frame decodes and shows at the same time: a B-frame's is negative.
Source signedCompositionOffsets(std::string name) {
    return {name + ".mov",
            [=](testsupport::TempTree& tree, const std::string& file) {
                auto arguments = recording(10, 6, "mov");
                arguments.insert(arguments.end(), {"-bf", "2", "-g", "25", "-movflags", "negative_cts_offsets", file});
                testsupport::makeMedia(tree, arguments);
            },
            {250, 10, 10, 6}};
}

// An H.264 QuickTime movie without B-frames whose 100th frame alone has a negative composition
// offset: the demuxer gives it a presentation time a tick before its decode time.
Source oneNegativeCompositionOffset(std::string name) {
    return {name + ".mov",
            [=](testsupport::TempTree& tree, const std::string& file) {
                auto arguments = recording(10, 6, "mov");
                arguments.insert(arguments.end(), {"-bsf:v", "setts=dts=if(eq(N\\,100)\\,DTS\\,DTS-1)", "-movflags",
                                                   "negative_cts_offsets", file});
                testsupport::makeMedia(tree, arguments);
            },
            {250, 10, 10, 6}};
}

// A program stream as tape camcorders write it (MPEG-2 picture, MP2 sound) whose 10 s of sound
// begin 30 s into its 40 s of picture, the click 2 s into the sound.
Source lateSoundInProgramStream(std::string name) {
    return {name + ".mpg",
            [=](testsupport::TempTree& tree, const std::string& file) {
                testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=40", "-itsoffset", "30",
                                              "-f", "lavfi", "-i", tone(10, 2), "-c:v", "mpeg2video", "-g", "12", "-c:a",
                                              "mp2", "-b:a", "192k", "-f", "vob", file});
            },
            {1000, 40, 10, 32}};
}

using Path = testsupport::ConversionPath;
const auto& kPaths = testsupport::kEveryConversionPath;

// Rows print as their words.
void PrintTo(const Source& source, std::ostream* out) { *out << source.name; }

class QKZadoTimestampJumps : public testsupport::MediaTest {
protected:
    // Converts the input by the path; false (with a failure) when the run fails.
    bool convert(const std::string& input, const Path& path, const std::string& output) {
        return testsupport::convertByPath(path, input, output, tree.root());
    }
};

// The output's picture and sound as ffprobe and ffmpeg's decoding find them.
void expectOutput(const std::string& output, const Expected& expected) {
    const auto probe = testsupport::probeMedia(output);
    if (probe.is_null()) return;
    const auto video = streamsOfType(probe, "video");
    const auto audio = streamsOfType(probe, "audio");
    ASSERT_EQ(video.size(), 1u);
    ASSERT_EQ(audio.size(), 1u);
    if (seconds(probe["format"]) > std::max(expected.videoSeconds, expected.audioSeconds) + 0.5) {
        ADD_FAILURE() << "unbounded: " << seconds(probe["format"]) << " s, " << std::filesystem::file_size(output)
                      << " bytes";
        return;
    }
    EXPECT_NEAR(std::stoi(video[0].value("nb_frames", "0")), expected.frames, 1);
    EXPECT_NEAR(seconds(video[0]), expected.videoSeconds, 0.1);
    EXPECT_NEAR(seconds(audio[0]), expected.audioSeconds, 0.1);
    if (expected.click >= 0) {
        EXPECT_NEAR(testsupport::firstAudible(output, 0.5), expected.click, 0.03);
    }
}

// A copy of the source's range from `start` to `end` seconds holds one picture and one sound
// stream lasting the range (within `tolerance`), with the click at `click` into it.
void expectTrimmedCopy(const std::string& input, const std::string& output, int start, int end, double tolerance,
                       double click) {
    auto item = sourceItem(input);
    item->setTrimStart(qkvk::QKVKMediaTime::make(start, 1));
    item->setTrimEnd(qkvk::QKVKMediaTime::make(end, 1));
    Conversion conversion(item, output, 0);
    conversion.run();
    ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
    const auto probe = testsupport::probeMedia(output);
    for (const char* type : {"video", "audio"}) {
        SCOPED_TRACE(type);
        const auto streams = streamsOfType(probe, type);
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_NEAR(seconds(streams[0]), end - start, tolerance);
    }
    EXPECT_NEAR(testsupport::firstAudible(output, 0.5), click, 0.03);
}

}  // namespace

// Each source through each path, a row apiece.
const Source kTimestampSources[] = {
    // Transport streams allow breaks: what follows a jump follows on, and nothing is lost.
    damagedStream("sound 3 h ahead", kAudioPID, 100, kHours3),
    damagedStream("sound 1 h back", kAudioPID, 100, -3600),
    damagedStream("picture 3 h ahead", kVideoPID, 100, kHours3),
    damagedStream("picture 1 h back", kVideoPID, 100, -3600),
    damagedStream("first sound packet 1 h late", kAudioPID, 0, 3600),
    damagedStream("first picture 1 h late", kVideoPID, 0, 3600),
    // Its first PES packet carries 0.3 s of sound, which is lost; the rest keeps its time.
    damagedStream("first sound PES 1 h late, default muxing", kAudioPID, 0, 3600, {250, 10, 9.7, 6}, "ts default"),
    // One damaged time: a picture or a sound frame with its predecessor's time.
    damagedStream("a repeated picture time", kVideoPID, 100, -0.04),
    damagedStream("a repeated sound time", kAudioPID, 100, -1024.0 / 48000),
    decodedAfterShown("a picture decoded 0.2 s after it is shown", 40),
    oneNegativeCompositionOffset("one negative composition offset"),
    // QuickTime whose B-frames have negative composition offsets, as muxers write them.
    signedCompositionOffsets("negative composition offsets"),
    joinedStream("joined, the second an hour earlier", -3600),
    joinedStream("joined, the second 300 s later", 300),
    joinedStream("joined by default muxing, the clock restarted", 0, "ts default"),
    joinedStream("joined by default muxing, the second an hour earlier", -3600, "ts default"),
    joinedStream("joined by default muxing, the second 300 s later", 300, "ts default"),
    // A program stream whose sound starts 30 s after its picture: the sound keeps its place.
    lateSoundInProgramStream("program stream, sound from 30 s"),
    // QuickTime states its times: what lies beyond the other track's end is dropped.
    laterInQuickTime("sound 3 h ahead from 4.3 s", "a", 200, {250, 10, 4.27, -1}),
    laterInQuickTime("picture 3 h ahead from 4 s", "v", 100, {100, 4, 10, 6}),
};

class QKZadoTimestampJumpsEveryPath : public QKZadoTimestampJumps,
                                      public testing::WithParamInterface<std::tuple<Source, Path>> {};

TEST_P(QKZadoTimestampJumpsEveryPath, KeepsOneBoundedTimeline) {
    const auto& [source, path] = GetParam();
    // Made once per run for all the paths.
    const testsupport::SharedMedia shared("timestamp-jumps-" + testsupport::rowName(source.name),
                                          [&](testsupport::TempTree& made) { source.make(made, source.name); });
    const std::string input = shared.path(source.name).string();
    const std::string output = tree.path(source.name + " " + path.name + ".mov").string();
    if (convert(input, path, output)) expectOutput(output, source.expected);
}

INSTANTIATE_TEST_SUITE_P(Sources, QKZadoTimestampJumpsEveryPath,
                         testing::Combine(testing::ValuesIn(kTimestampSources), testing::ValuesIn(kPaths)),
                         testsupport::RowNamed());

// Seeks into a joined stream find their times through the break: the copy of 6-9 s holds the
// second recording's click 1 s in, and each track lasts the trim's 3 s; the module's frame
// at 7 s is the one shown then.
TEST_F(QKZadoTimestampJumps, SeeksAfterABreakFindTheirTimesThroughIt) {
    const Source source = joinedStream("joined", -3600);
    source.make(tree, source.name);
    std::string error;
    auto reader = movieio::openMovieFile(tree.path(source.name).string(), error);
    ASSERT_TRUE(reader) << error;
    const auto frame = reader->videoTracks().at(0)->sample(nerith::NRTTime(7, 1));
    ASSERT_TRUE(frame);
    const auto& timing = frame->description().timing;
    EXPECT_NEAR(double(timing.pts) / double(timing.timeScale), 7, 0.04);

    expectTrimmedCopy(tree.path(source.name).string(), tree.path("trimmed.mov").string(), 6, 9, 0.05,
                      source.expected.click - 6);
}

// A break is an event of the file: a stream that pauses for 12 s while the other goes on keeps
// its times in every path (a gap in a copy, silence where the sound is decoded), and a trimmed
// copy of a range after the pause holds both streams. Made as broadcast captures are: ffmpeg's
// default transport-stream muxing, MP2 sound in frames of 1152 samples, a click at 17.5 s.
namespace {

struct Pause {
    std::string name;
    std::string filter;  // over the picture [0] and the sound [1], giving [v] and [a]
    int frames;
    bool soundPauses;

    // The 20 s stream in the tree; its path.
    std::string make(testsupport::TempTree& tree) const {
        const std::string source = name + ".ts";
        testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=20", "-f", "lavfi", "-i",
                                      tone(20, 17.5) + ":n=1152", "-filter_complex", filter, "-map", "[v]", "-map",
                                      "[a]", "-fps_mode", "vfr", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2",
                                      "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "mp2", "-f", "mpegts", source});
        return tree.path(source).string();
    }
};

const Pause kPauses[] = {
    {"sound drops out", "[0]null[v];[1]aselect='lt(t\\,4)+gte(t\\,16)'[a]", 500, true},
    {"picture gap", "[0]select='lt(t\\,4)+gte(t\\,16)'[v];[1]anull[a]", 200, false},
};

void PrintTo(const Pause& pause, std::ostream* out) { *out << pause.name; }

}  // namespace

class QKZadoTimestampJumpsPause : public QKZadoTimestampJumps,
                                  public testing::WithParamInterface<std::tuple<Pause, Path>> {};

TEST_P(QKZadoTimestampJumpsPause, AStreamThatPausesWhileTheOtherGoesOnKeepsItsTimes) {
    const auto& [pause, path] = GetParam();
    const std::string input = pause.make(tree);
    const std::string output = tree.path(pause.name + " " + path.name + ".mov").string();
    // A copy keeps the sound's gap, which ffmpeg's decoding closes up.
    const bool gapHeard = !pause.soundPauses || path.module || !path.audio.empty();
    if (convert(input, path, output)) expectOutput(output, {pause.frames, 20, 20, gapHeard ? 17.5 : -1});
}

INSTANTIATE_TEST_SUITE_P(Pauses, QKZadoTimestampJumpsPause,
                         testing::Combine(testing::ValuesIn(kPauses), testing::ValuesIn(kPaths)),
                         testsupport::RowNamed());

class QKZadoTimestampJumpsPauseTrim : public QKZadoTimestampJumps, public testing::WithParamInterface<Pause> {};

TEST_P(QKZadoTimestampJumpsPauseTrim, ATrimmedCopyAfterThePauseHoldsBothStreams) {
    const std::string input = GetParam().make(tree);
    expectTrimmedCopy(input, tree.path("trimmed.mov").string(), 17, 19, 0.1, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Pauses, QKZadoTimestampJumpsPauseTrim, testing::ValuesIn(kPauses), testsupport::RowNamed());

// Recordings joined where the clock restarts, as ffmpeg muxes them by default and as tape
// camcorders write them: the copy's picture keeps its cadence through the join (every frame
// 40 ms, 25 frames a second), and the second recording's click lies 2 s after its first picture.
class QKZadoTimestampJumpsRestart : public QKZadoTimestampJumps, public testing::WithParamInterface<const char*> {};

TEST_P(QKZadoTimestampJumpsRestart, AtAClockRestartThePictureKeepsItsCadence) {
    const std::string muxing = GetParam();
    const Source source = joinedStream("restart " + muxing, 0, muxing);
    source.make(tree, source.name);
    const std::string output = tree.path(source.name + " copy.mov").string();
    if (!convert(tree.path(source.name).string(), kPaths[0], output)) return;
    expectOutput(output, source.expected);
    const auto probe = testsupport::probeMedia(output);
    const auto video = streamsOfType(probe, "video");
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].value("r_frame_rate", ""), "25/1");
    const auto durations = testsupport::runProcess(
        "/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=duration_time", "-of",
                             "csv=p=0", output});
    std::istringstream lines(durations.standardOutput);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            EXPECT_NEAR(std::stod(line), 0.04, 0.001);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Muxings, QKZadoTimestampJumpsRestart, testing::Values("ts default", "ts mpeg2", "ps"),
                         testsupport::RowNamed());
