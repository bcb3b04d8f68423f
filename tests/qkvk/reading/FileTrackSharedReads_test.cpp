// The tracks of a transport stream read through from its start share one demuxer: whatever
// order they are pulled in, each gets the samples it gets when read alone, and a track that
// lags too far behind the others reads on with a demuxer of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/qkvk/QKVKSampleData.h"
#include "tests/support/FileTracks.h"
#include "tests/support/MediaFiles.h"

namespace {

using namespace qkvk;

struct Sample {
    int64_t pts, dts, duration;
    bool decodeOnly;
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
                    next.description->decodeOnly, data.size(), std::hash<std::string_view>{}(data)});
    return true;
}

// Each track of the file read on its own, by a reader of its own.
std::vector<Samples> eachAlone(const std::string& path) {
    std::vector<Samples> samples;
    for (size_t i = 0;; ++i) {
        const auto tracks = testsupport::fileTracks(path);
        if (i >= tracks.size()) return samples;
        samples.emplace_back();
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
// back: the video reads on by itself from where it was.
TEST_F(FileTrackSharedReads, ATrackLeftFarBehindReadsOnByItself) {
    testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=60,noise=alls=10:allf=t", "-f",
                                  "lavfi", "-i", "sine=r=48000:d=60", "-c:v", "libx264", "-preset", "ultrafast", "-qp",
                                  "0", "-bf", "2", "-g", "25", "-c:a", "ac3", "-f", "mpegts", "large.ts"});
    const std::string path = tree.path("large.ts").string();
    ASSERT_GT(std::filesystem::file_size(path), 40u << 20);
    const std::vector<Samples> alone = eachAlone(path);
    ASSERT_EQ(alone.size(), 2u);

    auto tracks = testsupport::fileTracks(path);
    ASSERT_EQ(tracks.size(), 2u);
    std::vector<Samples> samples(2);
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(pull(*tracks[0], samples[0]));
    while (pull(*tracks[1], samples[1])) {}
    while (pull(*tracks[0], samples[0])) {}
    EXPECT_EQ(samples, alone);
}

}  // namespace
