#include "NerithKit/directory_parsing/MiscAudioDirectoryParser.h"

namespace nerith {

void MiscAudioDirectoryParser::parseRepresentation(const DirectoryParsingContext&) const {}

}  // namespace nerith
