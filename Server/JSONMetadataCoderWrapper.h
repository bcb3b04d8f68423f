#pragma once

#include <memory>
#include <string>
#include <vector>

#include "NerithKit/core/NRTMedia.h"
#include "NerithKit/metadata_parsing/ClipItemDescription.h"
#include "NerithKit/metadata_parsing/MetadataLookupHelper.h"
#include "NerithKit/utils/FileURL.h"
#include "platform/qkvk/reading/QKVKClipItem.h"
#include "Zado/QKZadoFileConverter.h"

namespace kvox {

// The metadata run's writer: one clip description per converter with a source clip, written
// as the clip metadata JSON.
struct JSONMetadataCoderWrapper {
    // Writes the descriptions of the converters; a write that fails prints
    // "ERROR: can't write metadata JSON." and the run goes on.
    static void writeJSONforConvertersLegacy(const std::vector<std::shared_ptr<zado::QKZadoFileConverter>>& converters,
                                             const nerith::FileURL& targetURL, bool useDisplayNamesForKeys = false);

    // The description of one converter's source clip; `lookup` gives display names when they
    // are wanted.
    static nerith::ClipItemDescription descriptionForConverter(const zado::QKZadoFileConverter& converter,
                                                                const nerith::MetadataLookupHelper& lookup,
                                                                bool useDisplayNamesForKeys);

    // "MXF", "REDCODE", "Audio (wav)", "MPEG-4", "MOV", ...
    static std::string formatString(const qkvk::QKVKClipItem& clip);
    // "16:9", "4:3", ... or the ratio as "2.0:1".
    static std::string humanReadableAspectRatio(nerith::CGSize size);
};

}  // namespace kvox
