#pragma once

#include "NerithKit/metadata_parsing/NRTMetadata.h"
#include "NerithKit/utils/FileURL.h"

namespace nerith {

struct NRTFileMetadataReader {
    // The file's attributes in key space "file", in this order and each only when the file
    // system gives it: "file.creationDate", "file.modificationDate" (dates) and
    // "file.sourceName" (the last path component). Empty when the file cannot be examined.
    static NRTMetadataCollection getMetadataFromURL(const FileURL& url);
};

}  // namespace nerith
