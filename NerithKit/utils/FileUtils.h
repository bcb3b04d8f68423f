#pragma once

#include <string_view>

#include "NerithKit/utils/FileURL.h"

namespace nerith {

// Writes the bytes to the file in one plain (not atomic) write, replacing an existing file.
// Throws std::system_error with the file system's error.
void writeWholeFile(const FileURL& url, std::string_view bytes);

}  // namespace nerith
