#pragma once

#include <optional>
#include <string>

#include "NerithKit/directory_parsing/DirectoryParser.h"

namespace nerith {

// HDV captures (.m2t): one clip per file, or, when spans are combined, one clip per
// recording whose parts a capture tool named by one of two schemes within one folder:
// "hdv01_0001", "hdv01_0002" (hdv key "hdv01") and "0007-01", "0007-02" (dash key "0007-").
class HDVDirectoryParser final : public DirectoryParser {
public:
    const std::vector<std::string>& supportedFileExtensions() const override { return supportedFileExtensions_; }
    void parseRepresentation(const DirectoryParsingContext& ctx) const override;

    // The group keys of a file name; a name has at most one of them.
    static std::optional<std::string> hdvKey(std::string_view name);
    static std::optional<std::string> dashKey(std::string_view name);

private:
    void testFiles(std::vector<FileRepresentation> reps, const DirectoryParsingContext& ctx) const;

    std::vector<std::string> supportedFileExtensions_ = {"m2t"};
};

}  // namespace nerith
