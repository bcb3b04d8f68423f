/*
 * Presents a shared pixel buffer as a video sample. Construction derives the description from the
 * buffer; each lend locks the base address, gathers plane addresses and byte lengths, and hands
 * them to the borrower. The addresses are read and used under that lock, so a borrower must not
 * keep them after it returns.
 */
#include "NerithKit/core/NRTSampleCoreVideoBuffer.h"

#include <algorithm>

#include "NerithKit/utils/CheckedMath.h"

namespace nerith {
namespace {

// Runs inside the base-class initializer, so the null test has to sit here: the constructor body
// would come too late to prevent the dereference.
NRTVideoMediaDescription describe(const std::shared_ptr<NRTPixelBuffer>& buffer,
                                  std::optional<NRTMediaTimingDescription> timing) {
    if (!buffer) throw NRTSampleErrors(NRTSampleErrors::cantDoThis);
    return NRTVideoMediaDescription(*buffer, timing);
}

// Holds the buffer's base address locked for one access, also when the access throws.
class BaseAddressLock {
public:
    BaseAddressLock(NRTPixelBuffer& buffer, bool readOnly) : buffer_(buffer), readOnly_(readOnly) {
        buffer_.lockBaseAddress(readOnly_);
    }
    ~BaseAddressLock() { buffer_.unlockBaseAddress(readOnly_); }
    BaseAddressLock(const BaseAddressLock&) = delete;
    BaseAddressLock& operator=(const BaseAddressLock&) = delete;

private:
    NRTPixelBuffer& buffer_;
    // Kept so that the unlock passes the same flag as the lock.
    bool readOnly_;
};

// Bytes per row times rows of one plane; noMemory when they are negative or overflow.
int64_t planeLength(const NRTPixelBuffer& buffer, int64_t plane) {
    const int64_t rowBytes = buffer.bytesPerRowOfPlane(plane);
    const int64_t rows = buffer.heightOfPlane(plane);
    // The signs are tested first because two negative factors would multiply into a plausible
    // positive length.
    const std::optional<int64_t> length = rowBytes < 0 || rows < 0 ? std::nullopt : checked::mul(rowBytes, rows);
    if (!length) throw NRTSampleErrors(NRTSampleErrors::noMemory);
    return *length;
}

}  // namespace

NRTSampleCoreVideoBuffer::NRTSampleCoreVideoBuffer(std::shared_ptr<NRTPixelBuffer> buffer,
                                                   std::optional<NRTMediaTimingDescription> timing)
    : NRTSample(describe(buffer, timing)), buffer_(std::move(buffer)) {}

void NRTSampleCoreVideoBuffer::lend(bool planar, bool readOnly, const Borrower& borrower) {
    const bool planes = planar && buffer_->isPlanar();
    const BaseAddressLock lock(*buffer_, planes && readOnly);
    NRTLentMemory memory;
    memory.planes[0] = buffer_->baseAddressOfPlane(0);
    if (!memory.planes[0]) throw NRTSampleErrors(NRTSampleErrors::noMemory);
    memory.lengths[0] = planeLength(*buffer_, 0);
    if (planes) {
        // Planes beyond the fourth are not lent.
        const int64_t count = std::min<int64_t>(buffer_->planeCount(), 4);
        for (int64_t plane = 1; plane < count; ++plane) {
            // Unlike plane 0, a later plane without an address does not throw here.
            memory.planes[plane] = buffer_->baseAddressOfPlane(plane);
            memory.lengths[plane] = planeLength(*buffer_, plane);
        }
    }
    borrower(memory);
}

}  // namespace nerith
