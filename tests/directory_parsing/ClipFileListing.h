#pragma once

#include <string>
#include <vector>

#include "support/MemoryTree.h"

namespace testsupport {

// A clip as one line with every file of a frame sequence or a segmented raw clip:
// "arriARI A001C001 [A001C001.0000000.ari, A001C001.0000001.ari | A001C001.wav]",
// "r3d A001 [A001_001.R3D, A001_002.R3D]"; other clips as describe() gives them.
inline std::string describeWithFiles(const nerith::ClipItem& clip) {
    using Case = nerith::ClipItemType::Case;
    const auto names = [](const std::vector<nerith::FileURL>& urls) {
        std::string out;
        for (const nerith::FileURL& url : urls) out += (out.empty() ? "" : ", ") + std::string(url.lastPathComponent());
        return out;
    };
    const auto sequence = [&](const char* kind, const auto& backing) {
        return std::string(kind) + " " + clip.clipName + " [" + names(backing.urls) + " | " + names(backing.audioUrls) +
               "]";
    };
    switch (clip.type.kind()) {
    case Case::arriARI: return sequence("arriARI", clip.type.backing<nerith::ARIFileBacking>());
    case Case::arriARX: return sequence("arriARX", clip.type.backing<nerith::ARXFileBacking>());
    case Case::r3d:
        return "r3d " + clip.clipName + " [" + names(clip.type.backing<nerith::R3DFileBacking>().urls) + "]";
    default: return describe(clip);
    }
}

// Runs every detector over the tree and lists the clips with their files, in report order.
inline std::vector<std::string> discoverWithFiles(const nerith::FileRepresentation& tree,
                                                  nerith::DirectoryParserOptions options) {
    std::vector<std::string> found;
    nerith::DirectoryParsersFactory::parseRepresentation(
        tree, options, [&](const nerith::ClipItem& clip) { found.push_back(describeWithFiles(clip)); });
    return found;
}

}  // namespace testsupport
