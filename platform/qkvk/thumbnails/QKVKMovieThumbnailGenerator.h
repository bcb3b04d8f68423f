#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "NerithKit/lut_parsing/LUT.h"
#include "platform/qkvk/reading/QKVKClipItem.h"
#include "platform/qkvk/QKVKError.h"
#include "platform/qkvk/QKVKMediaTime.h"
#include "platform/qkvk/reading/QKVKMovieReader.h"
#include "platform/qkvk/thumbnails/QKVKImage.h"

namespace qkvk {

class QKVKTrilinearLUT;

// The domain of the generator's errors and their codes.
inline constexpr const char* kQKVKThumbnailErrorDomain = "QKVKMovieThumbnailGenerator";
enum QKVKThumbnailErrorCode : int {
    // A file of the clip cannot be opened or has no decodable video.
    kQKVKThumbnailCannotOpen = 1,
    // The clip (or its trimmed range) holds no time to take images from.
    kQKVKThumbnailEmptyRange = 2,
    // Some images could not be decoded; the image handler had none for them.
    kQKVKThumbnailImagesMissing = 3,
    // The requested time is not a number.
    kQKVKThumbnailInvalidTime = 4,
    // A handler threw.
    kQKVKThumbnailFailed = 5,
};

// Makes RGB thumbnails of a clip: decodes frames of the clip's files with FFmpeg, scales
// them to the maximum dimension (one field of interlaced frames), converts the colour,
// applies the optional LUT and turns them as the stream's display matrix says.
//
// Each generate call is one generation. Generations run on a shared pool where no more of
// them decode at once than the machine has cores. A generation calls the image handler once
// per requested image, in time order, with the image or none (a frame that cannot be
// decoded), and then the completion handler exactly once, with an error when a file could not
// be opened or an image is missing. Handlers run on the pool's threads. The generation keeps
// what it needs, so the generator may be released while it runs; settings changed later
// apply to later generations only.
class QKVKMovieThumbnailGenerator {
public:
    using ImageHandler = std::function<void(std::optional<QKVKImage>)>;
    using CompletionHandler = std::function<void(std::optional<QKVKError>)>;

    static constexpr int32_t kDefaultMaxThumbDimension = 320;

    // A generator for the movie opened on the clip object. Empty when there is no reader,
    // the reader has no video track, or the clip is camera RAW (also within a timeline).
    static std::shared_ptr<QKVKMovieThumbnailGenerator> initWithMovieReader(
        const std::shared_ptr<QKVKMovieReader>& reader, std::shared_ptr<QKVKClipItem> clip);

    // The longest side of an image; a picture smaller than this is not enlarged. Values
    // below 1 are ignored.
    void setMaxThumbDimension(int32_t dimension);
    // ITU-T H.273 code points of the colour the images are made in. The matrix chooses the
    // Y'CbCr to RGB conversion (1: Rec. 709), in place of the stream's own; the video's range
    // stays the stream's. Primaries and transfer both 1 (Rec. 709) turn each picture from the
    // frame's own primaries and transfer into Rec. 709 (linearise, tone-map scene-referred
    // light, gamut matrix, Rec. 709 curve), unless a LUT is set; other values change nothing.
    void setColorPrimaries(int32_t primaries);
    void setColorTransfer(int32_t transfer);
    void setColorMatrix(int32_t matrix);
    // A 3D LUT applied to each RGB image by trilinear interpolation; none, or a table that
    // is not a valid 3D table, means no LUT.
    void setLut(const std::optional<nerith::LUT>& lut);
    void setThumbsComplete(CompletionHandler handler);

    // One image at the time of the (trimmed) clip, clamped into the clip.
    void generateImageForTime(const QKVKMediaTime& time, ImageHandler imageHandler);
    // `count` images spread across the (trimmed) clip of length d: image i at
    // (i + 0.5) * d / count. No image for a count below 1.
    void generateImagesWithTotalCoverageCount(int32_t count, ImageHandler imageHandler);

private:
    // The clip time (microseconds) of image `index` in a clip of the length.
    using TimeOf = std::function<int64_t(int64_t length, int32_t index)>;

    explicit QKVKMovieThumbnailGenerator(std::shared_ptr<QKVKClipItem> clip);
    // Queues a generation with a snapshot of the settings; `refusal` ends it at once.
    void start(ImageHandler imageHandler, int32_t count, TimeOf timeOf, std::optional<QKVKError> refusal);

    const std::shared_ptr<QKVKClipItem> clip_;
    std::mutex lock_;
    int32_t maxDimension_ = kDefaultMaxThumbDimension;
    // 0: the stream's own.
    int32_t matrix_ = 0;
    int32_t primaries_ = 0;
    int32_t transfer_ = 0;
    std::shared_ptr<const QKVKTrilinearLUT> lut_;
    CompletionHandler completion_;
};

}  // namespace qkvk
