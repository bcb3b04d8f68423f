/*
 * Turns lists of relative paths into the file tree that the directory parsers take, and turns the
 * clips they report into lines of text. memoryTree first gathers the paths into nested nodes,
 * which build then converts, so paths may come in any order and share folders. discover joins the
 * parsers to describe.
 */
#include "support/MemoryTree.h"

namespace testsupport {
namespace {

using nerith::FileRepresentation;
using nerith::FileURL;

struct Node {
    std::map<std::string, Node> children;  // sorted by name bytes, as the scan sorts
    bool isDirectory = false;
};

// Works from the leaves up, because a representation takes its finished children when it is
// constructed.
FileRepresentation build(const FileURL& url, const Node& node, const std::string& relative,
                         const std::set<std::string>& aliases) {
    std::vector<FileRepresentation> children;
    for (const auto& [name, child] : node.children) {
        std::string childRelative = relative + name + (child.isDirectory ? "/" : "");
        children.push_back(build(url.appendingPathComponent(name, child.isDirectory), child, childRelative, aliases));
    }
    // Folders carry a trailing slash in relative, but aliases are looked up without it:
    // "CLPR/A_01/" is sought as "CLPR/A_01".
    std::string key = relative;
    if (!key.empty() && key.back() == '/') key.pop_back();
    return FileRepresentation(url, node.isDirectory, std::nullopt, aliases.contains(key), std::move(children));
}

}  // namespace

FileRepresentation memoryTree(const std::string& root, const std::vector<std::string>& paths,
                              const std::set<std::string>& aliases) {
    Node top;
    top.isDirectory = true;
    for (const std::string& path : paths) {
        Node* node = &top;
        size_t start = 0;
        while (start < path.size()) {
            size_t slash = path.find('/', start);
            std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            // Creates the child or finds the one an earlier path made, so a repeated path adds
            // nothing.
            node = &node->children[part];
            if (slash == std::string::npos) break;
            node->isDirectory = true;
            // For "CLPR/" this reaches the end of the path and the loop stops, leaving CLPR an
            // empty folder.
            start = slash + 1;
        }
    }
    return build(FileURL::fromAbsolutePath(root), top, "", aliases);
}

std::string describe(const nerith::ClipItem& clip) {
    using Case = nerith::ClipItemType::Case;
    // Timelines are described through their members, which may be timelines themselves.
    if (clip.type.kind() == Case::timeline) {
        std::string out = "timeline " + clip.clipName + " [";
        const auto& members = clip.type.members();
        for (size_t i = 0; i < members.size(); ++i) out += (i ? ", " : "") + describe(members[i]);
        return out + "]";
    }
    // Indexed by the value of the clip's kind, so the order must match that of the enumeration.
    static const char* const names[] = {"mov", "m2t", "mts", "mxf", "crm", "r3d", "braw", "arriMXF",
                                        "arriARI", "arriARX", "xocnMXF", "phantomCine", "dv", "timeline",
                                        "audioFile", "nonVideo"};
    std::string out = std::string(names[static_cast<int>(clip.type.kind())]) + " " + clip.clipName;
    if (auto url = clip.primaryURL()) out += " (" + std::string(url->lastPathComponent()) + ")";
    return out;
}

std::vector<std::string> discover(const FileRepresentation& tree, nerith::DirectoryParserOptions options) {
    std::vector<std::string> found;
    nerith::DirectoryParsersFactory::parseRepresentation(
        tree, options, [&](const nerith::ClipItem& clip) { found.push_back(describe(clip)); });
    return found;
}

}  // namespace testsupport
