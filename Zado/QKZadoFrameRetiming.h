#pragma once

#include "NerithKit/utils/FourCharCode.h"
#include "platform/qkvk/QKVKMediaDescription.h"

namespace zado {

// Plays video frames at another frame rate: each frame keeps its place in the sequence and
// takes the new rate's timing, so the movie gets longer or shorter.
class QKZadoFrameRetiming {
public:
    // A frame-rate code of the media layer's table.
    explicit QKZadoFrameRetiming(nerith::FourCharCode framerate);

    // Gives the description the new rate's time scale, frame duration and code, and its pts
    // and dts the frame's place at that rate. Does nothing for an unknown code or a
    // description without a frame duration.
    void retimeVideoDescription(qkvk::QKVKVideoDescription& description);
    // Output duration ÷ input duration, from the last description retimed (1 before any).
    double framerateScale() const { return scale_; }

private:
    nerith::FourCharCode framerate_;
    double scale_ = 1.0;
};

}  // namespace zado
