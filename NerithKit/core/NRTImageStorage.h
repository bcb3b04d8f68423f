#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "NerithKit/core/NRTSampleWrapper.h"

namespace nerith {

// Runs body(firstRow, endRow) for four chunks of [0, height) concurrently and returns when all
// are done. The chunk height is ceil(height / 4), rounded up to a multiple of `rowGroup` so
// that rows sharing a chroma row stay in one chunk; chunks past the last row are empty and
// not run. The first exception a chunk throws is rethrown.
void performInRowChunks(int64_t height, int64_t rowGroup, const std::function<void(int64_t, int64_t)>& body);

// Image rows that share one row of their chroma in this wrapper's layout: 2 for a planar 4:2:0
// view, else 1. Chunks of concurrent writers keep such rows together.
template <typename W>
int64_t rowsSharingChroma(const NRTVideoMediaDescription& description) {
    if constexpr (requires(const typename W::DataBufferAccessMutable& access) { access.geometry; }) {
        return NRTPlanarChroma::forCodec(description.codec).rowShift == 1 ? 2 : 1;
    } else {
        return 1;
    }
}

template <NRTSampleWrapperProtocol W>
class NRTImageStorage;

// A storage of any pixel format, for callers that hold storages of different formats side by
// side. Pixel loops never run through this interface: each call enters the concrete storage
// once.
class NRTImageStorageProtocol {
public:
    virtual ~NRTImageStorageProtocol() = default;

    // The sample the storage views.
    virtual const std::shared_ptr<NRTVideoSample>& sample() const = 0;
    // A new storage of the same format, width by height, bilinearly scaled from this one.
    virtual std::unique_ptr<NRTImageStorageProtocol> scaleImage(int64_t width, int64_t height) const = 0;
    // A new float RGBA image of the results of `pixelOperation` on every pixel, seen as
    // normalised full-range RGBA.
    virtual NRTImageStorage<NRTSampleWrapperInterleaved<RGBA<Float>>> applyImageFilter(
        const std::function<RGBA<Float>(RGBA<Float>)>& pixelOperation) const = 0;
    // Converts every pixel into `copy`, a storage of one of the formats of
    // NRTStandardImageStorageWrappers; throws NRTPixelFormatConversionError for any other.
    virtual void cloneIntoFormat(NRTImageStorageProtocol& copy) const = 0;

protected:
    NRTImageStorageProtocol() = default;
    NRTImageStorageProtocol(const NRTImageStorageProtocol&) = default;
    NRTImageStorageProtocol& operator=(const NRTImageStorageProtocol&) = default;
};

// Typed pixel storage: one video sample seen through one wrapper. Copies share the sample.
// Width and height are the sample's encoded size truncated toward zero.
template <NRTSampleWrapperProtocol W>
class NRTImageStorage final : public NRTImageStorageProtocol {
public:
    using Sample = W;

    // A new zero-filled sample laid out for `description` (missing row lengths computed by W).
    // Throws NRTSampleErrors(cantDoThis) when no sample can be made for it.
    explicit NRTImageStorage(const NRTVideoMediaDescription& description)
        : sampleAccess_(NRTVideoSample::createNewSample(W::newDescription(description))) {}

    // Wraps an existing sample, first filling in the missing row lengths of its (shared)
    // description.
    explicit NRTImageStorage(std::shared_ptr<NRTVideoSample> sample) : sampleAccess_(prepared(std::move(sample))) {}

    const W& sampleAccess() const { return sampleAccess_; }
    const std::shared_ptr<NRTVideoSample>& sample() const override { return sampleAccess_.sample(); }

    // Bilinear scaling without a half-pixel offset: destination pixel (x, y) samples the source
    // at (x · W/w, y · H/h). The source is not changed. A source without pixels leaves the new
    // image zero-filled. Throws NRTSampleErrors for a size no sample can be made for, or when
    // the source's memory cannot be lent.
    NRTImageStorage scaled(int64_t width, int64_t height) const;

    std::unique_ptr<NRTImageStorageProtocol> scaleImage(int64_t width, int64_t height) const override {
        return std::make_unique<NRTImageStorage>(scaled(width, height));
    }

    // Calls `pixelOperation` on every pixel in row-major order on the calling thread and
    // collects its results in a new interleaved float RGBA image ("RGfA", full range, rows
    // without gaps). The operation sees each pixel as RGBA floats: Y'CbCr converted to RGB with
    // this image's matrix (alpha then full scale), every lane divided by the channel's full
    // scale and mapped from this image's coding range to 0..1, unclamped. The result is locked
    // for writing first, then this image for reading.
    template <typename F>
    NRTImageStorage<NRTSampleWrapperInterleaved<RGBA<Float>>> applyImageFilter(F&& pixelOperation) const;

    NRTImageStorage<NRTSampleWrapperInterleaved<RGBA<Float>>> applyImageFilter(
        const std::function<RGBA<Float>(RGBA<Float>)>& pixelOperation) const override {
        return applyImageFilter<const std::function<RGBA<Float>(RGBA<Float>)>&>(pixelOperation);
    }

    // Converts every pixel of this image into `copy`, which must cover this image's size:
    // between Y'CbCr and RGB with this image's colour matrix where the codecs' colour models
    // differ, and between channel depths by fixed shifts and scales. The destination is locked
    // for writing first, then this one for reading; four row chunks run concurrently. Throws
    // NRTPixelFormatConversionError for a destination too small or for 8-bit channels that
    // would have to widen to 10 or 16 bits, and NRTSampleErrors when memory cannot be lent.
    template <NRTSampleWrapperProtocol D>
    void cloneIntoFormat(NRTImageStorage<D>& copy) const;

    void cloneIntoFormat(NRTImageStorageProtocol& copy) const override;

private:
    static W prepared(std::shared_ptr<NRTVideoSample> sample) {
        if (!sample) throw NRTSampleErrors(NRTSampleErrors::noMemory);
        sample->description() = W::newDescription(sample->description());
        return W(std::move(sample));
    }

    W sampleAccess_;
};

namespace storage_detail {

// The two source columns (or rows) around a sampling position and the weight of the second.
struct Neighbours {
    int64_t lower, upper;
    float fraction;
};

inline Neighbours neighbours(int64_t index, float ratio, int64_t sourceCount) {
    const float position = static_cast<float>(index) * ratio;
    const float lower = std::floor(position);
    const int64_t last = sourceCount - 1;
    return {std::min(last, static_cast<int64_t>(lower)), std::min(last, static_cast<int64_t>(std::ceil(position))),
            position - lower};
}

}  // namespace storage_detail

template <NRTSampleWrapperProtocol W>
NRTImageStorage<W> NRTImageStorage<W>::scaled(int64_t width, int64_t height) const {
    NRTVideoMediaDescription description = sample()->description();
    const CGSize size{static_cast<double>(width), static_cast<double>(height)};
    description.encodedSize = size;
    description.displaySize = size;
    description.rowBytes = 0;
    description.rowBytes2 = 0;
    description.rowBytes3 = 0;
    description.rowBytes4.reset();
    NRTImageStorage result(description);

    using Channel = typename W::Pixel::Channel;
    const W& destination = result.sampleAccess_;
    destination.lockedAccessMutable([&](const typename W::DataBufferAccessMutable& dest) {
        sampleAccess_.lockedAccessReadOnly([&](const typename W::DataBufferAccess& src) {
            const NRTPixelExtent source = pixelExtent(src.description);
            if (source.width == 0 || source.height == 0) return;
            const float rx = static_cast<float>(source.width) / static_cast<float>(width);
            const float ry = static_cast<float>(source.height) / static_cast<float>(height);
            const NRTColorMatrix matrix = src.description.colorspace.colorMatrix;
            performInRowChunks(height, rowsSharingChroma<W>(dest.description), [&](int64_t firstRow, int64_t endRow) {
                for (int64_t y = firstRow; y < endRow; ++y) {
                    const storage_detail::Neighbours row = storage_detail::neighbours(y, ry, source.height);
                    for (int64_t x = 0; x < width; ++x) {
                        const storage_detail::Neighbours column = storage_detail::neighbours(x, rx, source.width);
                        const auto blended = Channel::lerp2dSimdNative(
                            sampleAccess_.getPixel(column.lower, row.lower, src), sampleAccess_.getPixel(column.upper, row.lower, src),
                            sampleAccess_.getPixel(column.lower, row.upper, src), sampleAccess_.getPixel(column.upper, row.upper, src),
                            column.fraction, row.fraction, matrix);
                        destination.setPixel(x, y, blended, dest);
                    }
                }
            });
        });
    });
    return result;
}

}  // namespace nerith

#include "NerithKit/core/NRTImageFilter.h"
#include "NerithKit/core/NRTPixelFormatConversion.h"
