#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/qkvk/thumbnails/QKVKImage.h"
#include "platform/qkvk/transcode/QKVKTranscodeSettings.h"
#include "platform/qkvk/writing/QKVKMuxer.h"

struct AVFrame;
struct SwsContext;

namespace qkvk {

class QKVKTextOverlay;
class QKVKTrilinearLUT;

// The pictures the encoder takes: size and FFmpeg pixel format name.
struct QKVKPictureShape {
    int width = 0;
    int height = 0;
    std::string pixelFormat;
};

// Turns decoded frames into the encoder's frames: the picture is scaled straight to its place
// in the output frame (the picture size and insets of a resize filter, else the whole frame;
// the rest stays black); the LUT, colour conversions and overlays run on that picture in
// 8-bit RGB, in the order of the filters, overlays last. One processor per thread.
class QKVKPictureProcessor {
public:
    static QKVKMade<QKVKPictureProcessor> make(const QKVKPictureShape& output, const QKVKTranscodeSettings& settings);
    ~QKVKPictureProcessor();
    QKVKPictureProcessor(const QKVKPictureProcessor&) = delete;
    QKVKPictureProcessor& operator=(const QKVKPictureProcessor&) = delete;

    // The colour the output is tagged with: the last colour conversion's, else the source's.
    QKVKColorCodes outputColor(const QKVKColorCodes& source) const;

    // Fills `out` (a blank frame) with the frame's picture. frameNumber counts output frames
    // from the first one shown (frames before it, which the output hides, count below 0): the
    // frame's timecode is the settings' timecode moved on by it.
    std::optional<std::string> process(const AVFrame& frame, int64_t frameNumber, AVFrame& out);

private:
    QKVKPictureProcessor() = default;
    std::optional<std::string> runSteps(QKVKImage& image, const QKVKColorCodes& source, int64_t frameNumber);

    QKVKPictureShape output_;
    int outputFormat_ = -1;
    // The picture's place in the output frame.
    int pictureX_ = 0, pictureY_ = 0, pictureWidth_ = 0, pictureHeight_ = 0;
    std::vector<QKVKVideoFilter> filters_;
    std::vector<std::shared_ptr<const QKVKTrilinearLUT>> luts_;
    // One laid-out drawer per overlay, in order.
    std::vector<std::unique_ptr<QKVKTextOverlay>> overlays_;
    std::optional<QKVKTimeCodeDescription> timecode_;
    bool needsRGB_ = false;
    SwsContext* toPicture_ = nullptr;
    SwsContext* toOutput_ = nullptr;
};

}  // namespace qkvk
