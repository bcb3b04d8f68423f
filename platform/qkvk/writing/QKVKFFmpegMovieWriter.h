#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qkvk {

class QKVKMovieWriter;

// A movie writer over QKVKMuxer: QuickTime for type 0, MXF OP1a for types 1 and 2, MPEG-4
// for type 3. Empty for another type or when the file cannot be created new.
std::shared_ptr<QKVKMovieWriter> openFFmpegMovieWriter(int32_t outputType, const std::string& path);

}  // namespace qkvk
