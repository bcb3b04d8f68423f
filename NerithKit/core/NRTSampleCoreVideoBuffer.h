#pragma once

#include <memory>
#include <optional>

#include "NerithKit/core/NRTPixelBuffer.h"
#include "NerithKit/core/NRTSample.h"

namespace nerith {

// A sample over a pixel buffer, holding one reference on it. Its description is read from
// the buffer when it is made; planar and size follow the buffer. Every locked access locks
// the buffer's base address for its duration.
class NRTSampleCoreVideoBuffer final : public NRTSample<NRTVideoMediaDescription> {
public:
    // Throws cantDoThis without a buffer.
    explicit NRTSampleCoreVideoBuffer(std::shared_ptr<NRTPixelBuffer> buffer,
                                      std::optional<NRTMediaTimingDescription> timing = std::nullopt);

    const NRTPixelBuffer& buffer() const { return *buffer_; }

    int64_t size() const override { return buffer_->dataSize(); }
    bool isPlanar() const override { return buffer_->isPlanar(); }
    void lockSampleData(bool readOnly) override { buffer_->lockBaseAddress(readOnly); }
    void unlockSampleData(bool readOnly) override { buffer_->unlockBaseAddress(readOnly); }

protected:
    // Single-plane accesses, and planar accesses of a buffer that is not planar, lock the
    // buffer writable and lend plane 0; planar accesses of a planar buffer lock it with the
    // access's own flag and lend each plane the buffer has. Throws noMemory when plane 0 has
    // no base address or a plane's size cannot be computed.
    void lend(bool planar, bool readOnly, const Borrower& borrower) override;

private:
    std::shared_ptr<NRTPixelBuffer> buffer_;
};

}  // namespace nerith
