/*
 * Gives the shared single-file helper a maker that wraps one URL as a dv clip.
 */
#include "NerithKit/directory_parsing/DVDirectoryParser.h"

#include "NerithKit/directory_parsing/SingleFileClips.h"

namespace nerith {

void DVDirectoryParser::parseRepresentation(const DirectoryParsingContext& ctx) const {
    reportSingleFileClips(ctx, supportedFileExtensions_, [](const FileURL& url) { return ClipItemType::dv({url}); });
}

}  // namespace nerith
