#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "Zado/QKZadoFileConverter.h"
#include "support/ConversionRuns.h"
#include "support/GStreamerFrames.h"
#include "support/MediaFiles.h"
#include "support/MovieHeaders.h"
#include "support/ProcessRunner.h"
#include "support/SourceClipItems.h"
#include "support/TempTree.h"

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

}  // namespace

class QKZadoEditedSources : public testsupport::MediaTest {};

TEST_F(QKZadoEditedSources, ShowWhatTheirEditsShowWithEveryFrameAtItsDuration) {
    // 6 s at 30 frames a second, a key frame every 2 s, 2 B-frames, as a phone writes it (600)
    // and as an editor's media (12800); the movie's time scale is ffmpeg's 1000.
    for (const char* scale : {"600", "12800"})
        testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=30:d=6", "-f", "lavfi", "-i",
                                      "sine=r=48000:d=6", "-c:v", "libx264", "-g", "60", "-bf", "2", "-pix_fmt",
                                      "yuv420p", "-video_track_timescale", scale, "-c:a", "aac",
                                      std::string("at") + scale + ".mov"});
    // Trimmed in place from a frame after its key frame.
    testsupport::makeMedia(tree, {"-ss", "1.33333", "-i", tree.path("at600.mov").string(), "-t", "3", "-map", "0",
                                  "-c", "copy", "trimmed.mov"});
    const auto firstMediaTime = [&](const std::string& name) {
        const auto headers = testsupport::readMovieHeaders(tree.path(name).string());
        const auto& video = std::get<testsupport::MovieHeaders>(headers).tracks.at(0);
        return std::pair<int64_t, int64_t>{video.edits.at(0).mediaTime, video.mediaTimeScale};
    };
    const auto [at600, ticks600] = firstMediaTime("at600.mov");
    const auto [at12800, ticks12800] = firstMediaTime("at12800.mov");
    struct Case {
        const char* name;
        const char* source;
        std::vector<testsupport::TrackHeaders::Edit> edits;  // none: as the source is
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
    const Case cases[] = {
        // 1 s, then from 1.6 s on: the frames of 1-1.6 s are decoded for the second edit only.
        {"part left out.mov", "at600.mov", {{1000, at600}, {2400, at600 + ticks600 * 8 / 5}}},
        // Three edits that follow on in the media, joined inside frames (ms against 12800).
        {"joins inside frames.mov",
         "at12800.mov",
         {{1234, at12800}, {1345, at12800 + 15795}, {754, at12800 + 15795 + 17216}},
         true},
        {"trimmed in place.mov", "trimmed.mov", {}, false, false},
        // Two parts, each from inside a frame after a key frame.
        {"parts from inside frames.mov", "at600.mov", {{1000, at600 + 250}, {1000, at600 + 1410}}, false, true, true},
        // Nothing for 0.5 s, then 1 s from inside the first group, 1 s from inside the second.
        {"empty first edit.mov", "at600.mov", {{500, -1}, {1000, at600 + ticks600 * 2 / 5}, {1000, at600 + ticks600 * 5 / 2}}},
    };
    const std::string gstreamerMissing = testsupport::whyGStreamerCannotPlay();
    const bool gstreamer = gstreamerMissing.empty();
    for (const Case& c : cases) {
        const std::string source = tree.path(c.name).string();
        std::filesystem::copy_file(tree.path(c.source), source);
        if (!c.edits.empty()) testsupport::replaceEditList(source, 0, c.edits);
        auto shown = testsupport::decodedFrames(source);
        ASSERT_GT(shown.size(), 30u) << c.name;
        if (c.followOn) {
            const auto media = testsupport::decodedFrames(tree.path(c.source).string());
            ASSERT_GE(media.size(), shown.size());
            shown.assign(media.begin(), media.begin() + static_cast<std::ptrdiff_t>(shown.size()));
        }
        for (const bool copy : {true, false}) {
            // A re-encode shows the parts of frames at such joins for as long as the edits do,
            // off its frame grid (not checked here).
            if (!copy && c.partFrames) continue;
            SCOPED_TRACE(std::string(c.name) + (copy ? ", copy" : ", re-encode"));
            const std::string output = tree.path((copy ? "copy-" : "encode-") + std::string(c.name)).string();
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
            // A player shows the copy as it shows the source (none of the frames decoded only),
            // or the media where the edits follow on.
            if (copy && gstreamer) {
                auto played = testsupport::gstreamerFrameHashes(tree.path(c.followOn ? c.source : c.name).string());
                const auto copied = testsupport::gstreamerFrameHashes(output);
                if (c.followOn && played.size() > copied.size()) played.resize(copied.size());
                EXPECT_EQ(copied, played);
            }
        }
    }
    if (!gstreamer) GTEST_SKIP() << "copies not played in GStreamer: " << gstreamerMissing;
}
