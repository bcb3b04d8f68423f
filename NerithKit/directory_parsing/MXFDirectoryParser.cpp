#include "NerithKit/directory_parsing/MXFDirectoryParser.h"

namespace nerith {

void MXFDirectoryParser::parseRepresentation(const DirectoryParsingContext&) const {}

bool MXFDirectoryParser::blockEmittingOfClipItemFromOtherParsers(const ClipItem&, const DirectoryParsingContext&) const {
    return false;
}

}  // namespace nerith
