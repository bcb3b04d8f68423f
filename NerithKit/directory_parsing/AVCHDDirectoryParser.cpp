#include "NerithKit/directory_parsing/AVCHDDirectoryParser.h"

namespace nerith {

void AVCHDDirectoryParser::parseRepresentation(const DirectoryParsingContext&) const {}

}  // namespace nerith
