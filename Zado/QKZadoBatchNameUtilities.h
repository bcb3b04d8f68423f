#pragma once

#include <string>
#include <string_view>

#include "platform/qkvk/QKMetadataContainer.h"

namespace zado {

// Output file names from the naming template over a clip's naming metadata.
class QKZadoBatchNameUtilities {
public:
    // The name the template gives: each key becomes the text of its best entry in any key
    // space, made safe as part of one path component, or "{{undefined-<key>}}" without one.
    static std::string outputNameFromTemplate(std::string_view fileNameTemplate,
                                              const qkvk::QKMetadataContainer& namingMetadata);

    // A metadata text that cannot leave the output folder: "/" and NUL become "_", and a
    // text that is "." or ".." as a whole becomes "_".
    static std::string safeNameValue(std::string text);
};

}  // namespace zado
