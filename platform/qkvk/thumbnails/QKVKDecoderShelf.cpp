/*
 * Keeps opened FFmpeg decoders in a mutex-guarded list so that a later stream with matching
 * parameters can reuse one. put flushes a decoder and stores it with a copy of its parameters;
 * take compares against those copies and moves ownership back to the caller, so a decoder is never
 * shelved and handed out at once. Entries that are dropped move to a local list, which frees them
 * after the lock is released.
 */
#include "platform/qkvk/thumbnails/QKVKDecoderShelf.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/qkvk/thumbnails/QKVKBoundedRunner.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace qkvk {

namespace {

struct ParametersFree {
    // FFmpeg wants the pointer's address in order to null it; the by-value argument supplies one.
    void operator()(AVCodecParameters* parameters) const { avcodec_parameters_free(&parameters); }
};

bool sameRational(AVRational a, AVRational b) { return a.num == b.num && a.den == b.den; }

}  // namespace

void CodecContextFree::operator()(AVCodecContext* context) const { avcodec_free_context(&context); }

bool sameDecoding(const AVCodecParameters& a, const AVCodecParameters& b) {
    // Sizes are compared first, so memcmp reads only as many bytes as both hold, and none when
    // there is no extra data.
    const bool sameExtradata =
        a.extradata_size == b.extradata_size &&
        (a.extradata_size <= 0 || std::memcmp(a.extradata, b.extradata, static_cast<size_t>(a.extradata_size)) == 0);
    return a.codec_type == b.codec_type && a.codec_id == b.codec_id && a.codec_tag == b.codec_tag && sameExtradata &&
           a.format == b.format && a.profile == b.profile && a.level == b.level && a.width == b.width &&
           a.height == b.height && sameRational(a.sample_aspect_ratio, b.sample_aspect_ratio) &&
           a.field_order == b.field_order && a.color_range == b.color_range &&
           a.color_primaries == b.color_primaries && a.color_trc == b.color_trc && a.color_space == b.color_space &&
           a.chroma_location == b.chroma_location && a.video_delay == b.video_delay &&
           a.bits_per_coded_sample == b.bits_per_coded_sample && a.bits_per_raw_sample == b.bits_per_raw_sample;
}

struct QKVKDecoderShelf::Entry {
    CodecContextPtr decoder;
    std::unique_ptr<AVCodecParameters, ParametersFree> parameters;
};

QKVKDecoderShelf::QKVKDecoderShelf(size_t capacity) : capacity_(capacity) {}

// Defaulted here because destroying the list needs the complete Entry.
QKVKDecoderShelf::~QKVKDecoderShelf() = default;

CodecContextPtr QKVKDecoderShelf::take(const AVCodecParameters& parameters) {
    // Declared before the guard, so destroyed after it: closing a decoder doesn't hold up other
    // threads.
    std::list<Entry> leaving;
    std::lock_guard guard(lock_);
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& entry) { return sameDecoding(*entry.parameters, parameters); });
    if (found == entries_.end()) {
        if (!entries_.empty()) leaving.splice(leaving.begin(), entries_, std::prev(entries_.end()));
        return nullptr;
    }
    // Moved out before the erase, which would otherwise free the decoder with its entry.
    CodecContextPtr decoder = std::move(found->decoder);
    entries_.erase(found);
    return decoder;
}

void QKVKDecoderShelf::put(CodecContextPtr decoder, const AVCodecParameters& parameters) noexcept {
    if (!decoder || capacity_ == 0) return;
    // The shelf needs its own copy, as the caller's parameters may be gone by the next take.
    std::unique_ptr<AVCodecParameters, ParametersFree> copy(avcodec_parameters_alloc());
    if (!copy || avcodec_parameters_copy(copy.get(), &parameters) < 0) return;
    avcodec_flush_buffers(decoder.get());
    // Decoders that leave are freed once the lock is let go. Without memory for the entry the
    // decoder is simply freed: the shelf only saves work.
    std::list<Entry> leaving;
    try {
        // The list node is allocated here, outside the lock; the splices below only relink nodes
        // and cannot throw.
        leaving.push_front(Entry{std::move(decoder), std::move(copy)});
    } catch (const std::bad_alloc&) {
        return;
    }
    std::lock_guard guard(lock_);
    entries_.splice(entries_.begin(), leaving);
    // Each put adds one entry, so dropping one is enough: at capacity 2, a third put pushes out
    // the last.
    if (entries_.size() > capacity_) leaving.splice(leaving.begin(), entries_, std::prev(entries_.end()));
}

size_t QKVKDecoderShelf::size() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

QKVKDecoderShelf& QKVKDecoderShelf::thumbnails() {
    // Never destroyed, like the runner whose generations use it.
    static QKVKDecoderShelf* shelf = new QKVKDecoderShelf(QKVKBoundedRunner::decoders().limit());
    return *shelf;
}

}  // namespace qkvk
