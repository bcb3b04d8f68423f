#pragma once

#include <optional>

#include "NerithKit/lut_parsing/LUT.h"
#include "NerithKit/utils/FileURL.h"

namespace qkvk {

// Reads the 3D LUT of a .cube file for thumbnails, through the media module's .cube reader.
class QKVKLutParserCube {
public:
    // The file's LUT; empty when the file cannot be read or parsed, or holds anything but a
    // 3D table whose entry count matches its size.
    std::optional<nerith::LUT> parseLutAtURL(const nerith::FileURL& url) const;
};

}  // namespace qkvk
