/*
 * Declares the parser for loose audio files; its extension list both answers
 * supportedFileExtensions and selects the files that parseRepresentation reports.
 */
#pragma once

#include "NerithKit/directory_parsing/DirectoryParser.h"

namespace nerith {

// Loose audio files, one clip per file.
class MiscAudioDirectoryParser final : public DirectoryParser {
public:
    const std::vector<std::string>& supportedFileExtensions() const override { return supportedFileExtensions_; }
    void parseRepresentation(const DirectoryParsingContext& ctx) const override;

private:
    std::vector<std::string> supportedFileExtensions_ = {"wav", "bwf", "ac3", "aac"};
};

}  // namespace nerith
