// The progress of a conversion of recordings joined into one transport stream: their first
// and last times tell nothing of their length, so that the share done follows the file read.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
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
#include "support/SharedMedia.h"
#include "support/TestRows.h"

using namespace zado;
using nerith::fourCharCode;
using testsupport::Conversion;
using testsupport::sourceItem;

namespace {

// A recording of `seconds` in a transport stream whose clock starts at `clock` seconds, as
// ffmpeg's default muxing writes it (several sound frames a packet) or with each frame a packet
// of its own.
void record(testsupport::TempTree& tree, const std::string& name, int seconds, double clock, bool framePerPacket) {
    std::vector<std::string> arguments = {
        "-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=" + std::to_string(seconds), "-f", "lavfi", "-i",
        "sine=f=440:r=48000:d=" + std::to_string(seconds), "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2",
        "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac", "-output_ts_offset", std::to_string(clock)};
    if (framePerPacket) arguments.insert(arguments.end(), {"-pes_payload_size", "0"});
    arguments.push_back(name);
    testsupport::makeMedia(tree, arguments);
}

struct Recording : Conversion::Finished {
    std::vector<float> values;
    void fileConverter(QKZadoFileConverter&, float value) override { values.push_back(value); }
};

// Every value between 0 and 1, none smaller than the one before, and the last one reported
// during the run near the end.
void expectProgressToTheEnd(const std::vector<double>& values) {
    ASSERT_FALSE(values.empty());
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_GE(values[i], 0.0) << i;
        EXPECT_LE(values[i], 1.0) << i;
        if (i > 0) {
            EXPECT_GE(values[i], values[i - 1] - 1e-6) << i;
        }
    }
    EXPECT_GT(values.back(), 0.8);
}

// Two recordings of 5 s: a camera's clock that restarts, one that runs on from an earlier time
// (the file then spans 8.4 s), one 300 s later (305 s); and one recording of 10 s.
struct Source {
    const char* name;
    double second;  // the second recording's clock against the first's; negative: one recording
};

void PrintTo(const Source& source, std::ostream* out) { *out << source.name; }

const Source kSources[] = {{"restarted", 0}, {"back 1.6 s", 3.4}, {"300 s later", 300}, {"whole", -1}};

// The engine's copies and re-encodes, over ffmpeg's default muxing (a break may fall inside a
// PES packet of several sound frames) and over a frame a packet; the module's conversion over
// the default muxing.
struct Path {
    const char* name;
    bool framePerPacket;
    const char* videoCodec;  // empty: copied
    bool module = false;
};

void PrintTo(const Path& path, std::ostream* out) { *out << path.name; }

const Path kPaths[] = {
    {"copied", false, ""},
    {"re-encoded", false, "apcn"},
    {"frame a packet, copied", true, ""},
    {"frame a packet, re-encoded", true, "apcn"},
    {"module", false, "", true},
};

class QKZadoJoinedStreamProgress : public testsupport::MediaTest,
                                   public testing::WithParamInterface<std::tuple<Source, Path>> {
protected:
    // The source as the path reads it, made once per run for the paths that read it alike: its path.
    static std::string make(const Source& source, bool framePerPacket) {
        const std::string name = std::string(source.name) + (framePerPacket ? " frame a packet" : "") + ".ts";
        const testsupport::SharedMedia shared("joined-stream-" + testsupport::rowName(name), [&](testsupport::TempTree& tree) {
            if (source.second < 0) {
                record(tree, name, 10, 1.4, framePerPacket);
            } else {
                record(tree, "first.ts", 5, 3600, framePerPacket);
                record(tree, "second.ts", 5, 3600 + source.second, framePerPacket);
                std::ofstream out(tree.path(name), std::ios::binary);
                for (const char* part : {"first.ts", "second.ts"})
                    out << std::ifstream(tree.path(part), std::ios::binary).rdbuf();
            }
        });
        return shared.path(name).string();
    }
};

}  // namespace

TEST_P(QKZadoJoinedStreamProgress, ProgressFollowsTheFileAcrossABreak) {
    const auto& [source, path] = GetParam();
    const std::string input = make(source, path.framePerPacket);
    if (!path.module) {
        Conversion conversion(sourceItem(input), tree.path(std::string("output") + path.videoCodec + ".mov").string(), 0);
        auto recording = std::make_shared<Recording>();
        conversion.delegate = recording;
        conversion.converter->setDelegate(recording);
        if (*path.videoCodec)
            conversion.converter->setVideoSettings(
                QKZadoSettingsDictionary{{settingskey::videocodec, int64_t(fourCharCode(path.videoCodec))}});
        conversion.run();
        ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
        expectProgressToTheEnd(std::vector<double>(recording->values.begin(), recording->values.end()));
        EXPECT_EQ(conversion.converter->progress(), 1.0f);
        return;
    }
    const auto presetPath = tree.writeFile("preset.yaml", "name: Same\ncodec: h264\nformat: mov\ntargetBitrate: 300000\n");
    const auto preset = nerith::TranscodePreset::withContentsOf(nerith::FileURL::fromAbsolutePath(presetPath.string()));
    ASSERT_TRUE(preset);
    std::string error;
    auto reader = movieio::openMovieFile(input, error);
    ASSERT_TRUE(reader) << error;
    nerith::FileConverter converter(reader, std::make_shared<movieio::MovieFileWriter>(tree.path("output module.mov").string(), preset->format),
                                    *preset);
    std::vector<double> values;
    converter.progressCallback = [&](double value) { values.push_back(value); };
    converter.process();
    ASSERT_GE(values.size(), 2u);
    EXPECT_EQ(values.back(), 1.0);
    values.pop_back();
    expectProgressToTheEnd(values);
}

INSTANTIATE_TEST_SUITE_P(Sources, QKZadoJoinedStreamProgress,
                         testing::Combine(testing::ValuesIn(kSources), testing::ValuesIn(kPaths)),
                         testsupport::RowNamed());
