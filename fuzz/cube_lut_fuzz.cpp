// Feeds arbitrary text to the .cube LUT reader: it must accept or refuse, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "NerithKit/lut_parsing/LUTParserCube3D.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        nerith::LUT lut = nerith::LUTParserCube3D::parse(std::string_view(reinterpret_cast<const char*>(data), size));
        lut.validate();
    } catch (const nerith::LUTParsingErrors&) {
    }
    return 0;
}
