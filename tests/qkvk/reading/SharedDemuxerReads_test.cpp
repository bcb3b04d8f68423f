// What the demuxer shared by the tracks of a transport stream costs and holds: a file read once
// when one stream has no packets for a long stretch (pulled freely, or by the engine's paced
// copy), no join with a file put under the name since, and no descriptor kept by a track read
// to its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/qkvk/QKVKSampleData.h"
#include "platform/qkvk/reading/QKVKMovieReader.h"
#include "platform/qkvk/writing/QKVKMovieWriter.h"
#include "tests/support/ConversionRuns.h"
#include "tests/support/FileTracks.h"
#include "tests/support/MediaFiles.h"

namespace {

using namespace qkvk;

using Tracks = std::vector<std::shared_ptr<QKVKMovieReaderTrack>>;

// The hashes of a track's samples, read to its end.
std::vector<size_t> readToEnd(QKVKMovieReaderTrack& track) {
    std::vector<size_t> hashes;
    for (;;) {
        const QKVKTrackSample next = track.nextSample();
        if (!next.sample || next.sample->isNil() || !next.description) return hashes;
        hashes.push_back(std::hash<std::string_view>{}(std::string_view(
            reinterpret_cast<const char*>(next.sample->getSamplePtr()), next.sample->getSampleLength())));
    }
}

// Each track read to its end by a thread of its own, as the engine's writers pull them.
std::vector<std::vector<size_t>> readOnThreads(const Tracks& tracks) {
    std::vector<std::vector<size_t>> read(tracks.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < tracks.size(); ++i) threads.emplace_back([&, i] { read[i] = readToEnd(*tracks[i]); });
    for (auto& thread : threads) thread.join();
    return read;
}

// Each stream's packets in a written movie, in file order: decode time and hash of the data.
std::vector<std::vector<std::pair<int64_t, size_t>>> writtenPackets(const std::string& path) {
    std::vector<std::vector<std::pair<int64_t, size_t>>> streams;
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return streams;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        if (packet->stream_index < 2) {
            streams.resize(std::max<size_t>(streams.size(), packet->stream_index + 1));
            streams[packet->stream_index].emplace_back(
                packet->dts, std::hash<std::string_view>{}(std::string_view(
                                 reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size))));
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return streams;
}

size_t openDescriptors() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

class SharedDemuxerReads : public testsupport::MediaTest {};

// 60 s of picture, more than a queue may hold, whose sound stops at 2 s and comes back at 55 s.
std::string makeStreamWithASoundGap(testsupport::TempTree& tree) {
    testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=60,noise=alls=10:allf=t", "-f",
                                  "lavfi", "-i", "sine=r=48000:d=60,aselect='lt(t\\,2)+gte(t\\,55)'", "-c:v", "libx264",
                                  "-preset", "ultrafast", "-qp", "0", "-bf", "2", "-g", "25", "-c:a", "mp2", "-f",
                                  "mpegts", "gap.ts"});
    return tree.path("gap.ts").string();
}

// The sound stops at 2 s and comes back at 55 s: the reader of the sound reads through 53 s of
// picture (more than a queue may hold) for its next packet, while the picture's reader, woken
// by each short run of packets queued for it, takes them as they come. The file is read once.
TEST_F(SharedDemuxerReads, AStreamWithALongGapIsReadOnceFromSeveralThreads) {
    const std::string path = makeStreamWithASoundGap(tree);
    const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
    ASSERT_GT(size, 40 << 20);

    const Tracks tracks = testsupport::fileTracks(path);
    ASSERT_EQ(tracks.size(), 2u);
    const int64_t before = testsupport::bytesReadByProcess();
    const auto read = readOnThreads(tracks);
    const int64_t bytes = testsupport::bytesReadByProcess() - before;
    EXPECT_LT(bytes, size + size / 4) << bytes << " bytes read of a file of " << size;
    EXPECT_EQ(read[0].size(), 1500u);
    // 7 s of sound in frames of 1152 samples.
    EXPECT_NEAR(double(read[1].size()), 7 * 48000 / 1152.0, 2);
}

// The engine's copy of such a stream: each track is written from its own queue into a muxer
// that paces them by time, so that while the sound's reader reads through the gap the
// picture's writer would wait for the sound, unless the sound's writer is moved on by what its
// reader read. The file is read once, and every packet of both tracks is written, in order.
TEST_F(SharedDemuxerReads, TheEnginesCopyOfAStreamWithALongGapReadsItOnce) {
    const std::string path = makeStreamWithASoundGap(tree);
    const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
    ASSERT_GT(size, 40 << 20);
    std::vector<std::vector<size_t>> alone;
    for (const auto& track : testsupport::fileTracks(path)) alone.push_back(readToEnd(*track));
    ASSERT_EQ(alone.size(), 2u);

    const std::string output = tree.path("gap.mov").string();
    const int64_t before = testsupport::bytesReadByProcess();
    testsupport::Conversion conversion(testsupport::sourceItem(path), output, qkvk::kQKVKOutputQuickTime);
    conversion.run();
    const int64_t bytes = testsupport::bytesReadByProcess() - before;
    ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
    EXPECT_LT(bytes, size + size / 10) << bytes << " bytes read of a file of " << size;

    // The picture is written in other framing than the stream's: its frames are counted and
    // their order checked; the sound is written as it is read.
    const auto written = writtenPackets(output);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].size(), alone[0].size());
    EXPECT_TRUE(std::is_sorted(written[0].begin(), written[0].end(), [](const auto& a, const auto& b) {
        return a.first < b.first;
    }));
    std::vector<size_t> sound;
    for (const auto& [dts, hash] : written[1]) sound.push_back(hash);
    EXPECT_EQ(sound, alone[1]);
}

// A file put under the track's name after the track opened it is another file: the track reads
// on the file it opened, and never joins a demuxer of the new one.
TEST_F(SharedDemuxerReads, ATrackReadsTheFileItOpenedAfterAnotherTakesItsName) {
    for (const char* name : {"first.ts", "second.ts"})
        testsupport::makeMedia(tree, {"-f", "lavfi", "-i",
                                      std::string(name) == "first.ts" ? "testsrc2=s=160x90:r=25:d=3"
                                                                      : "mandelbrot=s=160x90:r=25",
                                      "-f", "lavfi", "-i", "sine=r=48000:d=3", "-t", "3", "-c:v", "libx264", "-preset",
                                      "ultrafast", "-bf", "2", "-g", "25", "-c:a", "mp2", "-f", "mpegts", name});
    const std::string path = tree.path("first.ts").string();
    std::vector<std::vector<size_t>> alone;
    for (const auto& track : testsupport::fileTracks(path)) alone.push_back(readToEnd(*track));
    ASSERT_EQ(alone.size(), 2u);

    const Tracks tracks = testsupport::fileTracks(path);
    ASSERT_EQ(tracks.size(), 2u);
    for (const auto& track : tracks) ASSERT_TRUE(track->seekToTime(QKVKMediaTime::zero()));
    std::filesystem::rename(tree.path("second.ts"), path);
    EXPECT_EQ(readOnThreads(tracks), alone);
}

// The parts of a spanned clip read one after another: a part read to its end holds no
// descriptor, nor its demuxer's queued packets.
TEST_F(SharedDemuxerReads, PartsReadToTheirEndLetGoOfTheirFiles) {
    std::vector<std::shared_ptr<QKVKMovieReader>> parts;
    for (int i = 0; i < 4; ++i) {
        const std::string name = "part" + std::to_string(i) + ".mts";
        testsupport::makeMedia(tree, {"-f", "lavfi", "-i", "testsrc2=s=160x90:r=25:d=2", "-f", "lavfi", "-i",
                                      "sine=r=48000:d=2", "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g",
                                      "25", "-c:a", "ac3", "-f", "mpegts", name});
        parts.push_back(QKVKMovieReader::openFile(nerith::FileURL::fromAbsolutePath(tree.path(name).string())));
        ASSERT_TRUE(parts.back());
    }
    const auto movie = makeSequenceReader(parts);
    ASSERT_TRUE(movie);
    const size_t before = openDescriptors();
    const auto read = readOnThreads(movie->tracks());
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].size(), 200u);
    EXPECT_LE(openDescriptors(), before);
}

}  // namespace
