/*
 * Finds a landing for a seek by retrying from ever earlier places. The first function drives the
 * retries through a callback; the other two judge a landing from the packets read after it, giving
 * up at a key frame or decode time past the target.
 */
#include "platform/qkvk/reading/QKVKSeekBack.h"

#include <algorithm>
#include <limits>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

#include "NerithKit/utils/CheckedMath.h"

namespace qkvk {

bool seekBackUntilLanded(int64_t target, int64_t start, AVRational timeBase,
                         const std::function<QKVKSeekLanding(int64_t place)>& seekTo) {
    constexpr int64_t kFurthest = std::numeric_limits<int64_t>::max();
    // At least one tick: in a time base coarser than two seconds a second rounds to 0.
    const int64_t oneSecond = std::max<int64_t>(av_rescale_q(1, AVRational{1, 1}, timeBase), 1);
    for (int64_t back = 0;;) {
        // A difference below the int64_t range becomes the minimum, which is never after the
        // start, so the search ends.
        const int64_t place = nerith::checked::sub(target, back).value_or(std::numeric_limits<int64_t>::min());
        if (place <= start) return false;
        switch (seekTo(place)) {
            case QKVKSeekLanding::atOrBefore: return true;
            case QKVKSeekLanding::failed: return false;
            case QKVKSeekLanding::past: break;
        }
        // The capped distance is tried once; without this exit a place still after the start would
        // repeat forever.
        if (back == kFurthest) return false;
        // In a 1/90000 time base the distances run 0, 90000, 180000, 360000.
        back = back == 0 ? oneSecond : nerith::checked::mul(back, int64_t{2}).value_or(kFurthest);
    }
}

bool decodesAfter(const AVPacket& packet, int64_t target) {
    const int64_t time = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
    return time != AV_NOPTS_VALUE && time > target;
}

bool landedAtOrBefore(int64_t target, bool sound, AVPacket& packet, const std::function<bool(AVPacket&)>& readNext) {
    while (readNext(packet)) {
        if (sound || (packet.flags & AV_PKT_FLAG_KEY)) {
            const int64_t time = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
            if (time != AV_NOPTS_VALUE && time <= target) return true;
            av_packet_unref(&packet);
            return false;
        }
        // Decided before the unref, which resets the packet's times.
        const bool past = decodesAfter(packet, target);
        av_packet_unref(&packet);
        if (past) return false;
    }
    return false;
}

}  // namespace qkvk
