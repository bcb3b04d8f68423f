/*
 * Checks a parsed 3D table once and flattens it into floats, then recolours 8-bit images in place
 * from that copy. The object is immutable after make, so one table can be shared by several
 * generations. Applying it looks up grid cell and weights per level, then blends the eight corners
 * of the cell.
 */
#include "platform/qkvk/thumbnails/QKVKTrilinearLUT.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>

namespace qkvk {

std::shared_ptr<const QKVKTrilinearLUT> QKVKTrilinearLUT::make(const nerith::LUT& lut) {
    if (lut.type.type != nerith::LUTDimensions::LUT_3D_SIZE || lut.type.size < 2) return nullptr;
    try {
        lut.validate();
    } catch (const std::exception&) {
        return nullptr;
    }
    // Entries far outside 0...1 are bounded so that interpolating never meets an infinity.
    constexpr double kBound = 1e6;
    std::vector<float> entries;
    entries.reserve(lut.lutContents.size() * 3);
    for (const nerith::RGBTuple& entry : lut.lutContents) {
        for (const double value : {entry.r, entry.g, entry.b}) {
            // std::clamp would let a NaN through, so a single non-finite entry rejects the whole
            // table.
            if (!std::isfinite(value)) return nullptr;
            entries.push_back(static_cast<float>(std::clamp(value, -kBound, kBound)));
        }
    }
    return std::shared_ptr<const QKVKTrilinearLUT>(
        new QKVKTrilinearLUT(static_cast<int>(lut.type.size), std::move(entries)));
}

void QKVKTrilinearLUT::apply(QKVKImage& image) const {
    const int last = size_ - 1;
    // For each 8-bit level: the lower grid index and the weight of the upper one.
    std::array<int, 256> lower;
    std::array<float, 256> weight;
    for (int level = 0; level < 256; ++level) {
        const float position = static_cast<float>(level) * static_cast<float>(last) / 255.0f;
        // Level 255 falls exactly on the last grid point; capping the index leaves an upper
        // neighbour to read. With 33 entries a side it gets index 31 and weight 1, while level 128
        // gets index 16 and weight about 0.06.
        lower[level] = std::min(static_cast<int>(position), last - 1);
        weight[level] = position - static_cast<float>(lower[level]);
    }
    const size_t n = static_cast<size_t>(size_);
    const size_t stepG = n * 3;
    const size_t stepB = n * n * 3;
    for (size_t i = 0; i + 2 < image.pixels.size(); i += 3) {
        uint8_t* pixel = image.pixels.data() + i;
        // Weights and cell are taken from all three channels before the loop below overwrites
        // them.
        const float wr = weight[pixel[0]], wg = weight[pixel[1]], wb = weight[pixel[2]];
        const float* base = entries_.data() + (static_cast<size_t>(lower[pixel[0]]) +
                                               n * (static_cast<size_t>(lower[pixel[1]]) +
                                                    n * static_cast<size_t>(lower[pixel[2]]))) * 3;
        for (int c = 0; c < 3; ++c) {
            const float* e = base + c;
            // Blends along red first, giving four values, then green, giving two, then blue.
            const float r00 = e[0] + (e[3] - e[0]) * wr;
            const float r10 = e[stepG] + (e[stepG + 3] - e[stepG]) * wr;
            const float r01 = e[stepB] + (e[stepB + 3] - e[stepB]) * wr;
            const float r11 = e[stepB + stepG] + (e[stepB + stepG + 3] - e[stepB + stepG]) * wr;
            const float g0 = r00 + (r10 - r00) * wg;
            const float g1 = r01 + (r11 - r01) * wg;
            const float value = g0 + (g1 - g0) * wb;
            pixel[c] = static_cast<uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
        }
    }
}

}  // namespace qkvk
