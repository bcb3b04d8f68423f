#pragma once

#include "NerithKit/core/NRTColorScience.h"
#include "NerithKit/core/NRTImagePixel.h"
#include "NerithKit/core/NRTMedia.h"

namespace nerith {

// Turns pixels of a clip with the given primaries and transfer into a Rec. 709 picture:
// linearise, tone-map scene-referred light with v / (1 + v), convert the gamut, clamp, then
// encode with the Rec. 709 curve. Both thumbnail paths use it so that they agree pixel for pixel.
class NRTRec709Conversion {
public:
    NRTRec709Conversion(NRTColorPrimaries primaries, NRTColorTransfer transfer);

    // Red, green and blue are converted; alpha passes through.
    RGBA<Float> operator()(RGBA<Float> pixel) const;
    float3 operator()(float3 rgb) const;

    // True for transfers whose linear light exceeds 1 (log, PQ, HLG, linear): these are tone-mapped.
    static bool isSceneReferred(NRTColorTransfer transfer);
    // The Rec. 709 encoding curve on linear light in [0, 1].
    static float rec709Curve(float v);

private:
    float3x3 gamut_;
    NRTColorScience::LinearizeFunction linearize_;
    bool toneMap_;
};

}  // namespace nerith
