#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "NerithKit/conversion/FileConverter.h"
#include "platform/movieio/MovieFileReader.h"
#include "platform/movieio/MovieFileWriter.h"
#include "support/MediaFiles.h"
#include "support/ProcessRunner.h"

using namespace nerith;
using namespace testsupport;

namespace {

// Eight 64×36 frames at 25 fps with a tone at 8 kHz.
void makeSource(TempTree& tree, const std::string& name) {
    makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=64x36:r=25:d=0.32", "-f", "lavfi", "-i", "sine=f=440:r=8000:d=0.32",
                     "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-metadata", "title=Take 3", name});
}

TranscodePreset presetFile(TempTree& tree, const std::string& codec, const std::string& format) {
    const auto path = tree.writeFile("preset.yaml", "name: Small\ncodec: " + codec + "\nformat: " + format +
                                                        "\nscaledSize:\n  width: 32\n  height: 32\n"
                                                        "targetBitrate: 150000\nfastStart: true\n");
    return TranscodePreset::withContentsOf(FileURL::fromAbsolutePath(path.string())).value();
}

nlohmann::json probe(const std::filesystem::path& file) {
    const ProcessResult result = runProcess("/usr/bin/ffprobe", {"-v", "error", "-count_frames", "-show_streams",
                                                                 "-show_format", "-of", "json", file.string()});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    return nlohmann::json::parse(result.standardOutput);
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
}

class MovieFileConversionTest : public MediaTest {};

}  // namespace

TEST_F(MovieFileConversionTest, ScaledFastStartOutputsWithAudio) {
    struct Case {
        std::string source, codec, format, expectedCodec, expectedTag;
        bool titled;  // a transport stream keeps no title to copy
    };
    const Case cases[] = {
        {"clip.mov", "h264", "mp4", "h264", "avc1", true},
        {"clip.mov", "h265", "mov", "hevc", "hvc1", true},
        {"clip.ts", "h264", "mov", "h264", "avc1", false},  // read interleaved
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
