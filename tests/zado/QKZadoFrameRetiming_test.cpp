#include <gtest/gtest.h>

#include "Zado/QKZadoFrameRetiming.h"

using nerith::fourCharCode;

namespace {

// A sample of a phone clip counted in 600ths: 30 fps frames that last 19 or 21 ticks.
qkvk::QKVKVideoDescription phoneSample(int64_t pts, int64_t duration, nerith::FourCharCode framerate) {
    qkvk::QKVKVideoDescription description;
    description.timeScale = 600;
    description.sampleDuration = duration;
    description.framerate = framerate;
    description.pts = description.dts = pts;
    return description;
}

}  // namespace

// A frame takes its place on the grid of the source's rate, not of its own jittered duration,
// and the scale the sound is retimed by is the same for every frame; without a rate the frame
// duration is the grid.
TEST(QKZadoFrameRetiming, PlacesFramesOnTheSourceRatesGrid) {
    struct Case {
        const char* name;
        qkvk::QKVKVideoDescription source;
        int64_t pts;
        double scale;
    };
    const Case cases[] = {
        {"short frame", phoneSample(1179, 19, fourCharCode("f30p")), 59 * 1000, 1.2},
        {"long frame", phoneSample(1200, 21, fourCharCode("f30p")), 60 * 1000, 1.2},
        {"no rate", phoneSample(1200, 25, 0), 48 * 1000, 0.96},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zado::QKZadoFrameRetiming retiming(fourCharCode("f25p"));
        qkvk::QKVKVideoDescription retimed = c.source;
        retiming.retimeVideoDescription(retimed);
        EXPECT_EQ(retimed.timeScale, 25000);
        EXPECT_EQ(retimed.sampleDuration, 1000);
        EXPECT_EQ(retimed.pts, c.pts);
        EXPECT_DOUBLE_EQ(retiming.framerateScale(), c.scale);
    }
}
