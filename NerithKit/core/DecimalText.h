#pragma once

#include <string>

namespace nerith {

// The shortest decimal text that reads back as the same double, always with a fractional
// part or an exponent: 0.5 -> "0.5", 600 -> "600.0", 1e20 -> "1e+20", "inf", "nan".
std::string shortestDecimalText(double x);

}  // namespace nerith
