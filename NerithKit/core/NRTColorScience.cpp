/*
 * Supplies the two steps for moving a colour between spaces: a curve that turns one encoded
 * component into linear light, and a matrix that takes linear RGB from one set of primaries to
 * another. linearizeFunc hands out a plain function pointer and rgb2rgbMatrixForPrimaryConversion
 * multiplies two stored matrices through XYZ. Either can have no answer, null for a curve and none
 * for a matrix, and callers must test for it. The matrix belongs after the curve, since it holds
 * for linear values only.
 */
#include "NerithKit/core/NRTColorScience.h"

#include <cmath>

namespace nerith {

namespace {

// Every curve works in single precision: float constants, powf, exp10f, exp2f, expf, sqrtf.
// A comparison with NaN is false, so NaN takes the last branch of each curve.

// 1/0.45 in single precision.
constexpr float kInverseGamma = 2.2222223f;

float identity(float x) { return x; }

// The pieces meet at the threshold: 0.081 / 4.5 is 0.018, and the power branch gives about the
// same there. Change the constants only together.
float bt709(float x) { return x < 0.081f ? x / 4.5f : std::pow((x + 0.099f) / 1.099f, kInverseGamma); }

float smpte240M(float x) {
    return x < 0.0912f ? x * 0.25f : std::pow((x + 0.1115f) / 1.1115f, kInverseGamma);
}

float bt2020(float x) {
    return x < 0.08145f ? x / 4.5f : std::pow((x + 0.0993f) / 1.0993f, kInverseGamma);
}

// PQ scaled so that 1.0 is 100 cd/m²; a NaN input stays NaN.
float pq(float x) {
    // The two exponents are the reciprocals of m2 and m1 in camera_curves::pq, applied in reverse
    // order. At x = 1 both n and the divisor are 0.1640625, giving 100; at x = 0 the clamp of n
    // gives 0. For NaN the clamp also yields 0, but b in the divisor carries the NaN through.
    const float b = std::pow(x, 0.012683313f);
    const float d = b - 0.8359375f;
    const float n = d > 0.0f ? d : 0.0f;
    return std::pow(n / (18.8515625f - 18.6875f * b), 6.2773948f) * 100.0f;
}

// HLG scaled to 0..12; the upper branch raises the constant 2.71828 to a power.
float hlg(float x) {
    // The lower branch is 4x², which reaches 1 at x = 0.5, where the upper one starts; x = 1 gives
    // about 12.
    return x <= 0.5f ? x * x / 3.0f * 12.0f
                     : std::pow(2.71828f, (x - 0.5599107f) / 0.17883277f) + 0.28466892f;
}

float logC3(float x) {
    return x > 0.14965783f ? (::exp10f((x - 0.385537f) / 0.24719f) - 0.052272f) / 5.5555558f
                           : (x - 0.092809f) / 5.3676548f;
}

float logC4(float x) {
    // The logarithmic branch gives 0 at x = 0.092864126, where the power is 2^6 = 64. Below x = 0
    // a straight line continues from its value there, about -0.018.
    return x < 0.0f ? x * 0.11359722f - 0.018056994f
                    : (std::exp2((x - 0.092864126f) * 14.0f / 0.9071359f + 6.0f) - 64.0f) / 2231.8264f;
}

float sLog3(float x) {
    // The formula works on 10-bit code values: code 420 gives 0.18 and code 95 gives 0. The 0.9
    // gain of camera_curves::sonyLog3 is not undone, so a value v encoded there comes back as 0.9
    // × v.
    return x >= 0.16736099f ? ::exp10f((1023.0f * x - 420.0f) / 261.5f) * 0.19f - 0.01f
                            : (1023.0f * x - 95.0f) * 0.01125f / 76.210297f;
}

float bmdFilm(float x) {
    return x >= 0.13388377f ? std::exp((x - 0.5300133f) / 0.08692876f) - 0.0054940726f
                            : (x - 0.09246575f) / 8.2836056f;
}

float redLog3G10(float x) {
    // Both branches give -0.01 at x = 0.
    return x > 0.0f ? (::exp10f(x / 0.224282f) - 1.0f) / 155.97533f - 0.01f : x / 15.1927f - 0.01f;
}

// The Canon curves carry a scale of 0.9 in their divisors.
float canonLog2(float x) {
    // The two branches mirror each other around 0.092864126, where both are 0.
    return x < 0.092864126f ? -(::exp10f((0.092864126f - x) / 0.24136077f) - 1.0f) / 96.777084f
                            : (::exp10f((x - 0.092864126f) / 0.24136077f) - 1.0f) / 96.777084f;
}

float canonLog3(float x) {
    // The curved ends join a straight middle piece that covers about -0.0126 to 0.0126 and crosses
    // 0 at 0.125122.
    if (x < 0.09746547f) return (1.0f - ::exp10f((0.127839f - x) / 0.367268f)) / 16.6481f;
    if (x > 0.15277891f) return (::exp10f((x - 0.122405f) / 0.367268f) - 1.0f) / 16.6481f;
    return (x - 0.125122f) / 2.19498f;
}

float proResLog(float x) {
    // Negative input is held at the value for x = 0, because the square root below would give NaN.
    if (x < 0.0f) return -0.05641088f;
    if (x < 0.20855531f) return std::sqrt(x / 47.287113f) - 0.05641088f;
    return std::exp2((x - 0.69336945f) / 0.08550479f) - 0.00964052f;
}

// Both directions for one set of primaries, pointing at NRTColorScience's static matrices and
// owning nothing.
struct GamutMatrices {
    const float3x3* rgb2xyz;
    const float3x3* xyz2rgb;
};

std::optional<GamutMatrices> gamutMatrices(NRTColorPrimaries primaries) {
    using P = NRTColorPrimaries;
    using S = NRTColorScience;
    switch (primaries) {
        case P::ituR709_2: return GamutMatrices{&S::rec709_rgb2xyz, &S::rec709_xyz2rgb};
        case P::smpteC: return GamutMatrices{&S::smpteC_rgb2xyz, &S::smpteC_xyz2rgb};
        case P::smpte240M: return GamutMatrices{&S::smpte240M_rgb2xyz, &S::smpte240M_xyz2rgb};
        case P::smpteBT2020: return GamutMatrices{&S::rec2020_rgb2xyz, &S::rec2020_xyz2rgb};
        case P::dciP3: return GamutMatrices{&S::P3_rgb2xyz, &S::P3_xyz2rgb};
        case P::dciP3D65: return GamutMatrices{&S::P365_rgb2xyz, &S::P365_xyz2rgb};
        case P::arriWide: return GamutMatrices{&S::AlexaWideGamut_rgb2xyz, &S::AlexaWideGamut_xyz2rgb};
        case P::arriWide4: return GamutMatrices{&S::AlexaWideGamut4_rgb2xyz, &S::AlexaWideGamut4_xyz2rgb};
        case P::sonySGamut: return GamutMatrices{&S::SGamut3_rgb2xyz, &S::SGamut3_xyz2rgb};
        case P::sonySGamutCine: return GamutMatrices{&S::SGamut3cine_rgb2xyz, &S::SGamut3cine_xyz2rgb};
        case P::bmdCameraWide: return GamutMatrices{&S::BMDCameraWide_rgb2xyz, &S::BMDCameraWide_xyz2rgb};
        case P::redWideGGamut: return GamutMatrices{&S::REDWideGamut_rgb2xyz, &S::REDWideGamut_xyz2rgb};
        case P::canonCinemaGamut:
            return GamutMatrices{&S::CanonCinemaGamut_rgb2xyz, &S::CanonCinemaGamut_xyz2rgb};
        case P::ap01: return GamutMatrices{&S::AP01_rgb2xyz, &S::AP01_xyz2rgb};
        case P::panasonicVGamut: return GamutMatrices{&S::VGammut_rgb2xyz, &S::VGammut_xyz2rgb};
        case P::djiDGamut: return GamutMatrices{&S::DGammut_rgb2xyz, &S::DGammut_xyz2rgb};
        // Without matrices for these, a conversion from or to them gives none, even when both
        // sides are the same.
        case P::unknown:
        case P::ebu3213: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

NRTColorScience::LinearizeFunction NRTColorScience::linearizeFunc(NRTColorTransfer transfer) {
    using T = NRTColorTransfer;
    switch (transfer) {
        // Linear gets a real function, so a null result means only that there is no curve.
        case T::linear: return identity;
        case T::ituR709_2: return bt709;
        case T::smpte240M_1995: return smpte240M;
        case T::bt2020_10:
        case T::bt2020_12: return bt2020;
        case T::smpteST2084: return pq;
        case T::aribSTD_B67: return hlg;
        case T::arriLogC: return logC3;
        case T::arriLogC4: return logC4;
        case T::sonySLog3: return sLog3;
        case T::bmdFilm: return bmdFilm;
        case T::redLog3G10: return redLog3G10;
        case T::canonCLog2: return canonLog2;
        case T::canonCLog3: return canonLog3;
        case T::appleProResLog: return proResLog;
        case T::unknown:
        case T::smpte170M:
        case T::smpteST428_1:
        case T::bmdExtendedVideo:
        case T::canonCLog1: return nullptr;
    }
    return nullptr;
}

std::optional<float3x3> NRTColorScience::rgb2rgbMatrixForPrimaryConversion(NRTColorPrimaries srcPrimaries,
                                                                           NRTColorPrimaries dstPrimaries) {
    const std::optional<GamutMatrices> src = gamutMatrices(srcPrimaries);
    const std::optional<GamutMatrices> dst = gamutMatrices(dstPrimaries);
    if (!src || !dst) return std::nullopt;
    // Matrix products do not commute, so the source factor must stay on the left. Equal primaries
    // take this path too and give the identity only up to rounding.
    return *src->rgb2xyz * *dst->xyz2rgb;
}

}  // namespace nerith
