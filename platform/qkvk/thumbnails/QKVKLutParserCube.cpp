/*
 * Parses a .cube file and passes its table on only if it is 3D, has at least 2 entries a side and
 * validates. A std::exception from parsing or validating becomes an empty result, logged at level
 * 5 and up.
 */
#include "platform/qkvk/thumbnails/QKVKLutParserCube.h"

#include <exception>

#include "NerithKit/lut_parsing/LUTParserCube3D.h"
#include "platform/logging/NRTLogging.h"

namespace qkvk {

std::optional<nerith::LUT> QKVKLutParserCube::parseLutAtURL(const nerith::FileURL& url) const {
    try {
        nerith::LUT lut = nerith::LUTParserCube3D::parse(url);
        if (lut.type.type != nerith::LUTDimensions::LUT_3D_SIZE || lut.type.size < 2) return std::nullopt;
        lut.validate();
        return lut;
    } catch (const std::exception& error) {
        if (platform::NRTLogging::logLevel() >= 5)
            platform::NRTLogging::log("QKVKLutParserCube.cpp", __LINE__, "parseLutAtURL", "cannot use LUT %s: %s",
                                      url.path().c_str(), error.what());
        return std::nullopt;
    }
}

}  // namespace qkvk
