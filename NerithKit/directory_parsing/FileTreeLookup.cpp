#include "NerithKit/directory_parsing/FileTreeLookup.h"

namespace nerith {
namespace {

const FileRepresentation* search(const FileRepresentation& node, const std::string& wanted) {
    const std::string& path = node.fileURL().path();
    if (path == wanted) return &node;
    // Only a folder whose path is a whole-component prefix of the wanted path is entered.
    if (!node.isDirectory() || !node.fileURL().hasDirectoryPath() || !wanted.starts_with(path)) return nullptr;
    for (const FileRepresentation& child : node.children()) {
        if (const FileRepresentation* found = search(child, wanted)) return found;
    }
    return nullptr;
}

}  // namespace

const FileRepresentation* findNodeForURL(const FileRepresentation& root, const FileURL& url) {
    return search(root, url.standardized().path());
}

}  // namespace nerith
