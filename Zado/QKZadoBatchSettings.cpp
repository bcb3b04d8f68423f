/*
 * Maps a batch's numeric output type to its file extension, without a leading dot.
 */
#include "Zado/QKZadoBatchSettings.h"

namespace zado {

std::optional<std::string> QKZadoBatchSettings::outputExtension() const {
    switch (outputType) {
    case 0: return "mov";
    case 1:
    case 2: return "mxf";
    case 3: return "mp4";
    default: return std::nullopt;
    }
}

}  // namespace zado
