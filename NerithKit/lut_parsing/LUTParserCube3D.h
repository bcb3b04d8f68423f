#pragma once

#include <string_view>

#include "NerithKit/lut_parsing/LUT.h"
#include "NerithKit/utils/FileURL.h"

namespace nerith {

// Reads .cube LUT files: header lines (TITLE / BMD_TITLE, LUT_3D_SIZE / LUT_1D_SIZE, "#"
// comments, unknown lines logged and skipped), then the data lines of three numbers each.
struct LUTParserCube3D {
    // The largest 3D edge length accepted, and so the most entries a table may hold.
    static constexpr int64_t kMaxSize3D = 256;
    static constexpr size_t kMaxEntries = size_t(kMaxSize3D) * kMaxSize3D * kMaxSize3D;
    // The largest file read.
    static constexpr uintmax_t kMaxFileBytes = uintmax_t(1) << 30;

    // Throws LUTParsingErrors(parserError) for any text it does not accept, including
    // non-finite numbers, a 3D size above kMaxSize3D and more than kMaxEntries entries.
    static LUT parse(std::string_view text);
    // The extension must be exactly "cube" (else unsupportedType, nothing read); read errors
    // are thrown as std::system_error; an untitled table takes the file name as its title.
    static LUT parse(const FileURL& url);
};

}  // namespace nerith
