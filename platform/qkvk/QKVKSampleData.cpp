/*
 * Wraps the bytes of one media sample, held either in an FFmpeg packet that the sample owns or at
 * a borrowed address. Each factory starts from an empty sample and fills in at most one of the
 * two; the getters look at the packet first. A sample with neither is the nil sample, while a null
 * shared_ptr reports failure, so callers must tell the two apart.
 */
#include "platform/qkvk/QKVKSampleData.h"

#include <cstring>

extern "C" {
#include <libavcodec/packet.h>
}

namespace qkvk {

std::shared_ptr<QKVKSampleData> QKVKSampleData::nilSample() {
    return std::shared_ptr<QKVKSampleData>(new QKVKSampleData());
}

std::shared_ptr<QKVKSampleData> QKVKSampleData::sampleWithPtr(const void* ptr, size_t length, bool copyData) {
    std::shared_ptr<QKVKSampleData> sample(new QKVKSampleData());
    // No bytes gives the nil sample, not a null pointer.
    if (length == 0 || !ptr) return sample;
    if (!copyData) {
        sample->borrowed_ = static_cast<const uint8_t*>(ptr);
        sample->borrowedLength_ = length;
        return sample;
    }
    // An AVPacket keeps its size in an int, so a longer copy is refused rather than cut short.
    if (length > static_cast<size_t>(INT32_MAX)) return nullptr;
    AVPacket* packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, static_cast<int>(length)) < 0) {
        av_packet_free(&packet);
        return nullptr;
    }
    std::memcpy(packet->data, ptr, length);
    sample->packet_ = packet;
    return sample;
}

std::shared_ptr<QKVKSampleData> QKVKSampleData::sampleWithPacket(AVPacket* source) {
    if (!source || source->size <= 0 || !source->data) return nullptr;
    AVPacket* packet = av_packet_alloc();
    if (!packet) return nullptr;
    av_packet_move_ref(packet, source);
    std::shared_ptr<QKVKSampleData> sample(new QKVKSampleData());
    // Read from the new packet, since the move has reset the source's flags.
    sample->keyFrame_ = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    sample->packet_ = packet;
    return sample;
}

std::shared_ptr<QKVKSampleData> QKVKSampleData::notKeyFrame(const QKVKSampleData& source) {
    std::shared_ptr<QKVKSampleData> sample(new QKVKSampleData());
    sample->keyFrame_ = false;
    sample->borrowed_ = source.borrowed_;
    sample->borrowedLength_ = source.borrowedLength_;
    if (source.packet_) {
        sample->packet_ = av_packet_clone(source.packet_);
        if (!sample->packet_) return nullptr;
        // Clears the mark on the clone alone; the source's packet keeps its own flags.
        sample->packet_->flags &= ~AV_PKT_FLAG_KEY;
    }
    return sample;
}

QKVKSampleData::~QKVKSampleData() { av_packet_free(&packet_); }

const uint8_t* QKVKSampleData::getSamplePtr() const { return packet_ ? packet_->data : borrowed_; }

size_t QKVKSampleData::getSampleLength() const {
    return packet_ ? static_cast<size_t>(packet_->size) : borrowedLength_;
}

}  // namespace qkvk
