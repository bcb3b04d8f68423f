/*
 * Turns loose audio files into clips of one file each, leaving the tree walk, the filtering and
 * the naming to reportSingleFileClips.
 */
#include "NerithKit/directory_parsing/MiscAudioDirectoryParser.h"

#include "NerithKit/directory_parsing/SingleFileClips.h"

namespace nerith {

void MiscAudioDirectoryParser::parseRepresentation(const DirectoryParsingContext& ctx) const {
    reportSingleFileClips(ctx, supportedFileExtensions_,
                          [](const FileURL& url) { return ClipItemType::audioFile(url); });
}

}  // namespace nerith
