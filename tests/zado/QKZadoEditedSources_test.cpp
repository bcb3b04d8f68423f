#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <tuple>
#include <vector>

#include "Zado/QKZadoFileConverter.h"
#include "support/ConversionRuns.h"
#include "support/GStreamerFrames.h"
#include "support/MediaFiles.h"
#include "support/MovieHeaders.h"
#include "support/ProcessRunner.h"
#include "support/SourceClipItems.h"
#include "support/TempTree.h"
#include "support/TestRows.h"

// Copies and re-encodes of movies whose edits show their media as editors and phones write
// them: joins inside frames, a part left out after a key frame, a clip trimmed in place, an
// empty first edit. Each shows what ffmpeg and a player show of the source, every frame with
// its own duration.

using namespace zado;
using testsupport::Conversion;
using testsupport::sourceItem;

namespace {

// The durations (seconds) of the samples of the file's first video track as its media holds
// them (edit lists ignored): from each decode time to the next.
std::vector<double> sampleDurations(const std::string& path) {
    const auto result = testsupport::runProcess(
        "/usr/bin/ffprobe", {"-v", "error", "-ignore_editlist", "1", "-select_streams", "v:0", "-show_entries",
                             "packet=dts_time", "-of", "csv=p=0", path});
    std::vector<double> times;
    std::istringstream lines(result.standardOutput);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) times.push_back(std::stod(line));
    std::vector<double> durations;
    for (size_t i = 1; i < times.size(); ++i) durations.push_back(times[i] - times[i - 1]);
    return durations;
}

// Makes the source a row edits: 6 s at 30 frames a second, a key frame every 2 s, 2 B-frames, as
// a phone writes it (media at 600, "at600.mov") and as an editor's media ("at12800.mov"); the
// movie's time scale is ffmpeg's 1000. "trimmed.mov" is the first trimmed in place from a frame
// after its key frame.
void makeEditedSource(testsupport::TempTree& tree, const std::string& name) {
    if (name == "trimmed.mov") {
        makeEditedSource(tree, "at600.mov");
        testsupport::makeMedia(tree, {"-ss", "1.33333", "-i", tree.path("at600.mov").string(), "-t", "3", "-map", "0",
                                      "-c", "copy", "trimmed.mov"});
        return;
    }
    const std::string scale = name == "at600.mov" ? "600" : "12800";
    testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=30:d=6", "-f", "lavfi", "-i",
                                  "sine=r=48000:d=6", "-c:v", "libx264", "-g", "60", "-bf", "2", "-pix_fmt", "yuv420p",
                                  "-video_track_timescale", scale, "-c:a", "aac", name});
}

using Edits = std::vector<testsupport::TrackHeaders::Edit>;

struct Case {
    const char* name;
    const char* source;
    // The edits, given the media time of the source's first edit and the media's time scale;
    // none: as the source is.
    std::function<Edits(int64_t at, int64_t ticks)> edits;
    // The edits follow on in the media: its frames too, one after the other (FFmpeg moves
    // those after a join inside a frame by a frame).
    bool followOn = false;
    // The frames shown follow on at 1/30 s (ffmpeg shows the one after the empty edit's
    // join a frame late); the trimmed clip lacks the frame before its last.
    bool evenly = true;
    // Parts that begin and end inside frames: ffmpeg leaves some of those frames out (of
    // the source and of a copy alike, not the same ones), a player shows each.
    bool partFrames = false;
};

const Case kCases[] = {
    // 1 s, then from 1.6 s on: the frames of 1-1.6 s are decoded for the second edit only.
    {"part left out", "at600.mov", [](int64_t at, int64_t ticks) { return Edits{{1000, at}, {2400, at + ticks * 8 / 5}}; }},
    // Three edits that follow on in the media, joined inside frames (ms against 12800).
    {"joins inside frames", "at12800.mov",
     [](int64_t at, int64_t) { return Edits{{1234, at}, {1345, at + 15795}, {754, at + 15795 + 17216}}; }, true},
    {"trimmed in place", "trimmed.mov", nullptr, false, false},
    // Two parts, each from inside a frame after a key frame.
    {"parts from inside frames", "at600.mov",
     [](int64_t at, int64_t) { return Edits{{1000, at + 250}, {1000, at + 1410}}; }, false, true, true},
    // Nothing for 0.5 s, then 1 s from inside the first group, 1 s from inside the second.
    {"empty first edit", "at600.mov",
     [](int64_t at, int64_t ticks) { return Edits{{500, -1}, {1000, at + ticks * 2 / 5}, {1000, at + ticks * 5 / 2}}; }},
};

struct ConversionKind {
    const char* name;
    bool copy;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
void PrintTo(const ConversionKind& kind, std::ostream* out) { *out << kind.name; }

// Each source copied and re-encoded; a re-encode shows the parts of frames at joins inside
// frames for as long as the edits do, off its frame grid, and is not checked.
std::vector<std::tuple<Case, ConversionKind>> rows() {
    std::vector<std::tuple<Case, ConversionKind>> all;
    for (const Case& c : kCases)
        for (const ConversionKind kind : {ConversionKind{"copy", true}, ConversionKind{"re-encode", false}})
            if (kind.copy || !c.partFrames) all.emplace_back(c, kind);
    return all;
}

}  // namespace

class QKZadoEditedSources : public testsupport::MediaTest,
                            public testing::WithParamInterface<std::tuple<Case, ConversionKind>> {};

TEST_P(QKZadoEditedSources, ShowWhatTheirEditsShowWithEveryFrameAtItsDuration) {
    const auto& [c, kind] = GetParam();
    const bool copy = kind.copy;
    makeEditedSource(tree, c.source);
    ASSERT_FALSE(HasFatalFailure());
    const std::string source = tree.path(std::string(c.name) + ".mov").string();
    std::filesystem::copy_file(tree.path(c.source), source);
    if (c.edits) {
        const auto headers = testsupport::readMovieHeaders(tree.path(c.source).string());
        const auto& video = std::get<testsupport::MovieHeaders>(headers).tracks.at(0);
        testsupport::replaceEditList(source, 0, c.edits(video.edits.at(0).mediaTime, video.mediaTimeScale));
    }
    auto shown = testsupport::decodedFrames(source);
    ASSERT_GT(shown.size(), 30u);
    if (c.followOn) {
        const auto media = testsupport::decodedFrames(tree.path(c.source).string());
        ASSERT_GE(media.size(), shown.size());
        shown.assign(media.begin(), media.begin() + static_cast<std::ptrdiff_t>(shown.size()));
    }
    const std::string gstreamerMissing = testsupport::whyGStreamerCannotPlay();
    const bool gstreamer = gstreamerMissing.empty();
    const std::string output = tree.path((copy ? "copy-" : "encode-") + std::string(c.name) + ".mov").string();
    Conversion conversion(sourceItem(source), output, 0);
    if (!copy) {
        conversion.converter->setVideoSettings(
            QKZadoSettingsDictionary{{settingskey::videocodec, int64_t(nerith::fourCharCode("avc1"))}});
    }
    conversion.run();
    ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
    const auto frames = testsupport::decodedFrames(output);
    // A player shows 31 frames of each part.
    if (c.partFrames && gstreamer) {
        EXPECT_EQ(testsupport::gstreamerFrameHashes(output).size(), 62u);
    }
    if (!c.partFrames) {
        ASSERT_EQ(frames.size(), shown.size());
    }
    for (size_t i = 0; i < frames.size() && !c.partFrames; ++i) {
        // ffmpeg reads a copy's edits as it reads the source's; a re-encode has one.
        const bool even = copy ? c.followOn : c.evenly;
        const double expected = even ? i / 30.0 : shown[i].time - shown[0].time;
        EXPECT_NEAR(frames[i].time - frames[0].time, expected, 0.002) << i;
        if (copy) {
            EXPECT_EQ(frames[i].hash, shown[i].hash) << i;
        }
    }
    // Frames decoded only, before, between and after what is shown, keep their durations.
    const auto durations = sampleDurations(output);
    ASSERT_FALSE(durations.empty());
    for (size_t i = 0; i < durations.size(); ++i) EXPECT_NEAR(durations[i], 1 / 30.0, 0.001) << i;
    if (!copy) return;
    // A player shows the copy as it shows the source (none of the frames decoded only), or the
    // media where the edits follow on.
    if (!gstreamer) GTEST_SKIP() << "copies not played in GStreamer: " << gstreamerMissing;
    auto played = testsupport::gstreamerFrameHashes(c.followOn ? tree.path(c.source).string() : source);
    const auto copied = testsupport::gstreamerFrameHashes(output);
    if (c.followOn && played.size() > copied.size()) played.resize(copied.size());
    EXPECT_EQ(copied, played);
}

INSTANTIATE_TEST_SUITE_P(Sources, QKZadoEditedSources,
                         testing::ValuesIn(rows()),
                         testsupport::RowNamed());
