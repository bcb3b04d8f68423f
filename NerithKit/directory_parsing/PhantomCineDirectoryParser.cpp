#include "NerithKit/directory_parsing/PhantomCineDirectoryParser.h"

namespace nerith {

void PhantomCineDirectoryParser::parseRepresentation(const DirectoryParsingContext&) const {}

}  // namespace nerith
