/*
 * Formats a double with std::to_chars, whose plain form is the shortest that round-trips, then
 * marks whole numbers as floating-point.
 */
#include "NerithKit/core/DecimalText.h"

#include <charconv>
#include <cmath>

namespace nerith {

std::string shortestDecimalText(double x) {
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, x);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    // Without the finite test, "inf" would become "inf.0".
    if (std::isfinite(x) && text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace nerith
