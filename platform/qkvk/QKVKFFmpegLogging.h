#pragma once

namespace qkvk {

// Turns FFmpeg's own log output off, once per process: the tool's standard error carries only
// its own messages.
void quietFFmpegLogging();

}  // namespace qkvk
