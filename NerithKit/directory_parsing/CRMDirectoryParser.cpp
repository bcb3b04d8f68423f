#include "NerithKit/directory_parsing/CRMDirectoryParser.h"

namespace nerith {

void CRMDirectoryParser::parseRepresentation(const DirectoryParsingContext&) const {}

}  // namespace nerith
