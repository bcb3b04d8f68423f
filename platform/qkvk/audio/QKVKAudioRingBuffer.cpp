/*
 * Keeps planar audio in one circular byte array per channel, where the frame at an absolute
 * position lives in slot position % capacity_. Storing writes the slots and then moves the window
 * from start_ to end_, and fetching checks every position against that window, so stale bytes
 * outside it come back as zeros. allocate has to run first with a non-zero capacity, because the
 * slot arithmetic divides by it.
 */
#include "platform/qkvk/audio/QKVKAudioRingBuffer.h"

#include <algorithm>
#include <cstring>

namespace qkvk {

void QKVKAudioRingBuffer::allocate(uint32_t channels, uint32_t bytesPerFrame, uint32_t capacityFrames) {
    channels_ = channels;
    bytesPerFrame_ = bytesPerFrame;
    capacity_ = capacityFrames;
    channelData_.assign(channels, std::vector<uint8_t>(static_cast<size_t>(capacityFrames) * bytesPerFrame, 0));
    start_ = end_ = 0;
}

void QKVKAudioRingBuffer::copyIn(uint32_t channel, const uint8_t* source, int64_t position, uint32_t frames) {
    auto& data = channelData_[channel];
    for (uint32_t done = 0; done < frames;) {
        // A run stops at the end of the array and the next starts at slot 0: with capacity 8,
        // position 6 and 5 frames, it copies 2 frames to slot 6, then 3 to slot 0.
        const auto offset = static_cast<uint32_t>((position + done) % capacity_);
        const uint32_t run = std::min(frames - done, capacity_ - offset);
        if (source)
            std::memcpy(&data[size_t(offset) * bytesPerFrame_], source + size_t(done) * bytesPerFrame_,
                        size_t(run) * bytesPerFrame_);
        else
            std::memset(&data[size_t(offset) * bytesPerFrame_], 0, size_t(run) * bytesPerFrame_);
        done += run;
    }
}

void QKVKAudioRingBuffer::zero(int64_t position, int64_t frames) {
    frames = std::min<int64_t>(frames, capacity_);
    for (uint32_t c = 0; c < channels_; ++c) copyIn(c, nullptr, position, static_cast<uint32_t>(frames));
}

int QKVKAudioRingBuffer::store(const QKVKAudioBufferList& list, uint32_t frames, int64_t start) {
    if (frames == 0) return kOK;
    if (frames > capacity_ || start < 0) return kTooMuch;
    // Clears at most one capacity of the gap: with capacity 8, end_ 10 and start 30, only
    // positions 22 to 29 are zeroed.
    if (start > end_) zero(std::max(end_, start - capacity_), start - std::max(end_, start - capacity_));
    for (uint32_t c = 0; c < channels_ && c < list.count(); ++c) copyIn(c, list[c].data, start, frames);
    end_ = std::max(end_, start + frames);
    start_ = std::max(std::min(start_, start), end_ - capacity_);
    if (start_ < 0) start_ = 0;
    return kOK;
}

int QKVKAudioRingBuffer::fetch(QKVKAudioBufferList& list, uint32_t frames, int64_t start) const {
    if (frames > capacity_) return kTooMuch;
    for (size_t c = 0; c < list.count(); ++c) {
        auto* out = list[c].data;
        list[c].dataByteSize = frames * bytesPerFrame_;
        if (c >= channels_) {
            std::memset(out, 0, size_t(frames) * bytesPerFrame_);
            continue;
        }
        const auto& data = channelData_[c];
        for (uint32_t i = 0; i < frames; ++i) {
            const int64_t position = start + i;
            uint8_t* target = out + size_t(i) * bytesPerFrame_;
            // Testing the window before taking the remainder keeps a negative position from
            // becoming an index.
            if (position < start_ || position >= end_)
                std::memset(target, 0, bytesPerFrame_);
            else
                std::memcpy(target, &data[size_t(position % capacity_) * bytesPerFrame_], bytesPerFrame_);
        }
    }
    return kOK;
}

}  // namespace qkvk
