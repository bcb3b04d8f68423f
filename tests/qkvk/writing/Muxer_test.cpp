// The muxer written from several threads at once: one thread writes while the others leave
// their packets for it, and no packet may be lost or reordered on the way.
#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/qkvk/writing/QKVKMuxer.h"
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

}  // namespace
