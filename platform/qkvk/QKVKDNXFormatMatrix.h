#pragma once

#include <cstdint>

#include "NerithKit/utils/FourCharCode.h"

namespace qkvk {

// Which DNxHD and DNxHR encodings exist for a raster, frame rate, bit depth and chroma
// layout, and at what data rate. Codes are the codec catalogue's codec, raster (NRTFrameFormat)
// and frame-rate codes.
class QKVKDNXFormatMatrix {
public:
    // The codec stores full-resolution chroma (DNxHD 444, DNxHR 444).
    static bool isCodec444(nerith::FourCharCode codec);

    // The data rate in megabits per second; 0 when the combination cannot be encoded or the
    // codec is not DNxHD or DNxHR. A generic codec (DNxHD, DNxHR) answers for the first of its
    // variants that fits.
    static int64_t bitrateForCodec(nerith::FourCharCode codec, nerith::FourCharCode frameFormat,
                                   nerith::FourCharCode frameRate, int64_t bitDepth, bool is444);
};

}  // namespace qkvk
