#pragma once

#include "NerithKit/directory_parsing/DirectoryParser.h"

namespace nerith {

// RED camera clips: R3D segments of one clip folder joined in order, proxies vetoed.
class R3DDirectoryParser final : public DirectoryParser {
public:
    const std::vector<std::string>& supportedFileExtensions() const override { return supportedFileExtensions_; }
    void parseRepresentation(const DirectoryParsingContext& ctx) const override;
    bool blockEmittingOfClipItemFromOtherParsers(const ClipItem& clip, const DirectoryParsingContext& ctx) const override;

private:
    std::vector<std::string> supportedFileExtensions_ = {"r3d"};
};

}  // namespace nerith
