#pragma once

#include "NerithKit/directory_parsing/DirectoryParser.h"

namespace nerith {

// DV stream files, one clip per file.
class DVDirectoryParser final : public DirectoryParser {
public:
    const std::vector<std::string>& supportedFileExtensions() const override { return supportedFileExtensions_; }
    void parseRepresentation(const DirectoryParsingContext& ctx) const override;

private:
    std::vector<std::string> supportedFileExtensions_ = {"dv"};
};

}  // namespace nerith
