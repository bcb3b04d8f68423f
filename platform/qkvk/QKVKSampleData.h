#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct AVPacket;

namespace qkvk {

// The bytes of one sample: a compressed packet or a block of PCM. A demuxed or encoded sample
// holds FFmpeg's reference-counted packet, so passing it to a writer copies no data. Its
// timing travels on the description that comes with it.
class QKVKSampleData {
public:
    // The null sample that ends a track.
    static std::shared_ptr<QKVKSampleData> nilSample();
    // length bytes at ptr: copied when copyData, otherwise borrowed (the caller keeps them
    // alive and unchanged while the sample lives). Empty when the copy cannot be allocated.
    static std::shared_ptr<QKVKSampleData> sampleWithPtr(const void* ptr, size_t length, bool copyData);
    // Takes over the packet's reference (no copy); the packet is left blank. Empty when the
    // packet holds no data.
    static std::shared_ptr<QKVKSampleData> sampleWithPacket(AVPacket* packet);

    // The same bytes (shared, not copied), not marked as a key frame. Empty when out of memory.
    static std::shared_ptr<QKVKSampleData> notKeyFrame(const QKVKSampleData& sample);

    ~QKVKSampleData();
    QKVKSampleData(const QKVKSampleData&) = delete;
    QKVKSampleData& operator=(const QKVKSampleData&) = delete;

    bool isNil() const { return !packet_ && !borrowed_; }
    // Null for the null sample.
    const uint8_t* getSamplePtr() const;
    size_t getSampleLength() const;

    // A sample every later sample can be decoded from without earlier ones (all audio; a
    // packet's own flag).
    bool isKeyFrame() const { return keyFrame_; }

    // The packet holding the bytes; null for the null sample and for borrowed bytes.
    const AVPacket* packet() const { return packet_; }

private:
    QKVKSampleData() = default;
    AVPacket* packet_ = nullptr;
    const uint8_t* borrowed_ = nullptr;
    size_t borrowedLength_ = 0;
    bool keyFrame_ = true;
};

}  // namespace qkvk
