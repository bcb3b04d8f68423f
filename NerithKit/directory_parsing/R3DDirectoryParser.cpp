#include "NerithKit/directory_parsing/R3DDirectoryParser.h"

namespace nerith {

void R3DDirectoryParser::parseRepresentation(const DirectoryParsingContext&) const {}

bool R3DDirectoryParser::blockEmittingOfClipItemFromOtherParsers(const ClipItem&, const DirectoryParsingContext&) const {
    return false;
}

}  // namespace nerith
