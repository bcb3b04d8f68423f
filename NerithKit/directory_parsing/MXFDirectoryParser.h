#pragma once

#include "NerithKit/directory_parsing/DirectoryParser.h"

namespace nerith {

// MXF files and the card layouts built on them.
class MXFDirectoryParser final : public DirectoryParser {
public:
    const std::vector<std::string>& supportedFileExtensions() const override { return supportedFileExtensions_; }
    const std::vector<std::string>& sidecarFileExtensions() const override { return sidecarFileExtensions_; }
    void parseRepresentation(const DirectoryParsingContext& ctx) const override;
    bool blockEmittingOfClipItemFromOtherParsers(const ClipItem& clip, const DirectoryParsingContext& ctx) const override;

private:
    std::vector<std::string> supportedFileExtensions_ = {"mxf"};
    std::vector<std::string> sidecarFileExtensions_ = {"xml"};
};

}  // namespace nerith
