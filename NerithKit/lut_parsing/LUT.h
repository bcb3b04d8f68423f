#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nerith {

struct RGBTuple {
    double r = 0;
    double g = 0;
    double b = 0;
    friend bool operator==(const RGBTuple&, const RGBTuple&) = default;
};

enum class LUTDimensions { LUT_3D_SIZE, LUT_1D_SIZE };

std::string_view rawValue(LUTDimensions dimensions);

struct LUTSize {
    LUTDimensions type = LUTDimensions::LUT_3D_SIZE;
    int64_t size = 0;
    friend bool operator==(const LUTSize&, const LUTSize&) = default;
};

// A failure to read a LUT; what() is the error's description text.
class LUTParsingErrors : public std::runtime_error {
public:
    enum class Case { unsupportedType, badSize, parserError };

    explicit LUTParsingErrors(Case c);
    Case errorCase() const { return case_; }
    static std::string_view errorDescription(Case c);

private:
    Case case_;
};

// A colour look-up table. A 3D table's entry for (r, g, b) is at r + N * (g + N * b).
struct LUT {
    std::optional<std::string> title;
    std::optional<std::string> comments;
    LUTSize type;
    std::vector<RGBTuple> lutContents;

    // Checks the entry count against the size (size³ entries for 3D, size for 1D); throws
    // LUTParsingErrors(badSize).
    void validate() const;

    friend bool operator==(const LUT&, const LUT&) = default;
};

}  // namespace nerith
