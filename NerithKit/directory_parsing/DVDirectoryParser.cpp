#include "NerithKit/directory_parsing/DVDirectoryParser.h"

namespace nerith {

void DVDirectoryParser::parseRepresentation(const DirectoryParsingContext&) const {}

}  // namespace nerith
