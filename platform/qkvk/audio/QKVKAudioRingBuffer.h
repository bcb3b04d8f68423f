#pragma once

#include <cstdint>
#include <vector>

#include "platform/qkvk/audio/QKVKAudioBufferList.h"

namespace qkvk {

// Non-interleaved audio addressed by absolute sample position: the last capacity frames
// stored are kept. Stores and fetches copy one buffer per channel.
class QKVKAudioRingBuffer {
public:
    static constexpr int kOK = 0;
    // More frames than the ring holds were asked for.
    static constexpr int kTooMuch = 3;

    void allocate(uint32_t channels, uint32_t bytesPerFrame, uint32_t capacityFrames);
    // Stores frames from the list's buffers at position start; a gap before it reads as silence.
    int store(const QKVKAudioBufferList& list, uint32_t frames, int64_t start);
    // Copies frames from position start into the list's buffers and sets each buffer's byte size
    // to frames × bytes per frame; positions outside what the ring holds read as silence.
    int fetch(QKVKAudioBufferList& list, uint32_t frames, int64_t start) const;

    int64_t startTime() const { return start_; }
    int64_t endTime() const { return end_; }

private:
    void copyIn(uint32_t channel, const uint8_t* source, int64_t position, uint32_t frames);
    void zero(int64_t position, int64_t frames);

    uint32_t channels_ = 0;
    uint32_t bytesPerFrame_ = 0;
    uint32_t capacity_ = 0;
    std::vector<std::vector<uint8_t>> channelData_;
    int64_t start_ = 0;
    int64_t end_ = 0;
};

}  // namespace qkvk
