#include "NerithKit/directory_parsing/ArriARISequenceDirectoryParser.h"

namespace nerith {

void ArriARISequenceDirectoryParser::parseRepresentation(const DirectoryParsingContext&) const {}

bool ArriARISequenceDirectoryParser::blockEmittingOfClipItemFromOtherParsers(const ClipItem&, const DirectoryParsingContext&) const {
    return false;
}

}  // namespace nerith
