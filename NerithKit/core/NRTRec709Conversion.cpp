/*
 * Converts pixels to Rec. 709 one at a time. The constructor settles what depends on the clip,
 * namely the gamut matrix, the linearising curve and whether to tone-map, so the call operators
 * only apply stored state. The RGBA form hands its colours to the float3 form.
 */
#include "NerithKit/core/NRTRec709Conversion.h"

#include <algorithm>
#include <cmath>

namespace nerith {

namespace {

constexpr float3x3 kIdentity{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// The inverse Rec. 709 curve, used when the transfer has no decoding curve of its own.
float inverseRec709(float v) {
    // The break at 0.081 is 4.5 times 0.018, where rec709Curve switches, and 2.2222223 is 1 /
    // 0.45.
    return v < 0.081f ? v / 4.5f : std::pow((v + 0.099f) / 1.099f, 2.2222223f);
}

float clampUnit(float v) { return std::clamp(v, 0.0f, 1.0f); }

}  // namespace

NRTRec709Conversion::NRTRec709Conversion(NRTColorPrimaries primaries, NRTColorTransfer transfer)
    : gamut_(NRTColorScience::rgb2rgbMatrixForPrimaryConversion(primaries, NRTColorPrimaries::ituR709_2)
                 .value_or(kIdentity)),
      linearize_(NRTColorScience::linearizeFunc(transfer)),
      toneMap_(isSceneReferred(transfer)) {
    // The call operator uses the curve without checking it, so it must be set here.
    if (!linearize_) linearize_ = inverseRec709;
}

bool NRTRec709Conversion::isSceneReferred(NRTColorTransfer transfer) {
    using T = NRTColorTransfer;
    switch (transfer) {
        case T::linear:
        case T::smpteST2084:
        case T::aribSTD_B67:
        case T::arriLogC:
        case T::arriLogC4:
        case T::sonySLog3:
        case T::bmdFilm:
        case T::bmdExtendedVideo:
        case T::redLog3G10:
        case T::canonCLog1:
        case T::canonCLog2:
        case T::canonCLog3:
        case T::appleProResLog: return true;
        // Transfers not listed are not compressed, so their linear values above 1 end up clipped.
        default: return false;
    }
}

float NRTRec709Conversion::rec709Curve(float v) {
    return v < 0.018f ? 4.5f * v : 1.099f * std::pow(v, 0.45f) - 0.099f;
}

float3 NRTRec709Conversion::operator()(float3 rgb) const {
    const auto linear = [&](float v) {
        const float l = linearize_(v);
        // Compresses each channel before the gamut matrix: linear 1 becomes 0.5 and 3 becomes
        // 0.75.
        return toneMap_ ? l / (1.0f + l) : l;
    };
    const float3 mapped = gamut_ * float3{linear(rgb.x), linear(rgb.y), linear(rgb.z)};
    // The gamut matrix can give values below 0 or above 1, so the inner clamp brings them into the
    // curve's range.
    const auto encode = [](float v) { return clampUnit(rec709Curve(clampUnit(v))); };
    return {encode(mapped.x), encode(mapped.y), encode(mapped.z)};
}

RGBA<Float> NRTRec709Conversion::operator()(RGBA<Float> pixel) const {
    const float3 rgb = (*this)(float3{pixel.red, pixel.green, pixel.blue});
    return {rgb.x, rgb.y, rgb.z, pixel.alpha};
}

}  // namespace nerith
