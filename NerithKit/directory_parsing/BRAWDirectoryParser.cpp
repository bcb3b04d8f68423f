/*
 * Gives the shared single-file helper a maker that wraps one URL as a braw clip without a sidecar.
 */
#include "NerithKit/directory_parsing/BRAWDirectoryParser.h"

#include "NerithKit/directory_parsing/SingleFileClips.h"

namespace nerith {

void BRAWDirectoryParser::parseRepresentation(const DirectoryParsingContext& ctx) const {
    reportSingleFileClips(ctx, supportedFileExtensions_, [](const FileURL& url) { return ClipItemType::braw({url}); });
}

}  // namespace nerith
