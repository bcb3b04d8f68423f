#pragma once

#include <optional>

extern "C" {
#include <libavutil/rational.h>
}

#include "NerithKit/core/NRTMedia.h"

namespace qkvk {

// The pixel shape (sample aspect ratio) that shows a picture of the encoded size at the
// display size: the simplest ratio that gives the display width to within half a pixel at the
// display height. Display sizes are known to a pixel at best: readers keep them whole (720
// pixels of shape 32:27 read as 853 wide) or give a rounded fraction (853.33), and the exact
// quotient of either would make an odd shape (853:720) of a common one. Both terms are at most
// 65535, what every container and codec can state. None when a side is not a finite number
// above 0, or no ratio within half a pixel has such terms.
std::optional<AVRational> pixelAspectRatio(const nerith::CGSize& encoded, const nerith::CGSize& display);

}  // namespace qkvk
