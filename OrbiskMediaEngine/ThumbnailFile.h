#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "NerithKit/utils/FileURL.h"

namespace kvox {

// A clip name made safe as a file name: "/", control and format characters (U+202E, which
// could make a name display as another extension, say) become "_", and an empty, "." or ".."
// name becomes "clip". A clip name can come from file contents.
std::string thumbnailBaseName(std::string_view clipName);

inline constexpr size_t kMaxFileNameBytes = 255;

// <base>_<index>.jpg, or <base>_<index>(k).jpg for k > 0, with the base name shortened on a
// character boundary so that the whole name fits kMaxFileNameBytes.
std::string thumbnailFileName(std::string_view baseName, int64_t index, int64_t k);

// Writes a thumbnail as <name>_<index>.jpg in the folder, or <name>_<index>(k).jpg with the
// first free k when that name is taken. Each name is claimed with O_CREAT | O_EXCL |
// O_NOFOLLOW, so no existing file is overwritten, no symbolic link is followed and two
// writers never share a file. Returns the written file; throws std::system_error.
nerith::FileURL writeThumbnailFile(const nerith::FileURL& folder, std::string_view clipName, int64_t index,
                                   std::span<const uint8_t> bytes);

}  // namespace kvox
