#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qkvk {

// One buffer of a list: its data, its byte size and the channels it interleaves.
struct QKVKAudioBuffer {
    uint32_t numberChannels = 1;
    uint32_t dataByteSize = 0;
    uint8_t* data = nullptr;

    float* floats() const { return reinterpret_cast<float*>(data); }
};

// A list of audio buffers. An allocated list owns one zeroed block per buffer; a view lists
// some buffers of another list and owns nothing, so it must not outlive that list.
class QKVKAudioBufferList {
public:
    QKVKAudioBufferList() = default;
    // count buffers of one channel and bytesPerBuffer bytes each.
    static QKVKAudioBufferList allocate(size_t count, uint32_t bytesPerBuffer);
    // Buffers first .. first + count - 1 of list.
    static QKVKAudioBufferList view(const QKVKAudioBufferList& list, size_t first, size_t count);
    // The listed buffers, in the given order.
    static QKVKAudioBufferList view(const QKVKAudioBufferList& list, const std::vector<size_t>& indices);

    size_t count() const { return buffers_.size(); }
    QKVKAudioBuffer& operator[](size_t i) { return buffers_[i]; }
    const QKVKAudioBuffer& operator[](size_t i) const { return buffers_[i]; }
    // Bytes of memory behind each buffer.
    uint32_t capacity() const { return capacity_; }
    // Every buffer back to one channel and the whole capacity.
    void reset();

private:
    std::vector<QKVKAudioBuffer> buffers_;
    std::vector<std::vector<uint8_t>> storage_;
    uint32_t capacity_ = 0;
};

}  // namespace qkvk
