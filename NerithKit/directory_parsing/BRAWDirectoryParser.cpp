#include "NerithKit/directory_parsing/BRAWDirectoryParser.h"

namespace nerith {

void BRAWDirectoryParser::parseRepresentation(const DirectoryParsingContext&) const {}

}  // namespace nerith
