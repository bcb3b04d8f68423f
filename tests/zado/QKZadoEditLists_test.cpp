// Edit lists as editors write them, rewritten on both tracks of 10 s QuickTime and MPEG-4 clips
// whose picture tells each frame's place in the media and whose sound clicks at each second:
// every path (copy, sound conversion, re-encode, the module's converter, a trimmed copy) shows
// each edit's media in the list's order and as often as it names it, the clicks with their
// flashes; a list that cannot apply as it stands is left out for every track alike.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <sstream>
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
#include "support/MovieHeaders.h"
#include "support/ProcessRunner.h"
#include "support/SharedMedia.h"

using namespace zado;
using nerith::fourCharCode;
using testsupport::Conversion;
using testsupport::sourceItem;

namespace {

constexpr int kRate = 30;

// One edit in seconds: `length` of the movie showing the media from `from` (nothing when
// negative).
struct Edit {
    double length;
    double from;
};

struct Source {
    const char* container;  // "mov" or "mp4"
    int movieScale;
    int videoScale;
    const char* sound;  // "aac" or "pcm_s16le"
};

struct EditCase {
    const char* name;
    Source source;
    std::vector<Edit> edits;  // for both tracks
    // What every output shows; empty: the edits as they are. A list left out shows the media.
    std::vector<Edit> shown;
    double trimFrom = 2.2;
    double trimTo = 5.2;
    // Movie ticks of an edit given as such (beyond what seconds can state exactly).
    uint64_t rawTicks = 0;
    // How far a click may lie from its place where the sound is known to keep less than the
    // picture does (0: within half a packet of AAC, or a few samples of PCM).
    double soundSlack = 0;
};

void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }

// Where a frame shown at a time comes from in the media, and where the clicks fall.
struct Expected {
    std::vector<std::pair<double, int>> frames;  // movie time, media frame
    std::vector<double> clicks;
};

Expected expectedOf(const std::vector<Edit>& edits, double from, double to) {
    Expected expected;
    double movie = 0;
    for (const Edit& edit : edits) {
        if (edit.from >= 0) {
            const int first = static_cast<int>(std::floor(edit.from * kRate + 1e-6));
            for (int frame = first; frame / double(kRate) < edit.from + edit.length - 1e-6 && frame < 10 * kRate; ++frame) {
                const double at = movie + std::max(frame / double(kRate) - edit.from, 0.0);
                if (at >= from - 1e-6 && at < to - 1e-6) expected.frames.push_back({at - from, frame});
            }
            for (int second = static_cast<int>(std::ceil(edit.from - 0.5 - 1e-6)); second + 0.5 < edit.from + edit.length - 1e-6 && second < 10;
                 ++second) {
                const double at = movie + second + 0.5 - edit.from;
                if (at >= from - 1e-6 && at < to - 1e-6) expected.clicks.push_back(at - from);
            }
        }
        movie += edit.length;
    }
    return expected;
}

// The media frame each picture of the output shows (its left half's level tells the second, the
// right half's the frame in it) and its time from the first.
std::vector<std::pair<double, int>> shownFrames(const std::string& path) {
    const auto times = testsupport::decodedFrames(path);
    const auto pixels = testsupport::runProcess(
        "/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough", "-vf",
                            "scale=2:1:flags=area,format=gray", "-f", "rawvideo", "-"});
    EXPECT_EQ(pixels.exitStatus, 0) << pixels.standardError;
    const std::string& bytes = pixels.standardOutput;
    EXPECT_EQ(bytes.size(), 2 * times.size());
    std::vector<std::pair<double, int>> frames;
    for (size_t i = 0; i < times.size() && 2 * i + 1 < bytes.size(); ++i) {
        const int second = static_cast<int>(std::lround((uint8_t(bytes[2 * i]) - 16) / 20.0));
        const int inSecond = static_cast<int>(std::lround((uint8_t(bytes[2 * i + 1]) - 16) / 7.0));
        frames.push_back({times[i].time - times[0].time, second * kRate + inSecond});
    }
    return frames;
}

// The times of the output's clicks against its first picture.
std::vector<double> clicks(const std::string& path) {
    const auto probe = testsupport::probeMedia(path);
    const auto video = testsupport::streamsOfType(probe, "video");
    const double videoStart =
        video.empty() ? 0.0 : testsupport::seconds(video[0], "start_time") - testsupport::seconds(probe["format"], "start_time");
    const auto decoded = testsupport::runProcess(
        "/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-af",
                            "pan=mono|c0=c0,aresample=first_pts=0", "-ar", "48000", "-f", "f32le", "-"});
    EXPECT_EQ(decoded.exitStatus, 0) << decoded.standardError;
    std::vector<double> found;
    const size_t count = decoded.standardOutput.size() / sizeof(float);
    const auto loud = [&](size_t i) {
        float sample;
        std::memcpy(&sample, decoded.standardOutput.data() + i * sizeof(float), sizeof sample);
        return std::abs(sample) >= 0.5f;
    };
    // A click is loud for 10 ms; a lone loud sample (a decoder's start) is none.
    long last = -48000;
    for (size_t i = 0; i + 96 < count; ++i) {
        if (!loud(i)) continue;
        int loudAfter = 0;
        for (size_t j = i; j < i + 96; ++j) loudAfter += loud(j);
        if (loudAfter >= 20 && long(i) - last > 24000) found.push_back(double(i) / 48000 - videoStart);
        if (loudAfter >= 20) last = long(i);
    }
    return found;
}

std::string describe(const std::vector<double>& times) {
    std::ostringstream text;
    for (const double time : times) text << time << " ";
    return text.str();
}

// Sound in packets that cannot be cut (AAC) keeps its place within half a packet at each edit's
// edge; PCM to the sample.
void expectShows(const std::string& output, const Expected& expected, bool exactFrames, double clickTolerance) {
    const auto frames = shownFrames(output);
    EXPECT_NEAR(double(frames.size()), double(expected.frames.size()), exactFrames ? 0 : 1);
    // Each picture shows the media frame the edits place there (within a frame where an edit
    // begins inside one).
    size_t wrong = 0;
    std::ostringstream near;
    for (size_t i = 0; i < frames.size() && i < expected.frames.size(); ++i)
        if (std::abs(frames[i].second - expected.frames[i].second) > (exactFrames ? 0 : 1) && wrong++ == 0)
            for (size_t j = i > 2 ? i - 2 : 0; j < i + 3 && j < frames.size(); ++j)
                near << frames[j].first << " s: " << frames[j].second << " (" << expected.frames[j].second << ") ";
    EXPECT_EQ(wrong, 0u) << near.str();
    const auto heard = clicks(output);
    ASSERT_EQ(heard.size(), expected.clicks.size()) << describe(heard);
    // Clicks are heard against the first picture.
    const double first = expected.frames.empty() ? 0 : expected.frames.front().first;
    for (size_t i = 0; i < heard.size(); ++i)
        EXPECT_NEAR(heard[i], expected.clicks[i] - first, clickTolerance) << describe(heard);
}

using Path = testsupport::ConversionPath;
const auto& kPaths = testsupport::kEveryConversionPath;

class QKZadoEditLists : public testsupport::MediaTest,
                        public testing::WithParamInterface<std::tuple<EditCase, const char*>> {
protected:
    // The source with its edit lists rewritten, made once per run for all the paths of a case.
    std::string sharedSource(const EditCase& c) {
        const std::string name = std::string("source.") + c.source.container;
        const testsupport::SharedMedia shared(std::string("edit-lists-") + c.name,
                                              [&](testsupport::TempTree& made) { makeSource(made, c, name); });
        return shared.path(name).string();
    }

    // The source with its edit lists rewritten at `name` in the tree.
    static void makeSource(testsupport::TempTree& tree, const EditCase& c, const std::string& name) {
        const Source& s = c.source;
        testsupport::makeMedia(
            tree, {"-f", "lavfi", "-i",
                   "color=s=64x32:r=30:d=10,format=gray,geq=lum='if(lt(X\\,32)\\,16+20*floor(T)\\,16+7*mod(N\\,30))'",
                   "-f", "lavfi", "-i", "aevalsrc=0.05*sin(2*PI*440*t)+0.9*between(mod(t\\,1)\\,0.5\\,0.51):s=48000:d=10", "-c:v",
                   "libx264", "-g", "60", "-bf", "2", "-pix_fmt", "yuv420p", "-video_track_timescale",
                   std::to_string(s.videoScale), "-movie_timescale", std::to_string(s.movieScale), "-c:a", s.sound, name});
        const std::string path = tree.path(name).string();
        const auto headers = testsupport::readMovieHeaders(path);
        if (!std::holds_alternative<testsupport::MovieHeaders>(headers)) {
            ADD_FAILURE() << std::get<std::string>(headers);
            return;
        }
        const auto& tracks = std::get<testsupport::MovieHeaders>(headers).tracks;
        for (size_t index = 0; index < 2; ++index) {
            const auto& track = tracks.at(index);
            const int64_t base = track.edits.at(0).mediaTime;  // the B-frames' delay, the sound's priming
            std::vector<testsupport::TrackHeaders::Edit> edits;
            for (const Edit& edit : c.edits) {
                const uint64_t ticks = c.rawTicks && edit.length < 0 ? c.rawTicks
                                                                     : uint64_t(std::llround(edit.length * s.movieScale));
                const int64_t media = edit.from == -2   ? -2
                                      : edit.from < 0 ? -1
                                                      : base + std::llround(edit.from * track.mediaTimeScale);
                edits.push_back({ticks, media});
            }
            testsupport::replaceEditList(path, index, edits);
        }
    }

    bool convert(const std::string& input, const Path& path, const std::string& output) {
        return testsupport::convertByPath(path, input, output, tree.root());
    }
};

TEST_P(QKZadoEditLists, EveryPathShowsEachEditInItsOrderAndNumber) {
    const auto& [c, pathName] = GetParam();
    const std::string source = sharedSource(c);
    ASSERT_FALSE(HasFailure());
    const std::vector<Edit>& shown = c.shown.empty() ? c.edits : c.shown;
    double length = 0;
    for (const Edit& edit : shown) length += edit.length;
    // Edits that begin inside frames show them from there: frames are matched within one.
    bool onFrames = true;
    for (const Edit& edit : shown) onFrames = onFrames && std::abs(edit.from * kRate - std::round(edit.from * kRate)) < 1e-6;
    const double tolerance = std::max(c.soundSlack, std::string(c.source.sound) == "aac" ? 0.011 : 0.003);
    const std::string output = tree.path("output.mov").string();
    for (const Path& path : kPaths) {
        if (std::string(path.name) != pathName) continue;
        if (convert(source, path, output)) expectShows(output, expectedOf(shown, 0, length), onFrames, tolerance);
        return;
    }
    auto item = sourceItem(source);
    item->setTrimStart(qkvk::QKVKMediaTime::make(std::llround(c.trimFrom * 600), 600));
    item->setTrimEnd(qkvk::QKVKMediaTime::make(std::llround(c.trimTo * 600), 600));
    Conversion conversion(item, output, 0);
    conversion.run();
    ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
    expectShows(output, expectedOf(shown, c.trimFrom, c.trimTo), onFrames, tolerance);
    const auto probe = testsupport::probeMedia(output);
    for (const char* type : {"video", "audio"}) {
        const auto streams = testsupport::streamsOfType(probe, type);
        ASSERT_EQ(streams.size(), 1u) << type;
        EXPECT_NEAR(testsupport::seconds(streams[0]), c.trimTo - c.trimFrom, 0.05) << type;
    }
}

// `count` edits of `length` seconds, each showing the media where the one before ends.
std::vector<Edit> followingOn(int count, double length) {
    std::vector<Edit> edits;
    for (int i = 0; i < count; ++i) edits.push_back({length, i * length});
    return edits;
}

const Source kMov600{"mov", 600, 12800, "aac"};
const Source kMp4{"mp4", 1000, 15360, "aac"};
const Source kMov90000{"mov", 1000, 90000, "pcm_s16le"};

const EditCase kCases[] = {
        // The middle cut out: 0-3 s, then 5-8 s.
        EditCase{"cut", kMov600, {{3, 0}, {3, 5}}, {}},
        EditCase{"cut_mp4", kMp4, {{3, 0}, {3, 5}}, {}},
        // 0-3 s three times; 1 s twice.
        EditCase{"loop", kMov600, {{3, 0}, {3, 0}, {3, 0}}, {}},
        EditCase{"loop_mp4", kMp4, {{3, 0}, {3, 0}, {3, 0}}, {}},
        EditCase{"loop_of_one_second", kMov90000, {{1, 0}, {1, 0}}, {}, 0.2, 1.7},
        // Ten 1 s edits from the last second to the first.
        EditCase{"reverse",
                 kMov600,
                 {{1, 9}, {1, 8}, {1, 7}, {1, 6}, {1, 5}, {1, 4}, {1, 3}, {1, 2}, {1, 1}, {1, 0}},
                 {}},
        EditCase{"reverse_90000",
                 kMov90000,
                 {{1, 9}, {1, 8}, {1, 7}, {1, 6}, {1, 5}, {1, 4}, {1, 3}, {1, 2}, {1, 1}, {1, 0}},
                 {}},
        // An editor's export: two parts whose edges lie inside sound packets and a frame.
        EditCase{"two_parts_pcm", kMov90000, {{2, 0.2}, {2, 3.36}}, {}, 1.5, 3.5},
        // 4,097 edits of 2 ms that follow on in the media show it as one edit would.
        EditCase{"4097_entries", kMp4, followingOn(4097, 0.002), {{4097 * 0.002, 0}}},
        // Lists that cannot apply: every track shows its media as it is, the picture from its
        // reordering delay (two frames), the sound with its priming, 45 ms apart.
        EditCase{"edit_of_2_40_ticks", kMov600, {{-1, 0}}, {{2.0 / kRate, -1}, {10, 0}}, 2.2, 5.2, uint64_t(1) << 40, 0.05},
        // The clip is as long as its media: a trim past the edits' 4 s is whole.
        EditCase{"edits_past_the_media", kMov600, {{2, 11}, {2, 12}}, {{2.0 / kRate, -1}, {10, 0}}, 4.2, 7.2, 0, 0.05},
        EditCase{"media_time_minus_2", kMov600, {{10, -2}}, {{2.0 / kRate, -1}, {10, 0}}, 2.2, 5.2, 0, 0.05},
        // A last edit of no length shows nothing.
        EditCase{"last_edit_of_zero_length", kMov600, {{2, 0}, {0, 4}}, {{2, 0}}, 0.2, 1.7},
};

INSTANTIATE_TEST_SUITE_P(Lists, QKZadoEditLists,
                         testing::Combine(testing::ValuesIn(kCases),
                                          testing::Values("copy", "sound conversion", "re-encode", "module", "trimmed copy")),
                         [](const auto& info) {
                             std::string name = std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
                             for (char& letter : name)
                                 if (!std::isalnum(static_cast<unsigned char>(letter))) letter = '_';
                             return name;
                         });

}  // namespace
