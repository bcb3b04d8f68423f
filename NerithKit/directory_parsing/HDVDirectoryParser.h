#pragma once

#include "NerithKit/directory_parsing/DirectoryParser.h"

namespace nerith {

// HDV captures, spans joined by name.
class HDVDirectoryParser final : public DirectoryParser {
public:
    const std::vector<std::string>& supportedFileExtensions() const override { return supportedFileExtensions_; }
    void parseRepresentation(const DirectoryParsingContext& ctx) const override;

private:
    std::vector<std::string> supportedFileExtensions_ = {"m2t"};
};

}  // namespace nerith
