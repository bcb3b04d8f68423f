#pragma once

#include "NerithKit/directory_parsing/DirectoryParser.h"

namespace nerith {

// AVCHD stream files (.MTS, .M2TS): one clip per recording. When spans are combined, the
// playlists (PLAYLIST/*.MPL) say which stream files make up one recording; every stream
// file that no playlist span took becomes a clip of its own.
class AVCHDDirectoryParser final : public DirectoryParser {
public:
    const std::vector<std::string>& supportedFileExtensions() const override { return supportedFileExtensions_; }
    const std::vector<std::string>& sidecarFileExtensions() const override { return sidecarFileExtensions_; }
    void parseRepresentation(const DirectoryParsingContext& ctx) const override;

private:
    std::vector<std::string> supportedFileExtensions_ = {"mts", "m2ts"};
    std::vector<std::string> sidecarFileExtensions_ = {"mpl"};
};

}  // namespace nerith
