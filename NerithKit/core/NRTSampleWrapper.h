#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "NerithKit/core/NRTImagePixel.h"
#include "NerithKit/core/NRTMediaDescription.h"
#include "NerithKit/core/NRTSample.h"

// Typed pixel views over video samples. A wrapper knows the memory layout of its pixel type,
// computes the description a new sample of that layout needs, opens the sample's memory inside
// the sample's locked access and reads and writes single pixels as native vectors.
namespace nerith {

using NRTVideoSample = NRTSample<NRTVideoMediaDescription>;

// An image's size in whole pixels: the encoded size truncated toward zero.
struct NRTPixelExtent {
    int64_t width = 0;
    int64_t height = 0;
};

// Throws NRTSampleErrors(cantDoThis) when the encoded width or height is negative, not finite
// or beyond 32-bit pixel counts, so that products of sizes and strides cannot overflow.
NRTPixelExtent pixelExtent(const NRTVideoMediaDescription& description);

// The view of a sample's memory that a wrapper hands to a callback while the sample is locked;
// `description` is the sample's description at the moment of locking.
template <typename A>
concept NRTImageStorageBufferAccess = requires(const A& access) {
    { access.description } -> std::convertible_to<const NRTVideoMediaDescription&>;
};

namespace wrapper_detail {

// Callback shapes used only to state what the lock operations accept.
template <typename Access>
struct AccessProbe {
    int operator()(const Access&) const;
};

// Throws unless `rows` rows of `bytesPerRow` bytes, `rowBytes` apart, lie within the plane:
// noMemory for a missing plane, descriptionExceedsMemory for rows that overlap or run past
// its end. Nothing is required when no byte is addressed.
void requireRows(const void* plane, int64_t planeLength, int64_t rowBytes, int64_t rows, int64_t bytesPerRow);

// `count` elements of `elementSize` bytes, as a row length; throws cantDoThis on overflow.
int64_t rowLength(int64_t count, int64_t elementSize);

template <typename T>
T loadAt(const uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

template <typename T>
void storeAt(uint8_t* bytes, const T& value) {
    std::memcpy(bytes, &value, sizeof(T));
}

}  // namespace wrapper_detail

template <typename W>
concept NRTSampleWrapperProtocol =
    NRTImageStorageBufferAccess<typename W::DataBufferAccess> &&
    NRTImageStorageBufferAccess<typename W::DataBufferAccessMutable> && NRTImagePixel<typename W::Pixel> &&
    std::constructible_from<W, std::shared_ptr<NRTVideoSample>> && std::copyable<W> &&
    requires(const W wrapper, const NRTVideoMediaDescription& description, int64_t column, int64_t row,
             NRTNativeVector<typename W::Pixel::Channel> pixel, const typename W::DataBufferAccess& src,
             const typename W::DataBufferAccessMutable& dest) {
        { wrapper.sample() } -> std::convertible_to<std::shared_ptr<NRTVideoSample>>;
        { W::newDescription(description) } -> std::same_as<NRTVideoMediaDescription>;
        { wrapper.lockedAccessReadOnly(wrapper_detail::AccessProbe<typename W::DataBufferAccess>{}) }
            -> std::same_as<int>;
        { wrapper.lockedAccessMutable(wrapper_detail::AccessProbe<typename W::DataBufferAccessMutable>{}) }
            -> std::same_as<int>;
        wrapper.setPixel(column, row, pixel, dest);
        { wrapper.getPixel(column, row, src) } -> std::same_as<NRTNativeVector<typename W::Pixel::Channel>>;
    };

// Pixels of one type side by side in one plane: pixel x of row y at y · rowBytes + x · stride.
// The views and locks of a wrapper over a sample's single plane. Both views come from the
// sample's single-plane writable access; the read-only one only exposes the memory as
// read-only. `Wrapper` checks the plane with checkedDescription(ptr, length) at each lock.
template <typename Wrapper>
class SinglePlaneWrapper {
public:
    struct SingleBufferAccess {
        const uint8_t* ptr;
        NRTVideoMediaDescription description;
    };
    struct SingleBufferAccessMutable {
        uint8_t* ptr;
        NRTVideoMediaDescription description;
    };
    using DataBufferAccess = SingleBufferAccess;
    using DataBufferAccessMutable = SingleBufferAccessMutable;

    explicit SinglePlaneWrapper(std::shared_ptr<NRTVideoSample> sample) : sample_(std::move(sample)) {}

    const std::shared_ptr<NRTVideoSample>& sample() const { return sample_; }

    template <typename F>
    auto lockedAccessReadOnly(F&& closure) const {
        return lock<SingleBufferAccess>(closure);
    }
    template <typename F>
    auto lockedAccessMutable(F&& closure) const {
        return lock<SingleBufferAccessMutable>(closure);
    }

protected:
    std::shared_ptr<NRTVideoSample> sample_;

private:
    template <typename Access, typename F>
    auto lock(F& closure) const {
        return sample_->lockedAccessMutable([&](uint8_t* ptr, int64_t length) {
            const Access access{ptr, static_cast<const Wrapper&>(*this).checkedDescription(ptr, length)};
            return closure(access);
        });
    }
};

// Only pixel types whose stored unit is one image pixel fit this addressing.
template <NRTImagePixel P>
    requires(P::multipixelCount == 1)
class NRTSampleWrapperInterleaved : public SinglePlaneWrapper<NRTSampleWrapperInterleaved<P>> {
    using Base = SinglePlaneWrapper<NRTSampleWrapperInterleaved<P>>;
    friend Base;

public:
    using Pixel = P;
    using Native = NRTNativeVector<typename P::Channel>;
    using typename Base::SingleBufferAccess;
    using typename Base::SingleBufferAccessMutable;

    using Base::Base;

    // Keeps a set rowBytes, else rows without gaps; one plane only.
    static NRTVideoMediaDescription newDescription(const NRTVideoMediaDescription& from) {
        NRTVideoMediaDescription description = from;
        if (description.rowBytes == 0)
            description.rowBytes = wrapper_detail::rowLength(pixelExtent(from).width, sizeof(P));
        description.rowBytes2.reset();
        description.rowBytes3.reset();
        description.rowBytes4.reset();
        return description;
    }

    static Native getPixel(int64_t x, int64_t y, const SingleBufferAccess& src) {
        return wrapper_detail::loadAt<P>(src.ptr + offset(x, y, src.description)).simdNative();
    }
    static void setPixel(int64_t x, int64_t y, Native pixel, const SingleBufferAccessMutable& dest) {
        wrapper_detail::storeAt(dest.ptr + offset(x, y, dest.description), P(pixel));
    }

private:
    static int64_t offset(int64_t x, int64_t y, const NRTVideoMediaDescription& d) {
        return y * d.rowBytes + x * static_cast<int64_t>(sizeof(P));
    }
    NRTVideoMediaDescription checkedDescription(const uint8_t* ptr, int64_t length) const {
        NRTVideoMediaDescription description = this->sample_->description();
        const NRTPixelExtent extent = pixelExtent(description);
        wrapper_detail::requireRows(ptr, length, description.rowBytes, extent.height,
                                    wrapper_detail::rowLength(extent.width, sizeof(P)));
        return description;
    }
};

// How a planar codec's chroma planes are subsampled: by 2 in columns for 4:2:2 and 4:2:0,
// by 2 in rows for 4:2:0 (as shifts: 1 halves, 0 keeps).
struct NRTPlanarChroma {
    int columnShift = 0;
    int rowShift = 0;

    static NRTPlanarChroma forCodec(NRTCodecFourCC codec);
};

// The row lengths and chroma subsampling a planar view addresses with, fixed when it is locked.
struct NRTPlanarGeometry {
    int64_t rowBytes1 = 0, rowBytes2 = 0, rowBytes3 = 0;
    NRTPlanarChroma chroma;
};

namespace wrapper_detail {
// The geometry of a planar description with components of `componentSize` bytes, checked
// against the three planes lent (see requireRows).
NRTPlanarGeometry planarGeometry(const NRTVideoMediaDescription& description, int64_t componentSize,
                                 const std::array<const void*, 3>& planes, const std::array<int64_t, 3>& lengths);
// The description of a new planar sample (see NRTSampleWrapperPlanar::newDescription).
NRTVideoMediaDescription planarDescription(const NRTVideoMediaDescription& from, int64_t componentSize);
}  // namespace wrapper_detail

// Y'CbCr in three planes of components of the channel's raw type: Y in plane 1, Cb in plane 2,
// Cr in plane 3; a fourth plane is carried and never touched. The chroma planes are subsampled
// as the codec says. Reading gives the channel's full scale as alpha; writing drops alpha.
template <NRTImagePixel P>
class NRTSampleWrapperPlanar {
public:
    using Pixel = P;
    using Raw = typename P::Channel::rawValueType;
    using Native = NRTNativeVector<typename P::Channel>;

    struct PlanarBufferAccess {
        const uint8_t* ptr1;
        const uint8_t* ptr2;
        const uint8_t* ptr3;
        const uint8_t* ptr4;
        NRTVideoMediaDescription description;
        NRTPlanarGeometry geometry;
    };
    struct PlanarBufferAccessMutable {
        uint8_t* ptr1;
        uint8_t* ptr2;
        uint8_t* ptr3;
        uint8_t* ptr4;
        NRTVideoMediaDescription description;
        NRTPlanarGeometry geometry;
    };
    using DataBufferAccess = PlanarBufferAccess;
    using DataBufferAccessMutable = PlanarBufferAccessMutable;

    explicit NRTSampleWrapperPlanar(std::shared_ptr<NRTVideoSample> sample) : sample_(std::move(sample)) {}

    const std::shared_ptr<NRTVideoSample>& sample() const { return sample_; }

    // Every row length that is 0 or absent is computed (chroma ones for the subsampled width,
    // rounded up); rowBytes4 stays when set, is the luma length when 0 and 0 when absent.
    static NRTVideoMediaDescription newDescription(const NRTVideoMediaDescription& from) {
        return wrapper_detail::planarDescription(from, sizeof(Raw));
    }

    template <typename F>
    auto lockedAccessReadOnly(F&& closure) const {
        return sample_->lockedAccessPlanarReadOnly([&](const uint8_t* p1, const uint8_t* p2, const uint8_t* p3,
                                                       const uint8_t* p4, int64_t l1, int64_t l2, int64_t l3,
                                                       int64_t) {
            NRTVideoMediaDescription description = sample_->description();
            const NRTPlanarGeometry geometry =
                wrapper_detail::planarGeometry(description, sizeof(Raw), {p1, p2, p3}, {l1, l2, l3});
            const PlanarBufferAccess access{p1, p2, p3, p4, std::move(description), geometry};
            return closure(access);
        }, kAddressedPlanes);
    }
    template <typename F>
    auto lockedAccessMutable(F&& closure) const {
        return sample_->lockedAccessPlanarMutable([&](uint8_t* p1, uint8_t* p2, uint8_t* p3, uint8_t* p4, int64_t l1,
                                                      int64_t l2, int64_t l3, int64_t) {
            NRTVideoMediaDescription description = sample_->description();
            const NRTPlanarGeometry geometry =
                wrapper_detail::planarGeometry(description, sizeof(Raw), {p1, p2, p3}, {l1, l2, l3});
            const PlanarBufferAccessMutable access{p1, p2, p3, p4, std::move(description), geometry};
            return closure(access);
        }, kAddressedPlanes);
    }

    static Native getPixel(int64_t x, int64_t y, const PlanarBufferAccess& src) {
        const NRTPlanarGeometry& g = src.geometry;
        const int64_t cx = x >> g.chroma.columnShift, cy = y >> g.chroma.rowShift;
        using wrapper_detail::loadAt;
        return {loadAt<Raw>(src.ptr1 + y * g.rowBytes1 + x * kSize), loadAt<Raw>(src.ptr2 + cy * g.rowBytes2 + cx * kSize),
                loadAt<Raw>(src.ptr3 + cy * g.rowBytes3 + cx * kSize), P::Channel::max};
    }
    // Overwrites the chroma shared with neighbouring pixels: after a pass in row-major order
    // each chroma sample holds the last pixel written into it.
    static void setPixel(int64_t x, int64_t y, Native pixel, const PlanarBufferAccessMutable& dest) {
        const NRTPlanarGeometry& g = dest.geometry;
        const int64_t cx = x >> g.chroma.columnShift, cy = y >> g.chroma.rowShift;
        using wrapper_detail::storeAt;
        storeAt<Raw>(dest.ptr1 + y * g.rowBytes1 + x * kSize, pixel.x);
        storeAt<Raw>(dest.ptr2 + cy * g.rowBytes2 + cx * kSize, pixel.y);
        storeAt<Raw>(dest.ptr3 + cy * g.rowBytes3 + cx * kSize, pixel.z);
    }

private:
    static constexpr int64_t kSize = sizeof(Raw);
    // The fourth plane is carried, never read or written: its memory is not checked.
    static constexpr int kAddressedPlanes = 3;
    std::shared_ptr<NRTVideoSample> sample_;
};

// Packed 4:2:2: 4-byte units cb, y, cr, y2, each covering columns x and x + 1 (x even).
// The pair's chroma comes from its even pixel; its odd pixel owns only y2.
class NRTSampleWrapperCbYCrY8 : public SinglePlaneWrapper<NRTSampleWrapperCbYCrY8> {
    friend SinglePlaneWrapper<NRTSampleWrapperCbYCrY8>;

public:
    using Pixel = CbYCrY8;
    using Native = NRTNativeVector<UInt8>;

    using SinglePlaneWrapper::SinglePlaneWrapper;

    // Keeps a set rowBytes, else one unit per started pair; one plane only.
    static NRTVideoMediaDescription newDescription(const NRTVideoMediaDescription& from);

    static Native getPixel(int64_t x, int64_t y, const SingleBufferAccess& src) {
        const CbYCrY8 unit = wrapper_detail::loadAt<CbYCrY8>(src.ptr + offset(x, y, src.description));
        return {(x & 1) ? unit.y2 : unit.y, unit.cb, unit.cr, UInt8::max};
    }
    static void setPixel(int64_t x, int64_t y, Native pixel, const SingleBufferAccessMutable& dest) {
        uint8_t* unit = dest.ptr + offset(x, y, dest.description);
        if (x & 1) {
            unit[offsetof(CbYCrY8, y2)] = pixel.x;
        } else {
            unit[offsetof(CbYCrY8, cb)] = pixel.y;
            unit[offsetof(CbYCrY8, y)] = pixel.x;
            unit[offsetof(CbYCrY8, cr)] = pixel.z;
        }
    }

private:
    static int64_t offset(int64_t x, int64_t y, const NRTVideoMediaDescription& d) {
        return y * d.rowBytes + (x / 2) * static_cast<int64_t>(sizeof(CbYCrY8));
    }
    NRTVideoMediaDescription checkedDescription(const uint8_t* ptr, int64_t length) const;
};

static_assert(NRTSampleWrapperProtocol<NRTSampleWrapperInterleaved<RGBA<Float>>>);
static_assert(NRTSampleWrapperProtocol<NRTSampleWrapperInterleaved<ARGB_U16BE>>);
static_assert(NRTSampleWrapperProtocol<NRTSampleWrapperPlanar<YCbCrA<UInt10>>>);
static_assert(NRTSampleWrapperProtocol<NRTSampleWrapperCbYCrY8>);

}  // namespace nerith
