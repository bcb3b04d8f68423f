#pragma once

#include "NerithKit/directory_parsing/DirectoryParser.h"

namespace nerith {

// ARI frame sequences with their sound files.
class ArriARISequenceDirectoryParser final : public DirectoryParser {
public:
    const std::vector<std::string>& supportedFileExtensions() const override { return supportedFileExtensions_; }
    void parseRepresentation(const DirectoryParsingContext& ctx) const override;
    bool blockEmittingOfClipItemFromOtherParsers(const ClipItem& clip, const DirectoryParsingContext& ctx) const override;

private:
    std::vector<std::string> supportedFileExtensions_ = {"ari", "wav"};
};

}  // namespace nerith
