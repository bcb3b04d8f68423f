#include <gtest/gtest.h>

#include "NerithKit/core/NRTRec709Conversion.h"

using namespace nerith;

namespace {

using P = NRTColorPrimaries;
using T = NRTColorTransfer;

struct Case {
    const char* what;
    P primaries;
    T transfer;
    float3 in;
    float3 expected;
};

}  // namespace

TEST(NRTRec709Conversion, ConvertsToRec709Picture) {
    const Case cases[] = {
        // Linear 1.0 is tone-mapped to 0.5, which the Rec. 709 curve encodes as about 0.7055.
        {"linear grey, unknown primaries", P::unknown, T::linear, {1, 1, 1}, {0.70552f, 0.70552f, 0.70552f}},
        // A Rec. 709 picture is decoded and encoded again: unchanged.
        {"rec709 round trip", P::ituR709_2, T::ituR709_2, {0.2f, 0.5f, 0.9f}, {0.2f, 0.5f, 0.9f}},
        // Without a curve of its own the inverse Rec. 709 curve decodes, and no tone map applies.
        {"unknown transfer", P::unknown, T::unknown, {0.3f, 0.6f, 0.05f}, {0.3f, 0.6f, 0.05f}},
        // BT.2020 pure green lies outside Rec. 709: red and blue go negative and clamp to 0.
        {"wide gamut green clamps", P::smpteBT2020, T::ituR709_2, {0, 1, 0}, {0, 1, 0}},
        // Linear light far above 1 stays below white after the tone map.
        {"linear highlight", P::ituR709_2, T::linear, {100, 0, 0}, {0.99509f, 0, 0}},
    };
    for (const Case& c : cases) {
        const float3 out = NRTRec709Conversion(c.primaries, c.transfer)(float3(c.in));
        EXPECT_NEAR(out.x, c.expected.x, 2e-4f) << c.what;
        EXPECT_NEAR(out.y, c.expected.y, 2e-4f) << c.what;
        EXPECT_NEAR(out.z, c.expected.z, 2e-4f) << c.what;
    }
}

TEST(NRTRec709Conversion, WideGamutChangesColourAndAlphaPasses) {
    // The same coded values mean a more saturated colour in BT.2020 than in Rec. 709, so the
    // gamut matrix must move them apart; alpha is not touched.
    const RGBA<Float> out = NRTRec709Conversion(P::smpteBT2020, T::ituR709_2)(RGBA<Float>(0.5f, 0.5f, 0.2f, 0.25f));
    const RGBA<Float> same = NRTRec709Conversion(P::ituR709_2, T::ituR709_2)(RGBA<Float>(0.5f, 0.5f, 0.2f, 0.25f));
    EXPECT_NEAR(same.red, 0.5f, 1e-4f);
    EXPECT_GT(out.red, same.red);
    EXPECT_FLOAT_EQ(out.alpha, 0.25f);
}
