#include "platform/qkvk/thumbnails/QKVKMovieThumbnailGenerator.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>

#include "NerithKit/utils/FourCharCode.h"
#include "platform/qkvk/thumbnails/QKVKBoundedRunner.h"
#include "platform/qkvk/thumbnails/QKVKClipSegments.h"
#include "platform/qkvk/thumbnails/QKVKFrameConverter.h"
#include "platform/qkvk/thumbnails/QKVKTrilinearLUT.h"
#include "platform/qkvk/thumbnails/QKVKVideoFileDecoder.h"

namespace qkvk {

namespace {

constexpr int32_t kMicroseconds = 1'000'000;
// The ITU-T H.273 code point of Rec. 709 primaries and transfer.
constexpr int32_t kRec709 = 1;

QKVKError thumbnailError(int code, std::string text) { return {kQKVKThumbnailErrorDomain, code, std::move(text)}; }

// The files of one generation, opened one at a time: the file of the last request stays
// open for the next.
class DecodingSession {
public:
    std::optional<int64_t> durationOf(const nerith::FileURL& url) {
        const QKVKVideoFileDecoder* decoder = decoderFor(url);
        return decoder ? std::optional<int64_t>(decoder->duration()) : std::nullopt;
    }

    // `then`: the time in the same file that the next request asks for, if any.
    std::optional<QKVKImage> imageAt(const nerith::FileURL& url, int64_t fileTime, std::optional<int64_t> then,
                                     int32_t maxDimension, int32_t matrix, bool rec709, const QKVKTrilinearLUT* lut) {
        QKVKVideoFileDecoder* decoder = decoderFor(url);
        const AVFrame* frame = decoder ? decoder->frameAt(fileTime, then) : nullptr;
        if (!frame) return std::nullopt;
        // A LUT expects the camera's own encoding, so it replaces the Rec. 709 conversion.
        std::optional<QKVKImage> image =
            converter().convert(*frame, decoder->sampleAspect(*frame), maxDimension, matrix, rec709 && !lut);
        if (!image) return std::nullopt;
        if (lut) lut->apply(*image);
        return rotatedCounterclockwise(std::move(*image), (360 - decoder->rotation()) % 360);
    }

    // The last file that could not be opened.
    const nerith::FileURL& failedURL() const { return failedURL_; }

private:
    QKVKVideoFileDecoder* decoderFor(const nerith::FileURL& url) {
        if (current_ && current_->url() == url) return current_.get();
        current_.reset();
        current_ = QKVKVideoFileDecoder::open(url);
        if (!current_) failedURL_ = url;
        return current_.get();
    }

    // One per pool thread, kept across generations: the clips of a card mostly share their
    // frame shape, so the scaler and its buffer are made once rather than for every clip.
    static QKVKFrameConverter& converter() {
        thread_local QKVKFrameConverter converter;
        return converter;
    }

    std::unique_ptr<QKVKVideoFileDecoder> current_;
    nerith::FileURL failedURL_;
};

// One generation: what it asks for and the generator's settings when it was asked.
struct Request {
    QKVKMovieThumbnailGenerator::ImageHandler imageHandler;
    int32_t count = 0;
    // The clip time (microseconds) of image `index` in a clip of the length.
    std::function<int64_t(int64_t length, int32_t index)> timeOf;
    // Set when the request cannot be served at all.
    std::optional<QKVKError> refusal;
    std::shared_ptr<QKVKClipItem> clip;
    int32_t maxDimension = 0;
    int32_t matrix = 0;
    bool rec709 = false;
    std::shared_ptr<const QKVKTrilinearLUT> lut;
    QKVKMovieThumbnailGenerator::CompletionHandler completion;
};

std::optional<QKVKError> produceImages(const Request& request) {
    DecodingSession session;
    const auto segments = clipSegments(*request.clip,
                                       [&](const nerith::FileURL& url) { return session.durationOf(url); });
    if (!segments)
        return thumbnailError(kQKVKThumbnailCannotOpen,
                              "The file \"" + session.failedURL().path() + "\" could not be opened for thumbnails.");
    if (segments->empty())
        return thumbnailError(kQKVKThumbnailEmptyRange, "The clip has no frames in the requested range.");
    const int64_t length = totalLength(*segments);
    const auto positionOf = [&](int32_t index) { return locate(*segments, request.timeOf(length, index)); };
    int64_t missing = 0;
    std::optional<QKVKSegmentPosition> position = request.count > 0 ? positionOf(0) : std::nullopt;
    for (int32_t i = 0; i < request.count; ++i) {
        // The decoder is told where the next image lies in its file, so that it keeps what
        // the next image can use.
        const std::optional<QKVKSegmentPosition> next =
            i + 1 < request.count ? positionOf(i + 1) : std::optional<QKVKSegmentPosition>();
        std::optional<QKVKImage> image;
        if (position) {
            const nerith::FileURL& url = (*segments)[position->segment].url;
            const bool nextInFile = next && (*segments)[next->segment].url == url;
            image = session.imageAt(url, position->fileTime, nextInFile ? std::optional(next->fileTime) : std::nullopt,
                                    request.maxDimension, request.matrix, request.rec709, request.lut.get());
        }
        position = next;
        if (!image) ++missing;
        if (request.imageHandler) request.imageHandler(std::move(image));
    }
    if (missing > 0)
        return thumbnailError(kQKVKThumbnailImagesMissing, std::to_string(missing) + " of " +
                                                               std::to_string(request.count) +
                                                               " thumbnails could not be decoded.");
    return std::nullopt;
}

// Serves the request and always ends with the completion call.
void runGeneration(const Request& request) {
    std::optional<QKVKError> error = request.refusal;
    if (!error) {
        try {
            error = produceImages(request);
        } catch (const std::exception& failure) {
            error = thumbnailError(kQKVKThumbnailFailed, failure.what());
        } catch (...) {
            error = thumbnailError(kQKVKThumbnailFailed, "Thumbnail generation failed.");
        }
    }
    if (request.completion) request.completion(std::move(error));
}

}  // namespace

std::shared_ptr<QKVKMovieThumbnailGenerator> QKVKMovieThumbnailGenerator::initWithMovieReader(
    const std::shared_ptr<QKVKMovieReader>& reader, std::shared_ptr<QKVKClipItem> clip) {
    if (!reader || !clip || !reader->findTrackOfType(nerith::fourCharCode("vide")) || !isDecodableClip(*clip))
        return nullptr;
    return std::shared_ptr<QKVKMovieThumbnailGenerator>(new QKVKMovieThumbnailGenerator(std::move(clip)));
}

QKVKMovieThumbnailGenerator::QKVKMovieThumbnailGenerator(std::shared_ptr<QKVKClipItem> clip)
    : clip_(std::move(clip)) {}

void QKVKMovieThumbnailGenerator::setMaxThumbDimension(int32_t dimension) {
    if (dimension < 1) return;
    std::lock_guard guard(lock_);
    maxDimension_ = dimension;
}

void QKVKMovieThumbnailGenerator::setColorPrimaries(int32_t primaries) {
    std::lock_guard guard(lock_);
    primaries_ = primaries;
}

void QKVKMovieThumbnailGenerator::setColorTransfer(int32_t transfer) {
    std::lock_guard guard(lock_);
    transfer_ = transfer;
}

void QKVKMovieThumbnailGenerator::setColorMatrix(int32_t matrix) {
    std::lock_guard guard(lock_);
    matrix_ = matrix;
}

void QKVKMovieThumbnailGenerator::setLut(const std::optional<nerith::LUT>& lut) {
    std::shared_ptr<const QKVKTrilinearLUT> table = lut ? QKVKTrilinearLUT::make(*lut) : nullptr;
    std::lock_guard guard(lock_);
    lut_ = std::move(table);
}

void QKVKMovieThumbnailGenerator::setThumbsComplete(CompletionHandler handler) {
    std::lock_guard guard(lock_);
    completion_ = std::move(handler);
}

void QKVKMovieThumbnailGenerator::generateImageForTime(const QKVKMediaTime& time, ImageHandler imageHandler) {
    std::optional<int64_t> at;
    if (time.isNumeric())
        at = valueInTimescale(time, kMicroseconds).value_or(time.value < 0 ? INT64_MIN : INT64_MAX);
    else if (time.isValid() && (time.flags & QKVKMediaTime::kPositiveInfinity))
        at = INT64_MAX;
    else if (time.isValid() && (time.flags & QKVKMediaTime::kNegativeInfinity))
        at = 0;
    if (!at) {
        start(std::move(imageHandler), 0, nullptr,
              thumbnailError(kQKVKThumbnailInvalidTime, "The thumbnail time is not a number."));
        return;
    }
    start(std::move(imageHandler), 1, [at = *at](int64_t, int32_t) { return at; }, std::nullopt);
}

void QKVKMovieThumbnailGenerator::generateImagesWithTotalCoverageCount(int32_t count, ImageHandler imageHandler) {
    start(std::move(imageHandler), std::max<int32_t>(count, 0),
          [count](int64_t length, int32_t index) { return coverageTime(length, count, index); }, std::nullopt);
}

void QKVKMovieThumbnailGenerator::start(ImageHandler imageHandler, int32_t count, TimeOf timeOf,
                                        std::optional<QKVKError> refusal) {
    auto request = std::make_shared<Request>();
    request->imageHandler = std::move(imageHandler);
    request->count = count;
    request->timeOf = std::move(timeOf);
    request->refusal = std::move(refusal);
    {
        std::lock_guard guard(lock_);
        request->clip = clip_;
        request->maxDimension = maxDimension_;
        request->matrix = matrix_;
        request->rec709 = primaries_ == kRec709 && transfer_ == kRec709;
        request->lut = lut_;
        request->completion = completion_;
    }
    QKVKBoundedRunner::decoders().run([request] { runGeneration(*request); });
}

}  // namespace qkvk
