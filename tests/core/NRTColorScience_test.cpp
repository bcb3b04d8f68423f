/*
 * Checks the colour science functions against numbers: the curves that turn coded values into
 * linear ones, the gamut conversion matrices and the YCbCr matrices. Curve tests go through
 * decode, which looks a curve up by its transfer and then calls it. Matrix tests compare elements
 * within a tolerance, or compare addresses where the choice of constant is the point. The last
 * test rebuilds each gamut's matrix from the public conversion function and holds it to
 * chromaticities written out here, so agreement between the library's own constants is not enough
 * to pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>

#include "NerithKit/core/NRTColorScience.h"

using namespace nerith;

namespace {

using CS = NRTColorScience;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A transfer without a curve yields NaN after the recorded failure. The caller's EXPECT_NEAR then
// fails too, because no comparison with NaN is true, and the null pointer is never called.
float decode(NRTColorTransfer transfer, float x) {
    const CS::LinearizeFunction f = CS::linearizeFunc(transfer);
    EXPECT_NE(f, nullptr) << caseName(transfer);
    return f ? f(x) : kNaN;
}

void expectNear(float3 actual, float3 expected, float tolerance, const std::string& what) {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

// Compares row by row and adds the row name to the message, so a failure names both the row and,
// through the float3 overload, the component.
void expectNear(const float3x3& actual, const float3x3& expected, float tolerance, const std::string& what) {
    expectNear(actual.r1, expected.r1, tolerance, what + " r1");
    expectNear(actual.r2, expected.r2, tolerance, what + " r2");
    expectNear(actual.r3, expected.r3, tolerance, what + " r3");
}

constexpr float3x3 kIdentity{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

}  // namespace

// These transfers answer with a null pointer instead of an identity function, so a caller has to
// test the result before calling it.
TEST(NRTColorScience, TransfersWithoutCurve) {
    for (NRTColorTransfer t : {NRTColorTransfer::unknown, NRTColorTransfer::smpte170M, NRTColorTransfer::smpteST428_1,
                               NRTColorTransfer::bmdExtendedVideo, NRTColorTransfer::canonCLog1})
        EXPECT_EQ(CS::linearizeFunc(t), nullptr) << caseName(t);
}

TEST(NRTColorScience, CurveValues) {
    using T = NRTColorTransfer;
    struct Case {
        T transfer;
        float coded, linear, tolerance;
    };
    // A tolerance of 0 demands the exact float. The two BT.709 rows straddle the switch: 0.0809 /
    // 4.5 = 0.0179778, while ((0.081 + 0.099) / 1.099)^(1 / 0.45) = 0.0179450, so the result dips
    // slightly although the input rises. The negative inputs show that linear and appleProResLog
    // carry on below zero and do not clamp.
    const Case cases[] = {
        {T::linear, 0.37f, 0.37f, 0},
        {T::linear, -2.5f, -2.5f, 0},
        // Below the BT.709 threshold the linear segment, at it the power segment.
        {T::ituR709_2, 0.0809f, 0.0179777778f, 1e-7f},
        {T::ituR709_2, 0.081f, 0.0179450234f, 1e-7f},
        {T::smpteST2084, 0.0f, 0.0f, 0},
        {T::smpteST2084, 1.0f, 100.0f, 1e-4f},
        {T::aribSTD_B67, 0.5f, 1.0f, 1e-6f},
        {T::aribSTD_B67, 1.0f, 12.0f, 1e-4f},
        // Mid grey of the log curves.
        {T::arriLogC, 0.391007f, 0.18f, 1e-5f},
        {T::arriLogC4, 0.278396f, 0.18f, 1e-5f},
        {T::sonySLog3, 420.0f / 1023.0f, 0.18f, 1e-5f},
        {T::redLog3G10, 1.0f / 3.0f, 0.18f, 1e-5f},
        {T::appleProResLog, -1.0f, -0.05641088f, 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(decode(c.transfer, c.coded), c.linear, c.tolerance) << caseName(c.transfer) << " at " << c.coded;
}

// Each piecewise curve meets itself at its thresholds: just below, at and just above agree.
TEST(NRTColorScience, CurvesAreContinuousAtThresholds) {
    using T = NRTColorTransfer;
    // A curve with two switch points has two rows. The tolerance of 1e-4 in the loop leaves room
    // for rounded standard constants: at 0.081 BT.709 gives 0.018 by its linear segment and about
    // 0.017945 by its power segment, a gap of 5.5e-5.
    const std::pair<T, float> thresholds[] = {
        {T::ituR709_2, 0.081f},        {T::smpte240M_1995, 0.0912f}, {T::bt2020_10, 0.08145f},
        {T::bt2020_12, 0.08145f},      {T::aribSTD_B67, 0.5f},       {T::arriLogC, 0.14965783f},
        {T::arriLogC4, 0.0f},          {T::sonySLog3, 0.16736099f},  {T::bmdFilm, 0.13388377f},
        {T::redLog3G10, 0.0f},         {T::canonCLog2, 0.092864126f}, {T::canonCLog3, 0.09746547f},
        {T::canonCLog3, 0.15277891f},  {T::appleProResLog, 0.0f},    {T::appleProResLog, 0.20855531f},
    };
    for (const auto& [transfer, t] : thresholds) {
        const float at = decode(transfer, t);
        // nextafter moves to the neighbouring float, the smallest step that can land on the other
        // segment. For a threshold of 0 that neighbour is a tiny negative number.
        EXPECT_NEAR(decode(transfer, std::nextafter(t, -1.0f)), at, 1e-4f) << caseName(transfer) << " below " << t;
        EXPECT_NEAR(decode(transfer, std::nextafter(t, 2.0f)), at, 1e-4f) << caseName(transfer) << " above " << t;
    }
    // Continuity alone would also hold for a curve shifted as a whole, so these lines fix the
    // height at the switch: 0.08145 / 4.5 = 0.0181, and the two canonCLog3 cuts lie symmetrically
    // about zero.
    EXPECT_NEAR(decode(T::bt2020_10, 0.08145f), 0.0181f, 1e-4f);
    EXPECT_NEAR(decode(T::canonCLog3, 0.09746547f), -0.0126f, 1e-4f);
    EXPECT_NEAR(decode(T::canonCLog3, 0.15277891f), 0.0126f, 1e-4f);
}

TEST(NRTColorScience, NaNStaysNaNThroughEveryCurve) {
    for (NRTColorTransfer t : allCases<NRTColorTransfer>()) {
        // Transfers without a curve are skipped. For the others, a clamp such as std::max(0.0f, x)
        // would break this test, since it returns 0 when x is NaN.
        if (const CS::LinearizeFunction f = CS::linearizeFunc(t)) {
            EXPECT_TRUE(std::isnan(f(kNaN))) << caseName(t);
        }
    }
}

TEST(NRTColorScience, MatrixProducts) {
    // Columns are the images of the inputs: RGB white maps to the D65 white point.
    expectNear(CS::rec709_rgb2xyz * float3{1, 1, 1}, {0.95047f, 1.0f, 1.08883f}, 1e-4f, "709 white");

    // The product applies its left operand first, the reverse of the usual column-vector
    // convention, so a chain of conversions reads from left to right. The matrix is asymmetric so
    // that swapping the operands shows up, and the three vectors are linearly independent, so
    // agreement on them covers the whole matrix.
    const float3x3 a{{0.9f, -0.2f, 0.3f}, {0.1f, 1.1f, -0.4f}, {0.25f, 0.05f, 0.8f}};
    const float3x3& b = CS::SGamut3_rgb2xyz;
    for (float3 v : {float3{0.2f, 0.5f, 0.9f}, float3{1, 0, 0}, float3{-0.3f, 2.0f, 0.01f}})
        expectNear((a * b) * v, b * (a * v), 1e-6f, "(a*b)v = b(av)");
}

TEST(NRTColorScience, GamutConversion) {
    using P = NRTColorPrimaries;
    for (P src : allCases<P>()) {
        for (P dst : allCases<P>()) {
            // Either side lacking a matrix empties the result, even when source and destination
            // are the same.
            const bool withoutMatrix = src == P::unknown || src == P::ebu3213 || dst == P::unknown || dst == P::ebu3213;
            EXPECT_EQ(CS::rgb2rgbMatrixForPrimaryConversion(src, dst).has_value(), !withoutMatrix)
                << caseName(src) << " -> " << caseName(dst);
        }
        if (const auto same = CS::rgb2rgbMatrixForPrimaryConversion(src, src))
            expectNear(*same, kIdentity, 1e-6f, std::string(caseName(src)) + " to itself");
    }

    // Rec. 709 red expressed in BT.2020 (the published conversion matrix's first column).
    const auto toBT2020 = CS::rgb2rgbMatrixForPrimaryConversion(P::ituR709_2, P::smpteBT2020);
    // Stops the test here, because the next line dereferences the optional.
    ASSERT_TRUE(toBT2020);
    expectNear(*toBT2020 * float3{1, 0, 0}, {0.6274f, 0.0691f, 0.0164f}, 1e-3f, "709 red in 2020");

    // Exact equality, not nearness: smpteC and smpte240M must lead to the same matrix.
    EXPECT_EQ(CS::rgb2rgbMatrixForPrimaryConversion(P::smpteC, P::dciP3),
              CS::rgb2rgbMatrixForPrimaryConversion(P::smpte240M, P::dciP3));
}

TEST(NRTColorScience, YCbCrMatrixPairsAreNearInverses) {
    const std::pair<const float3x3&, const float3x3&> pairs[] = {
        {CS::rec709_rgb2ycbcr, CS::rec709_ycbcr2rgb},
        {CS::rec601_rgb2ycbcr, CS::rec601_ycbcr2rgb},
        {CS::bt2020_rgb2ycbcr, CS::bt2020_ycbcr2rgb},
    };
    // The tolerance is far looser than the 1e-6 of the gamut identity check, so a pair only has to
    // invert to within 5e-4 in each element.
    for (const auto& [forward, back] : pairs) expectNear(forward * back, kIdentity, 5e-4f, "round trip");
}

TEST(NRTColorScience, YCbCrMatrixChoice) {
    using M = NRTColorMatrix;
    struct Case {
        M matrix;
        const float3x3* toRGB;
        const float3x3* toYCbCr;
    };
    const Case cases[] = {
        {M::unknown, &CS::rec709_ycbcr2rgb, &CS::rec709_rgb2ycbcr},
        {M::ituR_709_2, &CS::rec709_ycbcr2rgb, &CS::rec709_rgb2ycbcr},
        {M::ituR_601_4, &CS::rec601_ycbcr2rgb, &CS::rec601_rgb2ycbcr},
        {M::smpte240M_1995, &CS::rec601_ycbcr2rgb, &CS::rec601_rgb2ycbcr},
        {M::bt2020_NCL, &CS::bt2020_ycbcr2rgb, &CS::bt2020_rgb2ycbcr},
        {M::bt2020_CL, &CS::bt2020_ycbcr2rgb, &CS::bt2020_rgb2ycbcr},
    };
    // Addresses are compared, so both functions must return references to the named constants; a
    // copy with equal values would fail. An unknown matrix falls back to Rec. 709, smpte240M_1995
    // shares Rec. 601, and both BT.2020 variants share one pair.
    for (const Case& c : cases) {
        EXPECT_EQ(&CS::ycbcr2rgbMatrix(c.matrix), c.toRGB) << caseName(c.matrix);
        EXPECT_EQ(&CS::rgb2ycbcrMatrix(c.matrix), c.toYCbCr) << caseName(c.matrix);
    }
}

// Published chromaticities (x, y) of each gamut's primaries and white point, and the decoded
// value of one high code value per curve, from the curves' published formulas.
TEST(NRTColorScience, PublishedColourFacts) {
    using P = NRTColorPrimaries;
    struct XY {
        double x, y;
    };
    struct Gamut {
        P primaries;
        XY red, green, blue, white;
    };
    constexpr XY D65{0.3127, 0.3290};
    // The dciP3 and ap01 rows expect their own white points instead of D65, so conversion must
    // keep XYZ as it is; adapting the white point to the destination would break both rows.
    const Gamut gamuts[] = {
        {P::ituR709_2, {0.640, 0.330}, {0.300, 0.600}, {0.150, 0.060}, D65},
        {P::smpteC, {0.630, 0.340}, {0.310, 0.595}, {0.155, 0.070}, D65},
        {P::smpte240M, {0.630, 0.340}, {0.310, 0.595}, {0.155, 0.070}, D65},
        {P::smpteBT2020, {0.708, 0.292}, {0.170, 0.797}, {0.131, 0.046}, D65},
        {P::dciP3, {0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}, {0.314, 0.351}},
        {P::dciP3D65, {0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}, D65},
        {P::arriWide, {0.6840, 0.3130}, {0.2210, 0.8480}, {0.0861, -0.1020}, D65},
        {P::arriWide4, {0.7347, 0.2653}, {0.1424, 0.8576}, {0.0991, -0.0308}, D65},
        {P::sonySGamut, {0.730, 0.280}, {0.140, 0.855}, {0.100, -0.050}, D65},
        {P::sonySGamutCine, {0.766, 0.275}, {0.225, 0.800}, {0.089, -0.087}, D65},
        {P::bmdCameraWide, {0.7177215, 0.3171181}, {0.2280410, 0.8615690}, {0.1005841, -0.0820452}, {0.3127170, 0.3290312}},
        {P::redWideGGamut, {0.780308, 0.304253}, {0.121595, 1.493994}, {0.095612, -0.084589}, D65},
        {P::canonCinemaGamut, {0.740, 0.270}, {0.170, 1.140}, {0.080, -0.100}, D65},
        {P::ap01, {0.7347, 0.2653}, {0.0, 1.0}, {0.0001, -0.0770}, {0.32168, 0.33767}},
        {P::panasonicVGamut, {0.730, 0.280}, {0.165, 0.840}, {0.100, -0.030}, D65},
        {P::djiDGamut, {0.71, 0.31}, {0.21, 0.88}, {0.09, -0.08}, D65},
    };
    // Adds up has_value() as 0 or 1. A gamut that gains a matrix fails the count until it has a
    // row in the table above.
    size_t gamutsWithMatrix = 0;
    for (P p : allCases<P>()) gamutsWithMatrix += CS::rgb2rgbMatrixForPrimaryConversion(p, p).has_value();
    EXPECT_EQ(gamutsWithMatrix, std::size(gamuts)) << "every gamut with a matrix has its facts here";

    for (const Gamut& g : gamuts) {
        // The gamut's RGB-to-XYZ matrix as the conversion reaches it: into Rec. 709, then to XYZ.
        const auto toRec709 = CS::rgb2rgbMatrixForPrimaryConversion(g.primaries, P::ituR709_2);
        ASSERT_TRUE(toRec709) << caseName(g.primaries);
        const float3x3 rgb2xyz = *toRec709 * CS::rec709_rgb2xyz;
        const auto expectXY = [&](float3 XYZ, XY expected, const char* what) {
            // Chromaticity is X and Y divided by the sum of all three. For D65 white the sum is
            // 0.95047 + 1 + 1.08883 = 3.0393, giving x = 0.3127 and y = 0.3290.
            const double sum = double{XYZ.x} + XYZ.y + XYZ.z;
            EXPECT_NEAR(XYZ.x / sum, expected.x, 1e-4) << caseName(g.primaries) << " " << what;
            EXPECT_NEAR(XYZ.y / sum, expected.y, 1e-4) << caseName(g.primaries) << " " << what;
        };
        expectXY(rgb2xyz * float3{1, 0, 0}, g.red, "red");
        expectXY(rgb2xyz * float3{0, 1, 0}, g.green, "green");
        expectXY(rgb2xyz * float3{0, 0, 1}, g.blue, "blue");
        const float3 white = rgb2xyz * float3{1, 1, 1};
        expectXY(white, g.white, "white");
        // Chromaticities ignore scale, so a matrix multiplied by any positive factor would pass
        // the checks above. Requiring Y = 1 for white settles the scale.
        EXPECT_NEAR(white.y, 1.0f, 1e-5f) << caseName(g.primaries) << " white luminance";
    }

    using T = NRTColorTransfer;
    struct Curve {
        T transfer;
        float coded;
        double linear;
    };
    const Curve curves[] = {
        {T::ituR709_2, 1.0f, 1.0},
        {T::smpte240M_1995, 1.0f, 1.0},
        {T::bt2020_10, 1.0f, 1.0},
        {T::bt2020_12, 1.0f, 1.0},
        {T::smpteST2084, 1.0f, 100.0},                    // 10,000 cd/m² at 100 cd/m² per unit
        {T::aribSTD_B67, 1.0f, 12.0},
        {T::arriLogC, 1.0f, 55.07957670},                  // LogC3 at EI 800
        {T::arriLogC4, 1.0f, 469.8},                       // (2^20 − 64) / ((2^18 − 16) / 117.45)
        {T::sonySLog3, 1.0f, 38.42093434},
        {T::bmdFilm, 1.0f, 222.86094420},
        {T::bmdFilm, 0.13388378f, 0.005},                  // the log and linear cuts
        {T::redLog3G10, 1.0f, 184.32234764},
        {T::canonCLog2, 1.0f, 59.23450170},
        {T::canonCLog3, 1.0f, 14.66830141},
        {T::appleProResLog, 1.0f, 12.00000210},
    };
    // The tolerance is relative with a floor: 469.8 allows about 0.0047, while 0.005 would allow
    // only 5e-8 and gets 1e-7 instead.
    for (const Curve& c : curves)
        EXPECT_NEAR(decode(c.transfer, c.coded), c.linear, std::max(c.linear * 1e-5, 1e-7))
            << caseName(c.transfer) << " at " << c.coded;
}
