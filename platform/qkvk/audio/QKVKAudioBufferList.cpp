/*
 * Builds audio buffer lists, either with zeroed memory of their own or as views that copy only
 * another list's pointers and sizes; reset() restores the sizes and leaves the bytes alone.
 */
#include "platform/qkvk/audio/QKVKAudioBufferList.h"

namespace qkvk {

QKVKAudioBufferList QKVKAudioBufferList::allocate(size_t count, uint32_t bytesPerBuffer) {
    QKVKAudioBufferList list;
    list.capacity_ = bytesPerBuffer;
    list.storage_.resize(count);
    for (auto& block : list.storage_) {
        block.assign(bytesPerBuffer, 0);
        // The pointer stays good when the list is moved, since moving a vector keeps its heap
        // block.
        list.buffers_.push_back({1, bytesPerBuffer, block.data()});
    }
    return list;
}

QKVKAudioBufferList QKVKAudioBufferList::view(const QKVKAudioBufferList& list, size_t first, size_t count) {
    QKVKAudioBufferList result;
    result.capacity_ = list.capacity_;
    // Stops at the end of the list, so the view may hold fewer than count buffers.
    for (size_t i = first; i < first + count && i < list.count(); ++i) result.buffers_.push_back(list.buffers_[i]);
    return result;
}

QKVKAudioBufferList QKVKAudioBufferList::view(const QKVKAudioBufferList& list, const std::vector<size_t>& indices) {
    QKVKAudioBufferList result;
    result.capacity_ = list.capacity_;
    for (size_t i : indices)
        if (i < list.count()) result.buffers_.push_back(list.buffers_[i]);
    return result;
}

void QKVKAudioBufferList::reset() {
    for (auto& buffer : buffers_) {
        buffer.numberChannels = 1;
        buffer.dataByteSize = capacity_;
    }
}

}  // namespace qkvk
