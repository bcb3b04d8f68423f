#pragma once

#include "NerithKit/directory_parsing/DirectoryParser.h"

namespace nerith {

// Phantom Cine files, one clip per file.
class PhantomCineDirectoryParser final : public DirectoryParser {
public:
    const std::vector<std::string>& supportedFileExtensions() const override { return supportedFileExtensions_; }
    void parseRepresentation(const DirectoryParsingContext& ctx) const override;

private:
    std::vector<std::string> supportedFileExtensions_ = {"cine"};
};

}  // namespace nerith
