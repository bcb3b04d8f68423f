#include "NerithKit/directory_parsing/HDVDirectoryParser.h"

namespace nerith {

void HDVDirectoryParser::parseRepresentation(const DirectoryParsingContext&) const {}

}  // namespace nerith
