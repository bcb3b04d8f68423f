#include "Zado/QKZadoFrameRetiming.h"

#include <cmath>

#include "platform/qkvk/QKVKVideoFormatMatrix.h"

namespace zado {

QKZadoFrameRetiming::QKZadoFrameRetiming(nerith::FourCharCode framerate) : framerate_(framerate) {}

void QKZadoFrameRetiming::retimeVideoDescription(qkvk::QKVKVideoDescription& description) {
    const auto rate = qkvk::QKVKVideoFormatMatrix::frameRate(framerate_);
    if (!rate || rate->timescale <= 0 || rate->frameDuration <= 0 || description.timeScale <= 0 ||
        description.sampleDuration <= 0)
        return;
    // Frames take their places on the grid of the source's frame-rate code, as a re-encode
    // places them (else of its frame duration): the output's length over the source's is then
    // the same for the picture and for the sound retimed by this scale.
    const int64_t codeTicks =
        qkvk::QKVKVideoFormatMatrix::frameTicksForVideoFramerate(description.framerate, description.timeScale);
    const int64_t inputTicks = codeTicks > 0 ? codeTicks : description.sampleDuration;
    const double inputFrameSeconds = double(inputTicks) / description.timeScale;
    const double outputFrameSeconds = double(rate->frameDuration) / rate->timescale;
    scale_ = outputFrameSeconds / inputFrameSeconds;
    const auto frameIndex = [&](int64_t ticks) {
        return static_cast<int64_t>(std::llround(double(ticks) / double(inputTicks)));
    };
    description.pts = frameIndex(description.pts) * rate->frameDuration;
    description.dts = frameIndex(description.dts) * rate->frameDuration;
    description.editOffset = frameIndex(description.editOffset) * rate->frameDuration;
    description.timeScale = rate->timescale;
    description.sampleDuration = rate->frameDuration;
    description.framerate = framerate_;
}

}  // namespace zado
