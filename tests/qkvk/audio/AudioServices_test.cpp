/*
 * Checks the pieces that carry sound through conversion: a ring buffer addressed by frame
 * position, a channel mapper with a gain matrix, an encoder and decoder pair, and the rule that
 * places decoded blocks in time. The tests share planar float buffers, one buffer per channel,
 * described by planarFloat and filled by fill. Calls that return a number use 0 for success, while
 * the make functions return nothing usable on failure and report through a failure object.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/qkvk/audio/QKVKAudioConverter.h"
#include "platform/qkvk/audio/QKVKAudioRingBuffer.h"
#include "platform/qkvk/audio/QKVKChannelMapper.h"
#include "platform/qkvk/audio/QKVKSoundPlacement.h"

using namespace qkvk;
using nerith::fourCharCode;

namespace {

// A frame is 4 bytes whatever the channel count, because each channel has a buffer of its own.
QKVKStreamBasicDescription planarFloat(double rate, uint32_t channels) {
    return {rate, fourCharCode("lpcm"), 0x29, 4, 1, 4, channels, 32};
}

// The buffers must already have room for the frames. The byte size is set to what was written, 4
// bytes a float, so that readers see the valid part and not the whole allocation. The generator is
// a plain function pointer, so a lambda passed here cannot capture anything.
void fill(QKVKAudioBufferList& list, uint32_t frames, float (*value)(uint32_t channel, uint32_t frame)) {
    for (uint32_t c = 0; c < list.count(); ++c) {
        for (uint32_t f = 0; f < frames; ++f) list[c].floats()[f] = value(c, f);
        list[c].dataByteSize = frames * 4;
    }
}

}  // namespace

TEST(AudioRingBuffer, ServesStoredFramesByPositionAndSilenceOutside) {
    QKVKAudioRingBuffer ring;
    // Two channels, 4 bytes a frame, room for 8 frames.
    ring.allocate(2, 4, 8);
    auto block = QKVKAudioBufferList::allocate(2, 64);
    fill(block, 6, [](uint32_t c, uint32_t f) { return float(c * 100 + f + 1); });
    ASSERT_EQ(ring.store(block, 6, 0), 0);
    ASSERT_EQ(ring.store(block, 6, 6), 0);  // wraps; frames 0..3 are gone
    EXPECT_EQ(ring.startTime(), 4);
    EXPECT_EQ(ring.endTime(), 12);

    auto out = QKVKAudioBufferList::allocate(2, 64);
    // Frame 3 is already overwritten and reads as silence. Frames 4 and 5 come from the first
    // block as 5 and 6, and frames 6 to 10 from the second as 1 to 5.
    ASSERT_EQ(ring.fetch(out, 8, 3), 0);
    EXPECT_EQ(out[0].dataByteSize, 32u);
    const std::vector<float> left(out[0].floats(), out[0].floats() + 8);
    EXPECT_EQ(left, (std::vector<float>{0, 5, 6, 1, 2, 3, 4, 5}));
    EXPECT_EQ(out[1].floats()[1], 105.0f);
    // Asking for no frames at the very end succeeds and sets the byte size to 0.
    ASSERT_EQ(ring.fetch(out, 0, 12), 0);
    EXPECT_EQ(out[0].dataByteSize, 0u);
    EXPECT_NE(ring.fetch(out, 9, 0), 0);  // more than the ring holds
}

TEST(ChannelMapper, DownmixesFivePointOneToAudibleStereo) {
    QKVKChannelLayout surround{QKVKChannelLayout::kUseChannelBitmap, 0x3f};  // L R C LFE Ls Rs
    QKVKChannelMapper mapper(planarFloat(8000, 6), planarFloat(8000, 2), QKVKAudioChannelLayout::fromLayout(surround),
                             QKVKAudioChannelLayout::fromLayout({QKVKChannelLayout::kStereo, 0}));
    ASSERT_EQ(mapper.openMixer(8000), 0);
    ASSERT_EQ(mapper.configureDownmix(), 0);
    // Rows are outputs and columns are inputs, so m[0][1] is how much of the right input reaches
    // the left output.
    const auto& m = mapper.matrix();
    EXPECT_GT(m[0][0], 0.0f);
    EXPECT_EQ(m[0][1], 0.0f);
    EXPECT_GT(m[0][2], 0.0f);
    EXPECT_EQ(m[0][2], m[1][2]);  // centre in both
    EXPECT_EQ(m[0][3], 0.0f);     // no LFE

    auto in = QKVKAudioBufferList::allocate(6, 64);
    auto out = QKVKAudioBufferList::allocate(2, 64);
    fill(in, 4, [](uint32_t c, uint32_t) { return c == 2 ? 1.0f : 0.0f; });  // centre only
    ASSERT_EQ(mapper.mix(in, out, 4), 0);
    EXPECT_EQ(out[1].dataByteSize, 16u);
    // The centre has to stay clearly audible, above a quarter of its level, and equal on both
    // sides so that it does not drift.
    EXPECT_GT(out[0].floats()[3], 0.25f);
    EXPECT_EQ(out[0].floats()[3], out[1].floats()[3]);
}

TEST(ChannelMapper, RefusesLayoutsThatDoNotMatchTheChannels) {
    QKVKChannelMapper mapper(planarFloat(8000, 6), planarFloat(8000, 2), QKVKAudioChannelLayout{},
                             QKVKAudioChannelLayout::fromLayout({QKVKChannelLayout::kStereo, 0}));
    ASSERT_EQ(mapper.openMixer(8000), 0);
    // An empty layout does not describe six channels, so no downmix can be built. The mixer stays
    // usable all the same: resetMixer then puts the given gain on the diagonal.
    EXPECT_NE(mapper.configureDownmix(), 0);
    mapper.resetMixer(1.0f);
    EXPECT_EQ(mapper.matrix()[1][1], 1.0f);
}

// Encodes a tone and decodes it again: the frame count survives within the codec's padding,
// and the tone is still there.
TEST(AudioConverter, RoundTripsThroughAACAndLinearPCM) {
    struct Case {
        const char* format;
        uint32_t bits;
    };
    for (const Case& c : {Case{"aac ", 0}, Case{"lpcm", 16}, Case{"lpcm", 24}}) {
        SCOPED_TRACE(c.format + std::to_string(c.bits));
        // AAC packets vary in size, so the byte fields are 0 and only the 1024 frames per packet
        // are fixed.
        QKVKStreamBasicDescription output{16000, fourCharCode(c.format), 0, 0, 1024, 0, 2, 0};
        // Two channels of bits / 8 bytes make bits / 4 bytes a frame: 4 for 16-bit and 6 for
        // 24-bit.
        if (c.bits) output = {16000, fourCharCode("lpcm"), 12, c.bits / 4, 1, c.bits / 4, 2, c.bits};
        QKVKAudioConverterFailure failure;
        auto encoder = QKVKAudioEncoder::make(planarFloat(8000, 2), output, failure);
        ASSERT_TRUE(encoder) << failure.reason;
        // AAC needs its cookie handed to the decoder; linear PCM has none.
        EXPECT_EQ(encoder->magicCookie().empty(), c.bits != 0);

        auto tone = QKVKAudioBufferList::allocate(2, 8000 * 4);
        fill(tone, 8000, [](uint32_t ch, uint32_t f) { return ch == 0 ? float(0.5 * std::sin(f * 0.3)) : 0.0f; });
        std::vector<std::vector<uint8_t>> packets;
        uint64_t frames = 0;
        auto sink = [&](std::span<const uint8_t> bytes, uint32_t n) {
            // The span does not own its bytes, so each packet is copied to outlive the callback.
            packets.emplace_back(bytes.begin(), bytes.end());
            frames += n;
            return true;
        };
        ASSERT_EQ(encoder->encode(tone, 8000, sink), 0);
        // Delivers what the encoder still holds back; the frame count below is taken only after
        // it.
        ASSERT_EQ(encoder->finish(sink), 0);
        // One second at 8000 Hz becomes 16000 frames at the output rate. AAC may be off by two
        // packets of 1024 frames, PCM by 2 frames for resampling.
        EXPECT_NEAR(double(frames), 16000, c.bits ? 2 : 2048);

        auto decoder = QKVKAudioDecoder::make(output, nullptr, encoder->magicCookie(), planarFloat(16000, 2), failure);
        ASSERT_TRUE(decoder) << failure.reason;
        auto decoded = QKVKAudioBufferList::allocate(2, 40000 * 4);
        uint64_t total = 0;
        float loudestLeft = 0, loudestRight = 0;
        for (const auto& packet : packets) {
            uint32_t got = 0;
            // The same buffer is reused for each packet and only the first got frames are valid,
            // so the peaks are taken before the next call.
            ASSERT_EQ(decoder->decode(packet, decoded, got), 0);
            for (uint32_t f = 0; f < got; ++f) {
                loudestLeft = std::max(loudestLeft, std::fabs(decoded[0].floats()[f]));
                loudestRight = std::max(loudestRight, std::fabs(decoded[1].floats()[f]));
            }
            total += got;
        }
        EXPECT_NEAR(double(total), 16000, c.bits ? 2 : 2048);
        // The tone has an amplitude of 0.5 and sits on the left only, so a loud left and a nearly
        // silent right show that the channels were neither lost, swapped nor mixed.
        EXPECT_GT(loudestLeft, 0.3f);
        EXPECT_LT(loudestRight, 0.05f);
    }
}

TEST(AudioConverter, RefusesUnusableDescriptions) {
    QKVKAudioConverterFailure failure;
    // An enormous channel count and, below, samples of zero bits must fail in make, before any
    // sound is converted.
    QKVKStreamBasicDescription absurd{48000, fourCharCode("lpcm"), 12, 2, 1, 2, 100000, 16};
    EXPECT_FALSE(QKVKAudioDecoder::make(absurd, nullptr, {}, planarFloat(48000, 100000), failure));
    QKVKStreamBasicDescription noBits{48000, fourCharCode("lpcm"), 12, 0, 1, 0, 2, 0};
    EXPECT_FALSE(QKVKAudioEncoder::make(planarFloat(48000, 2), noBits, failure));
    EXPECT_TRUE(canDecodeAudioFormat(fourCharCode("ac-3")));
    EXPECT_TRUE(canDecodeAudioFormat(fourCharCode("aac ")));
    EXPECT_FALSE(canDecodeAudioFormat(fourCharCode("zzzz")));
}

// Rounding of times and lengths never moves sound; a real stretch without sound keeps the
// block after it at its own time.
TEST(SoundPlacement, ABlockFollowsOnUnlessItBeginsPastTheSlack) {
    struct Case {
        int64_t soundEnd, blockTime, blockFrames, tickFrames, placed;
    };
    const Case cases[] = {
        {48000, 48000, 1024, 1, 48000},   // on time
        {48000, 48511, 1024, 1, 48000},   // within half a block: rounding
        {48000, 47900, 1024, 1, 48000},   // overlapping: follows on, nothing is lost
        {48000, 48513, 1024, 1, 48513},   // past half a block: after a stretch of silence
        {48000, 48040, 64, 48, 48000},    // a millisecond clock's tick is the slack
        {48000, 62400, 1024, 48, 62400},  // 0.3 s that could not be decoded
    };
    // The block goes either to soundEnd or to its own time. Half of 1024 frames is 512, so 511
    // late follows on and 513 late keeps its time. For the 64-frame block half would be 32, yet 40
    // late still follows on because a clock tick is 48 frames.
    for (const Case& c : cases)
        EXPECT_EQ(soundBlockStart(c.soundEnd, c.blockTime, c.blockFrames, c.tickFrames), c.placed) << c.blockTime;
}
