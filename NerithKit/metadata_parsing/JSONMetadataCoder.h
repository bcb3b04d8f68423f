#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "NerithKit/metadata_parsing/ClipItemDescription.h"
#include "NerithKit/utils/FileURL.h"

namespace nerith {

struct JSONMetadataCoder {
    // The pretty-printed document: exactly one description as one object, any other count
    // as an array. Metadata entries whose value is empty are left out. Throws
    // JSONEncodingError for a non-finite time or frame rate.
    static std::string encode(std::span<const ClipItemDescription> descriptions);
    // Writes the document in one plain write; nothing is written when encoding fails.
    // Throws JSONEncodingError, or std::system_error when the file cannot be written.
    static void writeJSONforClipDescriptions(std::span<const ClipItemDescription> descriptions,
                                             const FileURL& targetURL);
    // The descriptions of a document: one object is one description, an array a list of
    // them. Throws ClipDecodingError for text that is not JSON or not such a document.
    static std::vector<ClipItemDescription> decode(std::string_view text);
};

}  // namespace nerith
