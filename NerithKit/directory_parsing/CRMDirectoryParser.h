#pragma once

#include "NerithKit/directory_parsing/DirectoryParser.h"

namespace nerith {

// Canon RAW movie files, one clip per file.
class CRMDirectoryParser final : public DirectoryParser {
public:
    const std::vector<std::string>& supportedFileExtensions() const override { return supportedFileExtensions_; }
    void parseRepresentation(const DirectoryParsingContext& ctx) const override;

private:
    std::vector<std::string> supportedFileExtensions_ = {"crm"};
};

}  // namespace nerith
