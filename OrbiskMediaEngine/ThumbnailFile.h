#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "NerithKit/utils/FileURL.h"

namespace kvox {

// A clip name made safe as a file name: "/" and control characters become "_", and an
// empty, "." or ".." name becomes "clip". A clip name can come from file contents.
std::string thumbnailBaseName(std::string_view clipName);

// Writes a thumbnail as <name>_<index>.jpg in the folder, or <name>_<index>(k).jpg with the
// first free k when that name is taken. Each name is claimed with O_CREAT | O_EXCL |
// O_NOFOLLOW, so no existing file is overwritten, no symbolic link is followed and two
// writers never share a file. Returns the written file; throws std::system_error.
nerith::FileURL writeThumbnailFile(const nerith::FileURL& folder, std::string_view clipName, int64_t index,
                                   std::span<const uint8_t> bytes);

}  // namespace kvox
