#pragma once

#include "NerithKit/directory_parsing/DirectoryParser.h"

namespace nerith {

// QuickTime and MPEG-4 movies: one clip per file, with spanned recordings of EX cards
// (CLPR/<clip>/<clip>.MP4, "_01", "_02", ...) and action-camera chapters joined into
// timelines when spans are combined.
class MOVDirectoryParser final : public DirectoryParser {
public:
    const std::vector<std::string>& supportedFileExtensions() const override { return supportedFileExtensions_; }
    void parseRepresentation(const DirectoryParsingContext& ctx) const override;

    static bool isSonyEXSpan(const FileRepresentation& rep);
    static std::string sonyEXBaseName(const FileRepresentation& rep);

private:
    void testFiles(std::vector<FileRepresentation> reps, const DirectoryParsingContext& ctx) const;

    std::vector<std::string> supportedFileExtensions_ = {"mov", "mp4", "m4v"};
};

}  // namespace nerith
