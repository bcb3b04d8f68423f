#pragma once

#include <unordered_set>

#include "NerithKit/directory_parsing/DirectoryParser.h"

namespace nerith {

// MXF files and the card layouts built on them: P2 spans described by the CLIP folder's
// clip files, folder spans (<folder>/<folder><digits>.mxf), video files with their separate
// audio files, and one clip for every other MXF file. The veto keeps proxies ("_P" files,
// XDROOT/Sub movies) out when their main file is in the tree.
class MXFDirectoryParser final : public DirectoryParser {
public:
    const std::vector<std::string>& supportedFileExtensions() const override { return supportedFileExtensions_; }
    const std::vector<std::string>& sidecarFileExtensions() const override { return sidecarFileExtensions_; }
    void parseRepresentation(const DirectoryParsingContext& ctx) const override;
    bool blockEmittingOfClipItemFromOtherParsers(const ClipItem& clip,
                                                  const DirectoryParsingContext& ctx) const override;

private:
    // True for <folder>/<folder><digits>, unless the folder is a CLIP folder.
    static bool canonSpan(const FileRepresentation& rep);
    using GenericAudio = std::vector<FileRepresentation>;
    void testFiles(std::vector<FileRepresentation> reps, const GenericAudio& genericAudio,
                   const std::unordered_set<FileURL>& genericAudioURLs, const DirectoryParsingContext& ctx) const;

    std::vector<std::string> supportedFileExtensions_ = {"mxf"};
    std::vector<std::string> sidecarFileExtensions_ = {"xml"};
};

}  // namespace nerith
