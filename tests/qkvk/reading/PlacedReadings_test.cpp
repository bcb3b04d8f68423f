// Every reader of a transport or program stream places the packets it reads as a reading of the
// whole file through the rule does: the engine's tracks pulled from several threads (their
// shared demuxer), the module's reader, and a trimmed copy of a range after a break.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "NerithKit/conversion/NRTMovieReader.h"
#include "platform/movieio/MovieFileReader.h"
#include "platform/qkvk/QKVKSampleData.h"
#include "platform/qkvk/reading/QKVKMediaFileInput.h"
#include "platform/qkvk/reading/QKVKPacketPlacer.h"
#include "platform/qkvk/reading/QKVKPacketTimeline.h"
#include "tests/support/ConversionRuns.h"
#include "tests/support/FileTracks.h"
#include "tests/support/JoinedRecordings.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/SharedMedia.h"

namespace {

using namespace qkvk;

// A packet as placed: its times in seconds from the movie's start, its data, and, in a whole
// reading, how long it lasts (seconds) and whether the file states when it is shown.
struct Placed {
    double pts, dts;
    size_t bytes, hash;
    double duration = 0;
    bool shownAsStated = true;
};

size_t hashOf(const uint8_t* data, size_t size) {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(data), size));
}

// The file's placed packets of each video and audio stream (by kind), read whole, in file
// order, through the rule as every reader places them. A program stream need not time every
// picture, and FFmpeg leaves some of a reordered stream without a presentation time: such a
// picture is taken at its decode time, as the engine's tracks hand it.
struct WholeReading {
    std::map<AVMediaType, std::vector<Placed>> streams;
};

WholeReading readWhole(const std::string& path) {
    WholeReading reading;
    AVFormatContext* raw = avformat_alloc_context();
    if (openMediaFile(&raw, nerith::FileURL::fromAbsolutePath(path), kStreamingReadBufferBytes) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return reading;
    }
    MediaFileContext context(raw);
    if (avformat_find_stream_info(context.get(), nullptr) < 0) {
        ADD_FAILURE() << "cannot analyse " << path;
        return reading;
    }
    const double start = double(context->start_time) / AV_TIME_BASE;
    QKVKPacketPlacer placer(*context);
    EXPECT_TRUE(placer.followsBreaks());
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context.get(), packet) >= 0) {
        const AVStream& stream = *context->streams[packet->stream_index];
        const double tick = av_q2d(stream.time_base);
        if (QKVKPacketTimeline::placesStream(stream) && placer.place(*context, *packet) && packet->size > 0) {
            const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            reading.streams[stream.codecpar->codec_type].push_back(
                {double(pts) * tick - start, double(packet->dts) * tick - start, static_cast<size_t>(packet->size),
                 hashOf(packet->data, static_cast<size_t>(packet->size)), double(packet->duration) * tick,
                 packet->pts != AV_NOPTS_VALUE});
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return reading;
}

// Whether two readings give the same packets in the same order, at the same times (within a
// tick of the coarser clock).
::testing::AssertionResult samePackets(const std::vector<Placed>& read, const std::vector<Placed>& whole,
                                       double tick) {
    if (read.size() != whole.size())
        return ::testing::AssertionFailure() << read.size() << " packets against " << whole.size();
    for (size_t i = 0; i < read.size(); ++i)
        if (read[i].bytes != whole[i].bytes || read[i].hash != whole[i].hash ||
            std::abs(read[i].pts - whole[i].pts) > tick || std::abs(read[i].dts - whole[i].dts) > tick)
            return ::testing::AssertionFailure() << "packet " << i << " at " << read[i].pts << " s (" << read[i].bytes
                                                 << " B) against " << whole[i].pts << " s (" << whole[i].bytes << " B)";
    return ::testing::AssertionSuccess();
}

// Whether decoded pictures (times in seconds, in the order shown) are the placed ones, each at
// its time where the file states it (a decoder finds the time of one that states none).
::testing::AssertionResult showsEveryPicture(const std::vector<double>& decoded, const std::vector<Placed>& placed) {
    std::vector<double> stated;
    for (const Placed& p : placed)
        if (p.shownAsStated) stated.push_back(p.pts);
    std::sort(stated.begin(), stated.end());
    if (decoded.size() != placed.size())
        return ::testing::AssertionFailure() << decoded.size() << " pictures against " << placed.size();
    if (!std::is_sorted(decoded.begin(), decoded.end())) return ::testing::AssertionFailure() << "pictures out of order";
    for (const double time : stated) {
        const auto found = std::lower_bound(decoded.begin(), decoded.end(), time - 1.5 / 90000);
        if (found == decoded.end() || *found > time + 1.5 / 90000)
            return ::testing::AssertionFailure() << "no picture at " << time << " s";
    }
    return ::testing::AssertionSuccess();
}

// What joins the recordings: a transport stream of 188-byte packets as an HDV camera writes it
// (H.264 here, and MP2 sound), an M2TS file of 192-byte packets as an AVCHD camera writes it
// (H.264 and AC-3), or a program stream as a DVD recorder writes it (MPEG-2, and MP2, AC-3 or
// DVD linear PCM).
enum class Container { transport, m2ts, vob, dvdAC3, vobLPCM };

struct Row {
    const char* name;
    std::vector<double> clockStarts;  // of the recordings joined
    double seconds;                   // each recording's length
    double trimFrom, trimTo;          // a range after a break, seconds of the movie
    const char* bitRate = "1M";       // of the picture
    Container container = Container::transport;
};

std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.name; }

bool isProgramStream(Container container) { return container != Container::transport && container != Container::m2ts; }

const char* extensionOf(Container container) {
    return isProgramStream(container) ? ".vob" : container == Container::m2ts ? ".m2ts" : ".ts";
}

// The nth recording of a row, 320x240 at 25 frames/s with B-frames, muxed as ffmpeg does by
// default (several sound frames to a PES packet); its tone is its own, so that no two
// recordings hold the same sound packets.
std::vector<std::string> recording(const Row& row, size_t nth) {
    const std::string length = std::to_string(row.seconds);
    const bool programStream = isProgramStream(row.container);
    std::vector<std::string> arguments{"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=" + length, "-f", "lavfi", "-i",
                                       "sine=f=" + std::to_string(440 + 110 * nth) + ":r=48000:d=" + length,
                                       "-c:v", programStream ? "mpeg2video" : "libx264", "-b:v", row.bitRate, "-bf",
                                       "2", "-g", "25"};
    if (!programStream) arguments.insert(arguments.end(), {"-preset", "ultrafast", "-f", "mpegts"});
    switch (row.container) {
    case Container::transport: arguments.insert(arguments.end(), {"-c:a", "mp2"}); break;
    case Container::m2ts: arguments.insert(arguments.end(), {"-c:a", "ac3", "-mpegts_m2ts_mode", "1"}); break;
    case Container::vob: arguments.insert(arguments.end(), {"-c:a", "mp2", "-f", "vob"}); break;
    case Container::dvdAC3: arguments.insert(arguments.end(), {"-c:a", "ac3", "-f", "dvd"}); break;
    case Container::vobLPCM: arguments.insert(arguments.end(), {"-c:a", "pcm_dvd", "-f", "vob"}); break;
    }
    return arguments;
}

// Recordings of 1 s each whose clocks follow from `first` by `step` seconds.
std::vector<double> stepping(int count, double first, double step) {
    std::vector<double> starts;
    for (int i = 0; i < count; ++i) starts.push_back(first + step * i);
    return starts;
}

class PlacedReadings : public testsupport::MediaTest, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        testsupport::MediaTest::SetUp();
        if (IsSkipped()) return;
        const Row& row = GetParam();
        // Made once per run for the three tests of the row.
        const std::string name = std::string("joined") + extensionOf(row.container);
        const testsupport::SharedMedia shared(std::string("placed-readings-") + row.name, [&](testsupport::TempTree& made) {
            testsupport::joinRecordings(made, name, row.clockStarts, [&](size_t nth) { return recording(row, nth); });
        });
        path = shared.path(name).string();
        whole = readWhole(path);
        ASSERT_EQ(whole.streams.size(), 2u);
    }

    std::string path;
    WholeReading whole;
};

// The engine's tracks read the file from its start, each pulled by a thread of its own as the
// engine's writers pull them.
TEST_P(PlacedReadings, TheEnginesTracksPlaceEveryPacketAsTheWholeFileReadingDoes) {
    auto reader = testsupport::fileReader(path);
    ASSERT_TRUE(reader);
    const auto tracks = reader->tracks();
    std::vector<std::vector<Placed>> read(tracks.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < tracks.size(); ++i)
        threads.emplace_back([&, i] {
            for (;;) {
                const QKVKTrackSample next = tracks[i]->nextSample();
                if (!next.sample || next.sample->isNil() || !next.description) return;
                const double scale = tracks[i]->timeScale();
                read[i].push_back({double(next.description->pts) / scale, double(next.description->dts) / scale,
                                   next.sample->getSampleLength(),
                                   hashOf(next.sample->getSamplePtr(), next.sample->getSampleLength())});
            }
        });
    for (auto& thread : threads) thread.join();
    size_t compared = 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const bool sound = tracks[i]->mediaType() == nerith::fourCharCode("soun");
        if (!sound && tracks[i]->mediaType() != nerith::fourCharCode("vide")) continue;
        SCOPED_TRACE(sound ? "sound" : "picture");
        EXPECT_TRUE(samePackets(read[i], whole.streams[sound ? AVMEDIA_TYPE_AUDIO : AVMEDIA_TYPE_VIDEO],
                                1.5 / tracks[i]->timeScale()));
        ++compared;
        if (sound) continue;
        // Every break of these joins is closed: the pictures keep their cadence across each, in
        // the order they are decoded and, where the file states when each is shown, in the
        // order shown.
        const auto& pictures = whole.streams[AVMEDIA_TYPE_VIDEO];
        for (size_t n = 1; n < read[i].size(); ++n)
            ASSERT_NEAR(read[i][n].dts - read[i][n - 1].dts, 0.04, 1e-3) << "picture " << n << " decoded";
        if (!std::all_of(pictures.begin(), pictures.end(), [](const Placed& p) { return p.shownAsStated; })) continue;
        std::vector<double> shown;
        for (const Placed& p : read[i]) shown.push_back(p.pts);
        std::sort(shown.begin(), shown.end());
        for (size_t n = 1; n < shown.size(); ++n) ASSERT_NEAR(shown[n] - shown[n - 1], 0.04, 1e-3) << "picture " << n;
    }
    EXPECT_EQ(compared, 2u);
}

// The module's reader decodes what the rule placed: each picture at its time, and as much
// sound as the packets placed hold, from the first one's time on.
TEST_P(PlacedReadings, TheModulesReaderDecodesThePacketsAsPlaced) {
    std::string error;
    auto reader = movieio::openMovieFile(path, error);
    ASSERT_TRUE(reader) << error;
    auto interleaved = reader->interleavedReader();
    ASSERT_TRUE(interleaved);
    interleaved->startReading(0);
    std::vector<double> pictures;
    std::optional<double> soundStart;
    double soundSeconds = 0;
    for (;;) {
        try {
            interleaved->readSamples(
                [&](auto frame) {
                    if (frame)
                        pictures.push_back(double(frame->description().timing.pts) /
                                           double(frame->description().timing.timeScale));
                },
                [&](auto block) {
                    const auto& timing = block->description().timing;
                    if (timing.timeScale <= 0 || timing.sampleDuration <= 0) return;
                    if (!soundStart) soundStart = double(timing.pts) / double(timing.timeScale);
                    soundSeconds += double(timing.sampleDuration) / double(timing.timeScale);
                });
        } catch (const nerith::NRTMovieReaderError& failure) {
            ASSERT_EQ(failure.errorCase(), nerith::NRTMovieReaderError::eof);
            break;
        }
    }
    EXPECT_TRUE(showsEveryPicture(pictures, whole.streams[AVMEDIA_TYPE_VIDEO]));
    // The picture track read by itself, as thumbnails and frame reads take it.
    const auto track = reader->videoTracks().at(0);
    track->startReading(0);
    std::vector<double> alone;
    try {
        while (const auto frame = track->nextSample())
            alone.push_back(double(frame->description().timing.pts) / double(frame->description().timing.timeScale));
    } catch (const nerith::NRTMovieReaderError& failure) {
        ASSERT_EQ(failure.errorCase(), nerith::NRTMovieReaderError::eof);
    }
    EXPECT_TRUE(showsEveryPicture(alone, whole.streams[AVMEDIA_TYPE_VIDEO]));

    const auto& sound = whole.streams[AVMEDIA_TYPE_AUDIO];
    ASSERT_FALSE(sound.empty());
    ASSERT_TRUE(soundStart);
    EXPECT_NEAR(*soundStart, sound.front().pts, 1.5 / 90000);
    double placedSeconds = 0;
    for (const Placed& p : sound) placedSeconds += p.duration;
    EXPECT_NEAR(soundSeconds, placedSeconds, 1e-6);
}

// A trimmed copy of a range after a break holds that range, picture and sound.
TEST_P(PlacedReadings, ATrimmedCopyAfterABreakHoldsItsRange) {
    const Row& row = GetParam();
    auto item = testsupport::sourceItem(path);
    item->setTrimStart(QKVKMediaTime::make(std::llround(row.trimFrom * 90000), 90000));
    item->setTrimEnd(QKVKMediaTime::make(std::llround(row.trimTo * 90000), 90000));
    const std::string output = tree.path("trimmed.mov").string();
    testsupport::Conversion conversion(item, output, 0);
    conversion.run();
    ASSERT_FALSE(conversion.converter->error()) << conversion.converter->error()->description();
    const auto probe = testsupport::probeMedia(output);
    const double range = row.trimTo - row.trimFrom;
    for (const char* type : {"video", "audio"}) {
        SCOPED_TRACE(type);
        const auto streams = testsupport::streamsOfType(probe, type);
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_NEAR(testsupport::seconds(streams[0]), range, 0.05);
    }
    EXPECT_NEAR(double(testsupport::decodedFrames(output).size()), range * 25, 1);
}

INSTANTIATE_TEST_SUITE_P(
    TransportStreams, PlacedReadings,
    ::testing::Values(
        // The second recording starts before the first one ends.
        Row{"StepBackHalfASecond", {1000, 1009.5}, 10, 12, 15},
        Row{"StepBackOneAndAHalfSeconds", {1000, 1008.5}, 10, 12, 15},
        // Over 16 MB: the file's map of breaks is probed, not read whole.
        Row{"StepBackOneAndAHalfSecondsIn24MB", {1000, 1038.5}, 40, 50, 53, "2M"},
        Row{"JumpOf11Seconds", {1000, 1021}, 10, 12, 15},
        // The second recording repeats the first's clock.
        Row{"SameRecordingTwice", {1000, 1000}, 5, 6, 9},
        // Ten steps back of 0.5 s, one a second; eight jumps of 11 s.
        Row{"TenStepsBack", stepping(10, 1000, 0.5), 1, 6, 9},
        Row{"EightJumps", stepping(9, 1000, 12), 1, 4, 7},
        Row{"M2TSStepBackHalfASecond", {1000, 1009.5}, 10, 12, 15, "1M", Container::m2ts},
        Row{"M2TSJumpOf11Seconds", {1000, 1021}, 10, 12, 15, "1M", Container::m2ts},
        Row{"M2TSEightJumps", stepping(9, 1000, 12), 1, 4, 7, "1M", Container::m2ts},
        Row{"M2TSStepBackOneAndAHalfSeconds", {1000, 1008.5}, 10, 12, 15, "1M", Container::m2ts},
        Row{"M2TSSameRecordingTwice", {1000, 1000}, 5, 6, 9, "1M", Container::m2ts},
        // Program streams, one over 16 MB.
        Row{"VOBStepBackOneAndAHalfSeconds", {1000, 1008.5}, 10, 12, 15, "1M", Container::vob},
        Row{"VOBStepBackOneAndAHalfSecondsIn20MB", {1000, 1038.5}, 40, 50, 53, "2M", Container::vob},
        Row{"VOBJumpOf11Seconds", {1000, 1021}, 10, 12, 15, "1M", Container::vob},
        Row{"VOBSameRecordingTwice", {1000, 1000}, 5, 6, 9, "1M", Container::vob},
        Row{"DVDAC3JumpOf11Seconds", {1000, 1021}, 10, 12, 15, "1M", Container::dvdAC3},
        Row{"VOBLPCMStepBackOneAndAHalfSeconds", {1000, 1008.5}, 10, 12, 15, "1M", Container::vobLPCM},
        Row{"VOBLPCMSameRecordingTwice", {1000, 1000}, 5, 6, 9, "1M", Container::vobLPCM}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
