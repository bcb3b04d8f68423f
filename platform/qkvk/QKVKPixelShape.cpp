#include "platform/qkvk/QKVKPixelShape.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace qkvk {
namespace {

constexpr int64_t kMostTerm = 65535;

bool isSide(double side) { return std::isfinite(side) && side > 0; }

// The fraction with the smallest denominator in [low, high] (0 < low <= high), built from the
// continued-fraction terms the two ends share; none when its terms pass kMostTerm.
std::optional<AVRational> simplestRatioBetween(double low, double high) {
    // The last two convergents, p/q, starting from 1/0 and 0/1.
    int64_t p = 1, q = 0, earlierP = 0, earlierQ = 1;
    for (int depth = 0; depth < 64; ++depth) {
        const double whole = std::floor(low);
        // A whole number within the range ends the expansion: the smallest one, low's ceiling.
        const bool ends = whole == low || whole + 1 <= high;
        const double term = ends && whole != low ? whole + 1 : whole;
        if (term > kMostTerm) return std::nullopt;
        const int64_t nextP = static_cast<int64_t>(term) * p + earlierP;
        const int64_t nextQ = static_cast<int64_t>(term) * q + earlierQ;
        if (nextP > kMostTerm || nextQ > kMostTerm) return std::nullopt;
        if (ends) return AVRational{static_cast<int>(nextP), static_cast<int>(nextQ)};
        earlierP = p, earlierQ = q, p = nextP, q = nextQ;
        // The rest of the ratio lies in (0, 1): its reciprocal is expanded next.
        const double nextLow = 1 / (high - whole);
        high = 1 / (low - whole);
        low = nextLow;
    }
    return std::nullopt;
}

}  // namespace

std::optional<AVRational> pixelAspectRatio(const nerith::CGSize& encoded, const nerith::CGSize& display) {
    if (!isSide(encoded.width) || !isSide(encoded.height) || !isSide(display.width) || !isSide(display.height))
        return std::nullopt;
    // The encoded width shown at the display height, per unit of the ratio.
    const double shownWidthPerUnit = encoded.width * display.height / encoded.height;
    const double exact = display.width / shownWidthPerUnit;
    const double halfPixel = 0.5 / shownWidthPerUnit;
    if (!std::isfinite(exact) || !std::isfinite(halfPixel)) return std::nullopt;
    return simplestRatioBetween(std::max(exact - halfPixel, std::numeric_limits<double>::min()), exact + halfPixel);
}

}  // namespace qkvk
