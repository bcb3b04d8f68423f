#pragma once

#include <cmath>
#include <optional>

#include "NerithKit/core/NRTImagePixelVector.h"
#include "NerithKit/core/NRTMedia.h"

namespace nerith {

// A 3x3 single-precision matrix stored as the images of the three input components:
// matrix × v = r1·v.x + r2·v.y + r3·v.z. For an RGB-to-XYZ matrix r1, r2 and r3 are the XYZ of
// the red, green and blue primaries.
struct float3x3 {
    float3 r1, r2, r3;
    friend constexpr bool operator==(const float3x3&, const float3x3&) = default;
};

// Matrix times vector, per lane with fused multiply-add in the order r1, r2, r3.
inline float3 operator*(const float3x3& m, float3 v) {
    const auto lane = [&](float a, float b, float c) {
        return std::fma(c, v.z, std::fma(b, v.y, std::fma(a, v.x, 0.0f)));
    };
    return {lane(m.r1.x, m.r2.x, m.r3.x), lane(m.r1.y, m.r2.y, m.r3.y), lane(m.r1.z, m.r2.z, m.r3.z)};
}

// `a * b` applies a first and then b (B·A in ordinary notation). Plain multiplications and
// additions, summed in the order x, y, z.
constexpr float3x3 operator*(const float3x3& a, const float3x3& b) {
    const auto apply = [&](float3 v) {
        return float3{b.r1.x * v.x + b.r2.x * v.y + b.r3.x * v.z,
                      b.r1.y * v.x + b.r2.y * v.y + b.r3.y * v.z,
                      b.r1.z * v.x + b.r2.z * v.y + b.r3.z * v.z};
    };
    return {apply(a.r1), apply(a.r2), apply(a.r3)};
}

namespace detail {

// The inverse computed in double precision and rounded once to single precision.
constexpr float3x3 inverted(const float3x3& m) {
    // Ordinary row-major elements: a[row][column], column j being the vector r(j+1).
    const double a00 = m.r1.x, a01 = m.r2.x, a02 = m.r3.x;
    const double a10 = m.r1.y, a11 = m.r2.y, a12 = m.r3.y;
    const double a20 = m.r1.z, a21 = m.r2.z, a22 = m.r3.z;
    const double c00 = a11 * a22 - a12 * a21, c01 = a12 * a20 - a10 * a22, c02 = a10 * a21 - a11 * a20;
    const double det = a00 * c00 + a01 * c01 + a02 * c02;
    const auto f = [det](double v) { return static_cast<float>(v / det); };
    // Inverse element [i][j] is cofactor [j][i] / det; vector rk holds column k-1.
    return {
        {f(c00), f(c01), f(c02)},
        {f(a02 * a21 - a01 * a22), f(a00 * a22 - a02 * a20), f(a01 * a20 - a00 * a21)},
        {f(a01 * a12 - a02 * a11), f(a02 * a10 - a00 * a12), f(a00 * a11 - a01 * a10)},
    };
}

}  // namespace detail

// The colour arithmetic of the media module: decoding curves, gamut matrices, Y'CbCr matrices.
struct NRTColorScience {
    // Normalised primary matrices (r1, r2, r3: XYZ of red, green, blue) and their inverses.
    static constexpr float3x3 rec709_rgb2xyz{{0.4123907f, 0.212639f, 0.01933082f},
                                             {0.357594f, 0.7151879f, 0.119198f},
                                             {0.1804328f, 0.0721731f, 0.9502792f}};
    static constexpr float3x3 smpteC_rgb2xyz{{0.3935213f, 0.2123766f, 0.01873911f},
                                             {0.3652699f, 0.7010825f, 0.1119376f},
                                             {0.1916263f, 0.08654089f, 0.9581313f}};
    static constexpr float3x3 smpte240M_rgb2xyz = smpteC_rgb2xyz;
    static constexpr float3x3 rec2020_rgb2xyz{{0.6369563f, 0.2626995f, 0.0f},
                                              {0.14462f, 0.6780128f, 0.0280733f},
                                              {0.1688411f, 0.05928772f, 1.060735f}};
    static constexpr float3x3 P365_rgb2xyz{{0.4865732f, 0.2289756f, 0.0f},
                                           {0.2656746f, 0.6917565f, 0.04511455f},
                                           {0.1981696f, 0.07926786f, 1.043693f}};
    static constexpr float3x3 P3_rgb2xyz{{0.4452672f, 0.2095375f, 0.0f},
                                         {0.2771289f, 0.7215809f, 0.04705963f},
                                         {0.1722039f, 0.06888155f, 0.9069403f}};
    static constexpr float3x3 SGamut3_rgb2xyz{{0.706472f, 0.2709756f, -0.0096777f},
                                              {0.1287996f, 0.7865974f, 0.00459998f},
                                              {0.1151459f, -0.05757293f, 1.093886f}};
    static constexpr float3x3 SGamut3cine_rgb2xyz{{0.5990729f, 0.2150719f, -0.03206526f},
                                                  {0.2489205f, 0.8850506f, -0.02765783f},
                                                  {0.1024241f, -0.1001225f, 1.148531f}};
    static constexpr float3x3 BMDCameraWide_rgb2xyz{{0.6065304f, 0.2679894f, -0.02944217f},
                                                    {0.2204081f, 0.8327309f, -0.08661061f},
                                                    {0.123479f, -0.1007203f, 1.204861f}};
    static constexpr float3x3 REDWideGamut_rgb2xyz{{0.7352632f, 0.2866894f, -0.07967955f},
                                                   {0.068608f, 0.8429618f, -0.3473361f},
                                                   {0.1465463f, -0.1296511f, 1.515824f}};
    static constexpr float3x3 AlexaWideGamut_rgb2xyz{{0.6379956f, 0.2919483f, 0.00279823f},
                                                     {0.2146987f, 0.8238213f, -0.06703263f},
                                                     {0.09772315f, -0.1157696f, 1.153042f}};
    static constexpr float3x3 AlexaWideGamut4_rgb2xyz{{0.7048472f, 0.2545201f, 0.0f},
                                                      {0.1297596f, 0.7814735f, 0.0f},
                                                      {0.1158108f, -0.03599365f, 1.088808f}};
    static constexpr float3x3 CanonCinemaGamut_rgb2xyz{{0.7160341f, 0.2612557f, -0.00967614f},
                                                       {0.1296806f, 0.8696228f, -0.2364764f},
                                                       {0.1047028f, -0.1308785f, 1.33496f}};
    static constexpr float3x3 AP01_rgb2xyz{{0.9525524f, 0.3439665f, 0.0f},
                                           {0.0f, 0.7281661f, 0.0f},
                                           {0.0000937f, -0.07213255f, 1.008825f}};
    static constexpr float3x3 VGammut_rgb2xyz{{0.6796337f, 0.2606814f, -0.00931005f},
                                              {0.1522106f, 0.7748905f, -0.00461244f},
                                              {0.1185732f, -0.03557195f, 1.102731f}};
    static constexpr float3x3 DGammut_rgb2xyz{{0.64816f, 0.2829994f, -0.01825803f},
                                              {0.1940545f, 0.8131809f, -0.08316623f},
                                              {0.1082029f, -0.09618038f, 1.190232f}};

    static constexpr float3x3 rec709_xyz2rgb = detail::inverted(rec709_rgb2xyz);
    static constexpr float3x3 smpteC_xyz2rgb = detail::inverted(smpteC_rgb2xyz);
    static constexpr float3x3 smpte240M_xyz2rgb = detail::inverted(smpte240M_rgb2xyz);
    static constexpr float3x3 rec2020_xyz2rgb = detail::inverted(rec2020_rgb2xyz);
    static constexpr float3x3 P365_xyz2rgb = detail::inverted(P365_rgb2xyz);
    static constexpr float3x3 P3_xyz2rgb = detail::inverted(P3_rgb2xyz);
    static constexpr float3x3 SGamut3_xyz2rgb = detail::inverted(SGamut3_rgb2xyz);
    static constexpr float3x3 SGamut3cine_xyz2rgb = detail::inverted(SGamut3cine_rgb2xyz);
    static constexpr float3x3 BMDCameraWide_xyz2rgb = detail::inverted(BMDCameraWide_rgb2xyz);
    static constexpr float3x3 REDWideGamut_xyz2rgb = detail::inverted(REDWideGamut_rgb2xyz);
    static constexpr float3x3 AlexaWideGamut_xyz2rgb = detail::inverted(AlexaWideGamut_rgb2xyz);
    static constexpr float3x3 AlexaWideGamut4_xyz2rgb = detail::inverted(AlexaWideGamut4_rgb2xyz);
    static constexpr float3x3 CanonCinemaGamut_xyz2rgb = detail::inverted(CanonCinemaGamut_rgb2xyz);
    static constexpr float3x3 AP01_xyz2rgb = detail::inverted(AP01_rgb2xyz);
    static constexpr float3x3 VGammut_xyz2rgb = detail::inverted(VGammut_rgb2xyz);
    static constexpr float3x3 DGammut_xyz2rgb = detail::inverted(DGammut_rgb2xyz);

    // Video-range Y'CbCr matrices for components normalised to 0..1 with the luma offset
    // 0.0625 and the chroma offset 0.5 removed. ycbcr2rgb: r1, r2, r3 are the R'G'B'
    // contributions of Y, Cb, Cr; rgb2ycbcr: the Y'CbCr contributions of R, G, B.
    static constexpr float3x3 rec709_ycbcr2rgb{{1.164f, 1.164f, 1.164f},
                                               {0.0f, -0.2133f, 2.1124f},
                                               {1.793f, -0.5329f, 0.0f}};
    static constexpr float3x3 rec709_rgb2ycbcr{{0.18259f, -0.10064f, 0.43921f},
                                               {0.61423f, -0.33857f, -0.39894f},
                                               {0.06201f, 0.43921f, -0.040273f}};
    static constexpr float3x3 rec601_ycbcr2rgb{{1.164f, 1.164f, 1.164f},
                                               {0.0f, -0.3918f, 2.0172f},
                                               {1.596f, -0.8129f, 0.0f}};
    static constexpr float3x3 rec601_rgb2ycbcr{{0.25679f, -0.14822f, 0.43921f},
                                               {0.50413f, -0.29099f, -0.36779f},
                                               {0.09791f, 0.43921f, -0.071426f}};
    static constexpr float3x3 bt2020_ycbcr2rgb{{1.164f, 1.164f, 1.164f},
                                               {0.0f, -0.1873261f, 2.141772f},
                                               {1.678674f, -0.6504243f, 0.0f}};
    static constexpr float3x3 bt2020_rgb2ycbcr{{0.2256129f, -0.1226554f, 0.4392157f},
                                               {0.5822824f, -0.3165603f, -0.4038902f},
                                               {0.05092824f, 0.4392157f, -0.0353255f}};

    // The Y'CbCr matrices a stream's matrix member selects: Rec. 601 for 601 and 240M,
    // BT.2020 for both BT.2020 members, Rec. 709 for everything else.
    static constexpr const float3x3& ycbcr2rgbMatrix(NRTColorMatrix matrix) {
        switch (matrix) {
            case NRTColorMatrix::ituR_601_4:
            case NRTColorMatrix::smpte240M_1995: return rec601_ycbcr2rgb;
            case NRTColorMatrix::bt2020_NCL:
            case NRTColorMatrix::bt2020_CL: return bt2020_ycbcr2rgb;
            default: return rec709_ycbcr2rgb;
        }
    }
    static constexpr const float3x3& rgb2ycbcrMatrix(NRTColorMatrix matrix) {
        switch (matrix) {
            case NRTColorMatrix::ituR_601_4:
            case NRTColorMatrix::smpte240M_1995: return rec601_rgb2ycbcr;
            case NRTColorMatrix::bt2020_NCL:
            case NRTColorMatrix::bt2020_CL: return bt2020_rgb2ycbcr;
            default: return rec709_rgb2ycbcr;
        }
    }

    // A decoding curve: coded component value to scene-linear light, single precision.
    using LinearizeFunction = float (*)(float);

    // The decoding curve of a transfer characteristic; nullptr when it has none here.
    static LinearizeFunction linearizeFunc(NRTColorTransfer transfer);

    // Linear RGB in the source gamut to linear RGB in the destination gamut (through XYZ, without
    // chromatic adaptation); empty when either gamut has no matrix.
    static std::optional<float3x3> rgb2rgbMatrixForPrimaryConversion(NRTColorPrimaries srcPrimaries,
                                                                     NRTColorPrimaries dstPrimaries);
};

}  // namespace nerith
