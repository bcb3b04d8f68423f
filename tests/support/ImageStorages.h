#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "NerithKit/core/NRTImageStorage.h"

// Helpers for tests of typed image storages: reading and writing every pixel, plane bytes.
namespace testsupport {

// A video description of a codec and size with no timing or colour, and the row bytes of its
// first plane and, where given, of the further planes.
inline nerith::NRTVideoMediaDescription videoDescription(nerith::NRTCodecFourCC codec, double width, double height,
                                                         int64_t rowBytes, std::optional<int64_t> rowBytes2 = {},
                                                         std::optional<int64_t> rowBytes3 = {},
                                                         std::optional<int64_t> rowBytes4 = {}) {
    nerith::NRTVideoMediaDescription d(nerith::NRTMediaTimingDescription::zero(), codec, {width, height},
                                       {width, height}, rowBytes, nerith::NRTMediaVideoColor::unknown());
    d.rowBytes2 = rowBytes2;
    d.rowBytes3 = rowBytes3;
    d.rowBytes4 = rowBytes4;
    return d;
}

template <typename W>
using NativeOf = nerith::NRTNativeVector<typename W::Pixel::Channel>;

// The bytes of each plane of a sample (empty for planes it does not have).
inline std::vector<std::vector<uint8_t>> planeBytes(nerith::NRTVideoSample& sample) {
    return sample.lockedAccessPlanarReadOnly([](std::span<const uint8_t> p0, auto p1, auto p2, auto p3, auto...) {
        std::vector<std::vector<uint8_t>> planes{{p0.begin(), p0.end()}};
        for (const auto& plane : {p1, p2, p3})
            planes.push_back(plane ? std::vector<uint8_t>(plane->begin(), plane->end()) : std::vector<uint8_t>{});
        return planes;
    });
}

// Sets every pixel to f(x, y) in row-major order.
template <typename W, typename F>
void fill(const nerith::NRTImageStorage<W>& storage, F&& f) {
    const nerith::NRTPixelExtent extent = nerith::pixelExtent(storage.sample()->description());
    storage.sampleAccess().lockedAccessMutable([&](const auto& dest) {
        for (int64_t y = 0; y < extent.height; ++y)
            for (int64_t x = 0; x < extent.width; ++x) storage.sampleAccess().setPixel(x, y, f(x, y), dest);
    });
}

template <typename W>
NativeOf<W> pixelAt(const nerith::NRTImageStorage<W>& storage, int64_t x, int64_t y) {
    return storage.sampleAccess().lockedAccessReadOnly(
        [&](const auto& src) { return storage.sampleAccess().getPixel(x, y, src); });
}

// Every pixel in row-major order.
template <typename W>
std::vector<NativeOf<W>> pixels(const nerith::NRTImageStorage<W>& storage) {
    const nerith::NRTPixelExtent extent = nerith::pixelExtent(storage.sample()->description());
    return storage.sampleAccess().lockedAccessReadOnly([&](const auto& src) {
        std::vector<NativeOf<W>> all;
        for (int64_t y = 0; y < extent.height; ++y)
            for (int64_t x = 0; x < extent.width; ++x) all.push_back(storage.sampleAccess().getPixel(x, y, src));
        return all;
    });
}

}  // namespace testsupport
