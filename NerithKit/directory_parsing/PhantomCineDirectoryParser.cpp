/*
 * Turns Phantom Cine files into phantomCine clips, each with a list of just one URL, by way of
 * reportSingleFileClips.
 */
#include "NerithKit/directory_parsing/PhantomCineDirectoryParser.h"

#include "NerithKit/directory_parsing/SingleFileClips.h"

namespace nerith {

void PhantomCineDirectoryParser::parseRepresentation(const DirectoryParsingContext& ctx) const {
    reportSingleFileClips(ctx, supportedFileExtensions_,
                          [](const FileURL& url) { return ClipItemType::phantomCine({url}); });
}

}  // namespace nerith
