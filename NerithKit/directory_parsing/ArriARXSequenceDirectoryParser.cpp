#include "NerithKit/directory_parsing/ArriARXSequenceDirectoryParser.h"

namespace nerith {

void ArriARXSequenceDirectoryParser::parseRepresentation(const DirectoryParsingContext&) const {}

bool ArriARXSequenceDirectoryParser::blockEmittingOfClipItemFromOtherParsers(const ClipItem&, const DirectoryParsingContext&) const {
    return false;
}

}  // namespace nerith
