#pragma once

#include "NerithKit/directory_parsing/DirectoryParser.h"

namespace nerith {

// ARI frame sequences: every folder level holding "ari" frames is one clip, its frames in
// name order and its "wav" files as the clip's sound. The veto keeps those sound files from
// being reported as loose audio.
class ArriARISequenceDirectoryParser final : public DirectoryParser {
public:
    const std::vector<std::string>& supportedFileExtensions() const override { return supportedFileExtensions_; }
    void parseRepresentation(const DirectoryParsingContext& ctx) const override;
    bool blockEmittingOfClipItemFromOtherParsers(const ClipItem& clip, const DirectoryParsingContext& ctx) const override;

private:
    std::vector<std::string> supportedFileExtensions_ = {"ari", "wav"};
};

}  // namespace nerith
