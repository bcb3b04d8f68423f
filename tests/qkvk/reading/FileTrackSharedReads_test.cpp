// The tracks of a transport stream read through from its start share one demuxer: whatever
// order they are pulled in, each gets the samples it gets when read alone, and a track that
// lags too far behind the others reads on with a demuxer of its own. Tracks that seek to one
// time share one reading from there, and each gets what it gets when it seeks alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/qkvk/QKVKSampleData.h"
#include "platform/qkvk/reading/QKVKBreakMap.h"
#include "platform/qkvk/reading/QKVKMediaFileInput.h"
#include "tests/support/ClockBreakSources.h"
#include "tests/support/FileTracks.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/TestRows.h"

namespace {

using namespace qkvk;

struct Sample {
    int64_t pts, dts, duration;
    bool decodeOnly, keyFrame;
    size_t bytes, hash;
    bool operator==(const Sample&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Sample& s) {
    return out << "{pts " << s.pts << " dts " << s.dts << " dur " << s.duration << " " << s.bytes << " B}";
}

using Samples = std::vector<Sample>;

// The track's next sample; false at its end.
bool pull(QKVKMovieReaderTrack& track, Samples& into) {
    const QKVKTrackSample next = track.nextSample();
    if (!next.sample || next.sample->isNil() || !next.description) return false;
    const std::string_view data(reinterpret_cast<const char*>(next.sample->getSamplePtr()),
                                next.sample->getSampleLength());
    into.push_back({next.description->pts, next.description->dts, next.description->sampleDuration,
                    next.description->decodeOnly, next.sample->isKeyFrame(), data.size(),
                    std::hash<std::string_view>{}(data)});
    return true;
}

// Each track of the file read on its own, by a reader of its own; after a seek to `from`
// seconds when given.
std::vector<Samples> eachAlone(const std::string& path, std::optional<int> from = std::nullopt) {
    std::vector<Samples> samples;
    for (size_t i = 0;; ++i) {
        const auto tracks = testsupport::fileTracks(path);
        if (i >= tracks.size()) return samples;
        samples.emplace_back();
        if (from && !tracks[i]->seekToTime(QKVKMediaTime::make(*from, 1))) return {};
        while (pull(*tracks[i], samples.back())) {}
    }
}

class FileTrackSharedReads : public testsupport::MediaTest {};

// A camcorder's stream: B-frames, a GOP of 25 and two AC-3 tracks, several frames per PES.
TEST_F(FileTrackSharedReads, TracksPulledInAnyOrderGetTheirOwnSamples) {
    testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=4", "-f", "lavfi", "-i",
                                  "sine=f=440:r=48000:d=4", "-f", "lavfi", "-i", "sine=f=660:r=48000:d=4", "-map",
                                  "0", "-map", "1", "-map", "2", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2",
                                  "-g", "25", "-c:a", "ac3", "-f", "mpegts", "two-sounds.mts"});
    const std::string path = tree.path("two-sounds.mts").string();
    const std::vector<Samples> alone = eachAlone(path);
    ASSERT_EQ(alone.size(), 3u);
    for (const Samples& samples : alone) EXPECT_GT(samples.size(), 90u);

    using Order = std::function<void(std::vector<std::shared_ptr<QKVKMovieReaderTrack>>&, std::vector<Samples>&)>;
    const auto oneAfterAnother = [](bool reversed) {
        return [reversed](auto& tracks, auto& samples) {
            for (size_t n = 0; n < tracks.size(); ++n) {
                const size_t i = reversed ? tracks.size() - 1 - n : n;
                while (pull(*tracks[i], samples[i])) {}
            }
        };
    };
    const Order interleaved = [](auto& tracks, auto& samples) {
        for (bool any = true; any;) {
            any = false;
            for (size_t i = 0; i < tracks.size(); ++i) any = pull(*tracks[i], samples[i]) || any;
        }
    };
    // A seek to the start reads from the start; a track that seeks into the file reads alone.
    const Order afterSeeks = [&](auto& tracks, auto& samples) {
        ASSERT_TRUE(tracks[0]->seekToTime(QKVKMediaTime::make(2, 1)));
        for (auto& track : tracks) ASSERT_TRUE(track->seekToTime(QKVKMediaTime::make(0, 1)));
        interleaved(tracks, samples);
    };
    const std::vector<std::pair<const char*, Order>> orders{{"interleaved", interleaved},
                                                            {"one after another", oneAfterAnother(false)},
                                                            {"last first", oneAfterAnother(true)},
                                                            {"after seeks", afterSeeks}};
    for (const auto& [name, order] : orders) {
        auto tracks = testsupport::fileTracks(path);
        ASSERT_EQ(tracks.size(), alone.size());
        std::vector<Samples> samples(tracks.size());
        order(tracks, samples);
        EXPECT_EQ(samples, alone) << name;
    }
}

// The sound is read to its end while the video waits, with more video than a track may hold
// back: the video reads on by itself from where it was, read from the start or after both
// tracks sought to one time.
TEST_F(FileTrackSharedReads, ATrackLeftFarBehindReadsOnByItself) {
    testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=60,noise=alls=10:allf=t", "-f",
                                  "lavfi", "-i", "sine=r=48000:d=60", "-c:v", "libx264", "-preset", "ultrafast", "-qp",
                                  "0", "-bf", "2", "-g", "25", "-c:a", "ac3", "-f", "mpegts", "large.ts"});
    const std::string path = tree.path("large.ts").string();
    ASSERT_GT(std::filesystem::file_size(path), 40u << 20);
    for (const std::optional<int> from : {std::optional<int>(), std::optional<int>(5)}) {
        SCOPED_TRACE(from ? "after a seek" : "from the start");
        const std::vector<Samples> alone = eachAlone(path, from);
        ASSERT_EQ(alone.size(), 2u);

        auto tracks = testsupport::fileTracks(path);
        ASSERT_EQ(tracks.size(), 2u);
        if (from) {
            for (auto& track : tracks) ASSERT_TRUE(track->seekToTime(QKVKMediaTime::make(*from, 1)));
        }
        std::vector<Samples> samples(2);
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(pull(*tracks[0], samples[0]));
        while (pull(*tracks[1], samples[1])) {}
        while (pull(*tracks[0], samples[0])) {}
        EXPECT_EQ(samples, alone);
    }
}

// Sources whose clock breaks (see testsupport::clockBreakSources), each track read after a
// seek: alone, and with the file's other tracks sought to the same time, pulled in time order
// on one thread and each on a thread of its own. Together they share one reading from where
// they landed, and each still gets what it gets alone, after a break too: a track that joins
// places what the shared reading gives it from its landing on as its own reading would.
class SeekSharedReads : public testing::TestWithParam<testsupport::ClockBreakSource> {
protected:
    void SetUp() override {
        if (!testsupport::canMakeMedia()) GTEST_SKIP() << "ffmpeg is not installed";
    }

    testsupport::TempTree tree;
};

using Tracks = std::vector<std::shared_ptr<QKVKMovieReaderTrack>>;

double secondsOf(const QKVKMovieReaderTrack& track, int64_t ticks) { return double(ticks) / track.timeScale(); }

// The track's samples from its last seek until one shows at `end` (seconds) or later.
void pullUntil(QKVKMovieReaderTrack& track, double end, Samples& into) {
    while (pull(track, into) && secondsOf(track, into.back().pts) < end) {}
}

// The tracks' samples from their last seek until `end`, pulled in time order as the engine
// pulls a file's tracks for a copy.
std::vector<Samples> pullInTimeOrder(const Tracks& tracks, double end) {
    std::vector<Samples> samples(tracks.size());
    std::vector<bool> done(tracks.size(), false);
    for (;;) {
        size_t next = tracks.size();
        for (size_t i = 0; i < tracks.size(); ++i) {
            const auto at = [&](size_t t) { return samples[t].empty() ? 0 : secondsOf(*tracks[t], samples[t].back().pts); };
            if (!done[i] && (next == tracks.size() || at(i) < at(next))) next = i;
        }
        if (next == tracks.size()) return samples;
        done[next] = !pull(*tracks[next], samples[next]) || secondsOf(*tracks[next], samples[next].back().pts) >= end;
    }
}

std::vector<Samples> pullOnThreads(const Tracks& tracks, double end) {
    std::vector<Samples> samples(tracks.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < tracks.size(); ++i) threads.emplace_back([&, i] { pullUntil(*tracks[i], end, samples[i]); });
    for (auto& thread : threads) thread.join();
    return samples;
}

// Times (seconds from the movie's start) to seek to: early, just after the file's first break
// past a third of it, and late.
std::vector<double> seekTargets(const std::string& path, double length) {
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw || openMediaFile(&raw, nerith::FileURL::fromAbsolutePath(path)) < 0) return {};
    const MediaFileContext context(raw);
    if (avformat_find_stream_info(context.get(), nullptr) < 0 || context->start_time == AV_NOPTS_VALUE) return {};
    const auto map = QKVKBreakMap::forFile(*context, nerith::FileURL::fromAbsolutePath(path));
    if (!map) return {};
    const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
    const auto& stretches = map->stretches();
    const auto broken = std::find_if(stretches.begin() + 1, stretches.end(),
                                     [&](const QKVKBreakMap::Stretch& s) { return s.position > size / 3; });
    if (broken == stretches.end()) return {};
    return {length * 0.2, double(broken->start - context->start_time) / AV_TIME_BASE + 0.3, length * 0.8};
}


TEST_P(SeekSharedReads, TracksSoughtTogetherShareAReadingAndGetWhatEachGetsAlone) {
    const std::string path = testsupport::makeClockBreakSource(tree, GetParam()).string();
    ASSERT_FALSE(HasFatalFailure());
    const Tracks opened = testsupport::fileTracks(path);
    ASSERT_GE(opened.size(), 2u);
    const auto length = opened[0]->lengthOnTimeline();
    ASSERT_TRUE(length);
    const double seconds = secondsOf(*opened[0], *length);
    // Enough of each track that reading it costs several of a reader's buffers.
    const double bytesPerSecond = double(std::filesystem::file_size(path)) / seconds;
    const double span = std::max(10.0, 6.0 * kStreamingReadBufferBytes / bytesPerSecond);
    const std::vector<double> targets = seekTargets(path, seconds);
    ASSERT_EQ(targets.size(), 3u);

    const auto seekAll = [&](const Tracks& tracks, double target) {
        for (const auto& track : tracks)
            ASSERT_TRUE(track->seekToTime(QKVKMediaTime::make(std::llround(target * 1000), 1000)));
    };
    for (const double target : targets) {
        SCOPED_TRACE(testing::Message() << "seek to " << target << " s of " << seconds);
        const double end = target + span;
        // Each track alone: a reader of the file with only that track sought and read.
        std::vector<Samples> alone;
        std::vector<int64_t> aloneBytes;
        for (size_t i = 0; i < opened.size(); ++i) {
            const Tracks tracks = testsupport::fileTracks(path);
            seekAll({tracks[i]}, target);
            const int64_t before = testsupport::bytesReadByProcess();
            alone.emplace_back();
            pullUntil(*tracks[i], end, alone.back());
            aloneBytes.push_back(testsupport::bytesReadByProcess() - before);
            ASSERT_FALSE(alone.back().empty());
        }
        {
            const Tracks tracks = testsupport::fileTracks(path);
            seekAll(tracks, target);
            const int64_t before = testsupport::bytesReadByProcess();
            EXPECT_EQ(pullInTimeOrder(tracks, end), alone) << "pulled in time order";
            const int64_t together = testsupport::bytesReadByProcess() - before;
            // Tracks that read alone read together what they read alone. In a program stream the
            // first sound frame after a seek is what the parser makes of a partial packet, which
            // a reading from further back never gives: the sound reads alone there.
            const int64_t sum = std::accumulate(aloneBytes.begin(), aloneBytes.end(), int64_t(0));
            const int64_t least = *std::min_element(aloneBytes.begin(), aloneBytes.end());
            if (GetParam().container != testsupport::ClockBreakSource::Container::program) {
                EXPECT_LT(together, sum - least / 4) << "read " << together << " bytes together, " << sum << " alone";
            }
        }
        const Tracks tracks = testsupport::fileTracks(path);
        seekAll(tracks, target);
        EXPECT_EQ(pullOnThreads(tracks, end), alone) << "pulled on threads";
    }
}

// One source of each kind of break in each container and at each rate: how tracks join a
// reading after a seek depends on where they land, not on how far the clock moves.
std::vector<testsupport::ClockBreakSource> seekSharedSources() {
    static const std::set<std::string_view> names{
        "ts_220k_back_1_5",   "ts_220k_120_ahead_11", "ts_2M_back_0_2",   "ts_2M_ahead_13",
        "ts_2M_120_hour_and_back", "ts_2M_doubled",   "ts_25M_back_5",    "ts_25M_120_ahead_11",
        "m2ts_2M_back_0_5",   "m2ts_2M_doubled",      "ps_2M_back_1_5",   "ps_2M_120_ahead_11"};
    std::vector<testsupport::ClockBreakSource> sources;
    for (const auto& source : testsupport::clockBreakSources())
        if (names.contains(source.name)) sources.push_back(source);
    return sources;
}

INSTANTIATE_TEST_SUITE_P(SourcesAndBreaks, SeekSharedReads, testing::ValuesIn(seekSharedSources()),
                         testsupport::RowNamed());

}  // namespace
