/*
 * Holds the texts for LUT kinds and errors, and the check that a table has as many entries as its
 * declared size demands.
 */
#include "NerithKit/lut_parsing/LUT.h"

#include <cmath>

#include "NerithKit/utils/CheckedMath.h"

namespace nerith {

std::string_view rawValue(LUTDimensions dimensions) {
    return dimensions == LUTDimensions::LUT_3D_SIZE ? "LUT_3D_SIZE" : "LUT_1D_SIZE";
}

LUTParsingErrors::LUTParsingErrors(Case c) : std::runtime_error(std::string(errorDescription(c))), case_(c) {}

std::string_view LUTParsingErrors::errorDescription(Case c) {
    switch (c) {
    case Case::unsupportedType: return "Error parsing LUT: Unsuppoorted type.";
    case Case::badSize: return "Error parsing LUT: Bad LUT size.";
    case Case::parserError: return "Error parsing LUT: Unknown error.";
    }
    return "Error parsing LUT: Unknown error.";
}

void LUT::validate() const {
    std::optional<int64_t> expected = type.size;
    if (type.type == LUTDimensions::LUT_3D_SIZE) {
        // Size 33 needs 35937 entries. The cube is taken in double because multiplying a huge
        // int64_t could overflow.
        expected = checked::toInteger<int64_t>(std::pow(static_cast<double>(type.size), 3.0));
    }
    // A negative count must be caught before the cast, which would turn it into a huge unsigned
    // number.
    if (!expected || *expected < 0 || static_cast<uint64_t>(*expected) != lutContents.size()) {
        throw LUTParsingErrors(LUTParsingErrors::Case::badSize);
    }
}

}  // namespace nerith
