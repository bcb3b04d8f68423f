#pragma once

#include "NerithKit/directory_parsing/DirectoryParser.h"

namespace nerith {

// Blackmagic RAW files, one clip per file.
class BRAWDirectoryParser final : public DirectoryParser {
public:
    const std::vector<std::string>& supportedFileExtensions() const override { return supportedFileExtensions_; }
    void parseRepresentation(const DirectoryParsingContext& ctx) const override;

private:
    std::vector<std::string> supportedFileExtensions_ = {"braw"};
};

}  // namespace nerith
