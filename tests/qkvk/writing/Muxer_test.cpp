// The muxer written from several threads at once: one thread writes while the others leave
// their packets for it, and no packet may be lost or reordered on the way.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/dispatch/Dispatch.h"
#include "platform/qkvk/writing/QKVKMuxer.h"
#include "tests/support/HangLimit.h"
#include "tests/support/MediaFiles.h"
#include "tests/support/TempTree.h"

namespace {

using namespace qkvk;

constexpr int kStreams = 4;
constexpr int kPackets = 3000;
constexpr int kSamplesPerPacket = 100;

// Mono 16-bit PCM bytes of packet `index` of `stream`, different for every packet.
std::vector<uint8_t> payload(int stream, int index) {
    std::vector<uint8_t> bytes(kSamplesPerPacket * 2);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(index * 7 + stream * 31 + i);
    return bytes;
}

std::shared_ptr<const QKVKCodecParameters> monoPCM() {
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->codec_id = AV_CODEC_ID_PCM_S16LE;
    parameters->sample_rate = 48000;
    parameters->bits_per_coded_sample = 16;
    av_channel_layout_default(&parameters->ch_layout, 1);
    auto copy = QKVKCodecParameters::copyOf(*parameters);
    avcodec_parameters_free(&parameters);
    return copy;
}

// Every stream's bytes, in file order.
std::map<int, std::vector<uint8_t>> streamBytes(const std::string& path) {
    std::map<int, std::vector<uint8_t>> bytes;
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return bytes;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(context, packet) >= 0) {
        bytes[packet->stream_index].insert(bytes[packet->stream_index].end(), packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    return bytes;
}

// Writes one packet of `samples` mono PCM samples at `first` (in 1/48000) to the stream.
std::optional<std::string> writePCM(QKVKMuxer& muxer, int stream, int64_t first, int samples) {
    AVPacket* packet = av_packet_alloc();
    av_new_packet(packet, samples * 2);
    std::fill(packet->data, packet->data + packet->size, uint8_t(stream));
    packet->pts = packet->dts = first;
    packet->duration = samples;
    packet->flags = AV_PKT_FLAG_KEY;
    auto result = muxer.writePacket(stream, packet);
    av_packet_free(&packet);
    return result;
}

// A clock turned by hand, so that stalls take no real time. A leaping clock ends a writer's
// timed wait at once, moved on to the wait's deadline as if nothing happened meanwhile; a
// holding one lets a writer wait until it is woken. Counts the waits begun, and those without
// a deadline.
class HandClock final : public QKVKMuxerClock {
public:
    explicit HandClock(bool leaps) : leaps_(leaps) {}
    TimePoint now() override { return TimePoint(TimePoint::duration(ticks_.load())); }
    void wait(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
              std::optional<TimePoint> deadline) override {
        ++waits;
        if (!deadline) ++untimedWaits;
        if (leaps_ && deadline) {
            ticks_ = std::max(ticks_.load(), deadline->time_since_epoch().count());
            return;
        }
        condition.wait(lock);
    }
    std::atomic<int> waits = 0, untimedWaits = 0;

private:
    const bool leaps_;
    std::atomic<TimePoint::rep> ticks_ = 0;
};

// A paced movie of two mono PCM streams, the first `setUp` of them set up.
QKVKMade<QKVKMuxer> pacedPair(const std::string& path, std::shared_ptr<QKVKMuxerClock> clock = nullptr,
                              int setUp = 2) {
    QKVKMuxerOptions options;
    options.pacedWriters = true;
    options.clock = std::move(clock);
    auto made = QKVKMuxer::create(path, options);
    if (!made.value) return made;
    for (int stream = 0; stream < 2; ++stream) made.value->declareStream();
    for (int stream = 0; stream < setUp; ++stream)
        if (auto error = made.value->setUpStream(stream, {monoPCM(), {1, 48000}})) return {nullptr, *error};
    return made;
}

TEST(Muxer, StreamsWrittenFromSeveralThreadsKeepEveryPacketInOrder) {
    testsupport::TempTree tree;
    const std::string path = tree.path("threads.mov").string();
    auto made = QKVKMuxer::create(path, {});
    ASSERT_TRUE(made.value) << made.error;
    QKVKMuxer& muxer = *made.value;
    const auto parameters = monoPCM();
    for (int stream = 0; stream < kStreams; ++stream) ASSERT_EQ(muxer.declareStream(), stream);
    for (int stream = 0; stream < kStreams; ++stream)
        ASSERT_EQ(muxer.setUpStream(stream, {parameters, {1, 48000}}), std::nullopt);

    std::vector<std::thread> writers;
    for (int stream = 0; stream < kStreams; ++stream)
        writers.emplace_back([&muxer, stream] {
            AVPacket* packet = av_packet_alloc();
            for (int i = 0; i < kPackets; ++i) {
                const auto bytes = payload(stream, i);
                av_new_packet(packet, static_cast<int>(bytes.size()));
                std::copy(bytes.begin(), bytes.end(), packet->data);
                packet->pts = packet->dts = int64_t{i} * kSamplesPerPacket;
                packet->duration = kSamplesPerPacket;
                packet->flags = AV_PKT_FLAG_KEY;
                EXPECT_EQ(muxer.writePacket(stream, packet), std::nullopt);
            }
            av_packet_free(&packet);
            muxer.endStream(stream);
        });
    for (auto& writer : writers) writer.join();
    ASSERT_EQ(muxer.finish(), std::nullopt);

    const auto written = streamBytes(path);
    ASSERT_EQ(written.size(), size_t{kStreams});
    for (int stream = 0; stream < kStreams; ++stream) {
        std::vector<uint8_t> expected;
        for (int i = 0; i < kPackets; ++i) {
            const auto bytes = payload(stream, i);
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
        EXPECT_TRUE(written.at(stream) == expected) << "stream " << stream;
    }
}

// One stream of the paced test: written from its own serial queue on the shared pool, a
// packet a pass, as the engine's stream handlers write.
struct PacedStream : std::enable_shared_from_this<PacedStream> {
    QKVKMuxer* muxer = nullptr;
    int index = 0;
    int samplesPerPacket = 0;
    int64_t firstSample = 0;
    int packets = 0;
    std::function<void(int written)> afterPacket = [](int) {};
    platform::dispatch::Group* group = nullptr;
    std::shared_ptr<platform::dispatch::SerialQueue> queue = platform::dispatch::SerialQueue::make("paced");
    int written = 0;

    void pass() {
        if (written == packets) {
            muxer->endStream(index);
            group->leave();
            return;
        }
        if (written == 0) {
            EXPECT_EQ(muxer->setUpStream(index, {monoPCM(), {1, 48000}}), std::nullopt);
        }
        AVPacket* packet = av_packet_alloc();
        av_new_packet(packet, samplesPerPacket * 2);
        std::fill(packet->data, packet->data + packet->size, uint8_t(index));
        packet->pts = packet->dts = firstSample + int64_t{written} * samplesPerPacket;
        packet->duration = samplesPerPacket;
        packet->flags = AV_PKT_FLAG_KEY;
        EXPECT_EQ(muxer->writePacket(index, packet), std::nullopt);
        av_packet_free(&packet);
        afterPacket(++written);
        queue->async([self = shared_from_this()] { self->pass(); });
    }
};

// More writers than the pool has workers, of different packet lengths; one stream ends early,
// one starts late, and one fails before its first packet: every writer comes through, and the
// streams lie side by side in the file.
TEST(Muxer, PacedWritersLieSideBySideAndNoStreamHoldsTheOthersForEver) {
    testsupport::TempTree tree;
    const std::string path = tree.path("paced.mov").string();
    QKVKMuxerOptions options;
    options.pacedWriters = true;
    auto made = QKVKMuxer::create(path, options);
    ASSERT_TRUE(made.value) << made.error;
    QKVKMuxer& muxer = *made.value;

    struct Plan {
        int samplesPerPacket;
        int64_t firstSample;
        int packets;
    };
    // 20 s; ends at 12 s; starts at 1.5 s. Streams that cover their media in fewer packets run
    // ahead of the others without pacing, past FFmpeg's 10 s of interleaving.
    std::vector<Plan> plans = {{4800, 0, 200}, {480, 0, 1200}, {2000, 72000, 400}};
    const int writers = static_cast<int>(std::thread::hardware_concurrency()) + 4;
    while (static_cast<int>(plans.size()) < writers) plans.push_back({1024, 0, 938});
    for (size_t stream = 0; stream <= plans.size(); ++stream) ASSERT_EQ(muxer.declareStream(), int(stream));
    const int failing = static_cast<int>(plans.size());

    platform::dispatch::Group group;
    std::vector<std::shared_ptr<PacedStream>> streams;
    for (size_t i = 0; i < plans.size(); ++i) {
        auto stream = std::make_shared<PacedStream>();
        stream->muxer = &muxer;
        stream->index = static_cast<int>(i);
        stream->samplesPerPacket = plans[i].samplesPerPacket;
        stream->firstSample = plans[i].firstSample;
        stream->packets = plans[i].packets;
        stream->group = &group;
        streams.push_back(stream);
    }
    // The failing stream's encoder gives up while the others are under way.
    streams[0]->afterPacket = [&muxer, failing](int written) {
        if (written == 3) muxer.endStream(failing);
    };
    for (const auto& stream : streams) {
        group.enter();
        stream->queue->async([stream] { stream->pass(); });
    }
    group.wait();
    ASSERT_EQ(muxer.finish(), std::nullopt);

    EXPECT_EQ(streamBytes(path).size(), plans.size());
    EXPECT_LE(testsupport::interleavingGap(path), 0.5);
}

// A packet that points into the caller's memory is copied as the muxer takes it: the caller
// may reuse its buffer at once, even while the packet waits for the header.
TEST(Muxer, APacketInTheCallersMemoryIsCopiedAtTheDoor) {
    testsupport::TempTree tree;
    const std::string path = tree.path("borrowed.mov").string();
    auto made = QKVKMuxer::create(path, {});
    ASSERT_TRUE(made.value) << made.error;
    QKVKMuxer& muxer = *made.value;
    ASSERT_EQ(muxer.declareStream(), 0);
    ASSERT_EQ(muxer.declareStream(), 1);
    ASSERT_EQ(muxer.setUpStream(0, {monoPCM(), {1, 48000}}), std::nullopt);

    std::vector<uint8_t> callers = payload(0, 0);
    const std::vector<uint8_t> original = callers;
    AVPacket* packet = av_packet_alloc();
    packet->data = callers.data();
    packet->size = static_cast<int>(callers.size());
    packet->pts = packet->dts = 0;
    packet->duration = kSamplesPerPacket;
    packet->flags = AV_PKT_FLAG_KEY;
    ASSERT_EQ(muxer.writePacket(0, packet), std::nullopt);
    av_packet_free(&packet);
    std::fill(callers.begin(), callers.end(), uint8_t(0xEE));

    muxer.endStream(1);  // the header is written now, with the packet that waited for it
    ASSERT_EQ(muxer.finish(), std::nullopt);
    EXPECT_TRUE(streamBytes(path)[0] == original);
}

// A stream that stops without ending (a stuck source) holds the other back for the stall
// time once, not for every packet after it.
TEST(Muxer, AStalledStreamStopsHoldingThePacedOthers) {
    testsupport::TempTree tree;
    const std::string path = tree.path("stalled.mov").string();
    auto clock = std::make_shared<HandClock>(true);
    auto made = pacedPair(path, clock);
    ASSERT_TRUE(made.value) << made.error;
    QKVKMuxer& muxer = *made.value;
    ASSERT_EQ(writePCM(muxer, 1, 0, 4800), std::nullopt);
    // A minute of media past the stalled stream; each packet held for the stall time would
    // take twenty minutes.
    auto writer = std::async(std::launch::async, [&muxer] {
        for (int i = 0; i < 600; ++i)
            if (auto error = writePCM(muxer, 0, int64_t{i} * 4800, 4800)) return error;
        return std::optional<std::string>();
    });
    const bool through = writer.wait_for(testsupport::kHangLimit) == std::future_status::ready;
    EXPECT_TRUE(through);
    // Held once: the stream stalled after its limit, and the writer never waited again.
    EXPECT_EQ(clock->waits, 1);
    // The stream comes back and ends.
    EXPECT_EQ(writePCM(muxer, 1, 4800, 4800), std::nullopt);
    muxer.endStream(1);
    EXPECT_EQ(writer.get(), std::nullopt);
    ASSERT_EQ(muxer.finish(), std::nullopt);
    EXPECT_EQ(streamBytes(path)[0].size(), 600u * 4800 * 2);
}

// A writer waiting for the other stream while its own stream or the movie closes is told so,
// and its packet goes nowhere.
TEST(Muxer, APacedWriteAfterItsStreamOrTheMovieClosedIsRefused) {
    struct Case {
        const char* name;
        std::function<void(QKVKMuxer&)> close;
    };
    const Case cases[] = {
        {"stream ended", [](QKVKMuxer& muxer) { muxer.endStream(0); }},
        {"movie finished", [](QKVKMuxer& muxer) { EXPECT_EQ(muxer.finish(), std::nullopt); }},
        {"movie abandoned", [](QKVKMuxer& muxer) { muxer.abandon(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempTree tree;
        const std::string path = tree.path("closed.mov").string();
        auto clock = std::make_shared<HandClock>(false);
        auto made = pacedPair(path, clock);
        ASSERT_TRUE(made.value) << made.error;
        QKVKMuxer& muxer = *made.value;
        ASSERT_EQ(writePCM(muxer, 0, 0, 4800), std::nullopt);
        ASSERT_EQ(writePCM(muxer, 1, 0, 4800), std::nullopt);
        // Three seconds ahead of the other stream: the writer waits, and the movie or the
        // stream closes while it does (the muxer's lock passes only once the writer waits).
        auto writer = std::async(std::launch::async, [&] { return writePCM(muxer, 0, 3 * 48000, 4800); });
        while (clock->waits == 0) std::this_thread::yield();
        c.close(muxer);
        EXPECT_NE(writer.get(), std::nullopt);
        muxer.finish();
        if (std::filesystem::exists(path)) {
            EXPECT_EQ(streamBytes(path)[0].size(), 4800u * 2);
        }
    }
}

// However long a stream keeps the header waiting for its first packet, what is held for the
// header stays bounded: past the bound the other stream's writer waits until the header can
// be written.
TEST(Muxer, PacketsHeldForTheHeaderStayBoundedWhileAStreamGivesNoFirstPacket) {
    testsupport::TempTree tree;
    const std::string path = tree.path("held.mov").string();
    auto clock = std::make_shared<HandClock>(true);
    auto made = pacedPair(path, clock, 1);
    ASSERT_TRUE(made.value) << made.error;
    QKVKMuxer& muxer = *made.value;

    // Packets of 1 MiB; the bound is 64 MiB.
    constexpr int kSamples = 1 << 19;
    constexpr int kPackets = 80;
    std::atomic<int> written = 0;
    auto writer = std::async(std::launch::async, [&] {
        for (int i = 0; i < kPackets; ++i) {
            if (auto error = writePCM(muxer, 0, int64_t{i} * kSamples, kSamples)) return error;
            ++written;
        }
        return std::optional<std::string>();
    });
    // Stream 1 stalls (the clock leaps past its first-packet limit) long before the bound.
    while (clock->untimedWaits == 0 && writer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    }
    EXPECT_NE(writer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_LE(written, 66);

    muxer.endStream(1);  // the header is written without it, and the writer goes on
    EXPECT_EQ(writer.get(), std::nullopt);
    EXPECT_EQ(written, kPackets);
    EXPECT_EQ(muxer.finish(), std::nullopt);
}

// A stream without packets for a stretch (sound that stops) says every half second how far it
// has none, as its reader finds out: the other stream goes on with no stall, and the saying
// stream is paced as a packet there would be, never more than a second ahead of the other;
// far ahead, it waits until the other ends. The file holds the packets alone.
TEST(Muxer, AStreamThatSaysItHasNoPacketsBeforeATimeIsPacedAsIfThere) {
    testsupport::TempTree tree;
    const std::string path = tree.path("quiet.mov").string();
    // Time never moves: nothing stalls, and a writer that waits is held until the muxer wakes it.
    auto clock = std::make_shared<HandClock>(false);
    auto made = pacedPair(path, clock);
    ASSERT_TRUE(made.value) << made.error;
    QKVKMuxer& muxer = *made.value;
    ASSERT_EQ(writePCM(muxer, 1, 0, 4800), std::nullopt);

    std::atomic<int> offered = 0;  // the tenth of a second of stream 0's latest packet
    auto packets = std::async(std::launch::async, [&] {
        for (int tenth = 0; tenth < 200; ++tenth) {
            offered = tenth;
            if (auto error = writePCM(muxer, 0, int64_t{tenth} * 4800, 4800)) return error;
        }
        return std::optional<std::string>();
    });
    int furthestAhead = 0;  // tenths of a second
    auto saying = std::async(std::launch::async, [&] {
        for (int half = 1; half <= 40; ++half) {
            muxer.noPacketsBefore(1, int64_t{half} * 24000, {1, 48000});
            furthestAhead = std::max(furthestAhead, half * 5 - offered);
        }
    });
    ASSERT_EQ(packets.wait_for(testsupport::kHangLimit), std::future_status::ready);
    ASSERT_EQ(saying.wait_for(testsupport::kHangLimit), std::future_status::ready);
    EXPECT_EQ(packets.get(), std::nullopt);
    EXPECT_LE(furthestAhead, 10);

    const int waits = clock->waits;
    auto far = std::async(std::launch::async, [&muxer] { muxer.noPacketsBefore(1, 60, {1, 1}); });
    while (clock->waits == waits) std::this_thread::yield();
    muxer.endStream(0);
    EXPECT_EQ(far.wait_for(testsupport::kHangLimit), std::future_status::ready);
    ASSERT_EQ(muxer.finish(), std::nullopt);
    auto bytes = streamBytes(path);
    EXPECT_EQ(bytes[0].size(), 200u * 4800 * 2);
    EXPECT_EQ(bytes[1].size(), 4800u * 2);
}

// Before the header a stream that says it has no packets never waits, however far ahead: it
// holds nothing, and the stream it would wait for may itself wait for the header (here for
// the saying stream's first packet).
TEST(Muxer, SayingNoPacketsBeforeTheHeaderNeverWaits) {
    testsupport::TempTree tree;
    const std::string path = tree.path("early.mov").string();
    auto clock = std::make_shared<HandClock>(false);
    auto made = pacedPair(path, clock, 1);
    ASSERT_TRUE(made.value) << made.error;
    QKVKMuxer& muxer = *made.value;
    ASSERT_EQ(writePCM(muxer, 0, 0, 4800), std::nullopt);
    auto saying = std::async(std::launch::async, [&muxer] { muxer.noPacketsBefore(1, 100, {1, 1}); });
    EXPECT_EQ(saying.wait_for(testsupport::kHangLimit), std::future_status::ready);
    EXPECT_EQ(clock->waits, 0);
    muxer.endStream(1);
    ASSERT_EQ(muxer.finish(), std::nullopt);
    EXPECT_EQ(streamBytes(path)[0].size(), 4800u * 2);
}

TEST(Muxer, AbandonAfterFinishKeepsTheFile) {
    testsupport::TempTree tree;
    const std::string path = tree.path("finished.mov").string();
    auto made = QKVKMuxer::create(path, {});
    ASSERT_TRUE(made.value) << made.error;
    QKVKMuxer& muxer = *made.value;
    ASSERT_EQ(muxer.declareStream(), 0);
    ASSERT_EQ(muxer.setUpStream(0, {monoPCM(), {1, 48000}}), std::nullopt);
    ASSERT_EQ(writePCM(muxer, 0, 0, 4800), std::nullopt);
    ASSERT_EQ(muxer.finish(), std::nullopt);
    EXPECT_NE(muxer.abandon(), std::nullopt);
    EXPECT_EQ(streamBytes(path)[0].size(), 4800u * 2);
}

}  // namespace

// Damaged source times never cost the movie: a repeated decode time, one that steps back and
// one past its presentation time are written, each decode time after the one before.
TEST(Muxer, DecodeTimesThatDoNotAdvanceFollowTheOneBefore) {
    testsupport::TempTree tree;
    const std::string path = tree.path("damaged.mov").string();
    auto made = QKVKMuxer::create(path, {});
    ASSERT_TRUE(made.value) << made.error;
    QKVKMuxer& muxer = *made.value;
    ASSERT_EQ(muxer.declareStream(), 0);
    // Frames of a codec the muxer takes as they are; the file is read back one frame a packet.
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = AV_CODEC_ID_MJPEG;
    parameters->width = parameters->height = 16;
    const auto frames = QKVKCodecParameters::copyOf(*parameters);
    avcodec_parameters_free(&parameters);
    ASSERT_EQ(muxer.setUpStream(0, {frames, {1, 600}}), std::nullopt);
    const std::pair<int64_t, int64_t> times[] = {{0, 0}, {20, 20}, {20, 20}, {10, 10}, {80, 60}, {80, 80}};
    for (const auto& [dts, pts] : times) {
        AVPacket* packet = av_packet_alloc();
        av_new_packet(packet, 64);
        packet->dts = dts;
        packet->pts = pts;
        packet->duration = 20;
        packet->flags = AV_PKT_FLAG_KEY;
        EXPECT_EQ(muxer.writePacket(0, packet), std::nullopt);
        av_packet_free(&packet);
    }
    ASSERT_EQ(muxer.finish(), std::nullopt);

    AVFormatContext* context = nullptr;
    ASSERT_GE(avformat_open_input(&context, path.c_str(), nullptr, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    std::vector<int64_t> decodeTimes;
    int64_t lastDts = 0;
    while (av_read_frame(context, packet) >= 0) {
        decodeTimes.push_back(av_rescale_q_rnd(packet->dts, context->streams[0]->time_base, {1, 600}, AV_ROUND_DOWN));
        EXPECT_TRUE(decodeTimes.size() == 1 || packet->dts > lastDts) << packet->dts;
        lastDts = packet->dts;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    EXPECT_EQ(decodeTimes, (std::vector<int64_t>{0, 20, 20, 20, 60, 80}));
}
