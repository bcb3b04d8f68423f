#pragma once

#include "NerithKit/directory_parsing/DirectoryParser.h"

namespace nerith {

// RED raw files: the segments of one recording (A001_C001_0101AB_001.R3D, _002, ... in a
// ".RDC" clip folder) are joined per folder level by their base name, in name order. The
// veto keeps movie and MXF proxies that sit beside raw files out of the clip list.
class R3DDirectoryParser final : public DirectoryParser {
public:
    const std::vector<std::string>& supportedFileExtensions() const override { return supportedFileExtensions_; }
    void parseRepresentation(const DirectoryParsingContext& ctx) const override;
    bool blockEmittingOfClipItemFromOtherParsers(const ClipItem& clip, const DirectoryParsingContext& ctx) const override;

private:
    void testFiles(std::vector<FileRepresentation> reps, const DirectoryParsingContext& ctx) const;

    std::vector<std::string> supportedFileExtensions_ = {"r3d"};
};

}  // namespace nerith
