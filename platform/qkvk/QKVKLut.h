#pragma once

#include <utility>

#include "NerithKit/lut_parsing/LUT.h"

namespace qkvk {

// A parsed 3D LUT as the engine hands it to its video converters. It never changes once made.
class QKVKLut {
public:
    explicit QKVKLut(nerith::LUT table) : table_(std::move(table)) {}

    const nerith::LUT& table() const { return table_; }

private:
    nerith::LUT table_;
};

}  // namespace qkvk
