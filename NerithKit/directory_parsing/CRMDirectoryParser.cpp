/*
 * Gives the shared single-file helper a maker that wraps one URL as a crm clip without a sidecar.
 */
#include "NerithKit/directory_parsing/CRMDirectoryParser.h"

#include "NerithKit/directory_parsing/SingleFileClips.h"

namespace nerith {

void CRMDirectoryParser::parseRepresentation(const DirectoryParsingContext& ctx) const {
    reportSingleFileClips(ctx, supportedFileExtensions_, [](const FileURL& url) { return ClipItemType::crm({url}); });
}

}  // namespace nerith
