/*
 * Silences FFmpeg's process-wide log level; the once flag makes later calls do nothing.
 */
#include "platform/qkvk/QKVKFFmpegLogging.h"

#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace qkvk {

void quietFFmpegLogging() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace qkvk
