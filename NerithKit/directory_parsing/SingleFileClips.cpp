/*
 * Gives the parsers of one-file clips their shared walk: the tree is flattened to the matching
 * files, the context's exclusions are applied to that list, and what remains is reported in order,
 * with makeType choosing the clip type from the file's URL.
 */
#include "NerithKit/directory_parsing/SingleFileClips.h"

#include <algorithm>

namespace nerith {

void reportSingleFileClips(const DirectoryParsingContext& ctx, const std::vector<std::string>& extensions,
                           ClipItemType (*makeType)(const FileURL& url)) {
    const auto isCandidate = [&](const FileRepresentation& rep) {
        return !rep.isDirectory() &&
               std::find(extensions.begin(), extensions.end(), rep.extension()) != extensions.end();
    };
    const std::vector<FileRepresentation> files = DirectoryParser::filterFileRepsForContextExclusions(
        ctx.fileRepresentation.flatFilter(isCandidate, ExtensionSet(extensions)), ctx);
    for (const FileRepresentation& file : files) {
        DirectoryParser::report({std::string(file.name()), makeType(file.fileURL())}, ctx);
    }
}

}  // namespace nerith
