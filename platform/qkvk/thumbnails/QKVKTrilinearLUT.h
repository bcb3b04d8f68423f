#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "NerithKit/lut_parsing/LUT.h"
#include "platform/qkvk/thumbnails/QKVKImage.h"

namespace qkvk {

// A 3D LUT ready to colour images: inputs 0...1 on each axis, outputs clamped to 0...1,
// trilinear interpolation between the eight surrounding entries.
class QKVKTrilinearLUT {
public:
    // Empty unless the table is 3D, at least 2 entries a side and its entry count matches.
    static std::shared_ptr<const QKVKTrilinearLUT> make(const nerith::LUT& lut);

    void apply(QKVKImage& image) const;

private:
    QKVKTrilinearLUT(int size, std::vector<float> entries) : size_(size), entries_(std::move(entries)) {}

    int size_;
    // Red, green, blue per entry; red varies fastest.
    std::vector<float> entries_;
};

}  // namespace qkvk
