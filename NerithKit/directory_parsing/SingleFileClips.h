#pragma once

#include <string>
#include <vector>

#include "NerithKit/directory_parsing/DirectoryParser.h"

namespace nerith {

// Reports one clip per file whose extension is one of `extensions`, in tree order (depth
// first), named by the file's name; folders are never clips, whatever their extension.
void reportSingleFileClips(const DirectoryParsingContext& ctx, const std::vector<std::string>& extensions,
                           ClipItemType (*makeType)(const FileURL& url));

}  // namespace nerith
