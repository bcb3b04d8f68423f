/*
 * Provides an in-memory pixel buffer for tests of code that locks buffers and reads their planes.
 * The constructor allocates one byte vector per plane; addresses into those vectors are handed out
 * only between a lock and its unlock, and each call is logged so that a test can check order and
 * mode. Public fields let a test simulate missing memory or misleading geometry without changing
 * the storage.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "NerithKit/core/NRTPixelBuffer.h"

namespace nerith::testing_support {

// A pixel buffer in memory that records its locks. Base addresses are null while the buffer
// is not locked, and always when `withoutMemory` is set.
class FakePixelBuffer final : public NRTPixelBuffer {
public:
    struct Plane {
        int64_t bytesPerRow;
        int64_t rows;
    };

    FakePixelBuffer(int64_t width, int64_t height, uint32_t pixelFormat, std::vector<Plane> planes, bool planar)
        : width_(width), height_(height), pixelFormat_(pixelFormat), planes_(std::move(planes)), planar_(planar) {
        // Reads the member, because the parameter of similar name has already been moved from.
        // Each plane gets bytesPerRow * rows zeroed bytes, so 16 x 2 allocates 32.
        for (const Plane& plane : planes_)
            memory_.emplace_back(static_cast<size_t>(plane.bytesPerRow * plane.rows));
    }

    // One plane of `bytesPerRow` x `height`.
    static std::shared_ptr<FakePixelBuffer> packed(int64_t width, int64_t height, uint32_t pixelFormat,
                                                   int64_t bytesPerRow) {
        return std::make_shared<FakePixelBuffer>(width, height, pixelFormat,
                                                 std::vector<Plane>{{bytesPerRow, height}}, false);
    }

    std::optional<NRTAttachments> attachments;
    bool withoutMemory = false;
    // The geometry plane 0 reports in place of its real one.
    std::optional<Plane> reportedPlane0;
    // "lock ro", "lock rw", "unlock ro", "unlock rw" in call order.
    std::vector<std::string> lockLog;
    // Counts nested locks, so addresses stay available until the outermost unlock. A test can
    // check for 0 at the end to prove that locks were balanced.
    int lockDepth = 0;

    // Reaches the storage without a lock and without a log entry, for filling in or inspecting
    // pixels. An index out of range throws.
    std::vector<uint8_t>& planeBytes(size_t plane) { return memory_.at(plane); }

    int64_t width() const override { return width_; }
    int64_t height() const override { return height_; }
    uint32_t pixelFormatType() const override { return pixelFormat_; }
    bool isPlanar() const override { return planar_; }
    int64_t planeCount() const override { return static_cast<int64_t>(planes_.size()); }
    // Sums the bytes really allocated, so reportedPlane0 has no effect on it.
    int64_t dataSize() const override {
        int64_t total = 0;
        for (const auto& bytes : memory_) total += static_cast<int64_t>(bytes.size());
        return total;
    }
    int64_t bytesPerRowOfPlane(int64_t plane) const override { return reported(plane).bytesPerRow; }
    int64_t heightOfPlane(int64_t plane) const override { return reported(plane).rows; }
    uint8_t* baseAddressOfPlane(int64_t plane) override {
        // An index past the last plane gives null here, while the geometry queries throw for it.
        if (withoutMemory || lockDepth == 0 || plane >= planeCount()) return nullptr;
        return memory_[static_cast<size_t>(plane)].data();
    }
    void lockBaseAddress(bool readOnly) override {
        ++lockDepth;
        lockLog.push_back(readOnly ? "lock ro" : "lock rw");
    }
    void unlockBaseAddress(bool readOnly) override {
        --lockDepth;
        lockLog.push_back(readOnly ? "unlock ro" : "unlock rw");
    }
    std::optional<NRTAttachments> propagatedAttachments() const override { return attachments; }

private:
    Plane reported(int64_t plane) const {
        // Replaces the geometry of plane 0 only. The memory keeps its real size, so a reported
        // plane larger than the real one describes bytes that don't exist.
        return plane == 0 && reportedPlane0 ? *reportedPlane0 : planes_.at(static_cast<size_t>(plane));
    }

    int64_t width_;
    int64_t height_;
    uint32_t pixelFormat_;
    std::vector<Plane> planes_;
    std::vector<std::vector<uint8_t>> memory_;
    bool planar_;
};

}  // namespace nerith::testing_support
