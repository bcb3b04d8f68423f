#pragma once

#include "OrbiskMediaEngine/KVOXCommandLine.h"

namespace kvox {

// The metadata and thumbnail runs of a parsed command. The front executable hands them to
// the media executable beside it; the media executable performs them with the run driver.
// Ends the process.
[[noreturn]] void performMediaRuns(const KVOXCommandLine& command);

}  // namespace kvox
