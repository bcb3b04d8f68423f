#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "platform/qkvk/QKVKPixelShape.h"

namespace {

std::string text(const std::optional<AVRational>& ratio) {
    return ratio ? std::to_string(ratio->num) + ":" + std::to_string(ratio->den) : "none";
}

}  // namespace

TEST(QKVKPixelShape, TheSimplestShapeThatShowsTheDisplayWidthToHalfAPixel) {
    struct Case {
        nerith::CGSize encoded, display;
        const char* shape;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {{1440, 1080}, {1920, 1080}, "4:3"},      // anamorphic HD
        {{720, 480}, {640, 480}, "8:9"},          // DV NTSC shown 4:3 at 640
        {{720, 480}, {655, 480}, "10:11"},        // DV NTSC 4:3 as a reader gives it (654.55 rounded)
        {{720, 480}, {853.33, 480}, "32:27"},     // 16:9 with its width given to two decimals
        {{720, 480}, {853, 480}, "32:27"},        // and as a reader gives it, to the whole pixel
        {{720, 480}, {720.0 * 32 / 27, 480}, "32:27"},
        {{720, 576}, {1024, 576}, "64:45"},       // PAL 16:9
        {{720, 576}, {1047, 576}, "16:11"},
        {{96, 72}, {128, 72}, "4:3"},
        {{1920, 1080}, {1920, 1080}, "1:1"},
        {{960, 540}, {1920, 1080}, "1:1"},        // a display size at another scale
        {{718, 404}, {718, 404}, "1:1"},
        {{1280, 720}, {640, 720}, "1:2"},         // pixels taller than wide
        {{1918, 1080}, {1920, 1080}, "769:768"},  // shown 1920.5 wide: simpler than the exact 960:959
        {{2, 2}, {200000, 2}, "none"},            // beyond what a ratio of 65535 can show
        {{720, 480}, {0, 0}, "none"},
        {{0, 480}, {640, 480}, "none"},
        {{720, -480}, {640, 480}, "none"},
        {{720, 480}, {std::nan(""), 480}, "none"},
        {{720, 480}, {inf, 480}, "none"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(qkvk::pixelAspectRatio(c.encoded, c.display)), c.shape)
            << c.encoded.description() << " at " << c.display.description();
    }
}
