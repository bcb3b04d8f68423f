#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "NerithKit/conversion/FileConverter.h"
#include "platform/movieio/MovieFileReader.h"
#include "platform/movieio/MovieFileWriter.h"
#include "support/FakeMovieIO.h"
#include "support/FileSizeLimit.h"
#include "support/MediaFiles.h"
#include "support/MovieHeaders.h"
#include "support/ProcessRunner.h"

using namespace nerith;
using namespace testsupport;

namespace {

// Eight 64×36 frames at 25 fps with a tone at 8 kHz.
void makeSource(TempTree& tree, const std::string& name) {
    makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=64x36:r=25:d=0.32", "-f", "lavfi", "-i", "sine=f=440:r=8000:d=0.32",
                     "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-metadata", "title=Take 3", name});
}

TranscodePreset presetFile(TempTree& tree, const std::string& codec, const std::string& format,
                           const std::string& box = "scaledSize:\n  width: 32\n  height: 32\n") {
    const auto path = tree.writeFile("preset.yaml", "name: Small\ncodec: " + codec + "\nformat: " + format + "\n" + box +
                                                        "targetBitrate: 150000\nfastStart: true\n");
    return TranscodePreset::withContentsOf(FileURL::fromAbsolutePath(path.string())).value();
}

// A preset that keeps the source's frame size.
TranscodePreset keepSizePreset(TempTree& tree) { return presetFile(tree, "h264", "mov", ""); }

nlohmann::json probe(const std::filesystem::path& file) {
    const ProcessResult result = runProcess("/usr/bin/ffprobe", {"-v", "error", "-count_frames", "-show_streams",
                                                                 "-show_format", "-of", "json", file.string()});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    return nlohmann::json::parse(result.standardOutput);
}

// The names of the file's top-level boxes, in order.
std::vector<std::string> topLevelBoxes(const std::string& file) {
    std::vector<std::string> boxes;
    for (size_t at = 0; at + 8 <= file.size();) {
        uint64_t size = (uint64_t(uint8_t(file[at])) << 24) | (uint64_t(uint8_t(file[at + 1])) << 16) |
                        (uint64_t(uint8_t(file[at + 2])) << 8) | uint8_t(file[at + 3]);
        if (size == 1 && at + 16 <= file.size()) {
            size = 0;
            for (int i = 0; i < 8; ++i) size = (size << 8) | uint8_t(file[at + 8 + i]);
        }
        boxes.push_back(file.substr(at + 4, 4));
        if (size < 8) break;
        at += size;
    }
    return boxes;
}

void convert(TempTree& tree, const std::string& source, const std::string& output, const TranscodePreset& preset) {
    std::string error;
    auto reader = movieio::openMovieFile(tree.path(source).string(), error);
    ASSERT_TRUE(reader) << error;
    auto writer = std::make_shared<movieio::MovieFileWriter>(tree.path(output).string(), preset.format);
    FileConverter converter(reader, writer, preset);
    std::vector<double> progress;
    converter.progressCallback = [&](double value) { progress.push_back(value); };
    converter.process();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);
    expectConsistentMovieHeaders(tree.path(output).string());
}

class MovieFileConversionTest : public MediaTest {};

}  // namespace

TEST_F(MovieFileConversionTest, ScaledFastStartOutputsWithAudio) {
    struct Case {
        std::string source, codec, format, expectedCodec, expectedTag;
        bool titled;  // a transport stream keeps no title to copy
        std::string majorBrand;  // the output file's own, never the source's
    };
    const Case cases[] = {
        {"clip.mov", "h264", "mp4", "h264", "avc1", true, "isom"},
        {"clip.mov", "h265", "mov", "hevc", "hvc1", true, "qt  "},
        {"clip.ts", "h264", "mov", "h264", "avc1", false, "qt  "},  // read interleaved
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source + " to " + c.codec);
        TempTree local;
        makeSource(local, c.source);
        const TranscodePreset preset = presetFile(local, c.codec, c.format);
        const std::string output = "out." + std::string(fileExtension(preset.format));
        convert(local, c.source, output, preset);

        const nlohmann::json info = probe(local.path(output));
        ASSERT_EQ(info["streams"].size(), 2u);
        const nlohmann::json& video = info["streams"][0];
        EXPECT_EQ(video["codec_name"], c.expectedCodec);
        EXPECT_EQ(video["codec_tag_string"], c.expectedTag);
        EXPECT_EQ(video["width"], 32);
        EXPECT_EQ(video["height"], 18);
        EXPECT_EQ(video["nb_read_frames"], "8");
        EXPECT_EQ(info["streams"][1]["codec_name"], "aac");
        if (c.titled) {
            EXPECT_EQ(info["format"]["tags"]["title"], "Take 3");
        }
        EXPECT_EQ(info["format"]["tags"]["major_brand"], c.majorBrand);
        EXPECT_EQ(info["format"]["tags"]["compatible_brands"].get<std::string>().find("qt  "),
                  c.format == "mp4" ? std::string::npos : 0u);

        const std::string bytes = fileText(local.path(output));
        const std::vector<std::string> boxes = topLevelBoxes(bytes);
        const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
        const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
        ASSERT_TRUE(moov != boxes.end() && mdat != boxes.end());
        EXPECT_LT(moov, mdat);
        // The encoders record their rate control in the stream (kbit/s).
        EXPECT_NE(bytes.find("bitrate=150"), std::string::npos);
    }
}

TEST_F(MovieFileConversionTest, NeverWritesOverAFileOrThroughALink) {
    makeSource(tree, "clip.mov");
    const TranscodePreset preset = presetFile(tree, "h264", "mp4");
    tree.writeFile("taken.mp4", "keep");
    tree.writeFile("target.mp4", "keep too");
    tree.makeSymlink("link.mp4", tree.path("target.mp4"));
    for (const std::string name : {"taken.mp4", "link.mp4"}) {
        std::string error;
        auto reader = movieio::openMovieFile(tree.path("clip.mov").string(), error);
        auto writer = std::make_shared<movieio::MovieFileWriter>(tree.path(name).string(), preset.format);
        FileConverter converter(reader, writer, preset);
        EXPECT_THROW(converter.process(), movieio::MovieFileWriteError) << name;
    }
    EXPECT_EQ(tree.readFile("taken.mp4"), "keep");
    EXPECT_EQ(tree.readFile("target.mp4"), "keep too");
}

TEST_F(MovieFileConversionTest, AnamorphicSourcesKeepTheirDisplayAspect) {
    // 96×72 pixels of 4:3 shape: shown at 128×72 (16:9).
    makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=96x72:r=25:d=0.2", "-vf", "setsar=4/3", "-c:v", "libx264",
                     "-pix_fmt", "yuv420p", "clip.mov"});
    struct Case {
        std::string box;
        int width, height;
        std::string sampleAspect, displayAspect;
    };
    const Case cases[] = {
        {"", 96, 72, "4:3", "16:9"},                                     // the size and the pixel shape kept
        {"scaledSize:\n  width: 64\n  height: 64\n", 64, 36, "1:1", "16:9"},  // fitted by the display size
        {"scaledSize:\n  width: 256\n  height: 72\n", 128, 72, "1:1", "16:9"},  // the display size itself
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        const TranscodePreset preset = presetFile(tree, "h264", "mov", c.box);
        std::filesystem::remove(tree.path("out.mov"));
        convert(tree, "clip.mov", "out.mov", preset);
        const nlohmann::json video = probe(tree.path("out.mov"))["streams"][0];
        EXPECT_EQ(video["width"], c.width);
        EXPECT_EQ(video["height"], c.height);
        EXPECT_EQ(video.value("sample_aspect_ratio", "1:1"), c.sampleAspect);
        EXPECT_EQ(video.value("display_aspect_ratio", "16:9"), c.displayAspect);
        EXPECT_EQ(video["nb_read_frames"], "5");
    }
}

TEST_F(MovieFileConversionTest, OddFrameSizesAreEncodedWithoutTheirLastPixel) {
    makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=719x405:r=25:d=0.12", "-c:v", "libx264", "-pix_fmt", "yuv444p",
                     "clip.mov"});
    convert(tree, "clip.mov", "out.mov", keepSizePreset(tree));
    const nlohmann::json video = probe(tree.path("out.mov"))["streams"][0];
    EXPECT_EQ(video["width"], 718);
    EXPECT_EQ(video["height"], 404);
    EXPECT_EQ(video["nb_read_frames"], "3");
    EXPECT_EQ(video.value("sample_aspect_ratio", "1:1"), "1:1");
}

namespace {

constexpr int kSoundRate = 48000;

// The first audio stream as ffmpeg decodes it: mono at 48 kHz from the movie's start, its
// leading time filled with silence.
std::vector<float> decodedSound(const std::filesystem::path& file) {
    const ProcessResult decoded =
        runProcess("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:a:0", "-af",
                                       "aresample=async=1:first_pts=0", "-ac", "1", "-ar", std::to_string(kSoundRate),
                                       "-f", "f32le", "-"});
    EXPECT_EQ(decoded.exitStatus, 0) << decoded.standardError;
    std::vector<float> samples(decoded.standardOutput.size() / sizeof(float));
    std::memcpy(samples.data(), decoded.standardOutput.data(), samples.size() * sizeof(float));
    return samples;
}

// Seconds from the movie's start to the first sample louder than the level; -1 when none is.
double firstSecondAbove(const std::vector<float>& samples, float level) {
    const auto loud = std::find_if(samples.begin(), samples.end(), [&](float sample) { return std::fabs(sample) > level; });
    return loud == samples.end() ? -1 : static_cast<double>(loud - samples.begin()) / kSoundRate;
}

// Seconds from the movie's start to the first sample of the first audio stream louder than
// -40 dBFS.
double firstAudibleSecond(const std::filesystem::path& file) { return firstSecondAbove(decodedSound(file), 0.01f); }

// The loudest sample between the two times (seconds).
float peakBetween(const std::vector<float>& samples, double from, double to) {
    float peak = 0;
    for (size_t i = static_cast<size_t>(from * kSoundRate); i < samples.size() && i < to * kSoundRate; ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

// Zeroes the bytes of the first audio stream's packets that start between the two times
// (seconds), as a damaged card would hold them; answers how many packets were damaged.
int damageSoundPackets(const std::filesystem::path& file, double from, double to) {
    const ProcessResult listed = runProcess("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                                                 "packet=pts_time,pos,size", "-of", "json", file.string()});
    EXPECT_EQ(listed.exitStatus, 0) << listed.standardError;
    const nlohmann::json packets = nlohmann::json::parse(listed.standardOutput)["packets"];
    std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
    int damaged = 0;
    for (const nlohmann::json& packet : packets) {
        const double start = std::stod(packet["pts_time"].get<std::string>());
        if (start < from || start >= to) continue;
        bytes.seekp(std::stoll(packet["pos"].get<std::string>()));
        bytes << std::string(std::stoul(packet["size"].get<std::string>()), '\0');
        ++damaged;
    }
    return damaged;
}

}  // namespace

TEST_F(MovieFileConversionTest, AudioKeepsItsOffsetToThePicture) {
    makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=64x36:r=25:d=1", "-itsoffset", "0.478", "-f", "lavfi", "-i",
                     "sine=f=440:r=48000:d=0.5", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "clip.mov"});
    const double sourceAudible = firstAudibleSecond(tree.path("clip.mov"));
    ASSERT_NEAR(sourceAudible, 0.478, 0.005);
    for (const std::string format : {"mov", "mp4"}) {
        SCOPED_TRACE(format);
        const std::string output = "out." + format;
        convert(tree, "clip.mov", output, presetFile(tree, "h264", format));
        // The audio stream starts with its encoder's priming, one or two AAC frames (21.3 ms
        // each) before its sound, as FFmpeg shows the source's.
        const nlohmann::json info = probe(tree.path(output));
        EXPECT_NEAR(std::stod(info["streams"][0]["start_time"].get<std::string>()), 0, 0.001);
        EXPECT_NEAR(std::stod(info["streams"][1]["start_time"].get<std::string>()), 0.478 - 0.032, 0.0125);
        EXPECT_NEAR(firstAudibleSecond(tree.path(output)), sourceAudible, 0.005);
    }
}

// Sound packets the decoder refuses in mid-track are no reason for the sound after them to
// come early: it keeps its time, and the stretch nothing could be decoded for is silent.
TEST_F(MovieFileConversionTest, SoundAfterUndecodablePacketsKeepsItsTime) {
    // A quiet tone with a click at 1.5 s, in QuickTime and in Matroska, whose timestamps are
    // rounded to the millisecond (and which keeps no priming: its click comes a frame later).
    makeMedia(tree, {"-f", "lavfi", "-i", "aevalsrc='0.1*sin(2*PI*440*t)+0.9*between(t,1.5,1.502)':s=48000:d=2",
                     "-c:a", "aac", "clip.mov"});
    const auto remux = [&] { makeMedia(tree, {"-i", tree.path("clip.mov").string(), "-c", "copy", "clip.mkv"}); };
    remux();
    struct Case {
        std::string source;
        double click;
    };
    std::vector<Case> cases;
    for (const std::string source : {"clip.mov", "clip.mkv"})
        cases.push_back({source, firstSecondAbove(decodedSound(tree.path(source)), 0.5f)});
    ASSERT_NEAR(cases[0].click, 1.5, 0.002);
    // Then the packets of 0.6-0.9 s are zeroed, the same ones in both files.
    ASSERT_GE(damageSoundPackets(tree.path("clip.mov"), 0.6, 0.9), 13);
    remux();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const ProcessResult check =
            runProcess("/usr/bin/ffmpeg", {"-v", "error", "-i", tree.path(c.source).string(), "-f", "null", "-"});
        ASSERT_NE(check.standardError.find("Error while decoding"), std::string::npos) << "the decoder takes the damage";
        std::filesystem::remove(tree.path("out.mov"));
        convert(tree, c.source, "out.mov", keepSizePreset(tree));
        const std::vector<float> sound = decodedSound(tree.path("out.mov"));
        EXPECT_NEAR(firstSecondAbove(sound, 0.5f), c.click, 0.001);
        EXPECT_GT(peakBetween(sound, 0.3, 0.55), 0.05f);   // the tone before the stretch
        EXPECT_LT(peakBetween(sound, 0.65, 0.85), 0.001f);  // silence for what was lost
        EXPECT_GT(peakBetween(sound, 1.0, 1.45), 0.05f);   // the tone after it
    }
}

// Transport streams whose sound the bounded analysis meets no packet of: sound that starts
// 30 s after the picture is found further on and converted in its place beside the picture;
// a sound stream without any packet is left out and the picture converted.
TEST_F(MovieFileConversionTest, TransportStreamSoundPastTheAnalysis) {
    const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc2=s=64x36:r=25:d=32"};
    const std::vector<std::string> coding = {"-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "ultrafast",
                                             "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mpegts"};
    std::vector<std::string> late = picture, mute = picture;
    late.insert(late.end(), {"-itsoffset", "30", "-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*1000*t):s=48000:d=2"});
    late.insert(late.end(), coding.begin(), coding.end());
    late.push_back("late.ts");
    mute.insert(mute.end(), {"-f", "lavfi", "-i", "sine=r=48000:d=1"});
    mute.insert(mute.end(), coding.begin(), coding.end());
    mute.insert(mute.end(), {"-frames:a", "0", "mute.ts"});
    makeMedia(tree, late);
    makeMedia(tree, mute);

    convert(tree, "late.ts", "late.mov", keepSizePreset(tree));
    const nlohmann::json lateInfo = probe(tree.path("late.mov"));
    ASSERT_EQ(lateInfo["streams"].size(), 2u);
    EXPECT_EQ(lateInfo["streams"][0]["nb_read_frames"], "800");
    EXPECT_EQ(lateInfo["streams"][1]["sample_rate"], "48000");
    // The tone starts 30 s after the first picture (a level no encoder's pre-echo reaches).
    EXPECT_NEAR(firstSecondAbove(decodedSound(tree.path("late.mov")), 0.2f), 30.0, 0.002);

    convert(tree, "mute.ts", "mute.mov", keepSizePreset(tree));
    const nlohmann::json muteInfo = probe(tree.path("mute.mov"));
    ASSERT_EQ(muteInfo["streams"].size(), 1u);
    EXPECT_EQ(muteInfo["streams"][0]["nb_read_frames"], "800");
}

// A track that ends long before the others is flushed when it ends: its last packets lie in
// the file beside the others' packets of that time. (The movie is longer than the 10 s that
// FFmpeg's interleaving queue holds, which would otherwise put them in place.)
TEST_F(MovieFileConversionTest, ATrackThatEndsEarlyLiesBesideTheOthers) {
    makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=64x36:r=10:d=14", "-f", "lavfi", "-i", "sine=f=440:r=48000:d=1",
                     "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "clip.mov"});
    convert(tree, "clip.mov", "out.mov", keepSizePreset(tree));
    const nlohmann::json info = probe(tree.path("out.mov"));
    EXPECT_NEAR(std::stod(info["streams"][1]["duration"].get<std::string>()), 1, 0.05);
    EXPECT_LE(interleavingGap(tree.path("out.mov").string()), 0.5);
}

TEST_F(MovieFileConversionTest, RefusesBoxesNoFrameCanHaveBeforeMakingAnything) {
    makeSource(tree, "clip.mov");
    for (const std::string box : {"scaledSize:\n  width: 100000\n  height: 100000\n",
                                  "scaledSize:\n  width: 0\n  height: 720\n"}) {
        SCOPED_TRACE(box);
        std::string error;
        auto reader = movieio::openMovieFile(tree.path("clip.mov").string(), error);
        const TranscodePreset preset = presetFile(tree, "h264", "mov", box);
        auto writer = std::make_shared<movieio::MovieFileWriter>(tree.path("out.mov").string(), preset.format);
        FileConverter converter(reader, writer, preset);
        EXPECT_TRUE(converter.channelConverters().empty());
        EXPECT_FALSE(std::filesystem::exists(tree.path("out.mov")));
        try {
            converter.process();
            ADD_FAILURE() << "converted";
        } catch (const ConversionError& refusal) {
            EXPECT_NE(std::string(refusal.what()).find("The output frame size "), std::string::npos) << refusal.what();
        }
        EXPECT_FALSE(std::filesystem::exists(tree.path("out.mov")));
    }
}

TEST_F(MovieFileConversionTest, AFailedConversionRemovesWhatItWrote) {
    using namespace testsupport::nrt;
    const auto readerFailure = std::make_exception_ptr(NRTMovieReaderError(NRTMovieReaderError::notSupported));
    struct Case {
        int frames;
        bool sourceFails;
        std::string reason;
    };
    const Case cases[] = {
        {3, true, "the movie is not supported by this reader"},
        // Nothing to write: the muxer has removed the header-less file before the writer cancels.
        {0, false, "The movie has no samples."},
    };
    const TranscodePreset preset = keepSizePreset(tree);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        std::vector<FakeVideoTrackReader::Slot> slots;
        for (int i = 0; i < c.frames; ++i) slots.push_back(floatFrame(32, 18, 0.5f, i, 25));
        if (c.sourceFails) slots.push_back(readerFailure);
        auto reader = std::make_shared<FakeMovieReader>(std::vector<std::shared_ptr<NRTMovieTrackReader>>{
            std::make_shared<FakeVideoTrackReader>(videoTrackDescription(32, 18), slots)});
        auto writer = std::make_shared<movieio::MovieFileWriter>(tree.path("out.mov").string(), preset.format);
        FileConverter converter(reader, writer, preset);
        ASSERT_TRUE(std::filesystem::exists(tree.path("out.mov")));
        try {
            converter.process();
            ADD_FAILURE() << "converted";
        } catch (const ConversionError& failure) {
            EXPECT_EQ(std::string(failure.what()),
                      c.reason + "; the unfinished output " + tree.path("out.mov").string() + " was removed");
            if (c.sourceFails) EXPECT_THROW(std::rethrow_if_nested(failure), NRTMovieReaderError);
            else EXPECT_THROW(std::rethrow_if_nested(failure), movieio::MovieFileWriteError);
        }
        EXPECT_FALSE(std::filesystem::exists(tree.path("out.mov")));
    }

    // A writer dropped unfinished leaves nothing either, and the name is free for the next run.
    {
        movieio::MovieFileWriter dropped(tree.path("out.mov").string(), preset.format);
        dropped.addVideoTrack(videoTrackDescription(32, 18));
        ASSERT_TRUE(std::filesystem::exists(tree.path("out.mov")));
    }
    EXPECT_FALSE(std::filesystem::exists(tree.path("out.mov")));
}

// Writes that fail at the movie's end (a full disk or a file-size limit: the muxer's buffer
// reaches the file only then) leave a movie that cannot be played: the conversion says so and
// removes it, unless another file has taken its name meanwhile.
TEST_F(MovieFileConversionTest, AMovieThatCannotBeFinishedIsRemoved) {
    makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=2", "-c:v", "libx264", "clip.mov"});
    const TranscodePreset preset = keepSizePreset(tree);
    for (const bool nameTaken : {false, true}) {
        SCOPED_TRACE(nameTaken ? "name taken meanwhile" : "name kept");
        const std::string output = tree.path("out.mov").string();
        std::string error;
        auto reader = movieio::openMovieFile(tree.path("clip.mov").string(), error);
        ASSERT_TRUE(reader) << error;
        auto writer = std::make_shared<movieio::MovieFileWriter>(output, preset.format);
        FileConverter converter(reader, writer, preset);
        bool taken = false;
        converter.progressCallback = [&](double) {
            if (!nameTaken || taken) return;
            taken = true;
            tree.writeFile("other.mov", "another program's movie");
            std::filesystem::rename(tree.path("other.mov"), output);
        };
        std::string failure;
        {
            FileSizeLimit limit(20000);
            try {
                converter.process();
            } catch (const ConversionError& thrown) {
                failure = thrown.what();
            }
        }
        EXPECT_NE(failure.find("File too large"), std::string::npos) << failure;
        if (nameTaken) {
            EXPECT_NE(failure.find("the unfinished output was left alone: " + output +
                                   " is no longer the file this conversion created"),
                      std::string::npos)
                << failure;
            EXPECT_EQ(tree.readFile("out.mov"), "another program's movie");
            std::filesystem::remove(output);
        } else {
            EXPECT_NE(failure.find("; the unfinished output " + output + " was removed"), std::string::npos) << failure;
            EXPECT_FALSE(std::filesystem::exists(output));
        }
    }
}

// The converter reads a frame and a block of sound a round, of different lengths; the output
// still has its tracks side by side, as players that read front to back need.
TEST_F(MovieFileConversionTest, TracksLieSideBySideInTheFile) {
    makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=30", "-f", "lavfi", "-i",
                     "sine=f=440:r=48000:d=30", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                     "-c:a", "aac", "long.mov"});
    convert(tree, "long.mov", "long-out.mov", keepSizePreset(tree));
    EXPECT_NEAR(std::stod(probe(tree.path("long-out.mov"))["format"]["duration"].get<std::string>()), 30, 0.1);
    EXPECT_LE(interleavingGap(tree.path("long-out.mov").string()), 0.5);
}

TEST_F(MovieFileConversionTest, CancellingLeavesAFileThatTookTheOutputsPlace) {
    const TranscodePreset preset = keepSizePreset(tree);
    movieio::MovieFileWriter writer(tree.path("out.mov").string(), preset.format);
    writer.addVideoTrack(testsupport::nrt::videoTrackDescription(32, 18));
    ASSERT_TRUE(std::filesystem::exists(tree.path("out.mov")));
    // Another file is renamed over the unfinished output.
    tree.writeFile("other.mov", "another program's movie");
    std::filesystem::rename(tree.path("other.mov"), tree.path("out.mov"));
    EXPECT_EQ(writer.cancelWriting(), "the unfinished output was left alone: " + tree.path("out.mov").string() +
                                          " is no longer the file this conversion created");
    EXPECT_EQ(tree.readFile("out.mov"), "another program's movie");
}
